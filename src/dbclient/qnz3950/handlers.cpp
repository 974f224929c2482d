// The request handlers: search, fetch and scan run their bodies inside the
// catch ladder; present has a ladder of its own. Each call lends the session's
// manager a network address for its requests to the server. Each may ask the
// server, so each first wakes the network thread, which sends the requests,
// when it sleeps (NetNudge): its wake-up then runs while the request is made
// ready, not after it is queued. (The primary thread, which hands the answers
// on, is woken by the send itself, while the server works.) Once the stop has
// begun, a Search, Present or Scan asks the server nothing and gets
// diagnostic 14: the stop ends each association's wait on the server once,
// and a request that a client sent behind the one it ended would send its
// question and wait for an answer with nothing left to end the wait.
#include "dbclient/qnz3950/handlers.h"

#include "cltnet/external.h"
#include "dbclient/qnz3950/address_lease.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/fetch.h"
#include "dbclient/qnz3950/scan.h"
#include "dbclient/qnz3950/search.h"
#include "dbclient/qnz3950/session.h"
#include "dbclient/qnz3950/sru_room.h"

namespace qn {

namespace {

bool StopBegun() { return AssociationRegistry::Get().Stopping(); }

}  // namespace

int BendSearch(void* handle, bend_search_rr* request) {
  HandlerScope scope;
  if (StopBegun()) return SetSearchDiagnostic(request, 14, kServerStopping);
  NetNudge();
  auto* session = static_cast<CZ3950Session*>(handle);
  ServerAddressLease lease(session);
  if (!lease.ok()) return SetSearchDiagnostic(request, 14, kFatalProcessingError);
  session->terms_utf8 = RequestIsSru();
  int result = 0;
  const int code = RunHandlerLadder([&] { result = DoSearch(session, request); });
  SetSearchDiagnosticIf(request, code, kFatalProcessingError);
  return result;
}

int BendFetch(void* handle, bend_fetch_rr* request) {
  NetNudge();
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  if (SruRoomFull(session, request)) return 0;
  ServerAddressLease lease(session);
  if (!lease.ok()) return SetDiagnostic(request, 14, kFatalProcessingError);
  const int code = RunHandlerLadder([&] { DoFetch(session, request); });
  SetDiagnosticIf(request, code, kFatalProcessingError);
  TakeSruRoom(session, request);
  return 0;
}

int BendPresent(void* handle, bend_present_rr* request) {
  HandlerScope scope;
  if (StopBegun()) return SetPresentDiagnostic(request, 14, kServerStopping);
  NetNudge();
  auto* session = static_cast<CZ3950Session*>(handle);
  ServerAddressLease lease(session);
  if (!lease.ok()) return SetPresentDiagnostic(request, 14, kFatalProcessingError);
  return DoPresent(session, request);
}

int BendScan(void* handle, bend_scan_rr* request) {
  HandlerScope scope;
  if (StopBegun()) return SetDiagnostic(request, 14, kServerStopping);
  NetNudge();
  auto* session = static_cast<CZ3950Session*>(handle);
  ServerAddressLease lease(session);
  if (!lease.ok()) return SetDiagnostic(request, 14, kFatalProcessingError);
  session->terms_utf8 = RequestIsSru();
  const int code = RunHandlerLadder([&] { DoScan(session, request); });
  SetDiagnosticIf(request, code, kFatalProcessingError);
  return 0;
}

}  // namespace qn
