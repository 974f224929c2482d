// Manager objects with real threads: WaitEventEx's outcomes, signals on the
// manager's own thread and on the primary thread, AbortManagerObjects, and the
// free of a manager that still holds answers.
#include "client/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/evcodes.h"
#include "client/events.h"
#include "client/netaddr.h"
#include "client/queue.h"
#include "event_test_util.h"
#include "platform/thread.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::FilterRecord;
using test::LogCapture;

std::atomic<int> g_hook_calls{0};
std::atomic<uint32_t> g_hook_thread{0};
int CountingHook(TObject*, _tevent_*) {
  ++g_hook_calls;
  g_hook_thread = port::CurrentThreadId();
  return 1;
}

int Consumers(TManager* m) { return std::atomic_ref<int32_t>(m->consumers).load(); }

// Waits (briefly, really) until a thread is inside WaitEventEx on the manager.
void AwaitConsumer(TManager* m) {
  for (int i = 0; i < 5000 && Consumers(m) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Consumers(m), 1);
}

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, CountingHook, &FilterRecord::Filter);
  }
  void SetUp() override {
    FilterRecord::Clear();
    g_hook_calls = 0;
  }
  static TManager* ThreadLess(uint32_t extra = 0) {
    return CreateManager(0, kManagerNoThread | extra, nullptr, nullptr);
  }
};

TEST_F(ManagerTest, WaitEventExOutcomesOffThePrimaryThread) {
  TManager* m = ThreadLess();
  ASSERT_NE(m, nullptr);
  std::thread consumer([m] {
    EXPECT_EQ(WaitCode(WaitEventEx(m, 0)), kWaitEmpty);
    Message(m, cmOk, 11);  // a sent event: the handler only queues it
    _tevent_* looked = WaitEventEx(m, 0);
    ASSERT_TRUE(IsWaitEvent(looked));
    EXPECT_EQ(looked->a1, 11u);
    EXPECT_EQ(m->queue->size(), 1u);  // looked at, not taken
    EXPECT_EQ(m->current, nullptr);
    _tevent_* taken = WaitEvent(m);
    EXPECT_EQ(taken, looked);
    EXPECT_EQ(m->current, taken);
    EXPECT_EQ(m->queue->size(), 0u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitCode(WaitEventEx(m, 30)), kWaitTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    m->queue->put(nullptr);  // a break marker
    EXPECT_EQ(WaitCode(WaitEvent(m)), kWaitNoEvent);
    m->queue->put(nullptr);
    EXPECT_EQ(WaitCode(WaitEventEx(m, 0)), kWaitNoEvent);
  });
  consumer.join();
  CloseObject(m);
}

TEST_F(ManagerTest, ThrowModeTurnsEveryAbsenceOfAnEventIntoBreakButKeepsTimeOuts) {
  TManager* m = ThreadLess(kManagerThrow);
  std::thread consumer([m] {
    EXPECT_EQ(WaitCode(WaitEventEx(m, 0)), kWaitEmpty);
    EXPECT_EQ(WaitCode(WaitEventEx(m, 20)), kWaitTimedOut);
    m->queue->put(nullptr);
    EXPECT_THROW(WaitEvent(m), break_exception);
  });
  consumer.join();
  CloseObject(m);
}

TEST_F(ManagerTest, ASecondConsumerGetsNoEventAtOnce) {
  LogCapture log(1);
  TManager* m = ThreadLess();
  std::thread first([m] { EXPECT_EQ(WaitCode(WaitEvent(m)), kWaitNoEvent); });
  AwaitConsumer(m);
  std::thread second([m] { EXPECT_EQ(WaitCode(WaitEvent(m)), kWaitNoEvent); });
  second.join();
  EXPECT_EQ(LogCapture::Count(L"Only one consumer allowed for manager pobj:"), 1);
  m->queue->put(nullptr);
  first.join();
  EXPECT_EQ(Consumers(m), 0);
  CloseObject(m);
}

std::atomic<int> g_function_runs{0};
void WaitForever(TManager* m) {
  ++g_function_runs;
  for (;;) WaitEvent(m);  // throw mode: a signal or a break ends the function
}

TEST_F(ManagerTest, ASignalOnTheManagersOwnThreadThrowsAndEndsItsFunction) {
  LogCapture log(5);
  g_function_runs = 0;
  TManager* m = CreateManager(0, kManagerThrow, WaitForever, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->running, 1);
  EXPECT_NE(m->address, kNoNetAddress);
  EXPECT_EQ(GetObjectByAddress(m->address), m);
  const uint16_t address = m->address;
  AwaitConsumer(m);
  ASSERT_EQ(PutMessage(m, cmSignal, 3), 1);
  test::RunPosted();  // the primary thread delivers it into the queue
  JoinManagerThread(m);
  EXPECT_EQ(g_function_runs, 1);
  EXPECT_TRUE(LogCapture::Has(L"signal_exception [3]\n"));
  EXPECT_TRUE(LogCapture::Has(L"Manager function executed"));
  EXPECT_EQ(g_hook_calls, 1);  // once, on the consumer's thread
  EXPECT_NE(g_hook_thread, port::CurrentThreadId());
  EXPECT_EQ(CloseObject(m), nullptr);  // the thread's reference went already
  EXPECT_TRUE(LogCapture::Has(L"TManager_Done("));
  EXPECT_EQ(GetObjectByAddress(address), nullptr);
}

TEST_F(ManagerTest, OnThePrimaryThreadASignalIsAnEventAndAFiniteWaitEnds) {
  TManager* m = ThreadLess(kManagerThrow);
  EXPECT_EQ(WaitCode(WaitEventEx(m, 20)), kWaitTimedOut);  // the pump does not hang
  ASSERT_EQ(PutMessage(m, cmSignal, 3), 1);
  _tevent_* e = WaitEvent(m);  // the pump delivers the posted event meanwhile
  ASSERT_TRUE(IsWaitEvent(e));
  EXPECT_EQ(e->command, cmSignal);
  EXPECT_EQ(e->a1, 3u);
  EXPECT_EQ(g_hook_calls, 1);

  std::thread poster([m] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PutMessage(m, cmOk, 5);
  });
  e = WaitEventEx(m, 5000);
  poster.join();
  ASSERT_TRUE(IsWaitEvent(e));
  EXPECT_EQ(e->a1, 5u);
  CloseObject(m);
}

