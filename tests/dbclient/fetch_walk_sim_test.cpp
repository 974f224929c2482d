// The fetch's walks over a hit set's list against the simulated server,
// counting the key-list requests the server sees: records read in order cost
// one request per 32 after the first, a second reading costs none, and every
// record is the one at its position of the server's list.
#include <gtest/gtest.h>
#include <yaz/odr.h>

#include <string>
#include <vector>

#include "client/include/qnclient.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/fetch.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/codeset.h"
#include "support/sim_session_fixture.h"

namespace qn {
namespace {

bool Yes() { return true; }
int LoadOk() { return 0; }

std::vector<uint32_t> g_converted;
int Convert(std::string& out, TManager*, const Dref* ref, int, uint32_t) {
  g_converted.push_back(ref->number());
  out = "rec" + std::to_string(ref->number());
  return 0;
}

class FetchWalkSimTest : public test::SimSessionTest {
 protected:
  void SetUp() override {
    test::SimSessionTest::SetUp();
    if (HasFatalFailure()) return;
    saved_connection_ = connection_services::SetServicesForTest({&Yes, &Yes, &Yes, &LoadOk});
    saved_fetch_ = fetch_services::SetServicesForTest({});
    fetch_services::SetServicesForTest({saved_fetch_.hit_set_info, saved_fetch_.fetch_keys,
                                        &Convert});
    odr_ = odr_createmem(ODR_ENCODE);
    association_.database = "Default";
    g_converted.clear();
  }
  void TearDown() override {
    // The association's own manager (its fetches get one as in the gateway);
    // the fixture's manager asks the questions.
    session_services::CloseSessionManager(association_.manager);
    association_.manager = nullptr;
    if (odr_) odr_destroy(odr_);
    fetch_services::SetServicesForTest(saved_fetch_);
    connection_services::SetServicesForTest(saved_connection_);
    test::SimSessionTest::TearDown();
  }
  int ExpKeysRequests() { return session_->stats().expkeys_requests; }
  // A result set of the query's hit set.
  ResultSet* Search(const char* name, const std::string& text_latin2) {
    TThResult hit_set;
    Send_Question(hit_set, manager_, Latin2ToInternal(text_latin2).c_str());
    EXPECT_NE(0xFFFF, hit_set.GetThNum()) << text_latin2;
    ResultSet* set = CreateResultSet(&association_, name, "Default");
    set->SetHitSet(hit_set, set->server_session);
    set->hits = hit_set.ThSize;
    return set;
  }
  // Fetches the records from..from+count-1 of the set, as YAZ does for a
  // Present; the key-list requests the server saw.
  int Present(const char* name, uint32_t from, uint32_t count) {
    const int before = ExpKeysRequests();
    for (uint32_t p = from; p < from + count; ++p) {
      odr_reset(odr_);
      bend_fetch_rr r{};
      r.stream = odr_;
      r.setname = odr_strdup(odr_, name);
      r.number = static_cast<int>(p);
      BendFetch(&association_, &r);
      EXPECT_EQ(0, r.errcode) << p << " " << (r.errstring ? r.errstring : "");
    }
    return ExpKeysRequests() - before;
  }

  CZ3950Session association_;
  connection_services::Services saved_connection_{};
  fetch_services::Services saved_fetch_{};
  ODR odr_ = nullptr;
};

TEST_F(FetchWalkSimTest, ReadingASetInOrderCostsOneRequestPer32Records) {
  // A subject with more hits than one chunk holds.
  TThResult hit_set;
  Send_Question(hit_set, manager_,
                Latin2ToInternal("KERESS hunmarc REKORDOKAT AHOL TEMA=\"reg\xE9ny\"").c_str());
  ASSERT_NE(0xFFFF, hit_set.GetThNum());
  const uint32_t hits = hit_set.ThSize;
  ASSERT_GT(hits, 32u) << "the walk must need more than one chunk";
  // The server's list as one plain walk reads it.
  std::vector<uint32_t> order;
  FetchExpRecords(manager_, [&](const ExpKeyItem& item) { order.push_back(item.dref.number()); },
                  hit_set.GetThNum(), 0, nullptr, nullptr, nullptr, 1, 0, 511);
  ASSERT_EQ(hits, order.size());

  ResultSet* set = CreateResultSet(&association_, "set", "Default");
  set->SetHitSet(hit_set, set->server_session);
  set->hits = hits;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int before = ExpKeysRequests();
    g_converted.clear();
    for (uint32_t p = 1; p <= hits; ++p) {
      odr_reset(odr_);
      bend_fetch_rr r{};
      r.stream = odr_;
      r.setname = odr_strdup(odr_, "set");
      r.number = static_cast<int>(p);
      BendFetch(&association_, &r);
      ASSERT_EQ(0, r.errcode) << p << " " << (r.errstring ? r.errstring : "");
    }
    EXPECT_EQ(order, g_converted);
    const int requests = ExpKeysRequests() - before;
    // The first chunk brings 32 records, each further one 32 more.
    EXPECT_EQ(round == 0 ? static_cast<int>(1 + (hits - 32 + 31) / 32) : 0, requests);
    std::printf("[ figures  ] %u records in order, reading %d: %d key-list requests\n", hits,
                round + 1, requests);
  }
}

TEST_F(FetchWalkSimTest, PresentsOfALargeSetCostWhatTheyRead) {
  qnsim::Session::Options options;
  options.big_set = qnsim::BigSet::Make(*catalogue_, 5000);
  ASSERT_NE(nullptr, options.big_set);
  session_->SetOptions(options);
  ResultSet* big = Search("big", "KERESS hunmarc REKORDOKAT AHOL CIM=\"bigset\"");
  ASSERT_EQ(5000, big->hits);
  struct Case {
    uint32_t from, count;
    int at_most;
  };
  // In this order, on one set.
  const Case cases[] = {{1, 100, 5}, {1, 100, 0}, {4900, 100, 160}, {4900, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "+" << c.count);
    g_converted.clear();
    const int requests = Present("big", c.from, c.count);
    EXPECT_LE(requests, c.at_most);
    ASSERT_EQ(c.count, g_converted.size());
    for (uint32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(options.big_set->hits()[c.from - 1 + i].number(), g_converted[i]);
    std::printf("[ figures  ] 5000-hit set, present %u-%u: %d key-list requests\n", c.from,
                c.from + c.count - 1, requests);
  }
  // All records in order, on a set of its own.
  Search("all", "KERESS hunmarc REKORDOKAT AHOL CIM=\"bigset\"");
  g_converted.clear();
  const int requests = Present("all", 1, 5000);
  EXPECT_LE(requests, 160);
  EXPECT_EQ(5000u, g_converted.size());
  std::printf("[ figures  ] 5000-hit set, all in order: %d key-list requests\n", requests);
}

}  // namespace
}  // namespace qn
