// The gateway's log writers, diagnostic setters, handler catch ladder,
// connection check and close handler.
#include "dbclient/qnz3950/diag.h"

#include <yaz/odr.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <mutex>

#include "client/catch_ladder.h"
#include "client/log.h"
#include "dbclient/qnz3950/address_lease.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/service_table.h"
#include "dbclient/qnz3950/session.h"
#include "client/context.h"
#include "cltnet/external.h"
#include "common/dbdesc.h"
#include "prog/lib2proc.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {

namespace {

void WriteV(const wchar_t* channel, uint32_t flags, const wchar_t* format, va_list args) {
  LogChannelV(kLogChannelClient, channel, flags, format, args);
}

void LadderLine(uint32_t flags, const wchar_t* line) { BackendLog(flags, L"%s", line); }

template <class Request>
int SetDiagnosticOn(Request* request, int code, const char* text) {
  if (request->errcode == 0) request->errcode = code;
  if (!request->errstring && text && *text) request->errstring = odr_strdup(request->stream, text);
  return 0;
}

// The reload lock: one association at a time loads the library records.
std::mutex& ReloadLock() {
  static std::mutex* lock = new std::mutex;  // used by association threads until the end
  return *lock;
}

// Puts a temporary manager object into the context's requesting-manager field
// and, when it goes, the program manager back and the temporary one closed.
class TemporaryRequestingManager {
 public:
  TemporaryRequestingManager() : manager_(session_services::CreateSessionManager()) {
    if (!manager_) throw runtime_exception(22, "dbclient/qnz3950/ztest", __LINE__, false);
    // The load talks to the server: its manager needs an address of its own,
    // which goes back when the manager is closed.
    if (!LendServerAddress(manager_)) {
      session_services::CloseSessionManager(manager_);
      throw runtime_exception(EAGAIN, "dbclient/qnz3950/ztest", __LINE__, true);
    }
    GetClientContext().requesting_manager.store(manager_);
    // A stop of the server ends the load's wait as it ends the sessions' waits.
    AssociationRegistry::Get().AddWaiter(manager_);
  }
  ~TemporaryRequestingManager() {
    CClientContext& context = GetClientContext();
    context.requesting_manager.store(context.program_manager.load());
    AssociationRegistry::Get().RemoveWaiter(manager_);
    session_services::CloseSessionManager(manager_);
  }
  TemporaryRequestingManager(const TemporaryRequestingManager&) = delete;
  TemporaryRequestingManager& operator=(const TemporaryRequestingManager&) = delete;

 private:
  TManager* manager_;
};

// Set while the failure to reach the server has been reported at level 1; the
// first request of an outage says it at level 1, the others at level 5.
std::atomic<bool> g_outage_reported{false};

template <class Request, class Setter>
bool CheckConnectionWith(CZ3950Session* session, Request* request, Setter set_diagnostic) {
  namespace cs = connection_services;
  bool load_failed = false;
  if (cs::IsServerConnected() && cs::IsDescriptorLoaded() && !cs::IsLibraryRecordLoaded())
    load_failed = !LoadLibraryRecords();
  if (cs::IsDescriptorLoaded() && cs::IsServerConnected() && !load_failed) {
    g_outage_reported.store(false);
    return true;
  }
  InvalidateResultSets(session);
  if (load_failed) {
    BackendLog(1, L"Könyvtár rekord betöltése sikertelen\n");
  } else {
    const bool first = !g_outage_reported.exchange(true);
    BackendLog(first ? 1 : 5, L"Nincs kapcsolat a QN szerverrel.\n");
  }
  set_diagnostic(request, 14, kServerUnreachable);
  return false;
}

}  // namespace

void ServerLog(uint32_t flags, const wchar_t* format, ...) {
  if (!LogWriterEnabled(flags)) return;
  va_list args;
  va_start(args, format);
  WriteV(L"", flags, format, args);
  va_end(args);
}

int BackendLog(uint32_t flags, const wchar_t* format, ...) {
  if (!LogWriterEnabled(flags)) return 0;
  va_list args;
  va_start(args, format);
  WriteV(L"Z3950", flags, format, args);
  va_end(args);
  return 1;
}

int SetDiagnostic(bend_fetch_rr* request, int code, const char* text) {
  return SetDiagnosticOn(request, code, text);
}
int SetDiagnostic(bend_scan_rr* request, int code, const char* text) {
  return SetDiagnosticOn(request, code, text);
}
int SetPresentDiagnostic(bend_present_rr* request, int code, const char* text) {
  return SetDiagnosticOn(request, code, text);
}
int SetSearchDiagnostic(bend_search_rr* request, int code, const char* text) {
  return SetDiagnosticOn(request, code, text);
}

