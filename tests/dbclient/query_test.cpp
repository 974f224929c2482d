// Type-1 queries, written in PQF and parsed by YAZ, to Quenrel query text or
// to the Bib-1 diagnostic that refuses them.
#include "dbclient/qnz3950/query.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <yaz/odr.h>
#include <yaz/pquery.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbclient/qnz3950/bib1.h"
#include "dbclient/qnz3950/session.h"

namespace qn {
namespace {

const std::string P = "KERESS hunmarc REKORDOKAT AHOL ";

struct Outcome {
  std::string text;  // the query text when translated
  int code = 0;      // the diagnostic otherwise
  std::string info;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{text '" << o.text << "', code " << o.code << ", info '" << o.info << "'}";
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { odr_ = odr_createmem(ODR_ENCODE); }
  void TearDown() override { odr_destroy(odr_); }

  // The query parsed by YAZ's PQF parser (a fresh one: the parser keeps its
  // term type from one query to the next).
  Z_RPNQuery* Parse(const std::string& pqf) {
    YAZ_PQF_Parser parser = yaz_pqf_create();
    Z_RPNQuery* query = yaz_pqf_parse(parser, odr_, pqf.c_str());
    yaz_pqf_destroy(parser);
    EXPECT_NE(nullptr, query) << pqf;
    return query;
  }

  // Translates the query (after an optional change of the parsed structure)
  // on a session whose query and Use values were reset, as the search does.
  Outcome Translate(const std::string& pqf,
                    const std::function<void(Z_RPNQuery*)>& change = nullptr) {
    Z_RPNQuery* query = Parse(pqf);
    if (!query) return {"<unparsed>", -1, ""};
    if (change) change(query);
    session_.Reset();
    try {
      TranslateRpnQuery(&session_, query);
      return {session_.query, 0, ""};
    } catch (const parse_error& e) {
      return {"", e.code(), e.text()};
    }
  }

  static Z_AttributesPlusTerm* TopOperand(Z_RPNQuery* query) {
    return query->RPNStructure->u.simple->u.attributesPlusTerm;
  }

  // The top operand's attributes become the (type, value) pairs in their
  // order; YAZ's PQF parser keeps only the last attribute of each type.
  std::function<void(Z_RPNQuery*)> Attributes(std::vector<std::pair<int, Odr_int>> pairs) {
    return [this, pairs](Z_RPNQuery* q) {
      Z_AttributeList* list = TopOperand(q)->attributes;
      list->num_attributes = static_cast<int>(pairs.size());
      list->attributes = static_cast<Z_AttributeElement**>(
          odr_malloc(odr_, sizeof(Z_AttributeElement*) * pairs.size()));
      for (size_t i = 0; i < pairs.size(); ++i) {
        auto* element = static_cast<Z_AttributeElement*>(odr_malloc(odr_, sizeof(Z_AttributeElement)));
        element->attributeSet = nullptr;
        element->attributeType = odr_intdup(odr_, pairs[i].first);
        element->which = Z_AttributeValue_numeric;
        element->value.numeric = odr_intdup(odr_, pairs[i].second);
        list->attributes[i] = element;
      }
    };
  }

  ResultSet* SetWithHitSet(const char* name, uint16_t number) {
    ResultSet* set = CreateResultSet(&session_, name, "Default");
    set->hit_set.set(number, 10);
    return set;
  }

