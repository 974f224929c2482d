// The search handler against stand-ins for the server: the checks and their
// diagnostics, the named result set, the query text sent and logged, the hit
// count, and how failures of the translation, the server and the client
// library end.
#include "dbclient/qnz3950/search.h"

#include <gtest/gtest.h>
#include <yaz/odr.h>
#include <yaz/pquery.h>
#include <yaz/srw.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/events.h"
#include "client/log.h"
#include "client/server_session.h"
#include "cltnet/netexc.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/exception.h"
#include "qncore/format.h"

namespace qn {
namespace {

using test::FakeManagers;

struct Line {
  uint32_t flags;
  std::wstring text;
};
std::vector<Line> g_lines;
void Capture(uint32_t flags, const wchar_t*, const wchar_t* format, va_list args) {
  g_lines.push_back({flags, FormatWStrV(format, args)});
}

// The server's side: the texts asked and the answer (or failure) to give.
struct FakeServer {
  static inline std::vector<std::string> asked;  // internal code
  static inline std::vector<TManager*> managers;
  static inline TThResult answer;
  static inline std::function<void()> fail;
  static inline std::function<void()> before_sent;  // runs where the send would fail
  static inline int lines_before_sent = -1;          // "qrun" lines when the query left
  static TThResult Ask(TManager* manager, const char* text_internal,
                       const std::function<void()>& sent) {
    asked.push_back(text_internal);
    managers.push_back(manager);
    if (before_sent) before_sent();
    lines_before_sent = CountQrunLines();
    sent();
    if (fail) fail();
    return answer;
  }
  static int CountQrunLines() {
    int n = 0;
    for (const Line& l : g_lines) n += l.text.find(L"qrun:") != std::wstring::npos;
    return n;
  }
};


class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_search_ = search_services::SetServicesForTest({&FakeServer::Ask});
    FakeServer::asked.clear();
    FakeServer::managers.clear();
    FakeServer::answer = TThResult(7, 42);
    FakeServer::fail = nullptr;
    FakeServer::before_sent = nullptr;
    FakeServer::lines_before_sent = -1;
    g_lines.clear();
    previous_log_ = SetLogFunction(&Capture);
    SetLogLevel(5);
    odr_ = odr_createmem(ODR_ENCODE);
    session_.database = "Default";
  }
  void TearDown() override {
    odr_destroy(odr_);
    SetLogFunction(previous_log_);
    search_services::SetServicesForTest(saved_search_);
    SetLadderLogging(true);
  }

  // A request for the PQF query on one database, as YAZ's front end hands it.
  bend_search_rr Request(const char* pqf, const char* set_name = nullptr,
                         const char* database = "Default") {
    bend_search_rr r{};
    r.stream = odr_;
    r.setname = set_name ? odr_strdup(odr_, set_name) : nullptr;
    r.replace_set = 1;
    r.num_bases = 1;
    r.basenames = static_cast<char**>(odr_malloc(odr_, sizeof(char*)));
    r.basenames[0] = odr_strdup(odr_, database);
    r.query = static_cast<Z_Query*>(odr_malloc(odr_, sizeof(Z_Query)));
    r.query->which = Z_Query_type_1;
    YAZ_PQF_Parser parser = yaz_pqf_create();
    r.query->u.type_1 = yaz_pqf_parse(parser, odr_, pqf);
    yaz_pqf_destroy(parser);
    EXPECT_NE(nullptr, r.query->u.type_1) << pqf;
    return r;
  }
  int Search(bend_search_rr& r) { return BendSearch(&session_, &r); }
  static std::string Errstring(const bend_search_rr& r) { return r.errstring ? r.errstring : ""; }
  static int CountLines(const std::wstring& part, uint32_t level) {
    int n = 0;
    for (const Line& l : g_lines)
      if ((l.flags & 7) == level && l.text.find(part) != std::wstring::npos) ++n;
    return n;
  }

  CZ3950Session session_;
  test::FakeServicesScope services_;
  search_services::Services saved_search_{};
  LogFunction previous_log_ = nullptr;
  ODR odr_ = nullptr;
};

