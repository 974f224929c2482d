// The search: the checks of a Search request (database, set name, the server
// connection), the named result set it creates, the query run that translates
// the Type-1 query into Quenrel query text, sends it to the server and keeps
// the hit set in the result set, and the hit count back to YAZ. Every failure
// ends as a Bib-1 diagnostic on the request.
#pragma once

#include <yaz/backend.h>
#include <yaz/z-core.h>

#include <functional>

#include "client/include/qnclient.h"

namespace qn {

class CZ3950Session;
class ResultSet;
struct TManager;

// The hit sets one association holds on the server at most ("z39maxsets"):
// past the bound, a successful search drops the hit set of the association's
// oldest set that still holds one.
inline constexpr int kDefaultMaxSets = 32;
inline constexpr int kMaxMaxSets = 1000;
int MaxHitSetsPerAssociation();

// A result set name longer than this is refused with Bib-1 128 (illegal result
// set name, the limit as its text) before anything is asked: every name is kept
// for the life of its association.
inline constexpr size_t kMaxResultSetNameBytes = 1024;
// The result sets one association keeps at most. Past the bound, the oldest
// set that holds no hit set (it lost it to "z39maxsets", or found nothing) is
// forgotten altogether: a Present of it then answers 30 as for a set never
// made. Sets holding a hit set are never forgotten (there are at most 1000).
inline constexpr size_t kMaxResultSetsPerAssociation = 2000;

// The checks, the result set and the run; always 0.
int DoSearch(CZ3950Session* session, bend_search_rr* request);
// Runs a type-1 or type-101 query (others get 3) after the connection check;
// true when it ran and the association is still alive.
bool RunSearch(CZ3950Session* session, bend_search_rr* request, ResultSet* set);
// Translates and sends the query; true when the server answered with a hit set,
// which the result set then holds. Failures become diagnostics (a translation
// error its own code, a failure of the server or the client library 14
// "Error executing query (code)"), and the session's query is emptied.
bool RunQuery(CZ3950Session* session, const Z_RPNQuery* query, bend_search_rr* request,
              ResultSet* set);

// The search's question to the server. Tests may replace it.
namespace search_services {
// The hit set of a query text in the server's internal code (Send_Question);
// `sent` runs once the query has been handed over, before its answer is awaited.
TThResult SendQuestion(TManager* manager, const char* text_internal,
                       const std::function<void()>& sent);

struct Services {
  TThResult (*send_question)(TManager*, const char*, const std::function<void()>& sent);
};
Services SetServicesForTest(const Services& services);
}  // namespace search_services

}  // namespace qn
