// The search handler's body: checks, result set, query run and hit count.
#include "dbclient/qnz3950/search.h"

#include <yaz/diagbib1.h>
#include <yaz/matchstr.h>
#include <yaz/odr.h>
#include <yaz/srw.h>
#include <yaz/wrbuf.h>

#include <cstdio>
#include <string>

#include "client/catch_ladder.h"
#include "client/config.h"
#include "client/log.h"
#include "client/server_session.h"
#include "dbclient/qnz3950/bib1.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/pipelined_requests.h"
#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/service_table.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/codeset.h"

namespace qn {

namespace {

constexpr size_t kDiagnosticTextSize = 128;  // with its terminating zero

std::string TrimBlanks(const char* text) {
  std::string s = text ? text : "";
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

void LadderLine(uint32_t flags, const wchar_t* line) { BackendLog(flags, L"%s", line); }

// The SRU request's extra arguments as <extra><extra name="..." value="..."/>...</extra>.
char* ExtraResponseData(ODR stream, const Z_SRW_extra_arg* args) {
  WRBUF text = wrbuf_alloc();
  wrbuf_puts(text, "<extra>");
  for (const Z_SRW_extra_arg* arg = args; arg; arg = arg->next) {
    wrbuf_puts(text, "<extra name=\"");
    wrbuf_xmlputs(text, arg->name ? arg->name : "");
    wrbuf_puts(text, "\"");
    if (arg->value) {
      wrbuf_puts(text, " value=\"");
      wrbuf_xmlputs(text, arg->value);
      wrbuf_puts(text, "\"");
    }
    wrbuf_puts(text, "/>");
  }
  wrbuf_puts(text, "</extra>");
  char* copy = odr_strdup(stream, wrbuf_cstr(text));
  wrbuf_destroy(text);
  return copy;
}

TThResult DefaultSendQuestion(TManager* manager, const char* text_internal,
                              const std::function<void()>& sent) {
  TThResult result;
  Send_Question(result, manager, text_internal, sent);
  return result;
}

// The "qrun" line of a query run, written once: as soon as the query has been
// handed to the network, while the server works on it (the line's write and
// flush then cost the search nothing), or, when the run fails before that,
// as the run ends. Either way the log holds it whenever the text was made.
class QueryLine {
 public:
  explicit QueryLine(const std::string& text_internal) : text_(text_internal) {}
  ~QueryLine() {
    try {
      Write();
    } catch (...) {
      // A line that cannot be made is lost; the run's own end goes on.
    }
  }
  QueryLine(const QueryLine&) = delete;
  QueryLine& operator=(const QueryLine&) = delete;

  void Write() {
    if (written_) return;
    written_ = true;
    BackendLog(0, L"qrun: %s\n", LogSafeText(InternalToWStr(text_)).c_str());
  }

 private:
  const std::string& text_;
  bool written_ = false;
};

ServiceTable<search_services::Services>& Table() {
  return ServiceTableOf(search_services::Services{&DefaultSendQuestion});
}

const search_services::Services& Current() { return Table().Get(); }

}  // namespace

namespace search_services {
TThResult SendQuestion(TManager* manager, const char* text_internal,
                       const std::function<void()>& sent) {
  return Current().send_question(manager, text_internal, sent);
}
Services SetServicesForTest(const Services& services) { return Table().Replace(services); }
}  // namespace search_services

int MaxHitSetsPerAssociation() {
  return GetConfigIntClamped("z39maxsets", kDefaultMaxSets, 1, kMaxMaxSets);
}

bool RunQuery(CZ3950Session* session, const Z_RPNQuery* query, bend_search_rr* request,
              ResultSet* set) {
  char diagnostic[kDiagnosticTextSize] = "";
  bool success = false;
  request->errcode = 0;
  int code = 0;
  try {
    session->Reset();
    TranslateRpnQuery(session, query);
    const std::string text_internal = CZ3950Session::ToServerText(session->query);
    QueryLine line(text_internal);
    EnsureManager(session);
    const uint32_t server_session = CurrentServerSession();
    const TThResult hit_set = search_services::SendQuestion(session->manager, text_internal.c_str(),
                                                            [&line] { line.Write(); });
    line.Write();
    BackendLog(5, L"thnum: %d\n", static_cast<int>(hit_set.GetThNum()));
    if (CurrentServerSession() == server_session) {
      set->SetHitSet(hit_set, server_session);
      success = true;
    } else {
      // The connection changed while the question was out: the number may be
      // of either session, so it is neither kept nor killed.
      BackendLog(1, L"The server session changed during the query; hit set %u is not kept\n",
                 static_cast<unsigned>(hit_set.GetThNum()));
      code = -1;
    }
  } catch (const parse_error& error) {
    code = -7;
    if (error.text().empty())
      std::snprintf(diagnostic, sizeof diagnostic, "Error parsing RPN query");
    else
      std::snprintf(diagnostic, sizeof diagnostic, "Error parsing RPN query (%s)",
                    error.text().c_str());
    // The text may hold the client's term, which goes back in the client's code.
    SetSearchDiagnostic(request, error.code(),
                        session->terms_utf8 ? Latin2ToUtf8(diagnostic).c_str() : diagnostic);
    BackendLog(1, L"%s '%s'\n", LogSafeText(Latin2ToWStr(diagnostic)).c_str(),
               Latin2ToWStr(yaz_diag_bib1_str(error.code())).c_str());
  } catch (...) {
    code = CatchLadderCode(&LadderLine);
  }
  if (code == 0) return success;
  if (diagnostic[0] == '\0')
    std::snprintf(diagnostic, sizeof diagnostic, "Error executing query (%d)", code);
  SetSearchDiagnosticIf(request, code, diagnostic);
  session->query.clear();
  return false;
}

bool RunSearch(CZ3950Session* session, bend_search_rr* request, ResultSet* set) {
  session->Reset();
  const Z_Query* query = request->query;
  if (!query || (query->which != Z_Query_type_1 && query->which != Z_Query_type_101)) {
    request->errcode = 3;
    return false;
  }
  if (!CheckConnection(session, request)) return false;
  const Z_RPNQuery* rpn = query->which == Z_Query_type_1 ? query->u.type_1 : query->u.type_101;
  const bool ran = RunQuery(session, rpn, request, set);
  if (!ran) return false;
  return !request->association || AssociationAlive(request->association);
}

int DoSearch(CZ3950Session* session, bend_search_rr* request) {
  const std::string set_name = request->setname ? request->setname : "default";
  if (set_name.size() > kMaxResultSetNameBytes) {
    BackendLog(2, L"Result set name of %u bytes refused: at most %u\n",
               static_cast<unsigned>(set_name.size()),
               static_cast<unsigned>(kMaxResultSetNameBytes));
    SetSearchDiagnostic(request, YAZ_BIB1_ILLEGAL_RESULT_SET_NAME,
                        std::to_string(kMaxResultSetNameBytes).c_str());
    return 0;
  }
  if (request->num_bases != 1) {
    LogDatabaseRefused(L"Search", request->num_bases, "");
    SetSearchDiagnostic(request, 23, nullptr);
    return 0;
  }
  const std::string database = TrimBlanks(request->basenames ? request->basenames[0] : nullptr);
  if (yaz_matchstr(database.c_str(), session->database.c_str()) != 0) {
    LogDatabaseRefused(L"Search", 1, database);
    SetSearchDiagnostic(request, 109, database.c_str());
    return 0;
  }
  if (!CheckConnection(session, request)) return 0;
  // Sets of an earlier server session lose their hit sets before anything
  // refers to them or replaces them.
  ForgetEarlierHitSets(session);
  if (FindResultSet(session, set_name) && request->replace_set == 0) {
    SetSearchDiagnostic(request, 21, set_name.c_str());
    return 0;
  }
  // The new set takes its name once its query has run: the query may refine
  // the set it replaces (a client that searches into one name each time), and
  // the server must still hold that set's hit set while the query runs.
  std::unique_ptr<ResultSet> fresh = NewResultSet(session, set_name.c_str(), database.c_str());
  if (request->extra_args)
    request->extra_response_data = ExtraResponseData(request->stream, request->extra_args);
  const bool found = RunSearch(session, request, fresh.get());
  if (found) fresh->hits = fresh->hit_set.ThSize;
  ResultSet* set = AddResultSet(session, std::move(fresh));
  ForgetOldestResultSets(session, kMaxResultSetsPerAssociation, set);
  if (found) {
    request->estimated_hit_count = 0;
    request->hits = set->hits;
    DropOldestHitSets(session, static_cast<size_t>(MaxHitSetsPerAssociation()), set);
  }
  return 0;
}

}  // namespace qn
