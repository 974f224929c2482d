// The multi-object wait under contention: many threads setting and waiting for
// events at once, where a lost wake-up, a signal taken twice or a wait that sees
// its objects at different moments would show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace qn::port {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Spins (with short sleeps) until the counter reaches `value` or a second passes.
bool Reaches(const std::atomic<int>& counter, int value) {
  const auto limit = Clock::now() + milliseconds(1000);
  while (counter.load() < value) {
    if (Clock::now() >= limit) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(WaitRaces, OneAutoSetWakesExactlyOneOfTwoSleepingWaiters) {
  for (int round = 0; round < 20; ++round) {
    AutoResetEvent event;
    ManualResetEvent unrelated;
    std::atomic<int> woken{0};
    std::thread first([&] {
      if (WaitAny({&unrelated, &event}, 5000) == kWaitObject0 + 1) ++woken;
    });
    std::thread second([&] {
      if (event.Wait(5000) == kWaitObject0) ++woken;
    });
    std::this_thread::sleep_for(milliseconds(2));  // let both go to sleep
    event.Set();
    ASSERT_TRUE(Reaches(woken, 1));
    std::this_thread::sleep_for(milliseconds(2));
    EXPECT_EQ(woken.load(), 1) << "round " << round;
    EXPECT_EQ(event.Wait(0), kWaitTimeout) << "the one signal was taken";
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
  }
}

TEST(WaitRaces, StormOfSetsOverSharedListsLosesAndDoublesNothing) {
  // Four producers each signal their own auto-reset event and wait for their own
  // acknowledgement; two consumers wait over all four events (and a stop event
  // last) and acknowledge what they took. Every signal is taken exactly once.
  constexpr int kProducers = 4;
  constexpr int kRounds = 3000;
  AutoResetEvent work[kProducers];
  AutoResetEvent ack[kProducers];
  ManualResetEvent stop;
  std::atomic<int> taken[kProducers] = {};
  std::atomic<int> timeouts{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        const uint32_t r = WaitAny({&work[0], &work[1], &work[2], &work[3], &stop}, 5000);
        if (r == kWaitObject0 + kProducers) return;
        if (r == kWaitTimeout) {
          ++timeouts;
          return;
        }
        ++taken[r];
        ack[r].Set();
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kRounds; ++i) {
        if (p % 2) {
          DeferWakes defer;  // half the producers wake the consumers late
          work[p].Set();
        } else {
          work[p].Set();
        }
        if (ack[p].Wait(5000) != kWaitObject0) {
          ++timeouts;
          return;
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  stop.Set();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(timeouts.load(), 0);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(taken[p].load(), kRounds) << "producer " << p;
}

TEST(WaitRaces, AWaitSeesAllItsObjectsAtOneMoment) {
  // The setter signals a, then b. A wait over {a, b} that finds b signalled must
  // find a signalled too, and a is first in the list: it can never answer b.
  constexpr int kRounds = 3000;
  int answered_b = 0;
  for (int i = 0; i < kRounds; ++i) {
    ManualResetEvent a, b;
    std::thread setter([&] {
      a.Set();
      b.Set();
    });
    if (WaitAny({&a, &b}, 5000) == kWaitObject0 + 1) ++answered_b;
    setter.join();
  }
  EXPECT_EQ(answered_b, 0);
}

TEST(WaitRaces, WakesHeldBackByDeferWakesArriveAtTheEndOfTheOuterScope) {
  // The state changes at once (a test on this thread sees it); the sleeping
  // threads are woken when the scopes end, nested scopes included.
  for (int round = 0; round < 50; ++round) {
    AutoResetEvent first, second;
    ManualResetEvent probe, never;
    std::atomic<int> woken{0};
    std::thread a([&] {
      if (first.Wait(5000) == kWaitObject0) ++woken;
    });
    std::thread b([&] {
      if (WaitAny({&never, &second}, 5000) == kWaitObject0 + 1) ++woken;
    });
    std::this_thread::sleep_for(milliseconds(1));
    {
      DeferWakes outer;
      first.Set();
      {
        DeferWakes inner;
        second.Set();
        probe.Set();
        EXPECT_EQ(probe.Wait(0), kWaitObject0);
        probe.Reset();
      }
    }
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2) << "round " << round;
  }
}

TEST(WaitRaces, AnEventMayGoAsSoonAsItsWaitReturns) {
  // The waiter destroys the event the moment its wait is satisfied, while the
  // setting thread may still be inside Set (a use after free shows under ASan).
  for (int i = 0; i < 2000; ++i) {
    auto event = std::make_unique<AutoResetEvent>();
    AutoResetEvent* raw = event.get();
    std::thread setter([raw] { raw->Set(); });
    ASSERT_EQ(event->Wait(5000), kWaitObject0);
    event.reset();
    setter.join();
  }
}

TEST(WaitRaces, TimedWaitsReturnWhileOtherEventsAreBusy) {
  // A wait with a time-out over quiet events ends with kWaitTimeout even while
  // other threads hammer unrelated events, and a signal given just before the
  // time-out is not lost for the next wait.
  ManualResetEvent stop;
  AutoResetEvent busy;
  std::thread hammer([&] {
    while (stop.Wait(0) == kWaitTimeout) busy.Set();
  });
  std::thread drain([&] {
    while (WaitAny({&stop, &busy}, 5000) == kWaitObject0 + 1) {
    }
  });
  AutoResetEvent quiet;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(quiet.Wait(1), kWaitTimeout);
    quiet.Set();
    EXPECT_EQ(quiet.Wait(1), kWaitObject0);
  }
  stop.Set();
  hammer.join();
  drain.join();
}

TEST(WaitRaces, SpinningWaitsLoseNoWakeUpAndKeepTheirTimeOut) {
  // Both sides look for their event before they sleep; the other side's set
  // comes sometimes while it looks, sometimes once it sleeps, and sometimes as
  // it goes from the one to the other. No round may be lost, none taken twice.
  AutoResetEvent ping, pong;
  constexpr int kRounds = 3000;
  std::atomic<int> failures{0};
  std::thread partner([&] {
    WaitSpin spin(200);
    for (int i = 0; i < kRounds; ++i) {
      if (ping.Wait(5000) != kWaitObject0) ++failures;
      if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      pong.Set();
    }
  });
  {
    WaitSpin spin(200);
    for (int i = 0; i < kRounds; ++i) {
      if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(250));
      ping.Set();
      if (pong.Wait(5000) != kWaitObject0) ++failures;
    }
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ping.Wait(0), kWaitTimeout);
  EXPECT_EQ(pong.Wait(0), kWaitTimeout);

  // A wait's own time-out ends the looking: a spin far longer than the time-out
  // does not hold the wait.
  WaitSpin minute(60'000'000);
  AutoResetEvent quiet;
  const auto start = Clock::now();
  EXPECT_EQ(quiet.Wait(5), kWaitTimeout);
  EXPECT_LT(Clock::now() - start, milliseconds(30'000));
}

}  // namespace
}  // namespace qn::port
