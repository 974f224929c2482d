// The fetch's walks over a large hit set's list against a list server that
// counts its requests: a Present costs about one request per 32 records after
// the first reach of its start, a repeat costs none, every record is the one
// at the asked position, the first walk of a set asks what it always asked,
// and what a set keeps is bounded and goes with its hit set.
#include <gtest/gtest.h>
#include <yaz/odr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/server_session.h"
#include "cltnet/packet.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/fetch.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"
#include "support/expkeys_chunks.h"

namespace qn {
namespace {

using test::FakeManagers;

// The server's list of hit set 2001: record n at position n. A request from
// an item sends After items from it (32 when none is asked for).
struct BigList {
  static inline std::vector<test::ListItem> items;
  static inline int requests = 0;
  static inline std::vector<TExpKeysRequest> asked;
  static inline std::vector<uint32_t> converted;

  static ChunkPacket Answer(const TExpKeysRequest& r) {
    ++requests;
    asked.push_back(r);
    size_t from = 0;
    if (r.dref) {
      while (from < items.size() && std::memcmp(items[from].dref.bytes, r.dref->bytes, 6) != 0)
        ++from;
    }
    const size_t to = std::min(items.size(), from + (r.After ? r.After : 32));
    std::vector<test::ListItem> part(items.begin() + std::min(from, items.size()),
                                     items.begin() + to);
    return ChunkPacket(test::ToPacket(test::MakeExpKeysChunk(part, to == items.size() ? 2 : 0, 0)),
                       &FreePacket);
  }
  // The gateway's walk over this server, as the client library builds it.
  static bool FetchKeys(TManager*, const ExpKeyVisitor& visitor, uint16_t, uint32_t wanted,
                        const ExpKeyResume* resume, const ExpKeyPositionObserver& observer,
                        bool* start_found) {
    TExpKeysRequest r;
    r.wanted = wanted;
    r.Dupl = 1;
    if (resume) r.After = kResumeChunkItems;
    return WalkExpKeysWithPositions(&Answer, visitor, r, resume, observer, start_found);
  }
  // Set to make the server session change while a walk is under way.
  static inline bool change_session = false;
  static bool ChangingFetchKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t list,
                                uint32_t wanted, const ExpKeyResume* resume,
                                const ExpKeyPositionObserver& observer, bool* start_found) {
    if (change_session) BeginServerSession();
    return FetchKeys(manager, visitor, list, wanted, resume, observer, start_found);
  }
  static bool Info(TManager*, uint16_t) { return true; }
  static int Convert(std::string& out, TManager*, const Dref* ref, int, uint32_t) {
    converted.push_back(ref->number());
    char text[32];
    std::snprintf(text, sizeof text, "rec%u", ref->number());
    // Not a MARC record, but the ISO 2709 path hands it on as it stands.
    out = text;
    return 0;
  }
};


class FetchPositionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_fetch_ = fetch_services::SetServicesForTest(
        {&BigList::Info, &BigList::ChangingFetchKeys, &BigList::Convert});
    BigList::change_session = false;
    BigList::items.clear();
    for (uint32_t n = 1; n <= 5000; ++n)
      BigList::items.push_back({1, Dref::Make(n, 49), Dref{}, ""});
    BigList::requests = 0;
    BigList::asked.clear();
    BigList::converted.clear();
    odr_ = odr_createmem(ODR_ENCODE);
    session_.database = "Default";
    NewSet("big", 2001);
  }
  void TearDown() override {
    odr_destroy(odr_);
    fetch_services::SetServicesForTest(saved_fetch_);
  }
  ResultSet* NewSet(const char* name, uint16_t hit_set) {
    ResultSet* set = CreateResultSet(&session_, name, "Default");
    set->hits = 5000;
    set->hit_set = TThResult(hit_set, 5000);
    return set;
  }
  // Fetches the records from..from+count-1 as YAZ does for a Present; the
  // key-list requests it cost.
  int Present(const char* set, int from, int count) {
    const int before = BigList::requests;
    for (int p = from; p < from + count; ++p) {
      odr_reset(odr_);
      bend_fetch_rr r{};
      r.stream = odr_;
      r.setname = odr_strdup(odr_, set);
      r.number = p;
      BigList::converted.clear();
      BendFetch(&session_, &r);
      EXPECT_EQ(0, r.errcode) << p;
      EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(p)}, BigList::converted) << p;
      EXPECT_EQ("rec" + std::to_string(p), std::string(r.record ? r.record : "", r.len)) << p;
    }
    return BigList::requests - before;
  }

  CZ3950Session session_;
  test::FakeServicesScope services_;
  fetch_services::Services saved_fetch_{};
  ODR odr_ = nullptr;
};

