// The process's 32-bit millisecond tick, which wraps every 2^32 ms like the
// system tick count it replaces, behind a clock that tests can set.
//
// Only code that reads TickCount() sees a test clock: waits with a time-out
// (waitable.h) always measure real time. Logic with long intervals (timers, the
// keepalive, the reconnect delay) compares ticks, so a test sets or advances the
// tick and then runs that logic's scan instead of waiting.
#pragma once

#include <cstdint>

namespace qn::port {

// Milliseconds since the system started (or the test clock's value), modulo 2^32.
uint32_t TickCount();

// Signed distance from `earlier` to `later`, right across one wrap of the tick for
// distances below 2^31 ms: positive when `later` is after `earlier`.
inline int32_t TickDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// While alive, TickCount() returns a value the test sets instead of the real tick.
// Only one may exist at a time; the real tick comes back when it is destroyed.
class TestTick {
 public:
  explicit TestTick(uint32_t start);
  ~TestTick();
  TestTick(const TestTick&) = delete;
  TestTick& operator=(const TestTick&) = delete;

  void Set(uint32_t tick);             // the tick reads `tick` from now on
  void Advance(uint32_t milliseconds);  // moves the tick on, wrapping at 2^32
  uint32_t Now() const;
};

}  // namespace qn::port