  ODR odr_ = nullptr;
  CZ3950Session session_;
};

struct TextCase {
  const char* pqf;
  std::string text;
};

TEST_F(QueryTest, QueriesBecomeQueryText) {
  const std::vector<TextCase> cases = {
      {"@attr 1=4 dune", P + "CIM=\"dune\""},
      {"@and @attr 1=1003 Verne @attr 1=4 Nemo", P + "(ALKOTO=\"Verne\" ES CIM=\"Nemo\")"},
      {"@not @or @attr 1=4 a @attr 1=4 b @attr 1=21 c",
       P + "((CIM=\"a\" VAGY CIM=\"b\") DE NEM TEMA=\"c\")"},
      {"@and @or a b @not c d", P + "((CIM=\"a\" VAGY CIM=\"b\") ES (CIM=\"c\" DE NEM CIM=\"d\"))"},
      // Without attributes: the title index, relation equal, no truncation.
      {"dune", P + "CIM=\"dune\""},
      {"@attr 1=4 @attr 5=1 tenger", P + "CIM=\"tenger?\""},
      {"@attr 1=4 @attr 5=2 tenger", P + "CIM=\"?tenger\""},
      {"@attr 1=4 @attr 5=3 tenger", P + "CIM=\"?tenger?\""},
      {"@attr 1=4 @attr 5=0 tenger", P + "CIM=\"tenger\""},
      {"@attr 1=4 @attr 2=2 M", P + "CIM=\"--M\""},
      {"@attr 1=4 @attr 2=4 M", P + "CIM=\"M--\""},
      {"@attr 1=4 @attr 2=3 M", P + "CIM=\"M\""},
      {"@attr 1=4 @attr 2=0 M", P + "CIM=\"M\""},
      {"@attr 1=4 @attr 4=4 1999", P + "CIM=\"19990101\""},
      {"@attr 1=4 @attr 4=5 2020-3-7", P + "CIM=\"20200307\""},
      {"@attr 1=4 @attr 4=1 2020-3-7", P + "CIM=\"2020-3-7\""},
      {"@attr 1=4 @attr 4=109 x", P + "CIM=\"x\""},
      // Only the low 16 bits of a Use value count.
      {"@attr 1=65540 x", P + "CIM=\"x\""},
      {"@attr 1=1 x", P + "ALKOTONEV=\"x\""},
      {"@attr 1=7 963", P + "ISBN=\"963\""},
      {"@attr 1=1016 hajo", P + "(SZAVAK=\"hajo\" VAGY TEMA=\"hajo\" VAGY ALKOTO=\"hajo?\")"},
      // The author part drops left truncation and is always truncated on the right.
      {"@attr 1=1016 @attr 5=2 hajo",
       P + "(SZAVAK=\"?hajo\" VAGY TEMA=\"?hajo\" VAGY ALKOTO=\"hajo?\")"},
      // A term without a letter or digit: the author part is not "?" (every
      // author) unless truncation was asked for.
      {"@attr 1=1016 \"\"", P + "(SZAVAK=\"\" VAGY TEMA=\"\" VAGY ALKOTO=\"\")"},
      {"@attr 1=1016 \". -\"", P + "(SZAVAK=\". -\" VAGY TEMA=\". -\" VAGY ALKOTO=\". -\")"},
      {"@attr 1=1016 @attr 5=1 \"\"", P + "(SZAVAK=\"?\" VAGY TEMA=\"?\" VAGY ALKOTO=\"?\")"},
      {"@attr 1=1016 @attr 5=2 \"\"", P + "(SZAVAK=\"?\" VAGY TEMA=\"?\" VAGY ALKOTO=\"\")"},
      // The record's dates are always dates and search both date indexes.
      {"@attr 1=1012 @attr 4=1 2020/03/07", P + "(UTOLSOMOD=\"20200307\" VAGY BEVITEL=\"20200307\")"},
      {"@attr 1=1011 @attr 2=4 \"March 7, 2020\"", P + "BEVITEL=\"20200307--\""},
      {"@attr 1=12 b123", "(dref=b123)"},
      {"@attr 1=12 b1234.2", "(dref=b1234.2)"},
      {"@or @attr 1=12 a1 @attr 1=12 a2", "((dref=a1) VAGY (dref=a2))"},
      // Only Use values count as mixing; a term without one adds none.
      {"@and @attr 1=12 b1 x", "((dref=b1) ES CIM=\"x\")"},
      {"@term numeric -5", P + "CIM=\"-5\""},
      {"@term string dune", P + "CIM=\"dune\""},
      // ISO-8859-2 letters pass as they are.
      {"@attr 1=4 \xe1rv\xedzt\xfbr\xf5", P + "CIM=\"\xe1rv\xedzt\xfbr\xf5\""},
      // Bytes without a character in the server's code are dropped here, so
      // that the "any" rule below sees what the server will get.
      {"@attr 1=4 pet\x81" "fi", P + "CIM=\"petfi\""},
      {"@attr 1=1016 \x85-", P + "(SZAVAK=\"-\" VAGY TEMA=\"-\" VAGY ALKOTO=\"-\")"},
  };
  for (const TextCase& c : cases) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(0, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.text, o.text) << c.pqf;
  }
}

TEST_F(QueryTest, BoundsOnOneUseValueJoinedByAndMakeARange) {
  const std::vector<TextCase> cases = {
      {"@and @attr 1=4 @attr 2=4 a @attr 1=4 @attr 2=2 b", P + "(CIM=\"a--b\")"},
      {"@and @attr 1=4 @attr 2=4 a @attr 1=4 @attr 2=2 b\x81" "c", P + "(CIM=\"a--bc\")"},
      // The lower bound comes first whichever side holds it.
      {"@and @attr 1=4 @attr 2=2 b @attr 1=4 @attr 2=4 a", P + "(CIM=\"a--b\")"},
      {"@and @attr 2=4 a @attr 2=2 b", P + "(CIM=\"a--b\")"},
      {"@and @attr 1=1012 @attr 2=4 2020-01-01 @attr 1=1012 @attr 2=2 2020-12-31",
       P + "((UTOLSOMOD=\"20200101--20201231\" VAGY BEVITEL=\"20200101--20201231\"))"},
      // The upper bound's truncation is not used (without Use it is not checked).
      {"@and @attr 2=4 a @attr 2=2 @attr 5=1 b", P + "(CIM=\"a--b\")"},
      // Not ranges: different Use values (an explicit title and none), OR, two lower bounds.
      {"@and @attr 1=4 @attr 2=4 x @attr 1=1003 @attr 2=2 y", P + "(CIM=\"x--\" ES ALKOTO=\"--y\")"},
      {"@and @attr 1=4 @attr 2=4 x @attr 2=2 y", P + "(CIM=\"x--\" ES CIM=\"--y\")"},
      {"@or @attr 1=4 @attr 2=4 x @attr 1=4 @attr 2=2 y", P + "(CIM=\"x--\" VAGY CIM=\"--y\")"},
      {"@and @attr 2=4 x @attr 2=4 y", P + "(CIM=\"x--\" ES CIM=\"y--\")"},
      // A range inside a larger query.
      {"@or a @and @attr 2=4 1 @attr 2=2 9", P + "(CIM=\"a\" VAGY (CIM=\"1--9\"))"},
  };
  for (const TextCase& c : cases) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(0, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.text, o.text) << c.pqf;
  }
}

