// Events and the multi-object wait, with real threads.
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/thread_sleeps.h"

namespace qn::port {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::ThreadSleeps;

TEST(Event, ManualStaysSignalledAutoClearsAfterOneWait) {
  ManualResetEvent manual(true);
  EXPECT_EQ(manual.Wait(0), kWaitObject0);
  EXPECT_EQ(manual.Wait(0), kWaitObject0);
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), kWaitTimeout);

  AutoResetEvent automatic;
  EXPECT_EQ(automatic.Wait(0), kWaitTimeout);
  automatic.Set();
  automatic.Set();  // a second Set while signalled does not count twice
  EXPECT_EQ(automatic.Wait(0), kWaitObject0);
  EXPECT_EQ(automatic.Wait(0), kWaitTimeout);
}

TEST(WaitAny, EarliestSignalledInTheListWinsAndOnlyItIsConsumed) {
  AutoResetEvent a, b, c;
  b.Set();
  c.Set();
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitObject0 + 1);
  // b gave its signal; c kept its own.
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitObject0 + 2);
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitTimeout);

  ManualResetEvent m(true);
  EXPECT_EQ(WaitAny({&a, &m}, 0), kWaitObject0 + 1);
  EXPECT_EQ(m.Wait(0), kWaitObject0);  // manual events are not consumed
}

TEST(WaitAny, RefusesListsItCannotWaitOn) {
  ManualResetEvent e(true);
  EXPECT_EQ(WaitAny(std::span<Waitable* const>(), 0), kWaitFailed);
  EXPECT_EQ(WaitAny({&e, nullptr}, 0), kWaitFailed);
  std::vector<Waitable*> too_many(kMaxWaitObjects + 1, &e);
  EXPECT_EQ(WaitAny(too_many, 0), kWaitFailed);
  std::vector<Waitable*> most(kMaxWaitObjects, &e);
  EXPECT_EQ(WaitAny(most, 0), kWaitObject0);
}

TEST(WaitAny, TimesOutAfterTheGivenRealTime) {
  ManualResetEvent a, b;
  const auto start = Clock::now();
  EXPECT_EQ(WaitAny({&a, &b}, 30), kWaitTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_EQ(a.Wait(10), kWaitTimeout);
}

TEST(WaitAny, ANudgeWakesASleepingWaiterThatWaitsOnUnchanged) {
  AutoResetEvent a;
  ManualResetEvent b;
  std::atomic<bool> started{false};
  std::atomic<long> sleeps{-1};
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] {
    const long before = ThreadSleeps();
    started = true;
    result = WaitAny({&a, &b}, kInfinite);
    sleeps = ThreadSleeps() - before;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(3));
    a.Nudge();
    b.Nudge();  // the same waiter: woken once for both
  }
  std::this_thread::sleep_for(milliseconds(3));
  EXPECT_EQ(sleeps.load(), -1) << "a nudge ended the wait";
  b.Set();
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0 + 1);
  // Woken by each round of nudges, it went to sleep again each time.
  EXPECT_GE(sleeps.load(), 15);
  EXPECT_EQ(a.Wait(0), kWaitTimeout);  // a nudge gives no signal
  a.Nudge();                           // nobody waits: nothing happens
  EXPECT_EQ(a.Wait(0), kWaitTimeout);

  // A timed wait keeps its time-out through the nudges.
  std::atomic<bool> nudging{true};
  std::thread nudger([&] {
    while (nudging) {
      a.Nudge();
      std::this_thread::sleep_for(milliseconds(2));
    }
  });
  const auto start = Clock::now();
  EXPECT_EQ(a.Wait(60), kWaitTimeout);
  const auto took = Clock::now() - start;
  nudging = false;
  nudger.join();
  EXPECT_GE(took, milliseconds(60));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(WaitAny, WakesWithTheIndexOfTheEventSetByAnotherThread) {
  for (uint32_t which : {0u, 1u, 2u}) {
    AutoResetEvent events[3];
    std::thread setter([&] {
      std::this_thread::sleep_for(milliseconds(10));
      events[which].Set();
    });
    EXPECT_EQ(WaitAny({&events[0], &events[1], &events[2]}, kInfinite), kWaitObject0 + which);
    setter.join();
    for (auto& e : events) EXPECT_EQ(e.Wait(0), kWaitTimeout);
  }
}

TEST(WaitAny, OneAutoSetReleasesOneWaiterAndManualSetReleasesAll) {
  constexpr int kWaiters = 4;
  AutoResetEvent automatic;
  ManualResetEvent manual, other;
  std::atomic<int> automatic_woken{0}, manual_woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      if (WaitAny({&other, &automatic}, 2000) == kWaitObject0 + 1) ++automatic_woken;
      if (WaitAny({&other, &manual}, 2000) == kWaitObject0 + 1) ++manual_woken;
    });
  }
  for (int released = 1; released <= kWaiters; ++released) {
    std::this_thread::sleep_for(milliseconds(5));
    automatic.Set();
    const auto limit = Clock::now() + milliseconds(1000);
    while (automatic_woken.load() < released && Clock::now() < limit)
      std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(automatic_woken.load(), released);
  }
  manual.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(manual_woken.load(), kWaiters);
  EXPECT_EQ(manual.Wait(0), kWaitObject0);
}

TEST(WaitAny, PingPongLosesNoWakeUp) {
  // Each side sets the other's event just as the other goes to sleep; a lost
  // wake-up would leave one side waiting until its time-out.
  AutoResetEvent ping, pong;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (ping.Wait(5000) != kWaitObject0) ++failures;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    if (pong.Wait(5000) != kWaitObject0) ++failures;
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
}

// A waitable of the test's own: signalled while its count is above zero, and a
// satisfied wait takes one. Shows that other kinds of objects join the same wait.
class Counter : public Waitable {
 public:
  void Add() { ChangeState([this] { ++count_; }); }

 protected:
  bool IsSignalledLocked() const override { return count_ > 0; }
  void OnWaitSatisfiedLocked() override { --count_; }

 private:
  int count_ = 0;
};

TEST(WaitAny, OtherWaitableKindsTakePartInTheWait) {
  Counter counter;
  ManualResetEvent stop;
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) counter.Add();
    std::this_thread::sleep_for(milliseconds(10));
    stop.Set();
  });
  int taken = 0;
  while (WaitAny({&counter, &stop}, 2000) == kWaitObject0) ++taken;
  producer.join();
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(counter.Wait(0), kWaitTimeout);
}

}  // namespace
}  // namespace qn::port
