// Result sets end to end: the program (as a child process) against the
// simulated server (in this process). Across a restart of the server between
// the requests of two associations: the server's hit-set numbers start again
// with the new connection, so a number kept from the old one may name another
// association's hit set; no association sees another's records or counts, each
// gets 27/30 for its old sets or its own results, and the first request after
// the reconnection is answered by its own answer, not by the wake-up the break
// left in the idle sessions' queues. And the bound on the hit sets one
// association holds: a client that opens set after set holds no more than the
// bound on the server, and the next client is served.
#include <gtest/gtest.h>
#include <yaz/zoom.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qncore/codeset.h"
#include "qnsim/query.h"
#include "qnsim/session.h"
#include "support/gateway_fixture.h"
#include "support/zoom_association.h"

namespace qn {
namespace {

constexpr int kWait = 10000;       // the longest a step may take, in ms
constexpr int kReconnect = 25000;  // the program tries again 10000 ms after a loss

using Association = test::ZoomAssociation;

bool WaitFor(const std::function<bool()>& pred, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ReconnectSetsTest : public test::GatewayTest {
 protected:
  // Configuration lines beyond the connection's.
  virtual std::string ExtraConfig() const { return ""; }
  test::GatewayOptions Options() const override {
    test::GatewayOptions options;
    options.extra_config = ExtraConfig();
    return options;
  }
  // The server ends (its connection closed in order, as when its process
  // ends, or reset) and starts again; the program connects and logs in again.
  void RestartServer(bool orderly) {
    if (orderly) {
      sim().CloseOrderly();
    } else {
      sim().Reset();
    }
    // A server that starts again numbers its hit sets from the first again.
    ASSERT_TRUE(sim().WaitUntil([&] { return !sim().connected(); }, kWait));
    gateway_.RenewSession();
    ASSERT_TRUE(WaitFor([&] { return session().stats().logged_in; }, kReconnect))
        << Output();
  }
  // The hit count of a query text (ISO-8859-2) in the server's catalogue.
  long long Hits(const std::string& text_latin2) {
    const qnsim::QueryResult result = qnsim::RunQuery(catalogue(), Latin2ToInternal(text_latin2));
    EXPECT_TRUE(result.ok) << text_latin2;
    return static_cast<long long>(result.hits.size());
  }
  bool ServerHolds(uint16_t hit_set) {
    const std::vector<uint16_t> sets = session().hit_sets();
    return std::find(sets.begin(), sets.end(), hit_set) != sets.end();
  }

};

TEST_F(ReconnectSetsTest, NoAssociationGetsAnothersSetAfterTheServerCameBack) {
  auto a = std::make_unique<Association>(port());
  Association b(port());
  ASSERT_EQ(0, a->Error());
  ASSERT_EQ(0, b.Error());
  int error = 0;
  std::string addinfo;
  const long long nadas = Hits("ALKOTO=\"N\xE1" "das\"");
  const long long regeny = Hits("TEMA=\"reg\xE9ny\"");
  ASSERT_NE(nadas, regeny);
  ASSERT_EQ(nadas, a->Search("mine", "@attr 1=1003 N\xE1" "das", &error, &addinfo)) << addinfo;
  ASSERT_TRUE(ServerHolds(qnsim::Session::kFirstHitSet));

  RestartServer(true);
  ASSERT_TRUE(session().hit_sets().empty());

  // B's first request after the break: its own answer, not the stale wake-up.
  EXPECT_EQ(regeny, b.Search("theirs", "@attr 1=21 reg\xE9ny", &error, &addinfo))
      << error << " " << addinfo << "\n" << Output();
  ASSERT_TRUE(ServerHolds(qnsim::Session::kFirstHitSet));  // the same number as A's old one
  const size_t queries = session().stats().queries_utf8.size();

  // A's old set has lost its hit set: a query naming it is refused without
  // reaching the server, and its records are not B's.
  EXPECT_EQ(-1, a->Search("refine", "@set mine", &error, &addinfo));
  EXPECT_EQ(30, error);
  EXPECT_EQ("Error parsing RPN query (ResultSet:mine)", addinfo);
  EXPECT_EQ(queries, session().stats().queries_utf8.size());

  // A searches again and gets its own count.
  EXPECT_EQ(nadas, a->Search("again", "@attr 1=1003 N\xE1" "das", &error, &addinfo))
      << error << " " << addinfo;
  const std::vector<uint16_t> held = session().hit_sets();
  ASSERT_EQ(2u, held.size());
  const uint16_t again = std::max(held[0], held[1]);

  // A closes: its hit set of now is dropped, its old number (B's now) is not.
  a.reset();
  ASSERT_TRUE(WaitFor([&] { return !ServerHolds(again); }, kWait)) << Output();
  EXPECT_TRUE(ServerHolds(qnsim::Session::kFirstHitSet));
  const int expkeys = session().stats().expkeys_requests;
  EXPECT_NE(27, b.FetchLast(0, &addinfo)) << addinfo;
  EXPECT_GT(session().stats().expkeys_requests, expkeys);
}

TEST_F(ReconnectSetsTest, APresentOfASetOfTheOldConnectionGives27) {
  Association a(port());
  Association b(port());
  int error = 0;
  std::string addinfo;
  const long long nadas = Hits("ALKOTO=\"N\xE1" "das\"");
  const long long regeny = Hits("TEMA=\"reg\xE9ny\"");
  ASSERT_NE(nadas, regeny);
  ASSERT_EQ(nadas, a.Search("mine", "@attr 1=1003 N\xE1" "das", &error, &addinfo)) << addinfo;
  RestartServer(false);
  ASSERT_EQ(regeny, b.Search("theirs", "@attr 1=21 reg\xE9ny", &error, &addinfo))
      << error << " " << addinfo;
  const int expkeys = session().stats().expkeys_requests;
  // A's present asks nothing about the number, which is B's now.
  EXPECT_EQ(27, a.FetchLast(0, &addinfo));
  EXPECT_EQ("mine", addinfo);
  EXPECT_EQ(expkeys, session().stats().expkeys_requests);
  EXPECT_TRUE(ServerHolds(qnsim::Session::kFirstHitSet));
}

class SetBoundTest : public ReconnectSetsTest {
 protected:
  std::string ExtraConfig() const override { return "z39maxsets=3\n"; }
};

TEST_F(SetBoundTest, AClientThatOpensSetAfterSetHoldsNoMoreThanTheBound) {
  const long long nadas = Hits("ALKOTO=\"N\xE1" "das\"");
  {
    Association greedy(port());
    ASSERT_EQ(0, greedy.Error());
    int error = 0;
    std::string addinfo;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "set" + std::to_string(i);
      ASSERT_EQ(nadas, greedy.Search(name.c_str(), "@attr 1=1003 N\xE1" "das", &error, &addinfo))
          << i << " " << error << " " << addinfo;
      // The oldest hit set is dropped once the new one is there (no answer is
      // awaited for the drop).
      EXPECT_TRUE(WaitFor([&] { return session().hit_sets().size() <= 3u; }, kWait)) << i;
    }
    EXPECT_EQ(3u, session().hit_sets().size());
    // The newest sets keep their hit sets; the oldest have lost theirs.
    EXPECT_EQ(-1, greedy.Search("refine", "@set set0", &error, &addinfo));
    EXPECT_EQ(30, error);
    EXPECT_EQ(nadas, greedy.Search("refine", "@set set9", &error, &addinfo)) << addinfo;
  }
  // The association's close drops what it held; the next client is served.
  ASSERT_TRUE(WaitFor([&] { return session().hit_sets().empty(); }, kWait)) << Output();
  Association next(port());
  ASSERT_EQ(0, next.Error());
  int error = 0;
  std::string addinfo;
  EXPECT_EQ(nadas, next.Search("default", "@attr 1=1003 N\xE1" "das", &error, &addinfo))
      << error << " " << addinfo;
  EXPECT_NE(std::string::npos, Output().find("dropped hit set")) << Output();
}

}  // namespace
}  // namespace qn