TEST_F(SearchTest, HitSetAndCountOfTheServerAnswer) {
  bend_search_rr r = Request("@attr 1=1003 N\xE1" "das");
  r.estimated_hit_count = 1;
  EXPECT_EQ(0, Search(r));
  EXPECT_EQ(0, r.errcode) << Errstring(r);
  EXPECT_EQ(42, r.hits);
  EXPECT_EQ(0, r.estimated_hit_count);
  // Without a set name the set is "default"; it holds the server's hit set.
  ResultSet* set = FindResultSet(&session_, "default");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(7, set->hit_set.GetThNum());
  EXPECT_EQ(42, set->hits);
  EXPECT_EQ("Default", set->database);
  // The text goes in the server's internal code through the session's manager.
  const std::string text = "KERESS hunmarc REKORDOKAT AHOL ALKOTO=\"N\xE1" "das\"";
  ASSERT_EQ(1u, FakeServer::asked.size());
  EXPECT_EQ(CZ3950Session::ToServerText(text), FakeServer::asked[0]);
  EXPECT_NE(text, FakeServer::asked[0]);  // "á" has a code of its own
  EXPECT_EQ(session_.manager, FakeServer::managers[0]);
  EXPECT_NE(nullptr, session_.manager);
  EXPECT_EQ(text, session_.query);
  // The query is logged at level 0, so whatever the level, with its letters,
  // once it has been handed over: its write does not hold up the request.
  EXPECT_EQ(1, CountLines(L"qrun: KERESS hunmarc REKORDOKAT AHOL ALKOTO=\"Nádas\"\n", 0));
  EXPECT_EQ(0, FakeServer::lines_before_sent);
  EXPECT_EQ(1, CountLines(L"thnum: 7\n", 5));
}

TEST_F(SearchTest, NoHitIsZeroHitsWithoutDiagnostic) {
  FakeServer::answer = TThResult();  // saError 83: no hit set, count 0
  bend_search_rr r = Request("@attr 1=4 nincsilyen", "empty");
  r.hits = 99;
  Search(r);
  EXPECT_EQ(0, r.errcode);
  EXPECT_EQ(0, r.hits);
  EXPECT_FALSE(FindResultSet(&session_, "empty")->HasHitSet());
  EXPECT_EQ(1, CountLines(L"thnum: 65535\n", 5));
}

TEST_F(SearchTest, ASearchAfterTheStopBeganAsksTheServerNothing) {
  // A Search that a client sent behind a request the stop ended: it would send
  // its query and wait for the answer with nothing left to end the wait.
  AssociationRegistry::Get().BeginStop();
  bend_search_rr r = Request("@attr 1=4 dune", "late");
  Search(r);
  AssociationRegistry::Get().Restart();
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Server stopping", Errstring(r));
  EXPECT_TRUE(FakeServer::asked.empty());
  EXPECT_EQ(FakeServer::CountQrunLines(), 0);
  EXPECT_EQ(FindResultSet(&session_, "late"), nullptr);
  bend_search_rr again = Request("@attr 1=4 dune", "late");
  Search(again);
  EXPECT_EQ(0, again.errcode) << Errstring(again);
  EXPECT_EQ(FakeServer::asked.size(), 1u);
}

