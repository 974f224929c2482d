// Recursive critical sections, threads started suspended, and thread-local slots
// on plain pthreads.
#include "platform/critical_section.h"
#include "platform/thread.h"
#include "platform/thread_local_slot.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace qn::port {
namespace {

using std::chrono::milliseconds;

TEST(CriticalSection, OwnerReentersOtherThreadsWaitForTheLastUnlock) {
  CriticalSection section;
  CriticalSectionLock outer(section);
  section.lock();  // re-entry by the owner does not deadlock
  auto other_can_take = [&] {
    bool taken = false;
    std::thread([&] {
      taken = section.try_lock();
      if (taken) section.unlock();
    }).join();
    return taken;
  };
  EXPECT_FALSE(other_can_take());
  section.unlock();
  EXPECT_FALSE(other_can_take());  // still held once by `outer`
}

TEST(CriticalSection, ReleasedByTheGuardAtScopeEnd) {
  CriticalSection section;
  { CriticalSectionLock guard(section); }
  bool taken = false;
  std::thread([&] {
    taken = section.try_lock();
    if (taken) section.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

TEST(CriticalSection, ContendedLocksExcludeEachOtherAndAWaiterPastItsSpinsStillGetsIt) {
  CriticalSection section;
  // Many short holds from several threads: the retries before sleeping must
  // never let two holders in at once.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock hold(section);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);

  // A hold far longer than the retries: the waiter sleeps and is let in at the unlock.
  std::atomic<bool> got{false};
  section.lock();
  std::thread waiter([&] {
    CriticalSectionLock hold(section);
    got = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(got.load());
  section.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  uint32_t body_id = 0;
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { ran = true; body_id = CurrentThreadId(); }, true));
  EXPECT_TRUE(thread.suspended());
  EXPECT_EQ(thread.finished().Wait(20), kWaitTimeout);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(thread.IsAlive());

  EXPECT_TRUE(thread.Resume());
  EXPECT_FALSE(thread.Resume());  // only the first resume releases it
  EXPECT_EQ(thread.finished().Wait(2000), kWaitObject0);
  EXPECT_TRUE(thread.Join());
  EXPECT_FALSE(thread.Join());
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(thread.IsAlive());
  EXPECT_EQ(thread.id(), body_id);
  EXPECT_NE(body_id, CurrentThreadId());
}

// The id is the kernel's id of the calling thread on every thread, also on
// threads started elsewhere (as YAZ starts its association threads), and stays
// that thread's own when it is asked again.
TEST(Thread, CurrentThreadIdIsEachThreadsKernelId) {
  constexpr int kThreads = 4;
  struct Seen {
    uint32_t first = 0, again = 0, kernel = 0;
  };
  std::vector<Seen> seen(kThreads + 1);
  auto look = [](Seen& s) {
    s.first = CurrentThreadId();
    s.kernel = static_cast<uint32_t>(::gettid());
    s.again = CurrentThreadId();
  };
  look(seen[0]);
  std::vector<std::thread> threads;
  std::latch all_looked(kThreads);  // all live at once: no id is reused among them
  for (int i = 1; i <= kThreads; ++i)
    threads.emplace_back([&, i] {
      look(seen[i]);
      all_looked.arrive_and_wait();
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, seen[i].kernel) << "thread " << i;
    EXPECT_EQ(seen[i].again, seen[i].kernel) << "thread " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i].first, seen[j].first) << i << " and " << j;
  }
  EXPECT_EQ(CurrentThreadId(), seen[0].kernel);
}

TEST(Thread, StartedThreadCanBeWaitedForWithOtherObjects) {
  ManualResetEvent go;
  Thread thread;
  EXPECT_FALSE(thread.Join());  // never started
  ASSERT_TRUE(thread.Start([&] { go.Wait(kInfinite); }));
  EXPECT_FALSE(thread.Start([] {}));  // one body per thread
  ManualResetEvent other;
  EXPECT_EQ(WaitAny({&other, &thread.finished()}, 10), kWaitTimeout);
  go.Set();
  EXPECT_EQ(WaitAny({&other, &thread.finished()}, 2000), kWaitObject0 + 1);
}

TEST(Thread, DestroyingANeverResumedThreadSkipsItsBody) {
  std::atomic<bool> ran{false};
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { ran = true; }, true));
  }
  EXPECT_FALSE(ran.load());
}

TEST(Thread, ABodyMayDestroyItsOwnThread) {
  auto thread = std::make_unique<Thread>();
  ManualResetEvent done;
  Thread* raw = thread.get();
  ASSERT_TRUE(raw->Start([&thread, &done] {
    thread.reset();  // e.g. a worker that releases its own object last
    done.Set();
  }, true));
  raw->Resume();
  EXPECT_EQ(done.Wait(2000), kWaitObject0);
}

// Counts destructions so that the test sees the pthread key's clean-up.
struct Tracked {
  static std::atomic<int> destroyed;
  int value = 0;
  ~Tracked() { ++destroyed; }
};
std::atomic<int> Tracked::destroyed{0};

void* UseSlotOnPlainThread(void* arg) {
  auto* slot = static_cast<ThreadLocalPtr<Tracked>*>(arg);
  if (slot->Peek() != nullptr) return arg;  // a fresh thread starts empty
  slot->Get()->value = 7;
  return slot->Get()->value == 7 ? nullptr : arg;
}

TEST(ThreadLocal, ValueOfAPlainPthreadIsFreedWhenItEnds) {
  ThreadLocalPtr<Tracked> slot;
  ASSERT_TRUE(slot.valid());
  slot.Get()->value = 1;  // the main thread's own value stays apart
  Tracked::destroyed = 0;
  for (int i = 0; i < 3; ++i) {
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, &UseSlotOnPlainThread, &slot), 0);
    void* failed = &slot;
    pthread_join(t, &failed);
    EXPECT_EQ(failed, nullptr);
  }
  EXPECT_EQ(Tracked::destroyed.load(), 3);
  EXPECT_EQ(slot.Peek()->value, 1);
  slot.Free();
  EXPECT_EQ(Tracked::destroyed.load(), 4);
  EXPECT_EQ(slot.Peek(), nullptr);
}

TEST(ThreadLocal, RawKeyHandsTheValueToItsDestructor) {
  static std::atomic<int> freed{0};
  static int payload = 0;
  freed = 0;
  ThreadLocalKey key([](void* value) {
    if (value == &payload) ++freed;
  });
  ASSERT_TRUE(key.valid());
  EXPECT_EQ(key.Get(), nullptr);
  std::thread([&] {
    EXPECT_EQ(key.Get(), nullptr);
    EXPECT_TRUE(key.Set(&payload));
  }).join();
  std::thread([&] { key.Set(nullptr); }).join();  // null values are not handed over
  EXPECT_EQ(freed.load(), 1);
}

}  // namespace
}  // namespace qn::port
