// The millisecond tick and its test clock.
#include "platform/tick.h"

#include <time.h>

#include <atomic>
#include <cassert>

namespace qn::port {

namespace {
// TickCount reads the monotonic clock unless a TestTick is alive, when it returns the value held
// in g_test_tick. Flag and value are process-wide, so a test clock applies to all threads.
std::atomic<bool> g_test_tick_active{false};
std::atomic<uint32_t> g_test_tick{0};

uint32_t RealTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294967301 ms reads as 5.
  return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t TickCount() {
  if (g_test_tick_active.load(std::memory_order_acquire))
    return g_test_tick.load(std::memory_order_acquire);
  return RealTick();
}

TestTick::TestTick(uint32_t start) {
  // Stored before the flag is raised, so a reader that sees the flag also sees this start value.
  g_test_tick.store(start, std::memory_order_release);
  [[maybe_unused]] const bool was_active =
      g_test_tick_active.exchange(true, std::memory_order_acq_rel);
  assert(!was_active && "only one TestTick at a time");
}

TestTick::~TestTick() { g_test_tick_active.store(false, std::memory_order_release); }

void TestTick::Set(uint32_t tick) { g_test_tick.store(tick, std::memory_order_release); }

void TestTick::Advance(uint32_t milliseconds) {
  // Unsigned addition wraps: 0xFFFFFFF0 advanced by 0x20 gives 0x10.
  g_test_tick.fetch_add(milliseconds, std::memory_order_acq_rel);
}

uint32_t TestTick::Now() const { return g_test_tick.load(std::memory_order_acquire); }

}  // namespace qn::port