TEST_F(FetchPositionsTest, APresentCostsWhatItReadsAndARepeatNothing) {
  struct Case {
    int from, count;
    int at_most;
  };
  // In this order, on one set.
  const Case cases[] = {
      {1, 100, 5},       // 32 records from the first request, then 32 per request
      {1, 100, 0},       // all known
      {4900, 100, 160},  // on from the last known position, not from the start
      {4900, 100, 0},
      {4000, 10, 0},     // passed by the walk to 4900 and still kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "+" << c.count);
    const int requests = Present("big", c.from, c.count);
    EXPECT_LE(requests, c.at_most);
    std::printf("[ figures  ] present %d-%d: %d key-list requests\n", c.from, c.from + c.count - 1,
                requests);
  }
}

TEST_F(FetchPositionsTest, ReadingTheWholeListInOrderCostsOneRequestPer32Records) {
  const int requests = Present("big", 1, 5000);
  EXPECT_LE(requests, 160);
  std::printf("[ figures  ] present 1-5000 in order: %d key-list requests\n", requests);
  EXPECT_LE(FindResultSet(&session_, "big")->keys.size(), KeyPositionCache::kMaxPerSet);
}

TEST_F(FetchPositionsTest, TheFirstWalkOfASetAsksFromTheListsStart) {
  const int requests = Present("big", 4900, 1);
  std::printf("[ figures  ] first reach of 4900: %d key-list requests\n", requests);
  ASSERT_FALSE(BigList::asked.empty());
  EXPECT_EQ(nullptr, BigList::asked.front().dref);
  EXPECT_EQ(nullptr, BigList::asked.front().key);
  for (const TExpKeysRequest& r : BigList::asked) EXPECT_EQ(0u, r.After);  // 32 by default
}

TEST_F(FetchPositionsTest, AListThatNoLongerHoldsTheKnownItemIsWalkedFromTheStart) {
  Present("big", 1, 40);
  const ExpKeyResume* known = FindResultSet(&session_, "big")->keys.NearestBelow(100);
  ASSERT_NE(nullptr, known);
  // The server's list lost the item known nearest below 100 (as a server
  // would never do for one hit set): its chunk begins with another item.
  BigList::items.erase(BigList::items.begin() + (known->position - 1));
  odr_reset(odr_);
  bend_fetch_rr r{};
  r.stream = odr_;
  r.setname = odr_strdup(odr_, "big");
  r.number = 100;
  BigList::converted.clear();
  BendFetch(&session_, &r);
  EXPECT_EQ(0, r.errcode);
  // The record at position 100 of the list as it is now.
  EXPECT_EQ(std::vector<uint32_t>{101}, BigList::converted);
}

TEST_F(FetchPositionsTest, WhatASetKeepsIsBoundedAndGoesWithItsHitSet) {
  ResultSet* big = FindResultSet(&session_, "big");
  Present("big", 1, 64);
  EXPECT_GE(big->keys.size(), 64u);
  big->Invalidate();
  EXPECT_EQ(0u, big->keys.size());

  // Three sets that each read far: together they keep no more than the
  // association's bound.
  const char* names[] = {"one", "two", "three"};
  uint16_t number = 2002;
  for (const char* name : names) {
    NewSet(name, number++);
    Present(name, 4500, 1);
  }
  size_t held = 0;
  for (const auto& [name, set] : session_.result_sets) held += set->keys.size();
  EXPECT_LE(held, kMaxKeyPositionsPerAssociation);
  EXPECT_GT(FindResultSet(&session_, "three")->keys.size(), 0u);
  // A set searched again holds another hit set: what it kept is gone.
  ResultSet* three = FindResultSet(&session_, "three");
  three->SetHitSet(TThResult(2010, 5000), three->server_session);
  EXPECT_EQ(0u, three->keys.size());
}

