// Network addresses: slots, reuse counters, holdings and refusals.
#include "client/netaddr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "client/objects.h"
#include "event_test_util.h"
#include "netaddr_test_util.h"

namespace qn {
namespace {

using test::LogCapture;

// The table only compares object addresses, so plain heads serve as owners.
TObject g_objects[130];

// Runs first: the table is fresh in this process.
TEST(NetAddress, SlotsReuseCountersAndExhaustion) {
  LogCapture log(1);
  TObject* a = &g_objects[0];
  TObject* b = &g_objects[1];
  EXPECT_EQ(CheckIntoServer(a), 0x0080);
  EXPECT_EQ(CheckIntoServer(b), 0x0081);
  EXPECT_EQ(GetObjectByAddress(0x0080), a);
  CheckOutServer(a, 0x0080);
  EXPECT_EQ(GetObjectByAddress(0x0080), nullptr);  // given back, not reissued
  EXPECT_EQ(CheckIntoServer(a), 0x0100);
  EXPECT_EQ(GetObjectByAddress(0x0080), nullptr);  // the old address finds nobody
  EXPECT_EQ(GetObjectByAddress(0x0100), a);

  // 127 slots: two are held, 125 more fill the table, the 128th take fails.
  std::vector<uint16_t> held;
  for (int i = 2; i < 127; ++i) {
    uint16_t address = CheckIntoServer(&g_objects[i]);
    ASSERT_NE(address, kNoNetAddress) << i;
    EXPECT_EQ(address, 0x0080 + i);
    held.push_back(address);
  }
  EXPECT_TRUE(LogCapture::Snapshot().empty());
  EXPECT_EQ(CheckIntoServer(&g_objects[127]), kNoNetAddress);
  EXPECT_EQ(LogCapture::Snapshot(), std::vector<std::wstring>{L"Out of free network addresses.\n"});
  for (int i = 2; i < 127; ++i) CheckOutServer(&g_objects[i], held[i - 2]);
  CheckOutServer(b, 0x0081);

  // Slot 0's counter has reached 2; it wraps to 0 at the 512th address.
  CheckOutServer(a, 0x0100);
  uint16_t address = 0;
  for (int n = 3; n <= 512; ++n) {
    address = CheckIntoServer(a);
    ASSERT_EQ(address, static_cast<uint16_t>(n * 128)) << n;
    CheckOutServer(a, address);
  }
  EXPECT_EQ(address, 0x0000);
  address = CheckIntoServer(a);
  EXPECT_EQ(address, 0x0080);  // the 513th starts again at 1
  CheckOutServer(a, address);
}

TEST(NetAddress, LookupsOfAddressesThatNameNoSlot) {
  EXPECT_EQ(GetObjectByAddress(kNoNetAddress), nullptr);
  EXPECT_EQ(GetObjectByAddress(0x007F), nullptr);
  EXPECT_EQ(GetObjectByAddress(0x017F), nullptr);
}

TEST(NetAddress, GivingBackAnAddressOfAnotherOwnerChangesNothing) {
  LogCapture log(1);
  TObject* owner = &g_objects[0];
  TObject* other = &g_objects[1];
  const uint16_t address = CheckIntoServer(owner);
  CheckOutServer(other, address);
  EXPECT_EQ(LogCapture::Count(L"is not owning the requested address"), 1);
  EXPECT_EQ(GetObjectByAddress(address), owner);
  EXPECT_EQ(IsAddressAllowed(owner, address), 1);
  CheckOutServer(other, 0x007F);  // names no slot
  EXPECT_EQ(LogCapture::Count(L"is not owning the requested address"), 2);
  CheckOutServer(nullptr, address);
  CheckOutServer(owner, kNoNetAddress);
  EXPECT_EQ(LogCapture::Count(L"is not owning"), 2);
  CheckOutServer(owner, address);
}

TEST(NetAddress, GivingBackAnOldAddressOfASlotHeldAgainChangesNothing) {
  // The object gave its address back and got the same slot again under a new
  // address; a late return of the old one must not free what it now holds.
  LogCapture log(1);
  TObject* o = &g_objects[3];
  const uint16_t old = CheckIntoServer(o);
  CheckOutServer(o, old);
  const uint16_t now = CheckIntoServer(o);
  ASSERT_EQ(now & 0x7F, old & 0x7F);
  ASSERT_NE(now, old);
  CheckOutServer(o, old);
  EXPECT_EQ(LogCapture::Count(L"is not owning the requested address"), 1);
  EXPECT_EQ(GetObjectByAddress(now), o);
  EXPECT_EQ(IsAddressAllowed(o, now), 1);
  EXPECT_EQ(IsAddressAllowed(o, 0), 1);
  CheckOutServer(o, now);
  EXPECT_EQ(GetObjectByAddress(now), nullptr);
  EXPECT_EQ(IsAddressAllowed(o, 0), 0);
}

int g_released = 0;
uint16_t g_released_address = 0;
void CountRelease(uint16_t address, uintptr_t parameter) {
  g_released += static_cast<int>(parameter);
  g_released_address = address;
}

TEST(NetAddress, AllowedAddressesFollowTheHoldingsAndTheHookSeesEachReturn) {
  TObject* o = &g_objects[2];
  EXPECT_EQ(IsAddressAllowed(o, 0), 0);  // holds nothing yet
  SetNetAddressReleaseHook(CountRelease, 1);
  const uint16_t first = CheckIntoServer(o);
  const uint16_t second = CheckIntoServer(o);
  EXPECT_EQ(IsAddressAllowed(o, 0), 1);
  EXPECT_EQ(IsAddressAllowed(o, first), 1);
  EXPECT_EQ(IsAddressAllowed(o, second), 1);
  EXPECT_EQ(IsAddressAllowed(o, static_cast<uint16_t>(first + 0x80)), 0);
  CheckOutServer(o, first);
  EXPECT_EQ(IsAddressAllowed(o, first), 0);
  EXPECT_EQ(IsAddressAllowed(o, 0), 1);
  CheckOutServer(o, second);
  EXPECT_EQ(IsAddressAllowed(o, 0), 0);
  EXPECT_EQ(g_released, 2);
  EXPECT_EQ(g_released_address, second);
  SetNetAddressReleaseHook(nullptr, 0);
}

TEST(NetAddress, AnAddressCheckWhileOthersTakeAndGiveBackSeesOnlyWhatIsHeld) {
  // One object keeps its address while others take and give back theirs on
  // other threads (reusing slots with new counters): its address stays
  // allowed, and an address given back is never allowed to anybody.
  TObject* keeper = &g_objects[120];
  const uint16_t kept = CheckIntoServer(keeper);
  ASSERT_NE(kept, kNoNetAddress);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> churn;
  for (int k = 0; k < 3; ++k) {
    churn.emplace_back([&, k] {
      TObject* o = &g_objects[121 + k];
      while (!stop.load()) {
        const uint16_t a = CheckIntoServer(o);
        if (a == kNoNetAddress) continue;
        if (IsAddressAllowed(o, a) != 1 || IsAddressAllowed(keeper, a) != 0) ++wrong;
        CheckOutServer(o, a);
        if (IsAddressAllowed(o, a) != 0) ++wrong;
      }
    });
  }
  for (int i = 0; i < 20000; ++i)
    if (IsAddressAllowed(keeper, kept) != 1) ++wrong;
  stop = true;
  for (std::thread& t : churn) t.join();
  EXPECT_EQ(wrong.load(), 0);
  CheckOutServer(keeper, kept);
  EXPECT_EQ(IsAddressAllowed(keeper, kept), 0);
}

TEST(NetAddress, AWaitForAFullTableEndsWithTheFirstAddressGivenBack) {
  LogCapture log(1);
  std::vector<uint16_t> held;
  for (int i = 0; i < 127; ++i) held.push_back(CheckIntoServer(&g_objects[i]));
  ASSERT_NE(held.back(), kNoNetAddress);
  // A wait that finds no free slot in its time: refused, logged once.
  EXPECT_EQ(CheckIntoServerWithin(&g_objects[127], 0), kNoNetAddress);
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses."), 1);

  // A waiter gets the slot given back while it waits.
  uint16_t got = kNoNetAddress;
  std::thread waiter([&] { got = CheckIntoServerWithin(&g_objects[127], 60000); });
  CheckOutServer(&g_objects[40], held[40]);
  waiter.join();
  ASSERT_NE(got, kNoNetAddress);
  EXPECT_EQ(got & 0x7F, held[40] & 0x7F);
  EXPECT_EQ(GetObjectByAddress(got), &g_objects[127]);
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses."), 1);

  CheckOutServer(&g_objects[127], got);
  for (int i = 0; i < 127; ++i)
    if (i != 40) CheckOutServer(&g_objects[i], held[i]);
  // A free slot is taken at once.
  const uint16_t at_once = CheckIntoServerWithin(&g_objects[0], 60000);
  EXPECT_NE(at_once, kNoNetAddress);
  CheckOutServer(&g_objects[0], at_once);
}

// With more requests than slots, every request's slot is given back while
// others wait. Each slot given back wakes one waiter, which takes it; the rest
// sleep on. Woken all at once, every waiter would look at the table and
// contend for its lock at each return, and the answers' lookups of their
// address wait behind them.
TEST(NetAddress, EachSlotGivenBackWakesOneWaiterAndEveryWaiterGetsOne) {
  std::vector<uint16_t> held;
  for (int i = 0; i < 127; ++i) held.push_back(CheckIntoServer(&g_objects[i]));
  ASSERT_NE(held.back(), kNoNetAddress);
  constexpr int kWaiters = 40;
  std::vector<TObject> waiters(kWaiters);
  std::vector<uint16_t> got(kWaiters, kNoNetAddress);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.emplace_back([&, i] { got[i] = CheckIntoServerWithin(&waiters[i], 60000); });
  ASSERT_TRUE(test::WaitersBecome(kWaiters));
  const uint64_t looks_before = AddressWaitCountsForTesting().looks;
  for (int k = 0; k < kWaiters; ++k) {
    CheckOutServer(&g_objects[k], held[k]);
    ASSERT_TRUE(test::WaitersBecome(kWaiters - k - 1)) << "slot " << k;
    // Time for every waiter that the return woke to look, before the next
    // return could wake it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : threads) t.join();
  const uint64_t looks = AddressWaitCountsForTesting().looks - looks_before;
  EXPECT_LE(looks, 2u * kWaiters) << "looks at the table for " << kWaiters << " slots given back";

  std::set<unsigned> slots;
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_NE(got[i], kNoNetAddress) << i;
    EXPECT_EQ(GetObjectByAddress(got[i]), &waiters[i]) << i;
    EXPECT_LT(got[i] & 0x7Fu, static_cast<unsigned>(kWaiters)) << "a slot given back";
    slots.insert(got[i] & 0x7Fu);
  }
  EXPECT_EQ(slots.size(), static_cast<size_t>(kWaiters));
  for (int i = 0; i < kWaiters; ++i) CheckOutServer(&waiters[i], got[i]);
  for (int i = kWaiters; i < 127; ++i) CheckOutServer(&g_objects[i], held[i]);
}

// Sets a short bound on every wait for the scope (the callers' own waits are
// seconds long); the default comes back at the end.
class ShortAddressWait {
 public:
  ShortAddressWait() : previous_(SetAddressWaitBoundForTesting(20)) {}
  ~ShortAddressWait() { SetAddressWaitBoundForTesting(previous_); }
  ShortAddressWait(const ShortAddressWait&) = delete;
  ShortAddressWait& operator=(const ShortAddressWait&) = delete;