TEST_F(ManagerTest, AQuitMetWhileThePrimaryThreadWaitsEndsTheWaitAndThenTheLoop) {
  TManager* m = ThreadLess();
  BreakMessageLoop(-32);
  EXPECT_EQ(WaitCode(WaitEvent(m)), kWaitNoEvent);
  EXPECT_EQ(ExecuteMessageLoop(nullptr), -32);
  CloseObject(m);
}

TEST_F(ManagerTest, FreeingAManagerDropsItsQueuedAnswersWithTheirPackets) {
  LogCapture log(5);
  TManager* m = ThreadLess();
  const size_t free_before = GetEventPool()->free_count();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(PutMessage(m, cmServiced, 0x8001, 32, i,
                         reinterpret_cast<uintptr_t>(test::FakePacket(10 + i))),
              1);
  test::RunPosted();
  EXPECT_EQ(m->queue->size(), 3u);
  EXPECT_TRUE(FilterRecord::Snapshot().empty());  // delivered into the queue: nothing freed yet
  EXPECT_EQ(CloseObject(m), nullptr);
  EXPECT_EQ(FilterRecord::Snapshot(), (std::vector<void*>{test::FakePacket(10), test::FakePacket(11),
                                                          test::FakePacket(12)}));
  EXPECT_EQ(LogCapture::Count(L") Dropping event [[cmServiced]]"), 3);
  EXPECT_EQ(GetEventPool()->free_count(), free_before);
}

TEST_F(ManagerTest, AnAnswerTheHandlerCannotQueueHasItsPacketFreed) {
  LogCapture log(1);
  TManager* m = ThreadLess();
  TQueue<_tevent_>* queue = m->queue;
  m->queue = nullptr;  // the handler has nowhere to put events
  const size_t free_before = GetEventPool()->free_count();
  ASSERT_EQ(PutMessage(m, cmServiced, 0x8001, 32, 1,
                       reinterpret_cast<uintptr_t>(test::FakePacket(20))),
            1);
  test::RunPosted();
  EXPECT_EQ(FilterRecord::Snapshot(), std::vector<void*>{test::FakePacket(20)});
  EXPECT_TRUE(LogCapture::Has(L"Invalid arguments for manager event handler"));
  EXPECT_TRUE(LogCapture::Has(L"Queue operation failed pobj:"));
  EXPECT_EQ(GetEventPool()->free_count(), free_before);  // the event went back to the pool
  m->queue = queue;
  EXPECT_EQ(queue->size(), 0u);
  CloseObject(m);
}