TEST_F(SearchTest, ChecksBeforeTheServerIsAsked) {
  struct Case {
    const char* label;
    std::function<void(bend_search_rr&)> change;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"two databases", [](bend_search_rr& r) { r.num_bases = 2; }, 23, ""},
      {"no database", [](bend_search_rr& r) { r.num_bases = 0; }, 23, ""},
      {"another database", [this](bend_search_rr& r) { r.basenames[0] = odr_strdup(odr_, " Other\t"); },
       109, "Other"},
      {"no database name", [](bend_search_rr& r) { r.basenames[0] = nullptr; }, 109, ""},
      {"not RPN", [](bend_search_rr& r) { r.query->which = Z_Query_type_2; }, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bend_search_rr r = Request("@attr 1=4 dune", c.label);
    c.change(r);
    Search(r);
    EXPECT_EQ(c.code, r.errcode);
    EXPECT_EQ(c.text, Errstring(r));
    EXPECT_EQ(0, r.hits);
  }
  EXPECT_TRUE(FakeServer::asked.empty());
  // A refused database leaves a line for the operator, naming what was asked.
  EXPECT_EQ(1, CountLines(L"Search: 2 database names given", 2));
  EXPECT_EQ(1, CountLines(L"Search: 0 database names given", 2));
  EXPECT_EQ(1, CountLines(L"Search: database 'Other' refused", 2));
  EXPECT_EQ(1, CountLines(L"Search: database '' refused", 2));
  // Only the query type is found after the set was made; it has no hit set.
  ASSERT_EQ(1u, session_.result_sets.size());
  EXPECT_FALSE(FindResultSet(&session_, "not RPN")->HasHitSet());

  // Blanks and tabs around the name and dashes and case inside it do not count.
  const struct {
    const char* given;
    const char* kept;
  } names[] = {{" Default\t", "Default"}, {"de-fault", "de-fault"}, {"DEFAULT", "DEFAULT"}};
  for (const auto& name : names) {
    bend_search_rr r = Request("@attr 1=4 dune", name.kept, name.given);
    Search(r);
    EXPECT_EQ(0, r.errcode) << name.given;
    EXPECT_EQ(name.kept, FindResultSet(&session_, name.kept)->database);
  }
}

TEST_F(SearchTest, ExistingSetNameIsReplacedOnlyWhenAllowed) {
  bend_search_rr first = Request("@attr 1=4 dune", "s");
  Search(first);
  FakeServer::answer = TThResult(8, 5);
  bend_search_rr refused = Request("@attr 1=4 other", "s");
  refused.replace_set = 0;
  Search(refused);
  EXPECT_EQ(21, refused.errcode);
  EXPECT_EQ("s", Errstring(refused));
  EXPECT_EQ(7, FindResultSet(&session_, "s")->hit_set.GetThNum());
  EXPECT_EQ(1u, FakeServer::asked.size());
  EXPECT_TRUE(FakeManagers::killed.empty());

  bend_search_rr replacing = Request("@attr 1=4 other", "s");
  Search(replacing);
  EXPECT_EQ(0, replacing.errcode);
  EXPECT_EQ(5, replacing.hits);
  EXPECT_EQ(1u, session_.result_sets.size());
  EXPECT_EQ(8, FindResultSet(&session_, "s")->hit_set.GetThNum());
  EXPECT_EQ(std::vector<uint16_t>{7}, FakeManagers::killed);  // the old hit set dropped
}

TEST_F(SearchTest, ServerAwayGives14AndKeepsTheSetsNames) {
  bend_search_rr earlier = Request("@attr 1=4 dune", "old");
  Search(earlier);
  connection_services::SetServicesForTest(test::FakeConnection::Disconnected());
  bend_search_rr r = Request("@attr 1=4 dune", "new");
  Search(r);
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Quenrel server unreachable", Errstring(r));
  EXPECT_EQ(nullptr, FindResultSet(&session_, "new"));
  ResultSet* old = FindResultSet(&session_, "old");
  ASSERT_NE(nullptr, old);
  EXPECT_FALSE(old->HasHitSet());
  EXPECT_EQ(42, old->hits);
  EXPECT_EQ(1u, FakeServer::asked.size());
}

TEST_F(SearchTest, TranslationErrorKeepsItsCodeAndSendsNothing) {
  bend_search_rr r = Request("@attr 1=9 x", "bad");
  Search(r);
  EXPECT_EQ(115, r.errcode);
  EXPECT_EQ("Error parsing RPN query (UseAttr:9)", Errstring(r));
  EXPECT_TRUE(session_.query.empty());
  EXPECT_TRUE(FakeServer::asked.empty());
  EXPECT_EQ(0, CountLines(L"qrun:", 0));
  EXPECT_EQ(1, CountLines(L"Error parsing RPN query (UseAttr:9) 'Unsupported value for Use attribute'\n", 1));
  EXPECT_FALSE(FindResultSet(&session_, "bad")->HasHitSet());

  // An error without text: the bare words, and the text stays within 128 bytes.
  bend_search_rr empty = Request("@attr 2=4 @attr 5=1 x", "e");
  Search(empty);
  EXPECT_EQ(123, empty.errcode);
  EXPECT_EQ("Error parsing RPN query", Errstring(empty));
  bend_search_rr long_name = Request(("@set " + std::string(300, 'n')).c_str(), "l");
  Search(long_name);
  EXPECT_EQ(30, long_name.errcode);
  EXPECT_EQ(127u, Errstring(long_name).size());
  EXPECT_EQ(0u, Errstring(long_name).rfind("Error parsing RPN query (ResultSet:nnn", 0));
}

