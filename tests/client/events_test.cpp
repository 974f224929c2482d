// Posting, sending, delivering and executing events, with threads that post.
#include "client/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/linmod.h"
#include "event_test_util.h"
#include "qncore/exception.h"
#include "qncore/failed_check.h"

namespace qn {
namespace {

using test::FilterRecord;
using test::LogCapture;

// What the recording handler saw.
struct Seen {
  // Guards a1, since the handler runs on the primary thread for posted events but on the calling
  // thread for sent ones.
  std::mutex lock;
  std::vector<uintptr_t> a1;
  void Clear() {
    std::lock_guard g(lock);
    a1.clear();
  }
  // Returns a copy, so the test can compare it after the lock is released.
  std::vector<uintptr_t> Get() {
    std::lock_guard g(lock);
    return a1;
  }
};
Seen g_seen;

// Notes a1 as proof of delivery and answers twice its value, so a sender can tell that the result
// came from this handler.
int Record(TObject*, _tevent_* event) {
  std::lock_guard g(g_seen.lock);
  g_seen.a1.push_back(event->a1);
  event->result = static_cast<int32_t>(event->a1 * 2);
  return 0;
}

// The event system is set up once for the suite, with the recording filter in place; the two
// records are emptied before each test. A test that changes a hook or filter must put the suite's
// setting back.
class EventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &FilterRecord::Filter);
  }
  void SetUp() override {
    g_seen.Clear();
    FilterRecord::Clear();
  }
  // A test that passes storage decides the object's address itself; the block must be aligned for
  // TObject and outlive the object.
  static TObject* Make(ObjectHandler handler = Record, void* storage = nullptr) {
    return CreateObject(0, storage, handler, nullptr, sizeof(TObject), otObj);
  }
};