TEST_F(ManagerTest, AbortSignalsManagersThatAreNotExempt) {
  TManager* plain = ThreadLess();
  TManager* exempt = ThreadLess();
  SetManagerExempt(exempt, true);
  EXPECT_EQ(AbortManagerObjects(2), 1);
  test::RunPosted();
  _tevent_* e = WaitEventEx(plain, 0);
  ASSERT_TRUE(IsWaitEvent(e));
  EXPECT_EQ(e->command, cmSignal);
  EXPECT_EQ(e->a1, 2u);
  EXPECT_EQ(WaitCode(WaitEventEx(exempt, 0)), kWaitEmpty);
  CloseObject(plain);
  CloseObject(exempt);
}

TEST_F(ManagerTest, AbortWithoutReasonBreaksManagersButLeavesTheOwnersReference) {
  TManager* m = ThreadLess();
  std::thread consumer([m] { EXPECT_EQ(WaitCode(WaitEvent(m)), kWaitNoEvent); });
  AwaitConsumer(m);
  EXPECT_EQ(AbortManagerObjects(0), 0);
  consumer.join();  // the wait ended without an event
  EXPECT_NE(IsObjectValid(m), 0u);  // the owner still holds it: not freed under it
  EXPECT_EQ(PutMessage(m, cmOk, 1), -1);
  EXPECT_EQ(WaitCode(WaitEventEx(m, 0)), kWaitNoEvent);
  EXPECT_EQ(CloseObject(m), nullptr);  // the owner's close frees it
}

void WaitForStop(TManager* m) {
  for (;;) {
    _tevent_* e = WaitEvent(m);
    if (!IsWaitEvent(e)) return;
    if (e->command == cmOk && e->a1 == 99) return;
  }
}

TEST_F(ManagerTest, AClosedManagerWhoseThreadRunsGoesOnAndIsFreedAfterIt) {
  LogCapture log(5);
  TManager* m = CreateManager(0, 0, WaitForStop, nullptr);
  ASSERT_NE(m, nullptr);
  AwaitConsumer(m);
  EXPECT_EQ(CloseObject(m), m);  // the thread's reference keeps it
  ASSERT_EQ(PutMessage(m, cmOk, 99), 1);
  test::RunPosted();
  for (int i = 0; i < 5000 && IsObjectValid(m); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(IsObjectValid(m), 0u);  // the thread dropped the last reference
  // The thread posts the free request after the object has left the registry:
  // the primary thread's queue is run until the request has come (at most 5 s).
  for (int i = 0; i < 5000 && !LogCapture::Has(L"TManager_Done("); ++i) {
    test::RunPosted();
    if (!LogCapture::Has(L"TManager_Done("))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(LogCapture::Has(L"TManager_Done("));
}

std::atomic<bool> g_release{false};
void WaitForRelease(TManager*) {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ManagerTest, CreationFlagsChooseThreadAndAddress) {
  TManager* no_address = CreateManager(0, kManagerNoThread | kManagerNoAddress, nullptr, nullptr);
  ASSERT_NE(no_address, nullptr);
  EXPECT_EQ(no_address->address, kNoNetAddress);
  EXPECT_NE(no_address->queue, nullptr);
  EXPECT_EQ(no_address->thread, nullptr);
  EXPECT_EQ(no_address->creation_flags, kManagerNoThread | kManagerNoAddress);
  EXPECT_EQ(no_address->kind, otManager);
  CloseObject(no_address);

  // A manager with a thread of its own is consumed on that thread only.
  g_release = false;
  TManager* threaded = CreateManager(0, 0, WaitForRelease, nullptr);
  ASSERT_NE(threaded, nullptr);
  EXPECT_NE(threaded->thread_id, port::CurrentThreadId());
  {
    LogCapture log(1);
    EXPECT_EQ(WaitCode(WaitEventEx(threaded, 0)), kWaitNoEvent);
    EXPECT_TRUE(LogCapture::Has(L"is not attached timeout:0"));
  }
  g_release = true;
  JoinManagerThread(threaded);
  EXPECT_EQ(CloseObject(threaded), nullptr);
}

}  // namespace
}  // namespace qn