void SetDiagnosticIf(bend_fetch_rr* request, int ladder_code, const char* text) {
  if (ladder_code != 0) SetDiagnostic(request, 14, text);
}
void SetDiagnosticIf(bend_scan_rr* request, int ladder_code, const char* text) {
  if (ladder_code != 0) SetDiagnostic(request, 14, text);
}
void SetSearchDiagnosticIf(bend_search_rr* request, int ladder_code, const char* text) {
  if (ladder_code != 0) SetSearchDiagnostic(request, 14, text);
}

int RunHandlerLadder(const std::function<void()>& body) {
  return RunCatchLadder(&LadderLine, body);
}

void LogDatabaseRefused(const wchar_t* request, int count, const std::string& name) {
  if (count != 1)
    BackendLog(2, L"%s: %d database names given; one database is served\n", request, count);
  else
    BackendLog(2, L"%s: database '%s' refused: not the database served\n", request,
               LogSafeText(Latin2ToWStr(name)).c_str());
}

bool CheckConnection(CZ3950Session* session, bend_search_rr* request) {
  return CheckConnectionWith(session, request, &SetSearchDiagnostic);
}
bool CheckConnection(CZ3950Session* session, bend_fetch_rr* request) {
  return CheckConnectionWith(session, request,
                             [](bend_fetch_rr* r, int c, const char* t) { SetDiagnostic(r, c, t); });
}
bool CheckConnection(CZ3950Session* session, bend_present_rr* request) {
  return CheckConnectionWith(session, request, &SetPresentDiagnostic);
}
bool CheckConnection(CZ3950Session* session, bend_scan_rr* request) {
  return CheckConnectionWith(session, request,
                             [](bend_scan_rr* r, int c, const char* t) { SetDiagnostic(r, c, t); });
}

bool LoadLibraryRecords() {
  namespace cs = connection_services;
  std::lock_guard<std::mutex> guard(ReloadLock());
  // Another association may have loaded them while this one waited.
  if (cs::IsLibraryRecordLoaded()) return true;
  // A load that throws has failed like one that returns a code: the caller
  // reports it and drops the association's hit sets.
  try {
    TemporaryRequestingManager requesting;
    return cs::RunLibraryLoader() == 0;
  } catch (const quenrel_exception& e) {
    BackendLog(1, L"%s\n", Latin2ToWStr(e.what()).c_str());
    return false;
  }
}

void CloseSession(CZ3950Session* session) {
  // The session is freed on every path, also when telling the server throws.
  std::unique_ptr<CZ3950Session> owned(session);
  if (!session) return;
  AssociationRegistry::Get().RemoveSession(session);
  if (session_services::IsManagerValid(session->manager)) {
    TManager* manager = session->manager;
    try {
      DeleteAllResultSets(session);
    } catch (...) {
      session->manager = nullptr;
      session_services::CloseSessionManager(manager);
      throw;
    }
    session->manager = nullptr;
    session_services::CloseSessionManager(manager);
  }
}

namespace connection_services {

namespace {

bool DefaultIsServerConnected() { return NetIsConnected(); }
bool DefaultIsDescriptorLoaded() { return CurrentDbDescriptorForCall() != nullptr; }
// The library record of the calling thread's database context, read through
// its atomic flag: the test before the lock takes no lock.
bool DefaultIsLibraryRecordLoaded() { return ::qn::IsLibraryRecordLoaded(); }
int DefaultRunLibraryLoader() { return LoadKvtRecs(&GetClientContext()); }

ServiceTable<Services>& Table() {
  return ServiceTableOf(Services{&DefaultIsServerConnected, &DefaultIsDescriptorLoaded,
                                 &DefaultIsLibraryRecordLoaded, &DefaultRunLibraryLoader});
}

const Services& Current() { return Table().Get(); }

}  // namespace

bool IsServerConnected() { return Current().is_server_connected(); }
bool IsDescriptorLoaded() { return Current().is_descriptor_loaded(); }
bool IsLibraryRecordLoaded() { return Current().is_library_record_loaded(); }
int RunLibraryLoader() { return Current().run_library_loader(); }

Services SetServicesForTest(const Services& services) { return Table().Replace(services); }

}  // namespace connection_services

void BendClose(void* handle) {
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  // The result sets' hit sets are dropped under an address of the session's
  // own; the manager gives it back when it is freed with the session.
  ServerAddressLease lease(session);
  lease.Forget();
  RunHandlerLadder([session] { CloseSession(session); });
}

}  // namespace qn
