// The object registry: references, the free on the primary thread only, and
// the registry's view of objects that have gone.
#include "client/objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "client/eventwin.h"
#include "event_test_util.h"
#include "platform/thread.h"

namespace qn {
namespace {

std::atomic<int> g_done_calls{0};
std::atomic<int> g_cleanup_calls{0};
std::atomic<uint32_t> g_done_thread{0};

int NoHandler(TObject*, _tevent_*) { return 0; }
void CountDone(TObject*) {
  ++g_done_calls;
  g_done_thread = port::CurrentThreadId();
}
void CountCleanup(TObject*) { ++g_cleanup_calls; }

class ObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, nullptr);
  }
  void SetUp() override {
    g_done_calls = 0;
    g_cleanup_calls = 0;
    g_done_thread = 0;
  }
  static TObject* Make() {
    TObject* o = CreateObject(7, nullptr, NoHandler, CountDone, sizeof(TObject), otObj);
    if (o) o->cleanup = CountCleanup;
    return o;
  }
};

TEST_F(ObjectsTest, CallerBlockIsZeroedWholeAndNotFreed) {
  alignas(TObject) unsigned char block[sizeof(TObject) + 32];
  std::memset(block, 0xAB, sizeof(block));
  TObject* o = CreateObject(3, block, NoHandler, nullptr, sizeof(block), otObj);
  ASSERT_EQ(o, reinterpret_cast<TObject*>(block));
  EXPECT_EQ(o->flags & kObjectOwnsStorage, 0u);
  EXPECT_EQ(o->size, sizeof(block));
  EXPECT_EQ(o->refs, 1);
  for (size_t i = sizeof(TObject); i < sizeof(block); ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(CloseObject(o), nullptr);
  // Still our memory: readable, and the registry forgot it.
  EXPECT_EQ(IsObjectValid(o), 0u);
  EXPECT_EQ(o->size, sizeof(block));
}

TEST_F(ObjectsTest, ReferencesKeepAnObjectAliveAndAccepting) {
  TObject* o = Make();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(IsObjectValid(o), kObjectRegistered | kObjectAcceptsEvents);
  ASSERT_TRUE(AddObjectRef(o, kObjectAcceptsEvents));
  EXPECT_EQ(CloseObject(o), o);  // another reference remains
  EXPECT_EQ(IsObjectValid(o), kObjectRegistered | kObjectAcceptsEvents);
  EXPECT_EQ(g_done_calls, 0);
  EXPECT_EQ(ReleaseObject(o), 0);
  EXPECT_EQ(g_cleanup_calls, 1);
  EXPECT_EQ(g_done_calls, 1);  // freed at once: this is the primary thread
}

TEST_F(ObjectsTest, ObjectsThatAreNotRegisteredAreRefused) {
  TObject never{};
  EXPECT_EQ(ReleaseObject(&never), kObjectNotRegistered);
  EXPECT_EQ(CloseObject(&never), &never);
  EXPECT_EQ(CloseObject(nullptr), nullptr);
  EXPECT_EQ(IsObjectValid(nullptr), 0u);
  EXPECT_FALSE(AddObjectRef(&never, kObjectRegistered));
  EXPECT_FALSE(AddObjectRef(&never, kObjectAcceptsEvents));
  EXPECT_FALSE(AddObjectRef(nullptr, kObjectRegistered));
}

TEST_F(ObjectsTest, StateBitsDecideWhichReferencesAreGranted) {
  TObject* o = Make();
  ASSERT_TRUE(SetObjectState(o, kObjectRegistered));  // registered, not accepting
  EXPECT_FALSE(AddObjectRef(o, kObjectAcceptsEvents));
  EXPECT_TRUE(AddObjectRef(o, kObjectRegistered));
  ReleaseObject(o);
  CloseObject(o);
  EXPECT_EQ(g_done_calls, 1);
}

TEST_F(ObjectsTest, LastReleaseOnAnotherThreadFreesOnThePrimaryThreadOnly) {
  TObject* o = Make();
  ASSERT_NE(o, nullptr);
  const uint32_t primary = port::CurrentThreadId();
  int remaining = -1;
  std::thread other([&] { remaining = ReleaseObject(o); });
  other.join();
  EXPECT_EQ(remaining, 0);
  // Unregistered, cleaned up, but not freed until the primary thread gets to it.
  EXPECT_EQ(IsObjectValid(o), 0u);
  EXPECT_EQ(g_cleanup_calls, 1);
  EXPECT_EQ(g_done_calls, 0);
  test::RunPosted();
  EXPECT_EQ(g_done_calls, 1);
  EXPECT_EQ(g_done_thread, primary);
}

TEST_F(ObjectsTest, ConcurrentReferencesFromManyThreadsBalance) {
  TObject* o = Make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([o] {
      for (int i = 0; i < 2000; ++i) {
        if (AddObjectRef(o, kObjectAcceptsEvents)) ReleaseObject(o);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(o->refs, 1);
  EXPECT_EQ(g_done_calls, 0);
  CloseObject(o);
  EXPECT_EQ(g_done_calls, 1);
}

TEST_F(ObjectsTest, LastOfManyConcurrentReleasesTakesTheObjectOutOnce) {
  // Eight threads each hold a reference, churn more, and give theirs back while
  // the owner closes its own: exactly one release is the last, the object is
  // cleaned up and freed once, and no reference is granted after it left.
  for (int round = 0; round < 20; ++round) {
    SetUp();
    TObject* o = Make();
    ASSERT_NE(o, nullptr);
    constexpr int kThreads = 8;
    for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(AddObjectRef(o, kObjectAcceptsEvents));
    std::atomic<int> last_releases{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          if (AddObjectRef(o, kObjectAcceptsEvents)) {
            EXPECT_GT(ReleaseObject(o), 0);
          }
        }
        if (ReleaseObject(o) == 0) ++last_releases;
      });
    if (CloseObject(o) == nullptr) ++last_releases;
    for (auto& t : threads) t.join();
    EXPECT_EQ(last_releases.load(), 1) << "round " << round;
    EXPECT_EQ(IsObjectValid(o), 0u);
    EXPECT_EQ(g_cleanup_calls, 1);
    test::RunPosted();
    EXPECT_EQ(g_done_calls, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace qn