struct ErrorCase {
  const char* pqf;
  int code;
  const char* info;
};

TEST_F(QueryTest, UnsupportedQueriesGiveTheirDiagnostic) {
  const std::vector<ErrorCase> cases = {
      {"@attr 1=9 x", 115, "UseAttr:9"},
      {"@attr 1=0 x", 115, "UseAttr:0"},
      {"@attr 1=1029 x", 115, "UseAttr:1029"},
      {"@attr 1=65536 x", 115, "UseAttr:0"},
      {"@attr 7=1 x", 113, "Attribute:7"},
      {"@attr 0=1 x", 113, "Attribute:0"},
      {"@attr 1=title x", 113, "Type:2"},
      {"@attr 1=4 @attr 2=title x", 113, "Type:2"},
      {"@attr 2=1 x", 117, "Relation:1"},
      {"@attr 2=5 x", 117, "Relation:5"},
      {"@attr 2=100 x", 117, "Relation:100"},
      // Beyond 32 bits: refused, and printed by its low 32 bits.
      {"@attr 2=4294967299 x", 117, "Relation:3"},
      {"@attr 3=3 x", 119, ""},
      {"@attr 3=title x", 119, ""},
      {"@attr 4=6 x", 118, "Structure:6"},
      {"@attr 5=4 x", 120, "TruncAttr:4"},
      {"@attr 5=101 x", 120, "TruncAttr:101"},
      {"@attr 6=1 x", 122, ""},
      // Truncation with a relation other than equal, whatever the order.
      {"@attr 1=4 @attr 2=4 @attr 5=1 x", 123, ""},
      {"@attr 2=2 @attr 1=4 @attr 5=2 x", 123, ""},
      {"@attr 2=2 @attr 5=1 x", 123, ""},
      {"@attr 1=12 @attr 2=4 b1", 123, ""},
      {"@attr 1=12 @attr 5=1 b1", 123, ""},
      // The author part of "any" is truncated, so it allows no range, also
      // for a term without a letter or digit.
      {"@attr 1=1016 @attr 2=4 x", 123, ""},
      {"@attr 1=1016 @attr 2=4 -", 123, ""},
      {"@attr 1=1016 @attr 2=2 \"- -\"", 123, ""},
      // Bytes without a character in the server's code alone: not sent as
      // an empty term, which with truncation or a range is every record.
      {"@attr 1=4 @attr 5=1 \x81", 125, ""},
      {"@attr 1=4 @attr 5=1 \x01\x02", 125, ""},
      {"@attr 1=4 @attr 2=4 \x81", 125, ""},
      {"@attr 1=1016 \x85", 125, ""},
      // The same for either bound of a range.
      {"@and @attr 1=4 @attr 2=4 a @attr 1=4 @attr 2=2 \x01", 125, ""},
      {"@and @attr 1=4 @attr 2=2 \x81 @attr 1=4 @attr 2=4 a", 125, ""},
      {"@and @attr 1=1016 @attr 2=4 a @attr 1=1016 @attr 2=2 \x85", 125, ""},
      // References and dates are checked as the client sent them.
      {"@attr 1=12 \"b1\x01\"", 125, "b1\x01"},
      {"@attr 1=4 @attr 4=5 \"2020\x01-01-01\"", 125, "2020\x01-01-01"},
      {"@and @attr 1=12 b1 @attr 1=4 x", 123, "UseAttr:12 cannot be mixed with other attributes"},
      {"@attr 1=12 \"b1 x\"", 125, "b1 x"},
      {"@attr 1=12 b1)", 125, "b1)"},
      {"@attr 1=12 b1/2", 125, "b1/2"},
      {"@attr 1=12 \xe1", 125, "\xe1"},
      {"@attr 1=12 \"\"", 125, ""},
      {"@prox 0 1 0 2 k 2 a b", 110, "Operator:4"},
      {"@attr 4=4 999", 125, "999"},
      {"@attr 4=4 2101", 125, "2101"},
      {"@attr 4=5 tomorrow", 125, "tomorrow"},
      {"@attr 1=1012 1.1.2020", 125, "1.1.2020"},
      // A date must name a day of the calendar.
      {"@attr 4=5 03/07/2020", 125, "03/07/2020"},
      {"@attr 4=5 2020-13-45", 125, "2020-13-45"},
      {"@attr 1=1011 20201345", 125, "20201345"},
      {"@set nosuch", 30, "ResultSet:nosuch"},
      {"@term null x", 229, "TermType:8"},
  };
  for (const ErrorCase& c : cases) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(c.code, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.info, o.info) << c.pqf;
  }
}