 private:
  uint32_t previous_;
};

TEST(NetAddress, AWaitThatTimesOutTakesNothingAndAReturnAfterItIsHarmless) {
  LogCapture log(1);
  std::vector<uint16_t> held;
  for (int i = 0; i < 127; ++i) held.push_back(CheckIntoServer(&g_objects[i]));
  ASSERT_NE(held.back(), kNoNetAddress);
  TObject* late = &g_objects[127];
  TObject* other = &g_objects[128];
  {
    ShortAddressWait short_wait;
    // Two waiters at once, each asking for the 5 s a request waits: both end
    // empty-handed, each with one line.
    uint16_t got_other = 0;
    std::thread second([&] { got_other = CheckIntoServerWithin(other, 5000); });
    EXPECT_EQ(CheckIntoServerWithin(late, 5000), kNoNetAddress);
    second.join();
    EXPECT_EQ(got_other, kNoNetAddress);
  }
  EXPECT_EQ(LogCapture::Snapshot(),
            std::vector<std::wstring>(2, L"Out of free network addresses.\n"));
  // Nothing is held for the waiters, nothing changed hands.
  EXPECT_EQ(IsAddressAllowed(late, 0), 0);
  EXPECT_EQ(IsAddressAllowed(other, 0), 0);
  for (int i = 0; i < 127; ++i) {
    EXPECT_EQ(GetObjectByAddress(held[i]), &g_objects[i]) << i;
    EXPECT_EQ(IsAddressAllowed(&g_objects[i], held[i]), 1) << i;
  }

  // An address given back after the waits ended stays free until it is taken
  // again, under a new address.
  CheckOutServer(&g_objects[7], held[7]);
  EXPECT_EQ(GetObjectByAddress(held[7]), nullptr);
  EXPECT_EQ(IsAddressAllowed(late, 0), 0);
  const uint16_t again = CheckIntoServer(late);
  EXPECT_EQ(again & 0x7F, held[7] & 0x7F);
  EXPECT_NE(again, held[7]);
  EXPECT_EQ(GetObjectByAddress(again), late);
  EXPECT_EQ(LogCapture::Count(L"Out of free"), 2);
  EXPECT_EQ(LogCapture::Count(L"is not owning"), 0);

  CheckOutServer(late, again);
  for (int i = 0; i < 127; ++i)
    if (i != 7) CheckOutServer(&g_objects[i], held[i]);
  EXPECT_EQ(LogCapture::Count(L"is not owning"), 0);
}

// A take gives the lowest free slot whether or not its level-5 line is
// written; the line, when written, counts every free slot.
TEST(NetAddress, ATakeGivesTheLowestFreeSlotAndItsLineCountsTheFreeOnes) {
  for (int level : {1, 5}) {
    LogCapture log(level);
    TObject* a = &g_objects[0];
    TObject* b = &g_objects[1];
    TObject* c = &g_objects[2];
    const uint16_t held_a = CheckIntoServer(a);
    const uint16_t given_back = CheckIntoServer(b);
    const uint16_t held_c = CheckIntoServer(c);
    ASSERT_NE(held_c, kNoNetAddress);
    CheckOutServer(b, given_back);  // the slot between two held ones is free again
    LogCapture::Clear();
    const uint16_t taken = CheckIntoServer(b);
    EXPECT_EQ(taken & 0x7F, given_back & 0x7F) << "level " << level;
    if (level == 5) {
      EXPECT_EQ(LogCapture::Count(L"free:125\n"), 1) << "127 slots, two held";
    } else {
      EXPECT_TRUE(LogCapture::Snapshot().empty());
    }
    CheckOutServer(a, held_a);
    CheckOutServer(b, taken);
    CheckOutServer(c, held_c);
  }
}

}  // namespace
}  // namespace qn
