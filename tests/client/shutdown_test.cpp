// The orderly end of the event system, in one process of its own: nothing can
// be posted before the window exists or after it has gone, and what is posted
// while the end runs is still handled.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/manager.h"
#include "client/timers.h"
#include "event_test_util.h"
#include "platform/tick.h"

namespace qn {
namespace {

using test::FilterRecord;
using test::LogCapture;

std::vector<std::string> g_steps;
alignas(TObject) unsigned char g_blocks[3][sizeof(TObject)];
TObject* g_b = nullptr;
int g_post_from_a = 0;

int Handler(TObject*, _tevent_*) {
  g_steps.push_back("handler");
  return 0;
}

void DoneA(TObject*) {
  g_steps.push_back("A freed, timers " + std::to_string(GetTimerTable()->size()) + ", window " +
                    std::to_string(HasEventWindow()));
  // B comes later in the registry's order and is still registered.
  g_post_from_a =
      PutMessage(g_b, cmServiced, 0x8001, 32, 1, reinterpret_cast<uintptr_t>(test::FakePacket(1)));
}

void DoneDeferred(TObject*) {
  g_steps.push_back("deferred free, window " + std::to_string(HasEventWindow()));
}

TEST(ShutdownEvents, RunsInOrderAndRefusesPostsAfterwards) {
  TObject stranger{};
  {
    LogCapture log(1);
    EXPECT_EQ(ExecuteMessageLoop(nullptr), 0);
    EXPECT_EQ(BreakMessageLoop(5), 0);
    EXPECT_EQ(PostFreeObject(&stranger, 0), 0);
    EXPECT_TRUE(LogCapture::Snapshot().empty());
  }
  InitObjects(nullptr, nullptr, 0, 0);
  ASSERT_EQ(InitEvents(nullptr, nullptr, nullptr, &FilterRecord::Filter), 1);
  EXPECT_EQ(GetDispatchFilter(), &FilterRecord::Filter);
  port::TestTick tick(100);

  TObject* a = CreateObject(0, g_blocks[0], Handler, DoneA, sizeof(TObject), otObj);
  g_b = CreateObject(0, g_blocks[1], Handler, nullptr, sizeof(TObject), otObj);
  TObject* held = CreateObject(0, g_blocks[2], Handler, DoneA, sizeof(TObject), otObj);
  ASSERT_TRUE(a && g_b && held);
  ASSERT_TRUE(AddObjectRef(held, kObjectRegistered));  // someone else still holds it
  ASSERT_NE(PutTimedMessage(g_b, 1000, cmProgAlive), 0u);

  TManager* manager = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  ASSERT_EQ(PutMessage(manager, cmServiced, 0x8001, 32, 2,
                       reinterpret_cast<uintptr_t>(test::FakePacket(2))),
            1);
  test::RunPosted();  // the answer waits in the manager's queue

  // A free requested from another thread waits in the queue for the end.
  TObject* deferred = CreateObject(0, nullptr, Handler, DoneDeferred, sizeof(TObject), otObj);
  std::thread([deferred] { CloseObject(deferred); }).join();

  _tevent_* kept = GetEventSocket();  // a record still in use when the end comes
  ShutdownEvents();

  EXPECT_EQ(g_steps, (std::vector<std::string>{"A freed, timers 0, window 1",
                                               "deferred free, window 1"}));
  EXPECT_EQ(g_post_from_a, 1);  // posted during the close ...
  // ... and handled by the last turn of the loop: B had gone, so its packet was
  // freed, after the manager's queued answer that went with the manager.
  EXPECT_EQ(FilterRecord::Snapshot(),
            (std::vector<void*>{test::FakePacket(2), test::FakePacket(1)}));

  // The object still held elsewhere left the registry without being freed.
  EXPECT_EQ(IsObjectValid(held), 0u);
  EXPECT_EQ(ReleaseObject(held), kObjectNotRegistered);

  LogCapture log(1);
  TObject* late = CreateObject(0, nullptr, Handler, nullptr, sizeof(TObject), otObj);
  EXPECT_EQ(PutMessage(late, cmOk), -1);  // no pool, no window
  kept->target = late;
  kept->target_number = static_cast<uint32_t>(late->number);
  kept->command = cmOk;
  EXPECT_EQ(PutEvent(kept), -1);
  EXPECT_EQ(LogCapture::Snapshot(),
            std::vector<std::wstring>{L"PutEvent() failed: message window not found\n"});
  ReleaseEvent(kept);
  EXPECT_EQ(BreakMessageLoop(0), 0);
  EXPECT_EQ(GetEventPool(), nullptr);
  EXPECT_EQ(GetTimerTable(), nullptr);
  EXPECT_EQ(PutTimedMessage(late, 10, cmOk), 0u);
  EXPECT_EQ(GetDispatchFilter(), nullptr);
  EXPECT_EQ(GetExecuteHook(), nullptr);
  EXPECT_EQ(ExecuteMessageLoop(nullptr), 0);
  CloseObject(late);
}

}  // namespace
}  // namespace qn