// AND operators nested `depth` deep in the left operands: "@and " `depth`
// times, then `depth` + 1 terms.
std::string NestedPqf(int depth) {
  std::string pqf;
  for (int i = 0; i < depth; ++i) pqf += "@and ";
  for (int i = 0; i <= depth; ++i) pqf += "@attr 1=4 a ";
  return pqf;
}

// The same nesting built directly (YAZ's PQF parser itself recurses per level).
Z_RPNQuery* NestedQuery(ODR odr, int depth) {
  YAZ_PQF_Parser parser = yaz_pqf_create();
  Z_RPNQuery* query = yaz_pqf_parse(parser, odr, "@and a a");
  yaz_pqf_destroy(parser);
  Z_RPNStructure* leaf = query->RPNStructure->u.complex->s2;
  for (int i = 1; i < depth; ++i) {
    auto* complex = static_cast<Z_Complex*>(odr_malloc(odr, sizeof(Z_Complex)));
    *complex = *query->RPNStructure->u.complex;
    auto* node = static_cast<Z_RPNStructure*>(odr_malloc(odr, sizeof(Z_RPNStructure)));
    node->which = Z_RPNStructure_complex;
    node->u.complex = complex;
    complex->s1 = query->RPNStructure;
    complex->s2 = leaf;
    query->RPNStructure = node;
  }
  return query;
}

TEST_F(QueryTest, QueriesNestedBeyondTheBoundAreRefusedWithSix) {
  const Outcome at_bound = Translate(NestedPqf(kMaxQueryNesting));
  EXPECT_EQ(0, at_bound.code) << at_bound.info;
  EXPECT_EQ(static_cast<size_t>(kMaxQueryNesting),
            static_cast<size_t>(std::count(at_bound.text.begin(), at_bound.text.end(), '(')));
  const Outcome past = Translate(NestedPqf(kMaxQueryNesting + 1));
  EXPECT_EQ(6, past.code);
  EXPECT_EQ("Nesting:1000", past.info);
  // Deep enough to take a whole 8 MiB stack one frame a level.
  session_.Reset();
  try {
    TranslateRpnQuery(&session_, NestedQuery(odr_, 100000));
    ADD_FAILURE() << "translated";
  } catch (const parse_error& e) {
    EXPECT_EQ(6, e.code());
  }
}

