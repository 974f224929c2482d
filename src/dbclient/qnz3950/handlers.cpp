// Search, fetch, present and scan up to the point where they need the server.
#include "dbclient/qnz3950/handlers.h"

#include <yaz/matchstr.h>

#include <string>

#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

// The query run needs the query translation and the server's answer; until they
// exist the search ends as it does while the server is away, and its new set
// stays without a hit set.
bool RunSearch(CZ3950Session* session, bend_search_rr* request, ResultSet*) {
  session->Reset();
  SetSearchDiagnostic(request, 14, kServerUnreachable);
  return false;
}

std::string TrimBlanks(const char* text) {
  std::string s = text ? text : "";
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

int DoSearch(CZ3950Session* session, bend_search_rr* request) {
  const std::string set_name = request->setname ? request->setname : "default";
  if (request->num_bases != 1) {
    SetSearchDiagnostic(request, 23, nullptr);
    return 0;
  }
  const std::string database = TrimBlanks(request->basenames ? request->basenames[0] : nullptr);
  if (yaz_matchstr(database.c_str(), session->database.c_str()) != 0) {
    SetSearchDiagnostic(request, 109, database.c_str());
    return 0;
  }
  if (!CheckConnection(session, request)) return 0;
  if (FindResultSet(session, set_name)) {
    if (request->replace_set == 0) {
      SetSearchDiagnostic(request, 21, set_name.c_str());
      return 0;
    }
    DeleteResultSet(session, set_name);
  }
  ResultSet* set = CreateResultSet(session, set_name.c_str(), database.c_str());
  if (RunSearch(session, request, set)) {
    request->estimated_hit_count = 0;
    request->hits = set->hit_set.ThSize;
    set->hits = request->hits;
  }
  return 0;
}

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
  const int code = RunHandlerLadder([&] {
    if (CheckConnection(session, request)) {
      request->num_entries = 0;
      SetDiagnostic(request, 14, kServerUnreachable);
    }
  });
  SetDiagnosticIf(request, code, kFatalProcessingError);
  return 0;
}

}  // namespace qn
