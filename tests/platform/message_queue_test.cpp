// The primary thread's message queue: posting, the loop, the cap and the wait
// that goes on delivering messages.
#include "platform/message_queue.h"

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

// Records the ids it was given, in order.
struct Recorder {
  std::vector<uint32_t> ids;
  // The returned function keeps a pointer to this Recorder, which must stay alive and in place
  // while a loop uses it.
  MessageQueue::Dispatch Dispatch() {
    return [this](const Message& m) { ids.push_back(m.id); };
  }
};

TEST(MessageQueue, LoopDispatchesInPostingOrderUntilQuitWithItsCode) {
  MessageQueue queue;
  std::thread poster([&] {
    // Both words derive from the id, so a mix-up between messages shows: id 100 must arrive with
    // 200 and 300.
    for (uint32_t id = 1; id <= 100; ++id) ASSERT_TRUE(queue.Post(id, id * 2, id * 3));
    queue.PostQuit(-32);
    queue.Post(999, 0, 0);  // behind the quit: stays queued
  });
  std::vector<uint32_t> ids;
  bool words_ok = true;
  const int code = queue.Run([&](const Message& m) {
    ids.push_back(m.id);
    words_ok = words_ok && m.wparam == m.id * 2u && m.lparam == m.id * 3u;
  });
  // Run may return at the quit before the poster has posted 999, so the join has to come before
  // the Peek.
  poster.join();
  EXPECT_EQ(code, -32);
  ASSERT_EQ(ids.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_TRUE(words_ok);
  Message rest;
  EXPECT_TRUE(queue.Peek(rest, false));
  EXPECT_EQ(rest.id, 999u);
}

TEST(MessageQueue, EachPosterKeepsItsOrderAcrossThreads) {
  MessageQueue queue;
  constexpr uint32_t kPerThread = 500;
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < 3; ++t)
    posters.emplace_back([&queue, t] {
      // The id names the poster and wparam carries its running number from 1 to 500.
      for (uint32_t i = 1; i <= kPerThread; ++i) queue.Post(t + 1, i, 0);
    });
  for (auto& p : posters) p.join();
  // Posted after the joins, so the quit stands behind all 1500 messages and Run cannot end before
  // them.
  queue.PostQuit(0);
  // Indexed by message id, 1 to 3, so slot 0 stays unused. The zeros make 1 the first number
  // expected from each poster.
  uintptr_t last[4] = {};
  size_t count = 0;
  queue.Run([&](const Message& m) {
    // Posters may interleave freely; only within one id must the numbers rise by one.
    EXPECT_EQ(m.wparam, last[m.id] + 1);
    last[m.id] = m.wparam;
    ++count;
  });
  EXPECT_EQ(count, 3 * kPerThread);
}

