// The gate of the looping waits: a loop that loses its processor ends its looks,
// losses that come thick close the gate, and waits then sleep instead of
// looking while other work needs the processors.
#include "platform/spin_gate.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/waitable.h"

namespace qn::port {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(SpinGate, AGapBetweenTwoReadsIsALostProcessor) {
  // Each case reads the clock at `base`, then after `gap`. The times lie long
  // before now, so that what the losses here add up to leaves the gate alone.
  struct Case {
    SpinClock::duration gap;
    bool kept;
  };
  const Case cases[] = {
      {nanoseconds(0), true},
      {microseconds(40), true},
      {kSpinLostGap - nanoseconds(1), true},
      {kSpinLostGap, false},
      {milliseconds(30), false},
  };
  int i = 0;
  for (const Case& c : cases) {
    const SpinClock::time_point base = SpinClock::time_point(seconds(1 + i++));
    SpinWatch watch(base);
    EXPECT_EQ(watch.Kept(base + c.gap), c.kept) << "gap " << nanoseconds(c.gap).count() << " ns";
  }

  // The gap is counted from the loop's last read, not from its start.
  const SpinClock::time_point base = SpinClock::time_point(seconds(20));
  SpinWatch watch(base);
  for (int n = 1; n <= 10; ++n) EXPECT_TRUE(watch.Kept(base + n * (kSpinLostGap * 4 / 5)));
}

TEST(SpinGate, LossesCloseTheGateOnlyWhenTheyComeThick) {
  static_assert(kSpinLossesToClose == 2 && kSpinLossWindow == milliseconds(100),
                "the table below is written for two losses within 100 ms");
  // Loss times in milliseconds, and whether each one closes the gate.
  struct Case {
    const char* name;
    std::vector<int> at_ms;
    std::vector<bool> closes;
  };
  const Case cases[] = {
      {"two within the window", {0, 10}, {false, true}},
      {"and each further one", {0, 10, 20, 30}, {false, true, true, true}},
      {"just within", {0, 99}, {false, true}},
      {"a window apart", {0, 100}, {false, false}},
      {"a few a second", {0, 300, 600, 900, 1200}, {false, false, false, false, false}},
      {"a pair after a pause", {0, 400, 410}, {false, false, true}},
      {"an earlier time", {110, 50}, {false, false}},
  };
  for (const Case& c : cases) {
    SpinLosses losses;
    const SpinClock::time_point base = SpinClock::time_point(seconds(5));
    for (size_t i = 0; i < c.at_ms.size(); ++i) {
      EXPECT_EQ(losses.Take(base + milliseconds(c.at_ms[i])), c.closes[i])
          << c.name << ", loss " << i;
    }
  }
}

// Runs a body on a thread of its own that shares one processor with a busy
// loop, at nice 10, so that the loop takes the processor from it for stretches
// of some 20 ms on any scheduler (longer than a lost processor's gap, shorter
// than half the window in which two losses close the gate); tells how often
// the body slept.
class SharedProcessor {
 public:
  SharedProcessor() {
    const int cpu = sched_getcpu();
    CPU_ZERO(&one_);
    CPU_SET(cpu < 0 ? 0 : cpu, &one_);
    busy_ = std::thread([this] {
      pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
      started_.store(true);
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
    while (!started_.load()) std::this_thread::yield();
    // A close by an earlier test has to be over, so that the waits look.
    while (!SpinsOpen(SpinClock::now())) std::this_thread::sleep_for(milliseconds(10));
  }
  ~SharedProcessor() {
    stop_.store(true);
    busy_.join();
  }
  SharedProcessor(const SharedProcessor&) = delete;
  SharedProcessor& operator=(const SharedProcessor&) = delete;

  // The times the body gave up its processor to wait (yields do not count).
  template <class F>
  long SleepsOf(F&& body) {
    long sleeps = 0;
    std::thread runner([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      const long start = Sleeps();
      body();
      sleeps = Sleeps() - start;
    });
    runner.join();
    return sleeps;
  }

 private:
  static long Sleeps() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
  }

  cpu_set_t one_{};
  std::atomic<bool> started_{false}, stop_{false};
  std::thread busy_;
};

// With a busy loop on its processor, a wait that may look for all of its
// second sleeps once it has lost the processor. One that went on looking would
// stay runnable behind the busy loop, and would run only at the end of the
// loop's time slice once its event came.
TEST(SpinGate, AWaitThatLosesItsProcessorSleepsInsteadOfLooking) {
  SharedProcessor shared;
  AutoResetEvent never;
  uint32_t result = 0;
  const long sleeps = shared.SleepsOf([&] {
    WaitSpin spin(2'000'000);
    result = never.Wait(1000);
  });
  EXPECT_EQ(result, kWaitTimeout);
  EXPECT_GE(sleeps, 1) << "the wait looked for all its time on a shared processor";
}

// The polling loop ends when its thread has lost the processor, before its
// time; once such losses have closed the gate, a poll only looks once.
TEST(SpinGate, APollThatLosesItsProcessorEndsBeforeItsTime) {
  WakeEvent quiet;
  ASSERT_EQ(quiet.Open(), 0);
  pollfd fds[1] = {{quiet.fd(), POLLIN, 0}};
  SharedProcessor shared;
  shared.SleepsOf([&] {
    const SpinClock::time_point until = SpinClock::now() + seconds(1);
    EXPECT_EQ(PollUntil(fds, until, &quiet), 0);
    EXPECT_LT(SpinClock::now(), until) << "the poll looked for all its time";
    // Polls that keep losing the processor close the gate (within a few of
    // them; a second each at most, should they look for all their time).
    const SpinClock::time_point give_up = SpinClock::now() + seconds(5);
    while (SpinsOpen(SpinClock::now()) && SpinClock::now() < give_up)
      EXPECT_EQ(PollUntil(fds, SpinClock::now() + seconds(1), &quiet), 0);
    ASSERT_FALSE(SpinsOpen(SpinClock::now()));

    const SpinClock::time_point start = SpinClock::now();
    EXPECT_EQ(PollUntil(fds, start + seconds(1), &quiet), 0);
    EXPECT_LT(SpinClock::now() - start, kSpinClosedFor) << "a closed gate let the poll look on";
  });
}

}  // namespace
}  // namespace qn::port