TEST_F(SearchTest, ClientTextInTheLogCannotBeginALine) {
  // A term or set name with a line end wrote a line of the client's choosing,
  // time stamp and all, into the log at every level.
  const std::string forged = "x\n[12-20 17:10:00] A program kil\xE9p\xE9si k\xF3" "dja 0";
  auto with_term = [&](const char* pqf, const char* set_name) {
    bend_search_rr r = Request(pqf, set_name);
    Z_Operand* operand = r.query->u.type_1->RPNStructure->u.simple;
    Odr_oct* term = operand->u.attributesPlusTerm->term->u.general;
    term->buf = odr_strdup(odr_, forged.c_str());
    term->len = static_cast<int>(forged.size());
    return r;
  };
  bend_search_rr sent = with_term("@attr 1=4 t", "s\nforged set");
  Search(sent);
  bend_search_rr refused = with_term("@attr 1=4 @attr 4=4 t", nullptr);
  Search(refused);
  EXPECT_EQ(125, refused.errcode);
  EXPECT_EQ(1, CountLines(L"qrun: KERESS hunmarc REKORDOKAT AHOL CIM=\"x\\x0A[12-20 17:10:00] "
                          L"A program kil\u00e9p\u00e9si k\u00f3dja 0\"\n", 0));
  EXPECT_EQ(1, CountLines(L"Error parsing RPN query (x\\x0A[12-20", 1));
  // The set's name, in the line of its forgetting.
  struct ConfigKey {
    ~ConfigKey() { GetClientContext().config.erase("z39maxsets"); }
  } key;
  GetClientContext().config["z39maxsets"] = "1";
  bend_search_rr next = Request("@attr 1=4 dune", "t");
  Search(next);
  EXPECT_EQ(1, CountLines(L"Result set 's\\x0Aforged set' dropped hit set", 3));
  for (const Line& l : g_lines) {
    const size_t end = l.text.find(L'\n');
    EXPECT_TRUE(end == std::wstring::npos || end + 1 == l.text.size()) << l.text;
  }
}

TEST_F(SearchTest, FailuresDuringTheRunGive14WithTheRunCode) {
  struct Case {
    const char* label;
    std::function<void()> fail;
    const char* text;  // null: no diagnostic
  };
  const Case cases[] = {
      {"compile refused", [] { throw quenrel_exception(216, 0, "t", 1, false); },
       "Error executing query (-3)"},
      {"send failed", [] { throw network_exception(130, nullptr, false, "t", 1, false); },
       "Error executing query (-1)"},
      {"runtime", [] { throw runtime_exception(22, "t", 1, false); }, "Error executing query (-2)"},
      {"out of memory", [] { throw std::bad_alloc(); }, "Error executing query (-4)"},
      {"logic", [] { throw std::logic_error("x"); }, "Error executing query (-5)"},
      {"unknown", [] { throw 5; }, "Error executing query (-6)"},
      {"signal", [] { throw signal_exception(2); }, "Error executing query (-8)"},
      {"break", [] { throw break_exception(); }, nullptr},
  };
  // Each failure once while the answer is awaited and once where the send
  // itself fails, before the query was handed over.
  for (const Case& c : cases) {
    for (const bool in_send : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (in_send ? ", in the send" : ", after the send"));
      g_lines.clear();
      FakeServer::fail = in_send ? nullptr : c.fail;
      FakeServer::before_sent = in_send ? c.fail : nullptr;
      bend_search_rr r = Request("@attr 1=4 dune", c.label);
      r.hits = 99;
      Search(r);
      EXPECT_EQ(c.text ? 14 : 0, r.errcode);
      EXPECT_EQ(c.text ? c.text : "", Errstring(r));
      EXPECT_EQ(99, r.hits);  // not set
      EXPECT_TRUE(session_.query.empty() || !c.text);
      EXPECT_FALSE(FindResultSet(&session_, c.label)->HasHitSet());
      // The text was translated, so it is in the log, once, and before the
      // failure's own line.
      EXPECT_EQ(1, CountLines(L"qrun: KERESS hunmarc REKORDOKAT AHOL CIM=\"dune\"\n", 0));
      const auto qrun = std::find_if(g_lines.begin(), g_lines.end(), [](const Line& l) {
        return l.text.find(L"qrun:") != std::wstring::npos;
      });
      ASSERT_NE(g_lines.end(), qrun);
      EXPECT_NE(g_lines.end(), qrun + 1) << "no line of the failure after the query's";
    }
  }
}

