// Search and Scan end to end: the program (as a child process) against the
// simulated Quenrel server (in this process), asked by a real Z39.50 client
// (YAZ's ZOOM). Searches report the catalogue's known hit counts, the query
// text reaches the server and the log, a translation error comes back as its
// Bib-1 diagnostic, a search can refer to an earlier set's hit set, a scan
// lists the server's index keys from the start term, a fetch delivers the
// converted record, and a present of a set the server no longer knows gives
// its diagnostic.
#include <gtest/gtest.h>

#include <yaz/zoom.h>

#include <string>
#include <utility>
#include <vector>

#include "qncore/codeset.h"
#include "qnsim/catalogue.h"
#include "qnsim/protocol.h"
#include "qnsim/query.h"
#include "qnsim/session.h"
#include "support/gateway_fixture.h"
#include "support/zoom_association.h"

namespace qn {
namespace {



using SearchScanTest = test::GatewayTest;

TEST_F(SearchScanTest, SearchesReportTheCataloguesHitCounts) {
  test::ZoomAssociation client(port());
  ASSERT_EQ(0, client.Error());
  struct Case {
    const char* set;
    std::string pqf;  // terms in ISO-8859-2
    long long hits;
    const char* sent;  // the query text as the server read it (UTF-8)
  };
  const Case cases[] = {
      {"nadas", "@attr 1=1003 N\xE1" "das", 5, "KERESS hunmarc REKORDOKAT AHOL ALKOTO=\"Nádas\""},
      {"harry", "@attr 1=4 @attr 5=1 harry", 3, "KERESS hunmarc REKORDOKAT AHOL CIM=\"harry?\""},
      {"regeny", "@attr 1=21 reg\xE9ny", 38, "KERESS hunmarc REKORDOKAT AHOL TEMA=\"regény\""},
      {"added2018", "@and @attr 1=1011 @attr 2=4 20180101 @attr 1=1011 @attr 2=2 20181231", 21,
       "KERESS hunmarc REKORDOKAT AHOL (BEVITEL=\"20180101--20181231\")"},
      {"none", "@attr 1=4 nincsilyenszo", 0, "KERESS hunmarc REKORDOKAT AHOL CIM=\"nincsilyenszo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    int error = 0;
    std::string addinfo;
    EXPECT_EQ(c.hits, client.Search(c.set, c.pqf, &error, &addinfo)) << error << " " << addinfo;
    const std::vector<std::string> queries = session().stats().queries_utf8;
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(c.sent, queries.back());
  }
  // Every hit set but the empty one stays on the server for its set.
  EXPECT_EQ(4u, session().hit_sets().size());
  // A refused query never reaches the server.
  int error = 0;
  std::string addinfo;
  const size_t asked = session().stats().queries_utf8.size();
  EXPECT_EQ(-1, client.Search("bad", "@attr 1=9 x", &error, &addinfo));
  EXPECT_EQ(115, error);
  EXPECT_EQ("Error parsing RPN query (UseAttr:9)", addinfo);
  EXPECT_EQ(asked, session().stats().queries_utf8.size());
  const std::string output = Output();
  EXPECT_NE(std::string::npos, output.find("qrun: KERESS hunmarc REKORDOKAT AHOL ALKOTO=\"Nádas\""))
      << output;
}

TEST_F(SearchScanTest, LaterSearchesReferToEarlierSetsByTheirHitSets) {
  test::ZoomAssociation client(port());
  ASSERT_EQ(0, client.Error());
  int error = 0;
  std::string addinfo;
  ASSERT_EQ(5, client.Search("nadas", "@attr 1=1003 N\xE1" "das", &error, &addinfo));
  ASSERT_EQ(38, client.Search("regeny", "@attr 1=21 reg\xE9ny", &error, &addinfo));
  const qnsim::QueryResult both = qnsim::RunQuery(
      catalogue(), Latin2ToInternal("TEMA=\"reg\xE9ny\" ES ALKOTO=\"N\xE1" "das\""));
  ASSERT_TRUE(both.ok);
  EXPECT_EQ(5, client.Search("copy", "@set nadas", &error, &addinfo)) << addinfo;
  EXPECT_EQ(static_cast<long long>(both.hits.size()),
            client.Search("both", "@and @set regeny @attr 1=1003 N\xE1" "das", &error, &addinfo))
      << addinfo;
  const std::vector<uint16_t> sets = session().hit_sets();
  ASSERT_EQ(4u, sets.size());
  EXPECT_EQ("KERESS hunmarc REKORDOKAT AHOL (&" + std::to_string(sets[1]) + " ES ALKOTO=\"Nádas\")",
            session().stats().queries_utf8.back());
  // A set name the association does not have.
  EXPECT_EQ(-1, client.Search("none", "@set nosuchset", &error, &addinfo));
  EXPECT_EQ(30, error);
  EXPECT_EQ("Error parsing RPN query (ResultSet:nosuchset)", addinfo);
}

TEST_F(SearchScanTest, ScanListsTheIndexKeysFromTheStartTerm) {
  // The author index (325) as the server holds it: keys in its order from "n".
  const qnsim::Catalogue::Index* authors = catalogue().FindIndex(325);
  ASSERT_NE(nullptr, authors);
  std::vector<std::pair<std::string, long long>> expected;
  for (auto it = authors->keys.lower_bound(Latin2ToInternal("n"));
       it != authors->keys.end() && expected.size() < 12; ++it)
    expected.emplace_back(InternalToLatin2(it->first), static_cast<long long>(it->second.size()));
  ASSERT_EQ(12u, expected.size());

  test::ZoomAssociation client(port());
  ASSERT_EQ(0, client.Error());
  int error = 0;
  EXPECT_EQ(std::vector(expected.begin(), expected.begin() + 10),
            client.Scan("@attr 1=1003 n", 10, 1, &error));
  EXPECT_EQ(0, error);
  // From position 3: the list is walked forward only, so it still starts at the start term.
  EXPECT_EQ(std::vector(expected.begin(), expected.begin() + 5),
            client.Scan("@attr 1=1003 n", 5, 3, &error));
  EXPECT_EQ(0, error);
  // A record reference has no key list to scan.
  client.Scan("@attr 1=12 b1", 5, 1, &error);
  EXPECT_EQ(1024, error);
}

TEST_F(SearchScanTest, PresentOfASetTheServerDroppedGivesItsDiagnostic) {
  test::ZoomAssociation client(port());
  ASSERT_EQ(0, client.Error());
  ZOOM_connection_option_set(client.connection(), "setname", "nadas");
  ZOOM_resultset set = ZOOM_connection_search_pqf(client.connection(), "@attr 1=1003 N\xE1" "das");
  ASSERT_EQ(0, client.Error());
  ASSERT_EQ(5u, ZOOM_resultset_size(set));
  // The set is confirmed, its list walked and the record converted: an ISO
  // 2709 record whose leader holds its own length.
  std::string addinfo;
  EXPECT_EQ(0, test::ZoomAssociation::FetchError(client.connection(), set, 0, &addinfo)) << addinfo;
  EXPECT_GT(session().stats().expkeys_requests, 0);
  int length = 0;
  const char* raw = ZOOM_record_get(ZOOM_resultset_record(set, 0), "raw", &length);
  ASSERT_NE(raw, nullptr);
  ASSERT_GT(length, 24);
  EXPECT_EQ(std::to_string(length), std::to_string(std::stoi(std::string(raw, 5))));
  EXPECT_EQ(raw[length - 1], '\x1D');
  // The server has forgotten the hit set: the set is deleted.
  qnsim::Session::Fault forgotten;
  forgotten.kind = qnsim::Session::Fault::kError;
  forgotten.error = qnsim::kErrInvFileNo;
  session().ScriptFault(qnsim::kSrIdxInfo, forgotten);
  EXPECT_EQ(27, test::ZoomAssociation::FetchError(client.connection(), set, 1, &addinfo));
  EXPECT_EQ("nadas", addinfo);
  EXPECT_EQ(30, test::ZoomAssociation::FetchError(client.connection(), set, 2, &addinfo));
  EXPECT_EQ("nadas", addinfo);
  ZOOM_resultset_destroy(set);
}

}  // namespace
}  // namespace qn
