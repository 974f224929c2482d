// The core object: the one event-system object through which the process
// keeps its session with the Quenrel server. Each time the server comes up it
// takes a new network address, asks for the feature list, downloads the
// database descriptor and logs in; it keeps the session alive, reacts to the
// server's error notices, resets the session when the connection breaks, and
// at the end logs out and ends the event loop with the run's exit reason.
//
// All of it runs on the primary thread, inside the event loop; the session
// state is touched only there. Logs go to the channel "CORE".
//
// The login sends the login name and number only, never a password: the
// server trusts the login name (the server's protocol has no password field).
#pragma once

#include <cstdint>
#include <string>

#include "client/dbdesc_download.h"
#include "client/log.h"
#include "common/dref.h"

namespace qn {

struct TObject;
struct _tevent_;
class CClientContext;

QN_LOG_WRITER(LogCore, kLogChannelClient, L"CORE")

// Exit reasons of the run.
inline constexpr int kExitSignal = 0;
inline constexpr int kExitConnectFailed = 3;
inline constexpr int kExitLoginRefused = 6;
inline constexpr int kExitDbdescFailed = 9;
inline constexpr int kExitSessionFailed = 14;
inline constexpr int kExitOtherServer = 64;
inline constexpr int kExitNoResources = -32;

// The session's timing.
inline constexpr uint32_t kKeepaliveInterval = 50000;
// How long the feature list may take: the reply time of a request sent with
// the same flags word (0x1E11) that asks for an answer.
inline constexpr uint32_t kFeatureAnswerLimit = 33550;

// The session state, kept in the core object's user-data pointer from cmInit
// to cmExit.
struct CoreSession {
  CClientContext* Context = nullptr;
  uint16_t FeatureQueryId = 0;
  uint16_t LogInId = 0;
  uint16_t ReadModId = 0;
  uint16_t ProgExistId = 0;
  uint32_t Opened = 0;
  uint32_t LoggedIn = 0;
  DbdescDownload Download;
  uint32_t UpCount = 0;
  uint32_t ReportState = 0;
  uint32_t LastCommError = 0;
  uint32_t KeepaliveTimer = 0;
  uint32_t FeatureTimer = 0;  // bounds the wait for the feature list
  uint8_t ExitRequested = 0;
};

// The core object's handler: the dispatch inside the catch ladder, then a
// reconnect or the end of the run for what escaped.
int CoreObjHandler(TObject* object, _tevent_* event);
void CoreObjDispatch(TObject* object, _tevent_* event);

// The session of a core object, or null.
CoreSession* GetCoreSession(TObject* object);

// Cancels the pending module request, clears every pending packet id and
// stops the keepalive and feature timers.
void ResetSession(CoreSession* session);

// Builds the login name and sends srLogIn.
void LogIn(TObject* object, CoreSession* session);
// Builds, logs and sends srLogIn: the packet id, 0 when nothing was sent.
uint16_t SendLogIn(uint16_t address, const Dref* dref, const std::string& name_internal,
                   int32_t number);
// Arms the keepalive timer unless one is armed; false when it cannot be armed.
bool StartKeepalive(TObject* object, CoreSession* session);
// Creates the program manager once; false when it cannot be created.
bool CreateProgramManager(TObject* object, CoreSession* session);
// Sends srLogOut (logged in) and srDelProg (opened); the last packet id.
uint16_t Logout(uint16_t address, bool opened, bool logged_in);

// Starts a descriptor download: the packet id of srReadMod, 0 when none.
uint16_t RequestDbdesc(TObject* object, CoreSession* session);
// Builds and sends srReadMod; 0 when nothing was sent.
uint16_t SendReadMod(uint16_t address, const char* module_name);
// Ends a successful download: cmmLoadModule to the object, then the login.
void AfterDbdescLoaded(TObject* object, CoreSession* session);
// Frees the download's state and unloads the descriptor.
void ClearDownload(CoreSession* session);

}  // namespace qn