TEST_F(QueryTest, NestingWithinTheBoundIsRefusedOnAThreadWithLittleStack) {
  // 1000 levels take more than 256 KiB: the translation stops at three
  // quarters of the thread's stack instead of running out of it.
  struct Run {
    CZ3950Session* session;
    Z_RPNQuery* query;
    int code = -1;
  } run{&session_, NestedQuery(odr_, kMaxQueryNesting)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(
                   &thread, &attributes,
                   [](void* argument) -> void* {
                     auto* r = static_cast<Run*>(argument);
                     r->session->Reset();
                     try {
                       TranslateRpnQuery(r->session, r->query);
                       r->code = 0;
                     } catch (const parse_error& e) {
                       r->code = e.code();
                     }
                     return nullptr;
                   },
                   &run));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(6, run.code);
}

// An SRU client's terms are UTF-8; the query language is ISO-8859-2.
TEST_F(QueryTest, AnSruSessionsTermsAreReadAsUtf8) {
  session_.terms_utf8 = true;
  const std::vector<TextCase> cases = {
      {"@attr 1=1003 N\xC3\xA1" "das", P + "ALKOTO=\"N\xE1" "das\""},
      {"@attr 1=4 \"Pet\xC5\x91" "fi\"", P + "CIM=\"Pet\xF5" "fi\""},
      // No ISO-8859-2 byte for the euro sign: it is dropped.
      {"@attr 1=4 a\xE2\x82\xAC" "b", P + "CIM=\"ab\""},
      // U+0081 has one, but no character in the server's code.
      {"@attr 1=4 a\xC2\x81" "b", P + "CIM=\"ab\""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.text, Translate(c.pqf).text) << c.pqf;
  // A term none of whose letters has an ISO-8859-2 byte is not sent as an
  // empty one: with truncation or a range that found every record
  // (CIM="?"), and without, nothing, where the client asked for a word.
  const std::vector<ErrorCase> emptied = {
      {"@attr 1=4 @attr 5=1 \xD0\xA2\xD0\xBE", 125, ""},           // Cyrillic, truncated
      {"@attr 1=4 @attr 2=4 \xE2\x82\xAC", 125, ""},                // the euro sign, a range
      {"@attr 1=1016 \xF0\x9F\x98\x80", 125, ""},                  // an emoji
      {"@attr 1=4 @attr 5=1 \xC2\x81", 125, ""},                  // U+0081
  };
  for (const ErrorCase& c : emptied) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(c.code, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.info, o.info) << c.pqf;
  }
  // An empty term stays one, as over Z39.50.
  EXPECT_EQ(P + "CIM=\"\"", Translate("@attr 1=4 \"\"").text);
  session_.terms_utf8 = false;
  EXPECT_EQ(P + "ALKOTO=\"N\xC3\xA1" "das\"", Translate("@attr 1=1003 N\xC3\xA1" "das").text);
}

TEST_F(QueryTest, ErrorsComeInTheOrderOfTheWalk) {
  const std::vector<ErrorCase> cases = {
      // The left operand, then the operator, then the right operand.
      {"@prox 0 1 0 2 k 2 @attr 1=9 a b", 115, "UseAttr:9"},
      {"@prox 0 1 0 2 k 2 a @attr 1=9 b", 110, "Operator:4"},
      // A term's text is written after both sides are read.
      {"@and @attr 1=12 \"a b\" @attr 1=9 x", 115, "UseAttr:9"},
      {"@and @attr 2=4 @attr 1=1016 a @attr 3=1 x", 119, ""},
      // The mixing of record references is checked after the whole text.
      {"@and @attr 1=12 \"a b\" @attr 1=4 x", 125, "a b"},
  };
  for (const ErrorCase& c : cases) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(c.code, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.info, o.info) << c.pqf;
  }
}

TEST_F(QueryTest, EveryUseValueOfTheQueryIsCollected) {
  // With two Use attributes the last one chooses the index; both are collected.
  EXPECT_EQ(P + "ALKOTO=\"x\"", Translate("x", Attributes({{1, 4}, {1, 1003}})).text);
  EXPECT_EQ((std::set<int>{4, 1003}), session_.use_values);
  // The expansions of "any" add nothing; terms without Use add nothing.
  EXPECT_EQ(0, Translate("@and @attr 1=1016 x y").code);
  EXPECT_EQ((std::set<int>{1016}), session_.use_values);
  // A Use value that gave no index name is refused before it is collected.
  EXPECT_EQ(115, Translate("@and @attr 1=4 a @attr 1=9 b").code);
  EXPECT_EQ((std::set<int>{4}), session_.use_values);
}