// A client that goes back and forth within a set, or between two sets while a
// third lies aside, pays for each walk once: a walk to a place below what is
// known keeps what was read before, and the set left aside gives way first.
TEST_F(FetchPositionsTest, GoingBackAndForthPaysForEachWalkOnce) {
  EXPECT_GT(Present("big", 5000, 1), 100);
  EXPECT_LE(Present("big", 1, 1), 1);
  EXPECT_EQ(0, Present("big", 5000, 1));
  EXPECT_EQ(0, Present("big", 2500, 1));
  EXPECT_EQ(0, Present("big", 1, 1));

  // Two sets fill what an association keeps. "big" lies aside from now on:
  // "one" and "two" keep theirs.
  NewSet("one", 2002);
  NewSet("two", 2003);
  Present("two", 4990, 1);
  Present("one", 4990, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(0, Present("one", 4990 - round, 1));
    EXPECT_EQ(0, Present("two", 4990 - round, 1));
  }
  size_t held = 0;
  for (const auto& [name, set] : session_.result_sets) held += set->keys.size();
  EXPECT_LE(held, kMaxKeyPositionsPerAssociation);

  // A third set's short walk, with two sets full: the set used longest ago
  // gives up only its lowest positions, and both keep what they read last.
  NewSet("three", 2004);
  EXPECT_LE(Present("three", 1, 1), 1);
  held = 0;
  for (const auto& [name, set] : session_.result_sets) held += set->keys.size();
  EXPECT_LE(held, kMaxKeyPositionsPerAssociation);
  EXPECT_EQ(0, Present("one", 4988, 3));
  EXPECT_EQ(0, Present("two", 4988, 3));
}

TEST_F(FetchPositionsTest, LongKeysAreKeptWithinTheAssociationsBytesBound) {
  // Keys of 1 500 bytes: a set that read 4 500 positions would hold 6.7 MB.
  for (auto& item : BigList::items)
    item.key = std::to_string(item.dref.number()) + std::string(1500, 'k');
  const char* names[] = {"one", "two", "three"};
  uint16_t number = 2002;
  for (const char* name : names) {
    NewSet(name, number++);
    Present(name, 4500, 1);
  }
  size_t held_bytes = 0;
  for (const auto& [name, set] : session_.result_sets) {
    size_t bytes = 0;  // of the keys at every known position
    for (uint32_t p = 1; p <= 5000; ++p)
      if (const ExpKeyResume* known = set->keys.Find(p)) bytes += known->key.size();
    EXPECT_EQ(bytes, set->keys.key_bytes()) << name;
    EXPECT_LE(bytes, KeyPositionCache::kMaxKeyBytesPerSet) << name;
    held_bytes += bytes;
  }
  EXPECT_LE(held_bytes, kMaxKeyBytesPerAssociation);
  // The last set keeps the positions up to the one it read, and goes on from them.
  EXPECT_GT(FindResultSet(&session_, "three")->keys.size(), 0u);
  EXPECT_LE(Present("three", 4501, 1), 1);
}

TEST_F(FetchPositionsTest, AWalkDuringWhichTheServerSessionChangedDeliversNothing) {
  // The number may name another association's hit set in the new session:
  // neither the record found nor the positions read are kept.
  BigList::change_session = true;
  odr_reset(odr_);
  bend_fetch_rr r{};
  r.stream = odr_;
  r.setname = odr_strdup(odr_, "big");
  r.number = 40;
  BendFetch(&session_, &r);
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ(nullptr, r.record);
  EXPECT_EQ(0u, FindResultSet(&session_, "big")->keys.size());
  // Not the diagnostic of a record that does not convert, which a harvester
  // takes for a broken record: the server's session was lost, and the Present
  // ends there.
  EXPECT_STREQ("Quenrel server unreachable", r.errstring);
  EXPECT_EQ(0, r.surrogate_flag);
}

}  // namespace
}  // namespace qn
