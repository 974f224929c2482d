// The core object's session with the Quenrel server: its commands, the
// feature exchange, the descriptor download's requests, the login, the
// keepalive, the server's notices, the reconnection and the end of the run.
#include "client/coreobj.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "client/catch_ladder.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "client/qnmain.h"
#include "client/server_session.h"
#include "client/timers.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "cltnet/tcpframe.h"
#include "qncore/codeset.h"
#include "qncore/errtext.h"
#include "qncore/exception.h"
#include "qncore/format.h"
#include "qncore/teventpool.h"
#include "stdmod/recreq.h"
#include "stdmod/s_read.h"

namespace qn {

namespace {

// Runs the client's session with the server as a chain of events: network up, feature query,
// descriptor request, login, program manager, keepalive. CoreObjHandler runs CoreObjDispatch
// inside the catch ladder; the dispatch hands an answer to the step whose packet id it carries,
// and that step sends the next request. The steps share CoreSession, where a nonzero packet id
// means an answer is pending and ResetSession forgets them together. An ending is posted as
// cmDelayedBreak, which becomes a single cmExit, where OnExit logs out, stops the loop and frees
// the session.
constexpr const char* kSource = "client/coreobj";

// Answer and request codes of the session.
constexpr uint16_t kApSendMsg = 0x8107;
constexpr uint16_t kApFeatureOp = 0x8113;
constexpr uint16_t kSrReadMod = 0x0101;
constexpr uint16_t kSrDelProg = 0x0103;
constexpr uint16_t kSrLogIn = 0x0104;
constexpr uint16_t kSrLogOut = 0x0105;
constexpr uint16_t kSrProgExist = 0x0107;

// Flags words of the session's requests.
constexpr uint16_t kFlagsAnswerPrio1 = 0x1E11;
constexpr uint16_t kFlagsAnswerPrio2 = 0x1E12;
constexpr uint16_t kFlagsNoAnswer = 0x1E02;

// Feature tags: four characters, the first in the most significant byte.
constexpr uint32_t kTagFSET = 0x46534554;
constexpr uint32_t kTagGZIP = 0x475A4950;
constexpr uint32_t kTagVERS = 0x56455253;

// The login packet is the code (2 bytes), the Dref at offset 2, the name at 8 and one byte of the
// number at 38: 2 + 6 + 30 + 1 = 39.
constexpr size_t kLogInSize = 39;
constexpr size_t kLogInNameSize = 30;
constexpr size_t kReadModSize = 20;
constexpr size_t kModNameSize = 10;

struct NetPacketFree {
  void operator()(uint8_t* payload) const { NetFreePacket(payload); }
};
// Holds a received packet and frees it through the network facade.
using PacketOwner = std::unique_ptr<uint8_t, NetPacketFree>;

// The packet is still owned by the event: a handler frees it, wraps it in a PacketOwner or passes
// it on, and must do just one of these.
uint8_t* EventPacket(const _tevent_* event) { return reinterpret_cast<uint8_t*>(event->a4); }

uint16_t CoreAddress(const CoreSession* session) {
  // OnNetworkStatus stores the address through int16_t, so one from 0x8000 up is negative there.
  // This cast restores it: 0x8001 is stored as -32767 and read back as 0x8001.
  return static_cast<uint16_t>(session->Context->core_address);
}

// Used where the event that should end the run cannot be posted. std::_Exit runs no destructors
// and no atexit handlers, so nothing can block the end.
[[noreturn]] void EndProcessNow(int code) { std::_Exit(code); }

// Posts cmDelayedBreak; a failed post is ended by the next step of the run.
void PostBreak(TObject* object, int reason) {
  // The cast through intptr_t keeps the sign, because exit reasons may be negative:
  // kExitNoResources (-32) is sign-extended here and OnExit's cast back to int gives -32 again.
  PutMessage(object, cmDelayedBreak, static_cast<uintptr_t>(static_cast<intptr_t>(reason)));
}

// The line is passed as an argument and not as the format, so a percent sign in an error text is
// printed as it is.
void LadderLine(uint32_t flags, const wchar_t* line) { LogCore(flags, L"%s", line); }

// Clearing the id makes a second call harmless; OnFeatureList calls this, and a later ResetSession
// calls it again.
void KillFeatureTimer(CoreSession* session) {
  if (session->FeatureTimer) KillTimedMessage(session->FeatureTimer);
  session->FeatureTimer = 0;
}

// The server's feature list as a bounded view (its header's payload size).
ByteView FeatureList(const uint8_t* list) {
  ByteView view = PacketView(list);
  // The smaller size wins, so the cut stays inside the view: a header that claims 500 bytes over a
  // view of 200 gives 200.
  return view.Sub(0, std::min<size_t>(view.size(), PacketPayloadSize(list))).value_or(ByteView());
}

bool HasFeature(const uint8_t* list, uint32_t tag) {
  return list && FindFeature(FeatureList(list), tag).has_value();
}

// --- Feature exchange ---

void OpenSession(TObject* object, CoreSession* session) {
  // Set before any answer has come, so that OnExit sends kSrDelProg even when the run ends in the
  // middle of the feature query or the download.
  session->Opened = 1;
  session->FeatureQueryId = FeatureQuery(CoreAddress(session));
  if (session->FeatureQueryId == 0) {
    LogCore(1 | kLogEcho, L"A szolgáltatások lekérdezése nem küldhető el\n");
    return;
  }
  // The query is sent without a reply timer of the driver: a silent server
  // is met by a timer of our own, which reports the query as timed out.
  session->FeatureTimer =
      PutTimedMessage(object, kFeatureAnswerLimit, cmTimeOut, CoreAddress(session),
                      session->FeatureQueryId);
}

// The line that says which answer ended the run.
void LogUnexpectedAnswer(const _tevent_* event) {
  LogCore(1 | kLogEcho, L"Nem várt pakli érkezett a szervertől (code:%04x pckid:%d)\n",
          static_cast<unsigned>(static_cast<uint16_t>(event->a1)),
          static_cast<int>(static_cast<uint16_t>(event->a3)));
}

// The next step of the chain after OpenSession. Any code but kApFeatureOp under the query's id
// ends the run, and PacketOwner then frees the packet on return.
void OnFeatureList(TObject* object, CoreSession* session, _tevent_* event) {
  PacketOwner packet(EventPacket(event));
  KillFeatureTimer(session);
  if (event->a1 != kApFeatureOp) {
    LogUnexpectedAnswer(event);
    session->FeatureQueryId = 0;
    PostBreak(object, kExitSessionFailed);
    return;
  }
  CClientContext* context = session->Context;
  // After a reconnect the list of the previous connection is still here, as ResetSession does not
  // touch it. The context owns the new list until the next one comes or OnExit frees it.
  if (context->server_features) NetFreePacket(context->server_features);
  context->server_features = packet.release();
  session->FeatureQueryId = 0;
  // This test only picks the log line; the descriptor is requested in both cases.
  if (!HasFeature(context->server_features, kTagFSET) ||
      !HasFeature(context->server_features, kTagGZIP))
    LogCore(5, L"A szerver nem támogatja a hálózati forgalom tömörítését.\n");
  else
    LogCore(5, L"A hálózati forgalom tömörítése le van tiltva a kliensen.\n");
  session->ReadModId = RequestDbdesc(object, session);
}

// --- Descriptor download ---

void DownloadFailed(TObject* object, CoreSession* session, const std::string& text) {
  LogCore(1 | kLogEcho, L"Az adatbázis leírás letöltése sikertelen [%s]\n",
          Latin2ToWStr(text).c_str());
  // More chunks may follow the one that failed, so the module request is cancelled along with the
  // rest of the pending state.
  ResetSession(session);
  PostBreak(object, kExitDbdescFailed);
}

// The chunks of a module and the parts of a 16-bit module come under the same ReadModId, so the id
// stays set while the step is kWaiting and this function runs once per packet.
void OnWinModule(TObject* object, CoreSession* session, _tevent_* event) {
  PacketOwner packet(EventPacket(event));
  uint16_t code = static_cast<uint16_t>(event->a1);
  ByteView payload = PacketView(static_cast<const uint8_t*>(packet.get()));
  payload = payload.Sub(0, std::min<size_t>(payload.size(), PacketPayloadSize(packet.get())))
                .value_or(ByteView());
  DbdescDownload::Step step;
  if (code == kApWinModule) {
    // An exception from the download is turned into kExitDbdescFailed here. If it escaped, the
    // catch ladder would choose the outcome.
    try {
      step = session->Download.OnWinModule(payload);
    } catch (const std::exception& e) {
      DownloadFailed(object, session, e.what());
      return;
    }
  } else if (code == kApModBody || code == kApModTbl) {
    step = session->Download.OnModulePart(payload);
  } else if (code == saError) {
    // An error notice that the notice handling left to this step.
    std::string text(payload.CStr(12).value_or(""));
    // An error notice holds the error number at offset 4, a Dref at 6 and the text at 12.
    Dref dref{};
    payload.Copy(6, &dref, sizeof dref);
    throw quenrel_exception(payload.U16(4).value_or(errOther), 0, text, &dref, kSource,
                            __LINE__, false);
  } else {
    throw quenrel_exception(errBadPacket, code, kSource, __LINE__, false);
  }
  switch (step) {
    case DbdescDownload::Step::kWaiting:
      return;
    case DbdescDownload::Step::kAskSecondModule:
      // The new id replaces the finished request's id, so the second module's parts come back to
      // this function too.
      session->ReadModId = SendReadMod(CoreAddress(session), "dbdesca");
      return;
    case DbdescDownload::Step::kLoaded:
      // The packet is freed before the cmmLoadModule handlers and the login run. `payload` points
      // into it and must not be read after this.
      packet.reset();
      AfterDbdescLoaded(object, session);
      return;
    case DbdescDownload::Step::kFailed:
      DownloadFailed(object, session, session->Download.error());
      return;
  }
}

// --- Login and keepalive ---

void OnLoginOk(TObject* object, CoreSession* session, _tevent_* event) {
  // The program is told of the login with cmStart first; only then is the manager created,
  // logged_in signalled and the keepalive started.
  CClientContext* context = session->Context;
  if (event->a1 == apOk) {
    session->LoggedIn = 1;
    Message(object, cmStart, reinterpret_cast<uintptr_t>(&context->user_dref));
  } else {
    PostBreak(object, kExitLoginRefused);
    session->LoggedIn = 0;
  }
  session->LogInId = 0;
  NetFreePacket(EventPacket(event));
  if (session->LoggedIn == 1) {
    // With kCtxEarlyProgram the manager was already created in OnInit, so only the signal and the
    // keepalive remain to be done.
    if (context->HasFlag(kCtxEarlyProgram) || CreateProgramManager(object, session)) {
      context->logged_in.set();
      StartKeepalive(object, session);
    } else {
      // CreateProgramManager has posted its own break by now. ExitRequested lets only the first
      // handled cmDelayedBreak through, so a second one does no harm.
      PostBreak(object, kExitSessionFailed);
    }
  }
}

// The keepalive goes round in a ring: the timer posts cmProgAlive, this sends kSrProgExist, and
// OnProgExistOk arms the timer again once the answer is in.
void SendKeepalive(CoreSession* session) {
  session->KeepaliveTimer = 0;
  // While a request is pending its answer will arm the timer. Without a connection the ring stops
  // here, and OnLoginOk starts it again after the next login.
  if (session->ProgExistId != 0 || !NetIsConnected()) return;
  uint8_t* packet = NetAllocPacket(16, kPacketNoAddress);
  if (!packet) return;
  StoreU16(packet, kSrProgExist);
  session->ProgExistId = NetSendOwnPacket(packet, kFlagsAnswerPrio1, CoreAddress(session), 1);
}

void OnProgExistOk(TObject* object, CoreSession* session, _tevent_* event) {
  PacketOwner packet(EventPacket(event));
  session->ProgExistId = 0;
  if (event->a1 == apOk) {
    if (session->KeepaliveTimer == 0) StartKeepalive(object, session);
  } else {
    LogUnexpectedAnswer(event);
    PostBreak(object, kExitSessionFailed);
  }
}

// --- Server notices ---

bool OnServerMessage(TObject* object, CoreSession* session, _tevent_* event) {
  // Three ways out: true means the notice is dealt with and its packet freed, a throw frees the
  // packet too, and false leaves it with the event for the caller.
  PacketOwner packet(EventPacket(event));
  ByteView payload = PacketView(static_cast<const uint8_t*>(packet.get()));
  uint16_t error = payload.U16(4).value_or(0);
  std::wstring text = Latin2ToWStr(payload.CStr(12).value_or(""));
  switch (error) {
    case errOtherServerStarted:
      LogCore(1 | kLogEcho, L"Másik szerver indult, a program kilép [%s]\n", text.c_str());
      ResetSession(session);
      PostBreak(object, kExitOtherServer);
      return true;
    case errServerDown:
    case errNewServer:
      // Thrown, not posted as a break, so that CoreObjHandler can choose a reconnect under
      // kCtxAutoReconnect.
      ResetSession(session);
      throw network_exception(error, nullptr, false, nullptr, 0, true);
    case errDbDescLoad:
    case errMaxUser:
    case errCritical:
    case errBadDate:
    case errProgVer:
    case errOtherServer:
      LogCore(1, L"QN szerver hibát jelzett: %s %s\n", Latin2ToWStr(GetErrorText(error)).c_str(),
              text.c_str());
      // These errors end the run even under kCtxAutoReconnect, since no exception reaches
      // CoreObjHandler.
      ResetSession(session);
      PostBreak(object, kExitSessionFailed);
      return true;
    // Advance warnings only: they are logged and the session goes on with its pending requests
    // intact.
    case errDownTime10:
    case errDownTime5:
      LogCore(0, L"QN szerver: %s\n", Latin2ToWStr(GetErrorText(error)).c_str());
      return true;
    default:
      packet.release();  // the packet stays with the event
      return false;
  }
}

// --- Commands ---

void OnInit(TObject* object, _tevent_* event) {
  CoreSession* session = new (std::nothrow) CoreSession;
  if (!session) {
    PostBreak(object, kExitNoResources);
    return;
  }
  ResetSession(session);
  // From here on the dispatch accepts other commands for this object. They read session->Context
  // without a check, so it has to be set before this handler returns.
  object->user_data = session;
  session->ReportState = 1;
  session->UpCount = 1;
  session->Context = reinterpret_cast<CClientContext*>(event->a1);
  // The result can be ignored, as a failure posts the break itself.
  if (session->Context->HasFlag(kCtxEarlyProgram)) CreateProgramManager(object, session);
}

void OnNetworkStatus(TObject* object, CoreSession* session, _tevent_* event) {
  CClientContext* context = session->Context;
  int kind = static_cast<int>(event->a1);
  int code = static_cast<int>(event->a2);
  uint32_t extra = static_cast<uint32_t>(event->a3);
  // A status of any kind means that the old login and opening no longer hold. With both flags at
  // 0, an OnExit before the next connection sends no logout packets.
  session->LoggedIn = 0;
  session->Opened = 0;
  switch (kind) {
    case kNetStatusConnectFailed:
    case kNetStatusFatal:
      context->logged_in.reset();
      // A fatal status ends with kExitConnectFailed, a failed connection with the code the event
      // carries. If the post fails, no event would be left to end the loop, so the process ends at
      // once.
      if (PutMessage(object, cmDelayedBreak,
                     static_cast<uintptr_t>(kind == kNetStatusFatal ? kExitConnectFailed : code)) !=
          1)
        EndProcessNow(-31);
      return;
    case kNetStatusConnected: {
      if (context->HasFlag(kCtxAutoReconnect)) {
        // UpCount starts at 1, so the first connection logs 1 and raises it to 2. A break after
        // that logs 2, the number of the connection now awaited.
        LogCore(0, L"QN szerver megy (%u)\n", session->UpCount);
        ++session->UpCount;
      }
      // A new address on every server-up: late answers to the previous
      // connection's requests carry the old one and are dropped.
      CheckOutServer(object, CoreAddress(session));
      context->core_address = static_cast<int16_t>(CheckIntoServer(object));
      // Hit sets of the previous connection are gone with it.
      BeginServerSession();
      session->ReportState = 1;
      // Must come before OpenSession, which sets a new query id and timer that this call would
      // wipe out.
      ResetSession(session);
      OpenSession(object, session);
      return;
    }
    case kNetStatusError:
      context->logged_in.reset();
      // LastCommError outlives a reconnect, so the same number is logged again only after a
      // different one has come between.
      if (extra != 0 && extra != session->LastCommError) {
        // The protocol error keeps the number it had in the original design;
        // the system's text for that number is another error's here.
        LogCore(1, L"Kommunikációs hiba (%u): %s\n", extra,
                extra == static_cast<uint32_t>(kProtocolError)
                    ? L"protokollhiba: hibás keret vagy csomag a QN szervertől"
                    : Latin2ToWStr(GetSystemErrorText(static_cast<int>(extra))).c_str());
        session->LastCommError = extra;
      }
      // ReportState is 1 until an outage has been reported. Repeated failures in the same outage
      // then log neither this line nor the connecting line, until kNetStatusConnected sets it
      // back.
      if (session->ReportState == 1) {
        if (context->HasFlag(kCtxAutoReconnect))
          LogCore(0, L"QN szerver nem megy (%u)\n", session->UpCount);
        session->ReportState = 0;
      }
      // No break is posted: the session stays idle until kNetStatusConnected opens it again.
      ResetSession(session);
      return;
    case kNetStatusConnecting:
      if (session->ReportState == 1) {
        char text[256] = {};
        NetAddressText(text, sizeof text);
        LogCore(3, L"Kapcsolódás a Quenrel szerverhez: %S\n", text);
      }
      return;
    default:
      return;
  }
}

void OnServiced(TObject* object, CoreSession* session, _tevent_* event) {
  uint16_t code = static_cast<uint16_t>(event->a1);
  uint16_t id = static_cast<uint16_t>(event->a3);
  // Notices come before the id checks, since one may arrive under the id of a pending request.
  // After true the packet is gone; after false it goes on to the step that waits for it.
  if (code == saError && OnServerMessage(object, session, event)) return;
  // Work in progress on one of the session's own requests: the answer itself is
  // still to come (the driver waits for it as long again), as the waits for
  // answers skip it.
  if (code == apWorkSt && id &&
      (id == session->ReadModId || id == session->LogInId || id == session->FeatureQueryId ||
       id == session->ProgExistId)) {
    NetFreePacket(EventPacket(event));
    return;
  }
  // The test for a nonzero id matters here and in the next three lines: an idle step holds 0, and
  // a packet with id 0 would otherwise match it.
  if (id == session->ReadModId && id) return OnWinModule(object, session, event);
  if (id == session->LogInId && id) return OnLoginOk(object, session, event);
  if (id == session->FeatureQueryId && id) return OnFeatureList(object, session, event);
  if (id == session->ProgExistId && id) return OnProgExistOk(object, session, event);
  uint8_t* packet = EventPacket(event);
  // A plain acknowledgement or a message that belongs to no pending request is dropped. Other
  // codes that get this far count as a broken session.
  if (code == apOk || code == kApSendMsg) {
    NetFreePacket(packet);
    return;
  }
  LogUnexpectedAnswer(event);
  ResetSession(session);
  throw network_exception(kNetErrNoResources, packet, true, kSource, __LINE__, false);
}

void OnExit(TObject* object, _tevent_* event) {
  CoreSession* session = GetCoreSession(object);
  if (session) {
    CClientContext* context = session->Context;
    // Cleared first, so that an event dispatched during the teardown finds no session and is
    // turned away by CoreObjDispatch.
    object->user_data = nullptr;
    context->SetFlags(kCtxExitPhase);
    if (context->server_features) NetFreePacket(context->server_features);
    context->server_features = nullptr;
    if (NetIsConnected()) {
      // A failed logout must not stop the teardown: the loop would not be ended and the session
      // not freed.
      try {
        Logout(CoreAddress(session), session->Opened != 0, session->LoggedIn != 0);
      } catch (const quenrel_exception& e) {
        LogCore(1, L"Error while logging out: %s\n", Latin2ToWStr(e.what()).c_str());
      }
    }
    BreakMessageLoop(static_cast<int>(static_cast<intptr_t>(event->a1)));
    ResetSession(session);
    // The download lives inside the session, and clearing it also unloads the current descriptor,
    // so it has to precede the delete.
    ClearDownload(session);
    CloseObject(context->program_manager.load());
    delete session;
  }
  TObject* expected = object;
  if (GetCurrentCoreObject() == expected) ExchangeCurrentCoreObject(nullptr);
}

void OnSignal(TObject* object, _tevent_* event) {
  int number = static_cast<int>(static_cast<intptr_t>(event->a1));
  LogCore(0, L"Kilépés #%d signal miatt (%u)\n", number, static_cast<unsigned>(event->a2));
  SetLadderLogging(false);
  // The exit is posted only when this returns false; otherwise the handler waits 100 ms and
  // returns without ending the run.
  if (AbortManagerObjects(number)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  if (PutMessage(object, cmDelayedBreak, kExitSignal) != 1) EndProcessNow(1);
}

}  // namespace

// Null before OnInit and from the start of OnExit's teardown, so callers can use it after a
// synchronous Message to see whether the session still exists.
CoreSession* GetCoreSession(TObject* object) {
  return object ? static_cast<CoreSession*>(object->user_data) : nullptr;
}

// Opened and LoggedIn are left as they are. After a failed download, for example, Opened is still
// 1 and OnExit can send kSrDelProg; callers that know the connection is gone clear both
// themselves.
void ResetSession(CoreSession* session) {
  if (session->ReadModId) NetCancelPacket(session->ReadModId);
  session->FeatureQueryId = 0;
  session->LogInId = 0;
  session->ReadModId = 0;
  session->ProgExistId = 0;
  if (session->KeepaliveTimer) KillTimedMessage(session->KeepaliveTimer);
  session->KeepaliveTimer = 0;
  KillFeatureTimer(session);
}

bool CreateProgramManager(TObject* object, CoreSession* session) {
  CClientContext* context = session->Context;
  // With this flag success is reported without a manager, so the caller goes on as if one had been
  // created.
  if (context->HasFlag(0x800000)) return true;
  if (!context->program_manager.load()) {
    ManagerFunction entry = context->manager_entry ? context->manager_entry : &_QuenrelMain;
    TManager* manager = CreateManager(0, 0x44000000, entry, context);
    if (manager) {
      // Only the manager that gets into the context is kept; one that comes too late is closed
      // here.
      if (context->SetProgramManagerOnce(manager))
        context->SetRequestingManagerOnce(manager);
      else
        CloseObject(manager);
    }
  }
  // Tests the context and not the local pointer, so a manager stored there by another caller
  // counts as success.
  if (!context->program_manager.load()) {
    PostBreak(object, kExitNoResources);
    return false;
  }
  return true;
}

uint16_t SendLogIn(uint16_t address, const Dref* dref, const std::string& name_internal,
                   int32_t number) {
  uint8_t* packet = NetAllocPacket(kLogInSize, kPacketNoAddress);
  if (!packet) return 0;
  MutableByteView p(packet, kLogInSize);
  p.PutU16(0, kSrLogIn);
  if (dref) p.PutBytes(2, dref, sizeof(Dref));
  // At most 29 bytes of the name are copied, which leaves byte 37 for the closing zero: a name of
  // 35 bytes loses its last 6.
  size_t n = std::min(name_internal.size(), kLogInNameSize - 1);
  p.PutBytes(8, name_internal.data(), n);
  p.PutU8(8 + kLogInNameSize - 1, 0);
  // Only the low byte travels: 300 (0x12C) is sent as 44 (0x2C), while the log line shows the full
  // number.
  p.PutU8(38, static_cast<uint8_t>(number & 0xFF));
  char dref_text[kDrefTextSize] = {};
  if (dref) FormatDref(*dref, dref_text, sizeof dref_text);
  LogCore(5, L"Logging in as '%s:%s:%d'\n",
          InternalToWStr(std::string_view(name_internal.data(), n)).c_str(),
          Latin2ToWStr(dref_text).c_str(), static_cast<int>(number));
  return NetSendOwnPacket(packet, kFlagsAnswerPrio2, address, 1);
}

void LogIn(TObject* object, CoreSession* session) {
  CClientContext* context = session->Context;
  std::string name = context->login_user;
  // The whole field is in the server's internal code, the mark and the number too.
  if (context->HasFlag(kCtxDirectLogin))
    name += Latin2ToInternal(">" + IntToStr(context->login_number, 0, false));
  session->LogInId =
      SendLogIn(CoreAddress(session), context->user_dref.GetOrNull(), name, context->login_number);
  if (session->LogInId == 0) PostBreak(object, kExitSessionFailed);
}

bool StartKeepalive(TObject* object, CoreSession* session) {
  if (session->KeepaliveTimer != 0) return true;
  session->KeepaliveTimer = PutTimedMessage(object, kKeepaliveInterval, cmProgAlive);
  if (session->KeepaliveTimer == 0) {
    PostBreak(object, kExitNoResources);
    return false;
  }
  return true;
}

// The two packets are independent, and the logout goes before kSrDelProg. Both ask for no answer,
// so their ids are not kept in the session.
uint16_t Logout(uint16_t address, bool opened, bool logged_in) {
  uint16_t id = 0;
  if (logged_in) {
    if (uint8_t* packet = NetAllocPacket(2, kPacketNoAddress)) {
      StoreU16(packet, kSrLogOut);
      LogCore(5, L"Kijelentkezés...\n");
      id = NetSendOwnPacket(packet, kFlagsNoAnswer, address, 0);
    }
  }
  if (opened) {
    if (uint8_t* packet = NetAllocPacket(16, kPacketNoAddress)) {
      StoreU16(packet, kSrDelProg);
      id = NetSendOwnPacket(packet, kFlagsNoAnswer, address, 0);
    }
  }
  return id;
}

uint16_t SendReadMod(uint16_t address, const char* module_name) {
  uint8_t* packet = NetAllocPacket(kReadModSize, kPacketNoAddress);
  if (!packet) return 0;
  MutableByteView p(packet, kReadModSize);
  p.PutU16(0, kSrReadMod);
  // A null name sends an empty field. A name of 10 characters fills the field with no closing
  // zero; "dbdescx" takes offsets 2 to 8.
  size_t n = module_name ? std::min(std::strlen(module_name), kModNameSize) : 0;
  p.PutBytes(2, module_name, n);
  return NetSendOwnPacket(packet, kFlagsAnswerPrio2, address, 1);
}

uint16_t RequestDbdesc(TObject* /*object*/, CoreSession* session) {
  CClientContext* context = session->Context;
  // Reset for the whole of the download and the login that follows; OnLoginOk sets it again.
  context->logged_in.reset();
  session->Download.Start(context->descriptor_module_name);
  if (context->server_features) {
    ByteView list = FeatureList(context->server_features);
    std::optional<FeatureEntry> vers = FindFeature(list, kTagVERS);
    // A list too short for this word reads as 0 and keeps the configured module name. Once
    // changed, the name stays in the context for later connections.
    if (vers && (list.U32(vers->offset + 15).value_or(0) & 0x10))
      context->descriptor_module_name = "dbdescx";
  }
  return SendReadMod(CoreAddress(session), context->descriptor_module_name);
}

void AfterDbdescLoaded(TObject* object, CoreSession* session) {
  // The request is finished, so its id goes before the handlers run; a ResetSession among them
  // then has nothing to cancel.
  session->ReadModId = 0;
  Message(object, cmmLoadModule);
  // The notice's handlers may have ended the session.
  if (GetCoreSession(object) == session) LogIn(object, session);
}

void ClearDownload(CoreSession* session) { session->Download.Clear(); }

void CoreObjDispatch(TObject* object, _tevent_* event) {
  CoreSession* session = GetCoreSession(object);
  if (!session && event->command != cmInit) {
    LogCore(5, L"Invalid message for core object: 0x%04x\n", static_cast<unsigned>(event->command));
    return;
  }
  if (session && session->Context->core_message_hook) {
    CoreMessageHook hook = session->Context->core_message_hook;
    // The hook has a catch ladder of its own, so an exception in it does not keep the event from
    // the normal handling below. A hook that sets cls to 0 has used the event up.
    RunCatchLadder(&LadderLine, [&] { hook(object, event); });
    if (event->cls == 0) return;
  }
  switch (event->command) {
    case cmInit:
      // A second cmInit is ignored, as it would replace the live session and leak it.
      if (!session) OnInit(object, event);
      break;
    case cmExit:
      OnExit(object, event);
      break;
    case cmRefused:
      ResetSession(session);
      throw network_exception(kNetErrSendFailed, EventPacket(event), true, kSource, __LINE__,
                              false);
    case cmServiced:
      OnServiced(object, session, event);
      break;
    case cmTimeOut:
      if (event->a2 == session->FeatureQueryId && session->FeatureQueryId) {
        session->FeatureTimer = 0;  // the timer has fired
        LogCore(1 | kLogEcho, L"A szerver nem küldte el a szolgáltatások listáját (pckid:%d)\n",
                static_cast<int>(event->a2));
      }
      // A timeout of any request, not just the feature query, ends the session; the throw leaves
      // the choice between reconnect and exit to CoreObjHandler.
      ResetSession(session);
      throw network_exception(kNetErrNoResources, nullptr, false, kSource, __LINE__, false);
    case cmProgAlive:
      SendKeepalive(session);
      break;
    case cmNetworkStatus:
      OnNetworkStatus(object, session, event);
      break;
    case cmReconnect:
      session->Context->logged_in.reset();
      ResetSession(session);
      session->LoggedIn = 0;
      session->Opened = 0;
      // The state is cleared before the driver starts over; the chain resumes when
      // kNetStatusConnected arrives.
      NetReconnect();
      break;
    case cmDelayedBreak:
      // Several steps may post a break for the same failure. The first one handled fixes the exit
      // reason and later ones are dropped.
      if (!session->ExitRequested) {
        session->ExitRequested = 1;
        if (PutMessage(object, cmExit, event->a1, event->a2) != 1) EndProcessNow(-31);
      }
      break;
    case cmSignal:
      OnSignal(object, event);
      break;
    default:
      break;
  }
}

int CoreObjHandler(TObject* object, _tevent_* event) {
  int outcome = RunCatchLadder(&LadderLine, [&] { CoreObjDispatch(object, event); });
  if (outcome == kLadderOk) return 0;
  // Fetched again after the dispatch, because OnExit may have deleted the session in the meantime.
  CoreSession* session = GetCoreSession(object);
  if (outcome == kLadderNetwork && session && session->Context->HasFlag(kCtxAutoReconnect) &&
      PutMessage(object, cmReconnect) == 1)
    return 0;
  // The ladder's outcome itself becomes the exit reason. This is also the path taken when
  // cmReconnect cannot be posted.
  PostBreak(object, outcome);
  return 0;
}

}  // namespace qn