TEST_F(QueryTest, AttributeListsThatPqfCannotWrite) {
  struct Case {
    std::vector<std::pair<int, Odr_int>> attributes;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      // Truncation flags add up; 0 and 100 clear them.
      {{{1, 4}, {5, 2}, {5, 1}}, {P + "CIM=\"?x?\"", 0, ""}},
      {{{1, 4}, {5, 1}, {5, 100}}, {P + "CIM=\"x\"", 0, ""}},
      {{{5, 3}, {5, 0}, {5, 2}}, {P + "CIM=\"?x\"", 0, ""}},
      // The last relation and structure stand.
      {{{2, 4}, {2, 3}, {1, 4}}, {P + "CIM=\"x\"", 0, ""}},
      // A date structure left by Use 1012 stays for a later Use element.
      {{{1, 1012}, {1, 4}}, {"", 125, "x"}},
      // Every Use element is checked: a later supported one does not help.
      {{{1, 9}, {1, 4}}, {"", 115, "UseAttr:9"}},
      // Use 12 after another Use value is still checked and mixed.
      {{{1, 4}, {1, 12}}, {"", 123, "UseAttr:12 cannot be mixed with other attributes"}},
      // Values that PQF cannot write: negative, beyond 32 bits.
      {{{2, -1}}, {"", 117, "Relation:4294967295"}},
      {{{2, 0x100000003LL}}, {"", 117, "Relation:3"}},
      {{{5, -1}}, {"", 120, "TruncAttr:4294967295"}},
      {{{4, -4}}, {"", 118, "Structure:4294967292"}},
      {{{-1, 4}}, {"", 113, "Attribute:4294967295"}},
  };
  for (const Case& c : cases) {
    const Outcome o = Translate("x", Attributes(c.attributes));
    EXPECT_EQ(c.outcome.code, o.code) << o;
    EXPECT_EQ(c.outcome.info, o.info);
    EXPECT_EQ(c.outcome.text, o.text);
  }
}

TEST_F(QueryTest, ClientTermsStayInsideTheirQuotes) {
  // Double quotes go wherever they stand; single quotes only at the ends.
  const std::vector<TextCase> cases = {
      {"\"\\\"dune\\\"\"", P + "CIM=\"dune\""},
      {"\"du\\\"ne\"", P + "CIM=\"dune\""},
      {"'dune'", P + "CIM=\"dune\""},
      {"''dune'''", P + "CIM=\"dune\""},
      {"rock'n'roll", P + "CIM=\"rock'n'roll\""},
      {"\"'\\\"'\"", P + "CIM=\"\""},
      {"@term string \"x\\\") VAGY (CIM=\\\"y\"", P + "CIM=\"x) VAGY (CIM=y\""},
  };
  for (const TextCase& c : cases) {
    const Outcome o = Translate(c.pqf);
    EXPECT_EQ(0, o.code) << c.pqf << " " << o;
    EXPECT_EQ(c.text, o.text) << c.pqf;
  }
  // A date-time term is taken as it is, but for its double quotes.
  const Outcome o = Translate("@attr 1=4 x", [this](Z_RPNQuery* q) {
    Z_Term* term = TopOperand(q)->term;
    term->which = Z_Term_dateTime;
    term->u.dateTime = odr_strdup(odr_, "2020\" VAGY CIM=\"x");
  });
  EXPECT_EQ(P + "CIM=\"2020 VAGY CIM=x\"", o.text) << o;
}

TEST_F(QueryTest, GeneralTermsEndAt255BytesOrAZeroByte) {
  const std::string long_term(300, 'a');
  EXPECT_EQ(P + "CIM=\"" + std::string(255, 'a') + "\"", Translate(long_term).text);
  // The cut comes before the quotes are removed.
  const std::string quoted = "\"" + std::string(299, 'b');
  EXPECT_EQ(P + "CIM=\"" + std::string(254, 'b') + "\"",
            Translate("@attr 1=4 x", [&](Z_RPNQuery* q) {
              TopOperand(q)->term->u.general = odr_create_Odr_oct(odr_, quoted.data(), 300);
            }).text);
  const Outcome zero = Translate("@attr 1=4 x", [this](Z_RPNQuery* q) {
    TopOperand(q)->term->u.general = odr_create_Odr_oct(odr_, "ab\0\"cd", 6);
  });
  EXPECT_EQ(P + "CIM=\"ab\"", zero.text) << zero;
}