TEST_F(SearchTest, ResultSetOperandSendsTheHitSetNumber) {
  bend_search_rr first = Request("@attr 1=4 dune", "first");
  Search(first);
  bend_search_rr refine = Request("@and @set first @attr 1=1003 herbert", "second");
  Search(refine);
  EXPECT_EQ(0, refine.errcode) << Errstring(refine);
  ASSERT_EQ(2u, FakeServer::asked.size());
  EXPECT_EQ(CZ3950Session::ToServerText("KERESS hunmarc REKORDOKAT AHOL (&7 ES ALKOTO=\"herbert\")"),
            FakeServer::asked[1]);
  // A set without hit set cannot be referred to.
  FakeServer::answer = TThResult();
  bend_search_rr none = Request("@attr 1=4 x", "none");
  Search(none);
  bend_search_rr refers = Request("@set none", "refers");
  Search(refers);
  EXPECT_EQ(30, refers.errcode);
  EXPECT_EQ("Error parsing RPN query (ResultSet:none)", Errstring(refers));
}

TEST_F(SearchTest, ASearchCanRefineTheSetItReplaces) {
  // A ZOOM client searches into "default" each time, so refining its last
  // search names the set that the search replaces. That set was deleted
  // before the query was read: diagnostic 30, and the set lost as well.
  bend_search_rr first = Request("@attr 1=4 dune");
  Search(first);
  FakeServer::answer = TThResult(8, 3);
  FakeServer::before_sent = [] {
    // The set's hit set stays on the server until the query that names it has run.
    EXPECT_TRUE(FakeManagers::killed.empty());
  };
  bend_search_rr refine = Request("@and @set default @attr 1=1003 herbert");
  Search(refine);
  EXPECT_EQ(0, refine.errcode) << Errstring(refine);
  EXPECT_EQ(3, refine.hits);
  ASSERT_EQ(2u, FakeServer::asked.size());
  EXPECT_EQ(CZ3950Session::ToServerText("KERESS hunmarc REKORDOKAT AHOL (&7 ES ALKOTO=\"herbert\")"),
            FakeServer::asked[1]);
  EXPECT_EQ(std::vector<uint16_t>{7}, FakeManagers::killed);
  EXPECT_EQ(1u, session_.result_sets.size());
  EXPECT_EQ(8, FindResultSet(&session_, "default")->hit_set.GetThNum());
  EXPECT_EQ(3, FindResultSet(&session_, "default")->hits);
  FakeServer::before_sent = nullptr;

  // A search that fails replaces the set all the same, as before.
  bend_search_rr bad = Request("@attr 1=9 x");
  Search(bad);
  EXPECT_EQ(115, bad.errcode);
  EXPECT_EQ((std::vector<uint16_t>{7, 8}), FakeManagers::killed);
  ASSERT_NE(nullptr, FindResultSet(&session_, "default"));
  EXPECT_FALSE(FindResultSet(&session_, "default")->HasHitSet());

  // When the old set's drop fails, the search has still run: it is answered
  // with its hits, and the new set and its hit set stay with the session (its
  // drop still comes with the set's end).
  FakeServer::answer = TThResult(9, 2);
  bend_search_rr held = Request("@attr 1=4 dune");
  Search(held);
  FakeServer::answer = TThResult(10, 4);
  FakeManagers::throw_on_kill = true;
  bend_search_rr again = Request("@attr 1=4 dune");
  Search(again);
  FakeManagers::throw_on_kill = false;
  EXPECT_EQ(0, again.errcode) << Errstring(again);
  EXPECT_EQ(4, again.hits);
  ASSERT_NE(nullptr, FindResultSet(&session_, "default"));
  EXPECT_EQ(10, FindResultSet(&session_, "default")->hit_set.GetThNum());
  EXPECT_EQ(4, FindResultSet(&session_, "default")->hits);
  EXPECT_EQ(1, CountLines(L"Hit set 9 could not be dropped: kill failed\n", 2));
}

