// The known positions of a hit set's list: lookups, the nearest position below
// an unknown one, the runs that grow and slide forward within their bound, the
// run used longest ago that gives way, and what makes the cache forget.
#include "dbclient/qnz3950/key_positions.h"

#include <gtest/gtest.h>

#include <string>

namespace qn {
namespace {

ExpKeyItem ItemOf(uint32_t number, const std::string& key) {
  ExpKeyItem item;
  item.dref = Dref::Make(number, 49);
  item.key = key;
  return item;
}

// Records positions from..to, position n holding record n.
void RecordRun(KeyPositionCache& cache, uint32_t from, uint32_t to) {
  for (uint32_t p = from; p <= to; ++p) {
    const std::string key = "k" + std::to_string(p);
    cache.Record(p, ItemOf(p, key));
  }
}

uint32_t NumberAt(KeyPositionCache& cache, uint32_t position) {
  const ExpKeyResume* item = cache.Find(position);
  return item ? item->dref.number() : 0;
}

TEST(KeyPositionCache, FindsKnownPositionsAndTheNearestBelow) {
  KeyPositionCache cache;
  cache.BindTo(2001);
  EXPECT_EQ(nullptr, cache.NearestBelow(5));
  RecordRun(cache, 1, 40);
  EXPECT_EQ(40u, cache.size());
  EXPECT_EQ(1u, NumberAt(cache, 1));
  EXPECT_EQ(40u, NumberAt(cache, 40));
  EXPECT_EQ("k17", cache.Find(17)->key);
  EXPECT_EQ(0u, NumberAt(cache, 41));
  EXPECT_EQ(0u, NumberAt(cache, 0));
  struct Case {
    uint32_t position;
    uint32_t below;  // 0: none
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{20, 19}, Case{41, 40}, Case{5000, 40}}) {
    SCOPED_TRACE(c.position);
    const ExpKeyResume* below = cache.NearestBelow(c.position);
    EXPECT_EQ(c.below, below ? below->position : 0);
    if (below) {
      EXPECT_EQ(c.below, below->dref.number());
    }
  }
  // A position read again keeps what was read first.
  cache.Record(10, ItemOf(999, "x"));
  EXPECT_EQ(10u, NumberAt(cache, 10));
}

TEST(KeyPositionCache, RunsGrowAtTheirEndsAndAGapStartsAnotherBesideThem) {
  KeyPositionCache cache;
  cache.BindTo(7);
  RecordRun(cache, 1, 32);
  // Joining at either end extends a run; a gap starts a new one, and the run
  // read before stays.
  RecordRun(cache, 33, 40);
  EXPECT_EQ(40u, cache.size());
  RecordRun(cache, 100, 110);
  EXPECT_EQ(51u, cache.size());
  EXPECT_EQ(2u, cache.runs());
  EXPECT_EQ(1u, NumberAt(cache, 1));
  EXPECT_EQ(0u, NumberAt(cache, 41));
  EXPECT_EQ(40u, cache.NearestBelow(100)->position);
  EXPECT_EQ(105u, NumberAt(cache, 105));
  cache.Record(99, ItemOf(99, ""));
  EXPECT_EQ(99u, NumberAt(cache, 99));
  // Two runs that meet become one.
  RecordRun(cache, 41, 98);
  EXPECT_EQ(1u, cache.runs());
  EXPECT_EQ(110u, cache.size());
  for (uint32_t p : {1u, 40u, 41u, 98u, 99u, 110u}) EXPECT_EQ(p, NumberAt(cache, p));

  // Past the bound the lowest positions go.
  cache.Clear();
  const uint32_t n = static_cast<uint32_t>(KeyPositionCache::kMaxPerSet) + 10;
  RecordRun(cache, 1, n);
  EXPECT_EQ(KeyPositionCache::kMaxPerSet, cache.size());
  EXPECT_EQ(0u, NumberAt(cache, 10));
  EXPECT_EQ(11u, NumberAt(cache, 11));
  EXPECT_EQ(n, NumberAt(cache, n));
  EXPECT_EQ(n, cache.NearestBelow(n + 50)->position);
  EXPECT_EQ(nullptr, cache.NearestBelow(11));
}

// A client that reads at the end of a long list, then at its start, then at
// its end again: the walk to the start begins a run of its own, and the run at
// the end stays; the bound takes its room from the run used longest ago.
TEST(KeyPositionCache, TheRunUsedLongestAgoGivesWayFirst) {
  KeyPositionCache cache;
  cache.BindTo(7);
  RecordRun(cache, 2001, 5000);
  RecordRun(cache, 1, 1500);
  EXPECT_EQ(KeyPositionCache::kMaxPerSet, cache.size());
  EXPECT_EQ(2u, cache.runs());
  // The run at the end lost its lowest positions, the new one none.
  EXPECT_EQ(1u, NumberAt(cache, 1));
  EXPECT_EQ(1500u, NumberAt(cache, 1500));
  EXPECT_EQ(5000u, NumberAt(cache, 5000));
  EXPECT_EQ(0u, NumberAt(cache, 2404));
  EXPECT_EQ(2405u, NumberAt(cache, 2405));
  EXPECT_EQ(2405u, cache.NearestBelow(2406)->position);
  EXPECT_EQ(1500u, cache.NearestBelow(2404)->position);

  // More runs than a set keeps: the one used longest ago goes whole.
  cache.Clear();
  for (uint32_t at : {1000u, 2000u, 3000u, 4000u}) RecordRun(cache, at, at + 9);
  RecordRun(cache, 1010, 1019);  // the first run is used again
  RecordRun(cache, 5000, 5009);
  EXPECT_EQ(KeyPositionCache::kMaxRuns, cache.runs());
  EXPECT_EQ(0u, NumberAt(cache, 2000));
  for (uint32_t p : {1000u, 1019u, 3000u, 4000u, 5009u}) EXPECT_EQ(p, NumberAt(cache, p));
  EXPECT_EQ(1019u, cache.NearestBelow(2005)->position);

  // Given up on request (the association's bound): the lowest positions of the
  // run used longest ago first, then of the next.
  cache.Clear();
  RecordRun(cache, 1, 100);
  RecordRun(cache, 1000, 1099);
  cache.Release(30, 0);
  EXPECT_EQ(170u, cache.size());
  EXPECT_EQ(0u, NumberAt(cache, 30));
  EXPECT_EQ(31u, NumberAt(cache, 31));
  EXPECT_EQ(1000u, NumberAt(cache, 1000));
  cache.Release(100, 0);
  EXPECT_EQ(70u, cache.size());
  EXPECT_EQ(1u, cache.runs());
  EXPECT_EQ(1030u, NumberAt(cache, 1030));
  EXPECT_EQ(0u, NumberAt(cache, 1029));
  cache.Release(1000, 0);
  EXPECT_EQ(0u, cache.size());
  EXPECT_EQ(0u, cache.key_bytes());

  // A run that a fetch finds its record in counts as used as well.
  cache.Clear();
  for (uint32_t at : {1000u, 2000u, 3000u, 4000u}) RecordRun(cache, at, at + 9);
  EXPECT_EQ(1005u, NumberAt(cache, 1005));
  RecordRun(cache, 5000, 5009);
  EXPECT_EQ(1000u, NumberAt(cache, 1000));
  EXPECT_EQ(0u, NumberAt(cache, 2000));
}

// A server's list whose keys are long (or one key that every item names) makes
// the run keep fewer positions, never more bytes of keys, and its newest item
// stays.
TEST(KeyPositionCache, LongKeysKeepFewerPositionsWithinTheBytesBound) {
  KeyPositionCache cache;
  cache.BindTo(9);
  const std::string key(60000, 'x');
  for (uint32_t p = 1; p <= 100; ++p) cache.Record(p, ItemOf(p, key));
  const size_t fit = KeyPositionCache::kMaxKeyBytesPerSet / key.size();
  EXPECT_EQ(fit, cache.size());
  EXPECT_EQ(fit * key.size(), cache.key_bytes());
  const uint32_t lowest = static_cast<uint32_t>(101 - fit);
  EXPECT_EQ(100u, NumberAt(cache, 100));
  EXPECT_EQ(lowest, NumberAt(cache, lowest));
  EXPECT_EQ(0u, NumberAt(cache, lowest - 1));
  // Joining from below when that would pass the bound leaves the run as it
  // was: the item below is its lowest, and goes again.
  cache.Record(lowest - 1, ItemOf(lowest - 1, key));
  EXPECT_EQ(fit, cache.size());
  EXPECT_EQ(0u, NumberAt(cache, lowest - 1));
  EXPECT_EQ(lowest, NumberAt(cache, lowest));
  // One key past the bound on its own is still kept, alone.
  cache.Clear();
  RecordRun(cache, 1, 10);
  cache.Record(11, ItemOf(11, std::string(KeyPositionCache::kMaxKeyBytesPerSet + 1, 'y')));
  EXPECT_EQ(1u, cache.size());
  EXPECT_EQ(11u, NumberAt(cache, 11));
  cache.Clear();
  EXPECT_EQ(0u, cache.key_bytes());
}

TEST(KeyPositionCache, AnotherListForgetsEverything) {
  KeyPositionCache cache;
  cache.BindTo(2001);
  RecordRun(cache, 1, 10);
  cache.BindTo(2001);
  EXPECT_EQ(10u, cache.size());
  cache.BindTo(2002);
  EXPECT_EQ(0u, cache.size());
  EXPECT_EQ(nullptr, cache.Find(1));
}

}  // namespace
}  // namespace qn
