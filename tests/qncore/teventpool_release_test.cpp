// The event pool after it has been released at the end of the run.
#include <gtest/gtest.h>

#include "client/linmod.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

TEST(EventPoolRelease, AReleasedPoolIsNotMadeAgainAndNothingThrows) {
  _tevent_* in_use = GetEventSocket();
  ASSERT_NE(in_use, nullptr);
  ReleaseEventPool();
  EXPECT_EQ(GetEventPool(), nullptr);
  SetThreadSlot(kSlotThrow, 1, 0);  // even a throwing thread gets null
  EXPECT_EQ(GetEventSocket(), nullptr);
  SetThreadSlot(kSlotThrow, 0, 0);
  EXPECT_EQ(GetEventPool(), nullptr);
  // A record still in use is freed by its last release (no pool to return to).
  EXPECT_EQ(ReleaseEvent(in_use), 0);
  ReleaseEventPool();  // the exit hook's second call does nothing
}

}  // namespace
}  // namespace qn