TEST_F(SearchTest, ExtraArgumentsComeBackEscaped) {
  bend_search_rr r = Request("@attr 1=4 dune");
  Z_SRW_extra_arg second{odr_strdup(odr_, "flag"), nullptr, nullptr};
  Z_SRW_extra_arg first{odr_strdup(odr_, "x-a&b"), odr_strdup(odr_, "<\"v\">"), &second};
  r.extra_args = &first;
  Search(r);
  ASSERT_NE(nullptr, r.extra_response_data);
  EXPECT_STREQ("<extra><extra name=\"x-a&amp;b\" value=\"&lt;&quot;v&quot;&gt;\"/>"
               "<extra name=\"flag\"/></extra>",
               r.extra_response_data);
  bend_search_rr plain = Request("@attr 1=4 dune", "p");
  Search(plain);
  EXPECT_EQ(nullptr, plain.extra_response_data);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST_F(SearchTest, HitSetsOfAnEarlierServerSessionAreNeverSentAgain) {
  bend_search_rr first = Request("@attr 1=4 dune", "first");
  Search(first);
  ASSERT_EQ(0, first.errcode) << Errstring(first);
  // The server comes back between two requests: its hit-set numbers start
  // again, so 7 may now be another association's hit set.
  BeginServerSession();
  FakeManagers::killed.clear();
  bend_search_rr refers = Request("@set first", "refers");
  Search(refers);
  EXPECT_EQ(30, refers.errcode);
  EXPECT_EQ("Error parsing RPN query (ResultSet:first)", Errstring(refers));
  EXPECT_EQ(1u, FakeServer::asked.size());
  // The set keeps its name and count, and its old number is never killed.
  ResultSet* set = FindResultSet(&session_, "first");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(42, set->hits);
  EXPECT_FALSE(set->HasHitSet());
  bend_search_rr replace = Request("@attr 1=4 dune", "first");
  Search(replace);
  EXPECT_EQ(0, replace.errcode);
  EXPECT_TRUE(FakeManagers::killed.empty());
  // The hit set of now is killed as ever.
  ASSERT_TRUE(DeleteResultSet(&session_, "first"));
  EXPECT_EQ(std::vector<uint16_t>{7}, FakeManagers::killed);
  // A hit set that was asked for in one session and answered after the next
  // began may be either session's: it is not kept.
  FakeServer::fail = [] { BeginServerSession(); };
  bend_search_rr raced = Request("@attr 1=4 dune", "raced");
  Search(raced);
  EXPECT_EQ(14, raced.errcode);
  ASSERT_NE(nullptr, FindResultSet(&session_, "raced"));
  EXPECT_FALSE(FindResultSet(&session_, "raced")->HasHitSet());
  FakeServer::fail = nullptr;
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST_F(SearchTest, PastTheBoundTheOldestSetDropsItsHitSet) {
  struct ConfigKey {
    ~ConfigKey() { GetClientContext().config.erase("z39maxsets"); }
    void Set(const char* value) { GetClientContext().config["z39maxsets"] = value; }
  } key;
  EXPECT_EQ(32, MaxHitSetsPerAssociation());
  key.Set("0");
  EXPECT_EQ(1, MaxHitSetsPerAssociation());
  key.Set("100000");
  EXPECT_EQ(1000, MaxHitSetsPerAssociation());

  key.Set("2");
  uint16_t number = 11;
  for (const char* name : {"a", "b", "c"}) {
    FakeServer::answer = TThResult(number++, 5);
    bend_search_rr r = Request("@attr 1=4 dune", name);
    Search(r);
    EXPECT_EQ(0, r.errcode) << name;
    EXPECT_EQ(5, r.hits) << name;
  }
  EXPECT_EQ(std::vector<uint16_t>{11}, FakeManagers::killed);
  ASSERT_NE(nullptr, FindResultSet(&session_, "a"));
  EXPECT_FALSE(FindResultSet(&session_, "a")->HasHitSet());
  EXPECT_EQ(5, FindResultSet(&session_, "a")->hits);
  EXPECT_TRUE(FindResultSet(&session_, "b")->HasHitSet());
  EXPECT_TRUE(FindResultSet(&session_, "c")->HasHitSet());
  // A search that refines the oldest holder keeps what it refers to until it
  // has run; then the oldest goes.
  FakeServer::answer = TThResult(14, 5);
  bend_search_rr refine = Request("@set b", "d");
  Search(refine);
  EXPECT_EQ(0, refine.errcode) << Errstring(refine);
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), FakeManagers::killed);
  // Sets without a hit set (no hit) do not count.
  FakeServer::answer = TThResult();
  bend_search_rr none = Request("@attr 1=4 x", "e");
  Search(none);
  EXPECT_EQ((std::vector<uint16_t>{11, 12}), FakeManagers::killed);
  EXPECT_EQ(1, CountLines(L"dropped hit set 11", 3));
}

