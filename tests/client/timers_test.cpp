// One-shot timers against the settable tick: due rule across the wrap,
// interval 0, cancellation, and timers of objects that go.
#include "client/timers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/evcodes.h"
#include "event_test_util.h"
#include "platform/tick.h"

namespace qn {
namespace {

std::vector<uintptr_t> g_fired;

int RecordFired(TObject*, _tevent_* event) {
  // The last argument of PutTimedMessage arrives as a1, so g_fired shows which timers fired and in
  // what order they were handled.
  g_fired.push_back(event->a1);
  return 0;
}

class TimersTest : public ::testing::Test {
 protected:
  // Run once for the whole suite, so the object registry, event pool and timer table are shared by
  // its tests; each one must leave no timers behind.
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    g_fired.clear();
    object_ = CreateObject(0, nullptr, RecordFired, nullptr, sizeof(TObject), otObj);
  }
  void TearDown() override {
    CloseObject(object_);
    ASSERT_EQ(GetTimerTable()->size(), 0u);
  }
  // The communication thread's scan, then the primary loop.
  static void Scan() {
    std::thread comm([] { RunTimers(); });
    // Joined first, so that everything the scan posts is already queued when RunPosted() handles
    // it.
    comm.join();
    test::RunPosted();
  }
  TObject* object_ = nullptr;
};

TEST_F(TimersTest, ADeadlineAcrossTheWrapIsNeitherEarlyNorLate) {
  port::TestTick tick(0xFFFFFF00u);
  // The deadline wraps: 0xFFFFFF00 + 0x200 = 0x100. A timer is due only when the tick is past its
  // deadline, so it fires at 0x101 and not at 0x100.
  const uint32_t id = PutTimedMessage(object_, 0x200, cmProgAlive, 1);
  ASSERT_NE(id, 0u);
  tick.Set(0x00000100u);  // exactly the deadline, past the wrap
  Scan();
  EXPECT_TRUE(g_fired.empty());
  tick.Advance(1);
  Scan();
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{1});
  EXPECT_EQ(KillTimedMessage(id), 0);  // a fired timer cannot be killed
}

TEST_F(TimersTest, IntervalZeroIsDueOnceTheTickHasMoved) {
  port::TestTick tick(5000);
  ASSERT_NE(PutTimedMessage(object_, 0, cmProgAlive, 2), 0u);
  Scan();
  EXPECT_TRUE(g_fired.empty());
  // The deadline is 5000 itself, and by the same strict rule it is first due at 5001.
  tick.Advance(1);
  Scan();
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{2});
  tick.Advance(100000);
  Scan();
  EXPECT_EQ(g_fired.size(), 1u);  // one-shot
}

TEST_F(TimersTest, DueTimersPostInIdOrderAndIdsAreOdd) {
  port::TestTick tick(1000);
  std::vector<uint32_t> ids;
  // The deadlines are 1040, 1030, 1020 and 1010, the reverse of the id order. At 1025 timers 2 and
  // 3 are due and post as 2, 3, although 3 was due earlier.
  for (uintptr_t i = 0; i < 4; ++i) ids.push_back(PutTimedMessage(object_, 10 + 10 * (3 - i), cmOk, i));
  for (size_t i = 0; i < ids.size(); ++i) {
    // An odd id can never be 0, the value PutTimedMessage returns when it refuses.
    EXPECT_EQ(ids[i] % 2, 1u);
    if (i > 0) {
      EXPECT_EQ(ids[i], ids[i - 1] + 2);
    }
  }
  tick.Advance(25);  // the last two are due (intervals 20 and 10)
  Scan();
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{2, 3}));
  tick.Advance(100);
  Scan();
  EXPECT_EQ(g_fired, (std::vector<uintptr_t>{2, 3, 0, 1}));
}

TEST_F(TimersTest, KillingReleasesTheEventAndStopsThePost) {
  port::TestTick tick(1);
  const size_t free_before = GetEventPool()->free_count();
  const uint32_t id = PutTimedMessage(object_, 50, cmOk, 9);
  // A timer takes its event from the pool when it is set, not when it fires, so killing it has to
  // give the event back.
  EXPECT_EQ(GetEventPool()->free_count(), free_before - 1);
  EXPECT_EQ(KillTimedMessage(id), 1);
  EXPECT_EQ(KillTimedMessage(id), 0);
  EXPECT_EQ(KillTimedMessage(0), 0);
  EXPECT_EQ(GetEventPool()->free_count(), free_before);
  tick.Advance(1000);
  Scan();
  EXPECT_TRUE(g_fired.empty());
}

TEST_F(TimersTest, ATimerOfAFreedObjectIsRemovedWithItAndNeverPosts) {
  port::TestTick tick(1);
  TObject* gone = CreateObject(0, nullptr, RecordFired, nullptr, sizeof(TObject), otObj);
  PutTimedMessage(gone, 10, cmOk, 4);
  PutTimedMessage(gone, 20, cmOk, 5);
  PutTimedMessage(object_, 30, cmOk, 6);
  EXPECT_EQ(GetTimerTable()->size(), 3u);
  // Freeing the object removes both of its timers at once, without waiting for their deadlines.
  CloseObject(gone);
  EXPECT_EQ(GetTimerTable()->size(), 1u);
  tick.Advance(100);
  Scan();
  EXPECT_EQ(g_fired, std::vector<uintptr_t>{6});
}

TEST_F(TimersTest, ATimerOfAnObjectThatNoLongerAcceptsEventsIsDroppedAtItsDeadline) {
  port::TestTick tick(1);
  const size_t free_before = GetEventPool()->free_count();
  PutTimedMessage(object_, 10, cmOk, 7);
  // Only the accepting flag is cleared, so the timer stays in the table until the scan at tick 12
  // finds it past its deadline of 11 and returns its event to the pool.
  SetObjectState(object_, kObjectRegistered);  // closed but not yet freed, as it were
  tick.Advance(11);
  Scan();
  EXPECT_TRUE(g_fired.empty());
  EXPECT_EQ(GetTimerTable()->size(), 0u);
  EXPECT_EQ(GetEventPool()->free_count(), free_before);
  // Restored so that TearDown closes the object in its ordinary state.
  SetObjectState(object_, kObjectRegistered | kObjectAcceptsEvents);
}

TEST_F(TimersTest, AnUnregisteredObjectGetsNoTimerAndTakesNoEvent) {
  // Never passed through CreateObject, so it is not in the registry. The refusal must leave the
  // pool's free count unchanged, or each refused call would lose an event.
  TObject stranger{};
  const size_t free_before = GetEventPool()->free_count();
  EXPECT_EQ(PutTimedMessage(&stranger, 10, cmOk), 0u);
  EXPECT_EQ(PutTimedMessage(nullptr, 10, cmOk), 0u);
  EXPECT_EQ(GetEventPool()->free_count(), free_before);
}

}  // namespace
}  // namespace qn