TEST_F(QueryTest, AnOperandWithoutTermIsRefused) {
  // Without Use attribute, and (no term to format) with one.
  for (const char* pqf : {"x", "@attr 1=4 x"}) {
    const Outcome o = Translate(pqf, [](Z_RPNQuery* q) { TopOperand(q)->term = nullptr; });
    EXPECT_EQ(116, o.code) << pqf << " " << o;
  }
}

TEST_F(QueryTest, ResultSetOperandsAreReferencedByTheirHitSet) {
  SetWithHitSet("s1", 7);
  CreateResultSet(&session_, "empty", "Default");  // a search that found no hit set
  EXPECT_EQ(P + "&7", Translate("@set s1").text);
  EXPECT_EQ(P + "(CIM=\"dune\" ES &7)", Translate("@and dune @set s1").text);
  const Outcome o = Translate("@and dune @set empty");
  EXPECT_EQ(30, o.code) << o;
  EXPECT_EQ("ResultSet:empty", o.info);
  // Names compare exactly.
  EXPECT_EQ(30, Translate("@set S1").code);
}

TEST_F(QueryTest, ResultSetsWithAttributesGiveNoText) {
  // Turns the right operand (or the whole query) into a result set with attributes.
  auto to_result_attr = [this](Z_Operand* operand) {
    auto* attr = static_cast<Z_ResultSetPlusAttributes*>(odr_malloc(odr_, sizeof(Z_ResultSetPlusAttributes)));
    attr->resultSet = odr_strdup(odr_, "s1");
    attr->attributes = operand->u.attributesPlusTerm->attributes;
    operand->which = Z_Operand_resultAttr;
    operand->u.resultAttr = attr;
  };
  const Outcome side = Translate("@and dune x", [&](Z_RPNQuery* q) {
    to_result_attr(q->RPNStructure->u.complex->s2->u.simple);
  });
  EXPECT_EQ(P + "(CIM=\"dune\")", side.text) << side;
  const Outcome alone = Translate("x", [&](Z_RPNQuery* q) { to_result_attr(q->RPNStructure->u.simple); });
  EXPECT_EQ(3, alone.code) << alone;
}

TEST(QueryTermsTest, YearTerms) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"1999", "19990101"}, {"1000", "10000101"}, {"2100", "21000101"},
      {" +2000x", "20000101"}, {"1999-05-06", "19990101"},
  };
  for (const auto& [text, year] : accepted) EXPECT_EQ(year, FormatYearTerm(text)) << text;
  for (const std::string text : {"999", "2101", "", "abc", "-1999", "99999999999999999999999"}) {
    try {
      FormatYearTerm(text);
      ADD_FAILURE() << text;
    } catch (const parse_error& e) {
      EXPECT_EQ(125, e.code());
      EXPECT_EQ(text, e.text());
    }
  }
}

TEST(QueryTermsTest, DateTerms) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      // Eight digits first: a day of the calendar, the rest dropped.
      {"20200307", "20200307"},
      {"20200307xyz", "20200307"},
      {"20200307103000", "20200307"},
      {"20200229", "20200229"},
      // Year, month and day with "/" or "-", a time of day after them.
      {"2020-3-7", "20200307"},
      {"2020/03/07", "20200307"},
      {"2020-03-07T10:00:00", "20200307"},
      {"2020-03-07 10:00", "20200307"},
      {"2020/ 3/ 7", "20200307"},
      {"2000-02-29", "20000229"},
      {"999/1/2", "09990102"},
      // The free forms.
      {"2020.03.07", "20200307"},
      {"2020. 03. 07.", "20200307"},
      {"2020 3 7", "20200307"},
      {"March 7, 2020", "20200307"},
      {"mar 7 2020", "20200307"},
      {"7 March 2020", "20200307"},
      {"07-Mar-2020", "20200307"},
      {"2020 MAR 7", "20200307"},
      {"Feb 29, 2020", "20200229"},
      {"7 March 20", "20200307"},
      {"7 March 45", "19450307"},
  };
  for (const auto& [text, date] : accepted) EXPECT_EQ(date, FormatDateTerm(text)) << text;
  for (const std::string text :
       {"", "tomorrow", "2020-03", "2020.13.01", "2020.02.30", "Feb 29, 2019", "7.3.2020",
        "Sept 7 2020", "2020. m\xe1rcius 7.", "2020/-1/-1", "0099.01.01", "7 March 2020 x",
        // Eight digits that name no day.
        "20201399", "20201345", "20200230", "20190229", "21000229", "20200007", "20200100",
        "00000101",
        // Year, month and day that name no day, or with something else behind them.
        "2020-13-45", "2020-02-30", "2019/2/29", "1900-02-29", "2020-0-1", "2020-1-0",
        "0099-01-01", "03/07/2020", "7/3/2020", "2020-03-071", "2020-03-07x",
        "2020-03-07T", "2020-03-07T25:00", "2020-03-07 10:61", "2020-03-07T10"}) {
    try {
      const std::string date = FormatDateTerm(text);
      ADD_FAILURE() << text << " gave " << date;
    } catch (const parse_error& e) {
      EXPECT_EQ(125, e.code());
      EXPECT_EQ(text, e.text());
    }
  }
}