TEST(MessageQueue, ANudgeWakesTheWaitingConsumerWithoutAMessage) {
  MessageQueue queue;
  std::atomic<bool> started{false};
  // Stays at -1 until Get has returned, which lets the main thread see whether the wait is still
  // going on.
  std::atomic<long> sleeps{-1};
  Message got{};
  std::thread consumer([&] {
    // Read on the consumer's own thread before and after Get, so the difference covers the sleeps
    // during that wait.
    const long before = test::ThreadSleeps();
    started = true;
    EXPECT_TRUE(queue.Get(got));
    sleeps = test::ThreadSleeps() - before;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 10; ++i) {
    // The pause gives the consumer time to fall asleep again. Nudges in quick succession could
    // merge into one wake-up and leave the count too low.
    std::this_thread::sleep_for(milliseconds(3));
    queue.Nudge();
  }
  std::this_thread::sleep_for(milliseconds(3));
  EXPECT_EQ(sleeps.load(), -1) << "a nudge ended the wait";
  EXPECT_EQ(queue.size(), 0u);
  ASSERT_TRUE(queue.Post(7, 1, 2));
  consumer.join();
  EXPECT_EQ(got.id, 7u);
  EXPECT_EQ(got.wparam, 1u);
  // Ten nudges are sent but 8 sleeps suffice, which leaves room for a consumer that was slow to
  // get back to sleep.
  EXPECT_GE(sleeps.load(), 8);  // woken by the nudges, asleep again after each
  EXPECT_EQ(queue.size(), 0u);
}

TEST(MessageQueue, PostFailsWhenFullButQuitIsNeverRefused) {
  MessageQueue queue(3);
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_TRUE(queue.Post(id, 0, 0));
  EXPECT_FALSE(queue.Post(4, 0, 0));
  EXPECT_FALSE(queue.Post(kQuitMessageId, 0, 0));  // the quit goes through PostQuit only
  queue.PostQuit(7);
  // The quit goes in above the cap of 3 and is counted in the size.
  EXPECT_EQ(queue.size(), 4u);
  Message m;
  // Taking 1 leaves 2, 3 and the quit, still at the cap, so the next Post fails. Taking 2 makes
  // room, and 5 goes in behind the quit.
  EXPECT_TRUE(queue.Peek(m, true));
  EXPECT_FALSE(queue.Post(5, 0, 0));  // the quit still takes a place
  EXPECT_TRUE(queue.Peek(m, true));
  EXPECT_TRUE(queue.Post(5, 0, 0));
  Recorder rec;
  // The queue holds 3, the quit and 5: Run dispatches 3 and returns 7 at the quit, so 5 is never
  // recorded.
  EXPECT_EQ(queue.Run(rec.Dispatch()), 7);
  EXPECT_EQ(rec.ids, (std::vector<uint32_t>{3}));
}

TEST(WaitWhileDispatching, QueuedMessagesGoFirstThenTheFirstSignalledObject) {
  MessageQueue queue;
  // b is signalled from the start, so the wait could end at once; the two recorded ids prove that
  // the queue is emptied first.
  ManualResetEvent a, b(true);
  queue.Post(1, 0, 0);
  queue.Post(2, 0, 0);
  Recorder rec;
  Waitable* objects[] = {&a, &b};
  EXPECT_EQ(queue.WaitWhileDispatching(objects, kInfinite, rec.Dispatch()), kWaitObject0 + 1);
  EXPECT_EQ(rec.ids, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(WaitWhileDispatching, DeliversMessagesFromOtherThreadsUntilTheEventFires) {
  MessageQueue queue;
  AutoResetEvent done;
  Recorder rec;
  std::thread worker([&] {
    for (uint32_t id = 1; id <= 5; ++id) {
      queue.Post(id, 0, 0);
      std::this_thread::sleep_for(milliseconds(2));
    }
    queue.Post(6, 0, 0);  // its handler sets the event
  });
  Waitable* objects[] = {&done};
  // The event is set by the handler of 6, on the waiting thread itself, so the wait can end only
  // after all six messages. The 5000 ms merely keep a failure from hanging the test.
  const uint32_t result = queue.WaitWhileDispatching(objects, 5000, [&](const Message& m) {
    rec.ids.push_back(m.id);
    if (m.id == 6) done.Set();
  });
  worker.join();
  EXPECT_EQ(result, kWaitObject0);
  EXPECT_EQ(rec.ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(done.Wait(0), kWaitTimeout);  // the wait consumed the auto-reset signal
}

TEST(WaitWhileDispatching, TimesOutWhileStillDelivering) {
  MessageQueue queue;
  ManualResetEvent never;
  Recorder rec;
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(5));
    queue.Post(1, 0, 0);
  });
  Waitable* objects[] = {&never};
  const auto start = Clock::now();
  // The wait is long against the poster's delay, so that a loaded machine (the
  // sanitizer build runs the tests in parallel) still posts within it.
  EXPECT_EQ(queue.WaitWhileDispatching(objects, 200, rec.Dispatch()), kWaitTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(200));
  // The upper bound is loose on purpose, for slow machines; the lower one is exact, as a delivered
  // message must not shorten the wait.
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  poster.join();
  EXPECT_EQ(rec.ids, (std::vector<uint32_t>{1}));
  // With a time-out of 0 and an empty queue the call only looks and returns.
  EXPECT_EQ(queue.WaitWhileDispatching(objects, 0, rec.Dispatch()), kWaitTimeout);
}

TEST(WaitWhileDispatching, QuitEndsTheWaitAndStillEndsTheOuterLoop) {
  MessageQueue queue;
  ManualResetEvent never;
  Recorder inner;
  std::vector<uint32_t> outer;
  uint32_t wait_result = 0;
  // Posted before Run, so that the nested wait below happens inside a handler of the outer loop.
  queue.Post(1, 0, 0);
  queue.Run([&](const Message& m) {
    outer.push_back(m.id);
    if (m.id == 1) {
      // A handler waits on the primary thread; the run is asked to end meanwhile.
      queue.Post(2, 0, 0);
      // The queue is now 2, quit, 3. The inner wait delivers 2, meets the quit and posts it again,
      // which leaves 3, quit for the outer loop.
      queue.PostQuit(5);
      queue.Post(3, 0, 0);
      Waitable* objects[] = {&never};
      // The object is never signalled and the time is unlimited, so only the quit can end this
      // wait.
      wait_result = queue.WaitWhileDispatching(objects, kInfinite, inner.Dispatch());
    }
  });
  EXPECT_EQ(wait_result, kWaitQuit);
  EXPECT_EQ(inner.ids, (std::vector<uint32_t>{2}));
  EXPECT_EQ(outer, (std::vector<uint32_t>{1, 3}));  // the quit was posted again behind 3
}

TEST(WaitWhileDispatching, QuitCodeRoundTripsNegativeValues) {
  MessageQueue queue;
  queue.PostQuit(-1);
  Message m;
  // Get returns false for the quit but still fills in the message, from which QuitCode reads the
  // code.
  EXPECT_FALSE(queue.Get(m));
  EXPECT_EQ(MessageQueue::QuitCode(m), -1);
  ManualResetEvent e;
  Waitable* bad[] = {&e, nullptr};
  // One null entry fails the whole list. As e is not signalled, a wait that skipped the null would
  // give kWaitTimeout instead.
  EXPECT_EQ(queue.WaitWhileDispatching(bad, 0, [](const Message&) {}), kWaitFailed);
}

}  // namespace
}  // namespace qn::port