TEST_F(SearchTest, ANameLongerThanTheBoundIsRefusedBeforeTheServerIsAsked) {
  // Each name is kept for the association's life: 300 searches into names of
  // 500 KB took 300 MB.
  const std::string longest(kMaxResultSetNameBytes, 'n');
  bend_search_rr fits = Request("@attr 1=4 dune", longest.c_str());
  Search(fits);
  EXPECT_EQ(0, fits.errcode) << Errstring(fits);
  EXPECT_NE(nullptr, FindResultSet(&session_, longest));
  FakeServer::asked.clear();
  const std::string longer = longest + "n";
  bend_search_rr refused = Request("@attr 1=4 dune", longer.c_str());
  Search(refused);
  EXPECT_EQ(128, refused.errcode);
  EXPECT_EQ(std::to_string(kMaxResultSetNameBytes), Errstring(refused));
  EXPECT_TRUE(FakeServer::asked.empty());
  EXPECT_EQ(nullptr, FindResultSet(&session_, longer));
  EXPECT_EQ(1, CountLines(L"Result set name of 1025 bytes refused", 2));
}

TEST_F(SearchTest, PastTheSetBoundTheOldestSetWithoutAHitSetIsForgotten) {
  // A client that searched into a new name each time kept every set (about
  // 1 KB each, and the name): the association keeps a bounded number.
  const size_t bound = kMaxResultSetsPerAssociation;
  FakeServer::answer = TThResult(9, 5);
  bend_search_rr holder = Request("@attr 1=4 dune", "holder");  // the oldest of all
  Search(holder);
  FakeServer::answer = TThResult();  // no hit: no hit set
  for (size_t i = 0; i < bound + 10; ++i) {
    const std::string name = "s" + std::to_string(i);
    bend_search_rr r = Request("@attr 1=4 x", name.c_str());
    Search(r);
    ASSERT_EQ(0, r.errcode) << name;
  }
  EXPECT_EQ(bound, session_.result_sets.size());
  // The set holding a hit set stays although it is the oldest; the oldest
  // without one went, the newest are there.
  ASSERT_NE(nullptr, FindResultSet(&session_, "holder"));
  EXPECT_TRUE(FindResultSet(&session_, "holder")->HasHitSet());
  EXPECT_EQ(nullptr, FindResultSet(&session_, "s0"));
  EXPECT_EQ(nullptr, FindResultSet(&session_, "s10"));
  EXPECT_NE(nullptr, FindResultSet(&session_, "s11"));
  EXPECT_NE(nullptr, FindResultSet(&session_, "s" + std::to_string(bound + 9)));
  EXPECT_EQ(1, CountLines(L"Result set 's0' forgotten", 3));
}

}  // namespace
}  // namespace qn