TEST(Bib1TableTest, RowsAndSupportedValues) {
  const Bib1UseEntry* table = Bib1UseTable();
  EXPECT_EQ(0, table[0].use);
  EXPECT_STREQ("Not supported", table[0].name);
  EXPECT_EQ(nullptr, table[0].index_name);
  std::vector<uint16_t> expected_uses;
  for (uint16_t u = 1; u <= 63; ++u) expected_uses.push_back(u);
  for (uint16_t u = 1000; u <= 1036; ++u)
    if (u != 1029) expected_uses.push_back(u);
  ASSERT_EQ(static_cast<size_t>(kBib1UseRows - 1), expected_uses.size());
  struct Supported {
    const char* index;
    uint16_t scan;
  };
  std::map<uint16_t, Supported> supported = {
      {1, {"ALKOTONEV", 64}},     {2, {"TESTULETNEV", 92}}, {3, {"RENDEZVENYNEV", 144}},
      {4, {"CIM", 48}},           {5, {"SOROZAT", 63}},     {6, {"CIM", 48}},
      {7, {"ISBN", 62}},          {8, {"ISSN", 100}},       {12, {"DREF", 65535}},
      {21, {"TEMA", 75}},         {1003, {"ALKOTO", 325}},  {1004, {"ALKOTO", 325}},
      {1005, {"ALKOTO", 325}},    {1006, {"ALKOTO", 325}},  {1011, {"BEVITEL", 26}},
      {1012, {"UTOLSOMOD", 24}},  {1016, {"SZAVAK", 50}},
  };
  for (uint16_t u = 33; u <= 44; ++u) supported[u] = {"CIM", 48};
  for (int row = 1; row < kBib1UseRows; ++row) {
    const Bib1UseEntry& entry = table[row];
    EXPECT_EQ(expected_uses[row - 1], entry.use) << row;
    EXPECT_EQ(&entry, &FindBib1Use(entry.use));
    const auto it = supported.find(entry.use);
    if (it == supported.end()) {
      EXPECT_EQ(nullptr, entry.index_name) << entry.use;
      EXPECT_EQ(0, entry.scan_index) << entry.use;
    } else {
      EXPECT_STREQ(it->second.index, entry.index_name) << entry.use;
      EXPECT_EQ(it->second.scan, entry.scan_index) << entry.use;
      EXPECT_EQ(&entry, &LookupUseIndex(entry.use));
    }
  }
  EXPECT_STREQ("Title", FindBib1Use(4).name);
  EXPECT_STREQ("Author-Title-Subject", FindBib1Use(1036).name);
  EXPECT_EQ(table, &FindBib1Use(1029));
  EXPECT_EQ(table, &FindBib1Use(64));
}

TEST(Bib1TableTest, ParseErrorCarriesItsDiagnostic) {
  const parse_error error(115, std::string("UseAttr:9"));
  const parse_error copy(error);
  EXPECT_EQ(115, copy.code());
  EXPECT_EQ("UseAttr:9", copy.text());
  // Caught as a plain standard exception it says nothing more.
  const std::exception& plain = copy;
  EXPECT_STREQ("Unknown exception", plain.what());
  EXPECT_EQ("", parse_error(119, static_cast<const char*>(nullptr)).text());
}

}  // namespace
}  // namespace qn
