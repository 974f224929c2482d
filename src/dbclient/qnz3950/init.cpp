// The init handler: session, credentials, handlers, implementation names and
// code sets.
#include "dbclient/qnz3950/init.h"

#include <yaz/charneg.h>
#include <yaz/odr.h>

#include <cctype>
#include <memory>
#include <string>

#include "client/config.h"
#include "client/linmod.h"
#include "qncore/crash.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/refused_init.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

void Refuse(bend_initresult* result, int code, const char* text, ODR stream) {
  result->errcode = code;
  result->errstring = odr_strdup(stream, text);
}

// Refuses a client's credentials, and says so in the log with the client's
// address and why (never what the client gave).
void RefuseCredentials(const bend_initrequest* request, bend_initresult* result, int code,
                       const char* text) {
  Refuse(result, code, text, request->stream);
  BackendLog(2, L"Init elutasítva (%S): %S\n",
             request->peer_name && *request->peer_name ? request->peer_name : "?", text);
}

// Lower case, cut at the first "/", without dashes.
std::string CharsetKey(const char* name) {
  std::string key;
  for (const char* p = name; *p && *p != '/'; ++p) {
    if (*p == '-') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return key;
}

}  // namespace

bend_initresult* BendInit(bend_initrequest* request) {
  HandlerScope scope;
  // The association's thread (one of YAZ's) gets a signal stack of its own, so
  // that a stack overflow on it still leaves a crash report.
  InstallCrashStackForThread();
  auto* result = static_cast<bend_initresult*>(odr_malloc(request->stream, sizeof(bend_initresult)));
  if (!result) return nullptr;
  result->errcode = 0;
  result->errstring = nullptr;
  result->handle = nullptr;
  if (AssociationRegistry::Get().Stopping()) {
    // The server is stopping: no new session.
    Refuse(result, 100, "Initialization failed", request->stream);
  } else {
    const int code = RunHandlerLadder([request, result] { InitSession(request, result); });
    if (code != 0) Refuse(result, 100, "Initialization failed", request->stream);
  }
  // Requests sent behind a refused Init are taken up all the same.
  if (result->errcode != 0) InstallRefusedInitHandlers(request, result);
  return result;
}

void InitSession(bend_initrequest* request, bend_initresult* result) {
  auto owned = std::make_unique<CZ3950Session>();
  CZ3950Session* session = owned.get();
  session->database = GetConfigString("z39database", "Default");
  session->terms_utf8 = RequestIsSru();
  AssociationRegistry::Get().AddSession(session);
  result->handle = owned.release();  // YAZ's close handler frees it

  if (!CheckAuthentication(request, result)) return;

  request->named_result_sets = 1;
  request->bend_search = &BendSearch;
  request->bend_fetch = &BendFetch;
  request->bend_present = &BendPresent;
  request->bend_scan = &BendScan;

  request->implementation_id = odr_strdup(request->stream, kImplementationId);
  request->implementation_name = odr_strdup(request->stream, kImplementationName);
  request->implementation_version = odr_strdup(request->stream, kImplementationVersion);

  const int mode =
      SelectCharsetMode(request, session->nmem, GetConfigIntClamped("z39charset", 0, 0, 2));
  request->query_charset = odr_strdup(request->stream, "ISO-8859-2");
  switch (mode) {
    case 1:
      session->record_charset = kCharsetAnsel;
      request->records_in_same_charset = 0;
      break;
    case 2:
      session->record_charset = kCharsetUtf8;
      request->records_in_same_charset = 0;
      break;
    default:
      session->record_charset = kCharsetLatin2;
      request->records_in_same_charset = 1;
      break;
  }

  // The manager holds no address while the association waits: Init needs none,
  // and one made while every address is in use is made all the same.
  EnsureManager(session, ManagerUse::kIdle);
  SetThreadSlot(kSlotThrow, 1, 0);
}

int SelectCharsetMode(bend_initrequest* request, void* nmem, int configured_mode) {
  if (!request->charneg_request) return configured_mode;
  char** charsets = nullptr;
  int num_charsets = 0;
  char** langs = nullptr;
  int num_langs = 0;
  int selected = 0;
  yaz_get_proposal_charneg(static_cast<NMEM>(nmem), request->charneg_request, &charsets,
                           &num_charsets, &langs, &num_langs, &selected);
  for (int i = 0; charsets && i < num_charsets; ++i) {
    // The proposal may leave empty entries.
    if (!charsets[i] || !*charsets[i]) continue;
    if (CharsetKey(charsets[i]) == "iso88592") return 0;
  }
  return configured_mode;
}

bool AuthenticationSettingIsNoNumber(const CClientContext* context) {
  const std::string value = GetConfigString("z39auth", "", context);
  size_t i = value.find_first_not_of(" \t");
  if (i == std::string::npos) return false;  // not set: the default
  if (value[i] == '+' || value[i] == '-') ++i;
  return i >= value.size() || !std::isdigit(static_cast<unsigned char>(value[i]));
}

int AuthenticationSetting(const CClientContext* context) {
  if (AuthenticationSettingIsNoNumber(context)) return 1;
  return GetConfigIntClamped("z39auth", 1, 0, 1, context);
}

bool CheckAuthentication(bend_initrequest* request, bend_initresult* result) {
  const int auth_on = AuthenticationSetting(&GetClientContext());
  const Z_IdAuthentication* auth = request->auth;
  std::string user;
  std::string password;
  if (auth_on == 1) {
    if (!auth) {
      RefuseCredentials(request, result, 1011, "Must provide valid credentials");
      return false;
    }
    switch (auth->which) {
      case Z_IdAuthentication_open:
        if (auth->u.open) {
          // Pieces between "/" marks, empty ones kept: user, password, the rest ignored.
          const std::string text = auth->u.open;
          const size_t first = text.find('/');
          user = text.substr(0, first);
          if (first != std::string::npos) {
            const size_t second = text.find('/', first + 1);
            password = text.substr(first + 1,
                                   second == std::string::npos ? std::string::npos
                                                               : second - first - 1);
          }
        }
        break;
      case Z_IdAuthentication_idPass:
        if (auth->u.idPass) {
          if (auth->u.idPass->userId) user = auth->u.idPass->userId;
          if (auth->u.idPass->password) password = auth->u.idPass->password;
        }
        break;
      default:
        RefuseCredentials(request, result, 1014, "Unsupported authentication mode");
        return false;
    }
    if (user != GetConfigString("z39user", "") || password != GetConfigString("z39pass", "")) {
      RefuseCredentials(request, result, 1011, "Invalid credentials specified");
      return false;
    }
    return true;
  }
  if (auth && auth->which != Z_IdAuthentication_anonymous) {
    RefuseCredentials(request, result, 1011,
                      "Authentication not supported, must not provide credentials");
    return false;
  }
  return true;
}

}  // namespace qn
