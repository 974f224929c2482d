// The request handlers: search and scan run their bodies inside the catch
// ladder; fetch and present stop where they need the server.
#include "dbclient/qnz3950/handlers.h"

#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/scan.h"
#include "dbclient/qnz3950/search.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

int BendSearch(void* handle, bend_search_rr* request) {
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  int result = 0;
  const int code = RunHandlerLadder([&] { result = DoSearch(session, request); });
  SetSearchDiagnosticIf(request, code, kFatalProcessingError);
  return result;
}

int BendFetch(void* handle, bend_fetch_rr* request) {
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  const int code = RunHandlerLadder([&] {
    if (CheckConnection(session, request)) SetDiagnostic(request, 14, kServerUnreachable);
  });
  SetDiagnosticIf(request, code, kFatalProcessingError);
  return 0;
}

int BendPresent(void* handle, bend_present_rr* request) {
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  try {
    // Without the server a set cannot be confirmed.
    if (CheckConnection(session, request)) SetPresentDiagnostic(request, 14, kServerUnreachable);
  } catch (...) {
    SetPresentDiagnostic(request, 14, kFatalProcessingError);
  }
  return 0;
}

int BendScan(void* handle, bend_scan_rr* request) {
  HandlerScope scope;
  auto* session = static_cast<CZ3950Session*>(handle);
  const int code = RunHandlerLadder([&] { DoScan(session, request); });
  SetDiagnosticIf(request, code, kFatalProcessingError);
  return 0;
}

}  // namespace qn