TEST_F(EventsTest, PostedEventsArriveOnThePrimaryThreadInPostingOrder) {
  TObject* o = Make();
  std::thread poster([o] {
    for (uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(PutMessage(o, cmOk, i), 1);
  });
  // Joining first means all 100 posts are done, so the empty record below shows that posting alone
  // runs no handler.
  poster.join();
  EXPECT_TRUE(g_seen.Get().empty());  // nothing runs before the primary loop does
  test::RunPosted();
  auto seen = g_seen.Get();
  ASSERT_EQ(seen.size(), 100u);
  for (uintptr_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i + 1);
  CloseObject(o);
}

TEST_F(EventsTest, AnswerForAnObjectThatWentIsDroppedAndItsPacketFreed) {
  LogCapture log;
  TObject* o = Make();
  // This event carries a packet in a4 and the next one does not. Both are logged as not handled,
  // but only one packet is there to free.
  ASSERT_EQ(PutMessage(o, cmServiced, 0x8001, 32, 7, reinterpret_cast<uintptr_t>(test::FakePacket(1))),
            1);
  ASSERT_EQ(PutMessage(o, cmOk, 5), 1);
  std::thread closer([o] { CloseObject(o); });  // last reference off the primary thread
  closer.join();
  test::RunPosted();
  EXPECT_TRUE(g_seen.Get().empty());
  EXPECT_EQ(FilterRecord::Snapshot(), std::vector<void*>{test::FakePacket(1)});
  EXPECT_EQ(LogCapture::Count(L"Posted message not handled"), 2);
  EXPECT_TRUE(LogCapture::Has(L"command:[cmServiced] killed:1"));
}

TEST_F(EventsTest, AnEventForAnObjectRecreatedAtTheSameAddressIsNotDelivered) {
  // Reusing one block forces both objects to the same address, so a comparison of pointers could
  // not tell them apart.
  alignas(TObject) unsigned char block[sizeof(TObject)];
  TObject* first = Make(Record, block);
  ASSERT_EQ(PutMessage(first, cmServiced, 0x8001, 32, 7,
                       reinterpret_cast<uintptr_t>(test::FakePacket(2))),
            1);
  ASSERT_EQ(PutMessage(first, cmOk, 1), 1);
  // The first object's two events are still queued when it goes.
  ASSERT_EQ(CloseObject(first), nullptr);
  TObject* second = Make(Record, block);  // same storage, new number
  ASSERT_EQ(second, first);
  ASSERT_NE(second->number, 0);
  test::RunPosted();
  EXPECT_TRUE(g_seen.Get().empty());
  EXPECT_EQ(FilterRecord::Snapshot(), std::vector<void*>{test::FakePacket(2)});
  // Shows that the new object does take events, so the silence above was not a dead target.
  ASSERT_EQ(PutMessage(second, cmOk, 9), 1);
  test::RunPosted();
  EXPECT_EQ(g_seen.Get(), std::vector<uintptr_t>{9});
  CloseObject(second);
}

TEST_F(EventsTest, PostingRefusedWhenTheTargetDoesNotAcceptEvents) {
  LogCapture log;
  TObject* o = Make();
  // Leaves the object registered but takes away the bit that lets it accept events.
  SetObjectState(o, kObjectRegistered);
  EXPECT_EQ(PutMessage(o, cmOk, 1), -1);
  EXPECT_EQ(Message(o, cmOk, 1), 0);  // a send to such an object gives 0, not -1
  EXPECT_TRUE(LogCapture::Has(L"Message: object:"));
  EXPECT_TRUE(LogCapture::Has(L"is not valid, command:[cmOk]"));
  // A zeroed object that was never registered.
  TObject stranger{};
  EXPECT_EQ(PutMessage(&stranger, cmOk, 1), -1);
  EXPECT_EQ(PutEvent(nullptr), -1);
  EXPECT_TRUE(LogCapture::Has(L"PutEvent() failed: event:"));
  test::RunPosted();
  EXPECT_TRUE(g_seen.Get().empty());
  // The accepting bit is put back before the object is closed.
  SetObjectState(o, kObjectRegistered | kObjectAcceptsEvents);
  CloseObject(o);
}

TEST_F(EventsTest, APostRefusedByAFullQueueGivesMinusOneAndLosesNoRecord) {
  TObject* o = Make();
  // Taken before the first post, to compare with the count once the queue is drained.
  const size_t free_before = GetEventPool()->free_count();
  int accepted = 0;
  int refused = 0;
  // Stops at the first refusal; the bound keeps the test finite should the queue never fill.
  for (int i = 0; i < 20000 && refused == 0; ++i) {
    if (PutMessage(o, cmOk, 1) == 1)
      ++accepted;
    else
      ++refused;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GT(accepted, 0);
  test::RunPosted();
  EXPECT_EQ(static_cast<int>(g_seen.Get().size()), accepted);
  // Not an exact match, because the pool may have grown while the queue filled. A record lost by
  // the refused post could leave the count short.
  EXPECT_GE(GetEventPool()->free_count(), free_before);
  CloseObject(o);
}

TEST_F(EventsTest, MessageRunsTheHandlerOnTheCallingThreadAndReturnsItsResult) {
  TObject* o = Make();
  int result = 0;
  // No primary loop is run: Message has the result, 21 * 2 = 42, when it returns.
  std::thread caller([&] { result = Message(o, cmOk, 21); });
  caller.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_seen.Get(), std::vector<uintptr_t>{21});
  CloseObject(o);
}

// These carry what the two nested handlers saw out to the test.
TObject* g_inner = nullptr;
_tevent_* g_current_in_inner = nullptr;
_tevent_* g_current_in_outer_after = nullptr;
_tevent_* g_outer_event = nullptr;

int Inner(TObject*, _tevent_*) {
  g_current_in_inner = GetCurrentEvent();
  return 0;
}
// Sends from inside a handler, then asks for the current event again to see whether the inner
// execution disturbed it.
int Outer(TObject*, _tevent_* event) {
  g_outer_event = event;
  Message(g_inner, cmYes);
  g_current_in_outer_after = GetCurrentEvent();
  return 0;
}

TEST_F(EventsTest, ANestedMessageKeepsTheCurrentEvent) {
  TObject* outer = Make(Outer);
  g_inner = Make(Inner);
  ASSERT_EQ(PutMessage(outer, cmOk), 1);
  test::RunPosted();
  ASSERT_NE(g_outer_event, nullptr);
  // The pointers are only compared, never followed, since the event's record may have been given
  // back by now.
  EXPECT_EQ(g_current_in_inner, g_outer_event);
  EXPECT_EQ(g_current_in_outer_after, g_outer_event);
  EXPECT_EQ(GetCurrentEvent(), nullptr);  // cleared after the outermost execution
  CloseObject(outer);
  CloseObject(g_inner);
}

int g_throw_kind = 0;
// Sets 77 before anything is thrown, so the sender getting 77 shows both that the handler ended
// early and that the result set so far is kept.
int Thrower(TObject*, _tevent_* event) {
  event->result = 77;
  switch (g_throw_kind) {
    case 0: throw break_exception();
    case 1: throw signal_exception(3);
    case 2: throw std::runtime_error("boom");
    case 3: throw quenrel_exception(208, 0, nullptr, 0, true);  // quiet does not matter here
    case 4: throw std::logic_error("bad logic");
    case 5: RaiseFailedCheck(2, 0x5151, 1, "events_test"); break;  // ends the event
  }
  event->result = 78;  // reached only when nothing ended the event
  return 0;
}

TEST_F(EventsTest, HandlerExceptionsAreContainedAndLoggedWithTheCommandName) {
  struct Case {
    int kind;
    const wchar_t* line;  // null: nothing logged
  };
  const Case cases[] = {
      {0, nullptr},
      {1, nullptr},
      {2, L"Az üzenet kivételt váltott ki: boom ([cmServiced])\n"},
      {3, L"Az üzenet kivételt váltott ki: quenrel_exception [Egyéb hiba] ([cmServiced])\n"},
      {4, L"Az üzenet kivételt váltott ki: bad logic ([cmServiced])\n"},
      {5, nullptr},  // a failed check that ends only the event
  };
  TObject* o = Make(Thrower);
  // Outside any handler there is no guard to be inside of.
  EXPECT_FALSE(InsideEventGuard());
  for (const Case& c : cases) {
    // A new capture for each case starts with no lines, and its level of 1 keeps the trace lines
    // of ordinary events out.
    LogCapture log(1);
    g_throw_kind = c.kind;
    // Each case runs twice, once sent and once posted, which is why a logged case expects two
    // equal lines.
    EXPECT_EQ(Message(o, cmServiced, 0), 77) << c.kind;
    ASSERT_EQ(PutMessage(o, cmServiced, 0), 1);
    test::RunPosted();  // the loop goes on after the exception
    const auto lines = LogCapture::Snapshot();
    if (c.line) {
      ASSERT_EQ(lines.size(), 2u) << c.kind;
      EXPECT_EQ(lines[0], c.line);
      EXPECT_EQ(lines[1], c.line);
    } else {
      EXPECT_TRUE(lines.empty()) << c.kind;
    }
  }
  CloseObject(o);
}

// Counts every call, including those that stop the event, so a stopped event can be told from one
// that never reached the hook.
int g_hook_calls = 0;
int g_hook_answer = 1;
int CountingHook(TObject*, _tevent_*) {
  ++g_hook_calls;
  return g_hook_answer;
}

TEST_F(EventsTest, TheExecuteHookRunsBeforeTheHandlerAndCanStopIt) {
  // Replaces the suite's setup for this test; the call near the end takes the hook out again.
  InitEvents(nullptr, nullptr, CountingHook, &FilterRecord::Filter);
  TObject* o = Make();
  g_hook_calls = 0;
  g_hook_answer = 1;
  Message(o, cmOk, 1);
  g_hook_answer = 0;
  Message(o, cmOk, 2);
  // A posted event meets the hook only when the loop executes it. All three calls are counted, but
  // only the first, answered with 1, reaches the handler.
  PutMessage(o, cmOk, 3);
  test::RunPosted();
  EXPECT_EQ(g_hook_calls, 3);
  EXPECT_EQ(g_seen.Get(), std::vector<uintptr_t>{1});
  InitEvents(nullptr, nullptr, nullptr, &FilterRecord::Filter);
  CloseObject(o);
}

const char* TestPacketName(uint16_t code) { return code == 0x8001 ? "apOk" : "other"; }

TEST_F(EventsTest, TheTraceShowsPacketNamesAndNeverCommand66) {
  LogCapture log(5);
  TObject* o = Make();
  // The name hooks are not part of the suite's setup, so they are removed again right after the
  // sends.
  SetEventNameHooks(TestPacketName, nullptr);
  Message(o, cmServiced, 0x8001);
  Message(o, cmAskCommStat, 0x8001);
  // The packet name hook would answer "other" for 0xBEEF, yet the trace prints beef: for cmOk the
  // first argument is shown as a plain number.
  Message(o, cmOk, 0xBEEF);
  SetEventNameHooks(nullptr, nullptr);
  const auto lines = LogCapture::Snapshot();
  // Three sends but two lines: the one with cmAskCommStat leaves no trace.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(L"Message: event:"), std::wstring::npos);
  EXPECT_NE(lines[0].find(L"[cmServiced] [apOk 0 0 0 0]"), std::wstring::npos) << lines[0];
  EXPECT_NE(lines[0].find(L"[<unknown>/0] sent"), std::wstring::npos) << lines[0];
  EXPECT_NE(lines[1].find(L"[cmOk] [beef 0 0 0 0]"), std::wstring::npos) << lines[1];
  CloseObject(o);
}

int StopAll(TObject*, _tevent_*, void*) { return 0; }

TEST_F(EventsTest, AnObjectFilterThatAnswersZeroStopsTheEvent) {
  TObject* o = Make();
  EXPECT_EQ(AddObjectFilter(o, StopAll, nullptr), 1);
  Message(o, cmOk, 1);
  EXPECT_TRUE(g_seen.Get().empty());
  // The answer is the number removed, so a second removal gives 0.
  EXPECT_EQ(RemoveObjectFilter(o, StopAll), 1);
  EXPECT_EQ(RemoveObjectFilter(o, StopAll), 0);
  Message(o, cmOk, 2);
  EXPECT_EQ(g_seen.Get(), std::vector<uintptr_t>{2});
  // Left in place on purpose, to see that closing the object removes it.
  AddObjectFilter(o, StopAll, nullptr);
  CloseObject(o);  // unregistering drops the chain
  EXPECT_EQ(RemoveObjectFilters(o), 0);
}

}  // namespace
}  // namespace qn
