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

namespace qn {
namespace {

constexpr int kWait = test::kGatewayWait;  // the longest any step may take, in ms

class ZClient {
 public:
  explicit ZClient(int port) {
    ZOOM_options o = ZOOM_options_create();
    ZOOM_options_set(o, "timeout", "20");
    ZOOM_options_set(o, "databaseName", "Default");
    connection_ = ZOOM_connection_create(o);
    ZOOM_options_destroy(o);
    ZOOM_connection_connect(connection_, "127.0.0.1", port);
  }
  ~ZClient() { ZOOM_connection_destroy(connection_); }
  ZClient(const ZClient&) = delete;
  ZClient& operator=(const ZClient&) = delete;

  // The error of the last operation and its additional information.
  int Error(std::string* addinfo = nullptr) {
    const char* message = nullptr;
    const char* info = nullptr;
    const int error = ZOOM_connection_error(connection_, &message, &info);
    if (addinfo) *addinfo = info ? info : "";
    return error;
  }
  // The hit count of a PQF search into a named set, or -1 with the error.
  long long Search(const char* set_name, const std::string& pqf, int* error, std::string* addinfo) {
    ZOOM_connection_option_set(connection_, "setname", set_name);
    ZOOM_resultset set = ZOOM_connection_search_pqf(connection_, pqf.c_str());
    *error = Error(addinfo);
    const long long hits = *error ? -1 : static_cast<long long>(ZOOM_resultset_size(set));
    ZOOM_resultset_destroy(set);
    return hits;
  }
  // The terms and occurrences of a scan.
  std::vector<std::pair<std::string, long long>> Scan(const char* pqf, int number, int position,
                                                      int* error) {
    std::vector<std::pair<std::string, long long>> terms;
    ZOOM_connection_option_set(connection_, "number", std::to_string(number).c_str());
    ZOOM_connection_option_set(connection_, "position", std::to_string(position).c_str());
    ZOOM_scanset scan = ZOOM_connection_scan(connection_, pqf);
    *error = Error();
    if (!*error) {
      for (size_t i = 0; i < ZOOM_scanset_size(scan); ++i) {
        size_t occurrences = 0;
        size_t length = 0;
        const char* term = ZOOM_scanset_term(scan, i, &occurrences, &length);
        terms.emplace_back(std::string(term ? term : "", term ? length : 0),
                           static_cast<long long>(occurrences));
      }
    }
    ZOOM_scanset_destroy(scan);
    return terms;
  }
  // The diagnostic of fetching record `position` (from 0) of a searched set:
  // the record's own one, else the connection's; 0 when a record came.
  static int FetchError(ZOOM_connection connection, ZOOM_resultset set, size_t position,
                        std::string* addinfo) {
    ZOOM_record record = ZOOM_resultset_record(set, position);
    const char* message = nullptr;
    const char* info = nullptr;
    const char* diagset = nullptr;
    int error = record ? ZOOM_record_error(record, &message, &info, &diagset) : 0;
    if (!record) error = ZOOM_connection_error(connection, &message, &info);
    *addinfo = info ? info : "";
    return error;
  }
  ZOOM_connection connection() const { return connection_; }

 private:
  ZOOM_connection connection_;
};

using SearchScanTest = test::GatewayTest;

TEST_F(SearchScanTest, SearchesReportTheCataloguesHitCounts) {
  ZClient client(port());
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
  ZClient client(port());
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

  ZClient client(port());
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
  ZClient client(port());
  ASSERT_EQ(0, client.Error());
  ZOOM_connection_option_set(client.connection(), "setname", "nadas");
  ZOOM_resultset set = ZOOM_connection_search_pqf(client.connection(), "@attr 1=1003 N\xE1" "das");
  ASSERT_EQ(0, client.Error());
  ASSERT_EQ(5u, ZOOM_resultset_size(set));
  // The set is confirmed, its list walked and the record converted: an ISO
  // 2709 record whose leader holds its own length.
  std::string addinfo;
  EXPECT_EQ(0, ZClient::FetchError(client.connection(), set, 0, &addinfo)) << addinfo;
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
  EXPECT_EQ(27, ZClient::FetchError(client.connection(), set, 1, &addinfo));
  EXPECT_EQ("nadas", addinfo);
  EXPECT_EQ(30, ZClient::FetchError(client.connection(), set, 2, &addinfo));
  EXPECT_EQ("nadas", addinfo);
  ZOOM_resultset_destroy(set);
}

}  // namespace
}  // namespace qn
