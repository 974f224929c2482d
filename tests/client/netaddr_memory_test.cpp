// Network addresses when memory runs out: a take whose bookkeeping cannot be
// allocated fails whole, throws nothing, and leaves every slot to be taken.
// The test's own operator new fails on request.
#include "client/netaddr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "client/objects.h"
#include "netaddr_test_util.h"

namespace {
std::atomic<bool> g_fail_allocations{false};
thread_local bool t_fail_allocations = false;  // this thread's allocations fail
}  // namespace

void* operator new(std::size_t size) {
  if (g_fail_allocations.load(std::memory_order_relaxed) || t_fail_allocations)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC takes the free of a replaced operator delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace qn {
namespace {

TObject g_objects[128];

// Allocations fail only around the take itself, not in the test's checks.
uint16_t TakeWithoutMemory(uint16_t (*take)(TObject*), TObject* object, bool* threw) {
  uint16_t address = 0;
  g_fail_allocations = true;
  try {
    address = take(object);
  } catch (...) {
    *threw = true;
  }
  g_fail_allocations = false;
  return address;
}

TEST(NetAddressMemory, ATakeWithoutMemoryFailsWholeAndLosesNoSlot) {
  bool threw = false;
  EXPECT_EQ(kNoNetAddress, TakeWithoutMemory(&CheckIntoServer, &g_objects[0], &threw));
  EXPECT_EQ(kNoNetAddress,
            TakeWithoutMemory([](TObject* o) { return CheckIntoServerWithin(o, 0); },
                              &g_objects[0], &threw));
  EXPECT_FALSE(threw);
  EXPECT_EQ(0, IsAddressAllowed(&g_objects[0], 0));  // it holds nothing

  // All 127 slots can still be taken, and the next take finds none.
  std::vector<uint16_t> held;
  for (int i = 0; i < 127; ++i) {
    held.push_back(CheckIntoServer(&g_objects[i]));
    ASSERT_NE(kNoNetAddress, held.back()) << i;
    EXPECT_EQ(&g_objects[i], GetObjectByAddress(held.back()));
  }
  EXPECT_EQ(kNoNetAddress, CheckIntoServer(&g_objects[127]));
  for (int i = 0; i < 127; ++i) CheckOutServer(&g_objects[i], held[i]);
}

// A waiter woken for a slot that it cannot take for want of memory wakes
// another in its place: the slot does not stay free while the others sleep.
TEST(NetAddressMemory, AWaiterWithoutMemoryPassesTheSlotOn) {
  std::vector<uint16_t> held;
  for (int i = 0; i < 127; ++i) held.push_back(CheckIntoServer(&g_objects[i]));
  ASSERT_NE(kNoNetAddress, held.back());
  TObject without_memory, with_memory;
  std::atomic<int> first_back{0};  // the waiter that returned first
  auto returned = [&](int waiter) {
    int none = 0;
    first_back.compare_exchange_strong(none, waiter);
  };
  uint16_t got_without = 0, got_with = 0;
  // The first waiter is woken first; its take fails for its whole wait.
  std::thread a([&] {
    t_fail_allocations = true;
    got_without = CheckIntoServerWithin(&without_memory, 1000);
    t_fail_allocations = false;
    returned(1);
  });
  ASSERT_TRUE(test::WaitersBecome(1));
  std::thread b([&] {
    got_with = CheckIntoServerWithin(&with_memory, 60000);
    returned(2);
  });
  ASSERT_TRUE(test::WaitersBecome(2));
  CheckOutServer(&g_objects[5], held[5]);
  a.join();
  b.join();
  EXPECT_EQ(first_back.load(), 2) << "the waiter with memory took the slot at once";
  EXPECT_EQ(got_without, kNoNetAddress);
  ASSERT_NE(got_with, kNoNetAddress);
  EXPECT_EQ(got_with & 0x7F, held[5] & 0x7F);
  EXPECT_EQ(GetObjectByAddress(got_with), &with_memory);
  CheckOutServer(&with_memory, got_with);
  for (int i = 0; i < 127; ++i)
    if (i != 5) CheckOutServer(&g_objects[i], held[i]);
}

}  // namespace
}  // namespace qn
