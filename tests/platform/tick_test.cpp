// The 32-bit millisecond tick and its test clock.
#include "platform/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qn::port {
namespace {

TEST(Tick, TestClockSetsAdvancesAndWrapsAt32Bits) {
  {
    TestTick tick(0xFFFFFFF0u);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    tick.Advance(0x20);
    EXPECT_EQ(TickCount(), 0x10u);
    EXPECT_EQ(TickDiff(TickCount(), 0xFFFFFFF0u), 0x20);
    tick.Set(1234);
    EXPECT_EQ(TickCount(), 1234u);
    EXPECT_EQ(tick.Now(), 1234u);
  }
  // The real tick is back and moves on its own.
  const uint32_t before = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_GE(TickDiff(TickCount(), before), 15);
}

TEST(Tick, DiffIsSignedAcrossTheWrap) {
  struct Case {
    uint32_t later, earlier;
    int32_t diff;
  } cases[] = {
      {100, 40, 60},
      {40, 100, -60},
      {5, 0xFFFFFFFBu, 10},          // deadline before the wrap, now after it
      {0xFFFFFFFBu, 5, -10},
      {0x7FFFFFFFu, 0, 0x7FFFFFFF},  // largest distance still read as "after"
      {7, 7, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TickDiff(c.later, c.earlier), c.diff) << c.later << " - " << c.earlier;
}

}  // namespace
}  // namespace qn::port
