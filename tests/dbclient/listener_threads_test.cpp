// The program's pthread_create and pthread_detach: YAZ's calls reach them, a
// creation that fails leaves a thread id that detaching reports as no thread
// (libc's pthread_detach read through the unset id YAZ's listener passed it),
// and threads that can be made are made and detached as before.
#include "dbclient/qnz3950/listener_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qn {
namespace {

void* CountStart(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return nullptr;
}

class ListenerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kListenerThreadGuardBuilt) GTEST_SKIP() << "a sanitizer build keeps its runtime's";
  }
};

TEST_F(ListenerThreads, YazsCallsReachTheProgramsDefinitions) { EXPECT_TRUE(ListenerThreadGuardActive()); }

TEST_F(ListenerThreads, AFailedCreationLeavesNoThreadToDetach) {
  pthread_attr_t attributes;
  ASSERT_EQ(0, pthread_attr_init(&attributes));
  // A stack larger than any address space: the creation fails.
  ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, size_t{1} << 60));
  std::atomic<int> started{0};
  pthread_t thread;
  std::memset(&thread, 0xA5, sizeof thread);  // what an unset local may hold
  EXPECT_NE(0, pthread_create(&thread, &attributes, &CountStart, &started));
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(kNoThread, thread);
  EXPECT_EQ(ESRCH, pthread_detach(thread));
  EXPECT_EQ(0, started.load());
}

TEST_F(ListenerThreads, ThreadsThatCanBeMadeRunAndDetach) {
  std::atomic<int> started{0};
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, nullptr, &CountStart, &started));
  EXPECT_NE(kNoThread, thread);
  EXPECT_EQ(0, pthread_detach(thread));
  std::thread joined([&] { started.fetch_add(1); });
  joined.join();
  for (int i = 0; i < 500 && started.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(2, started.load());
}

}  // namespace
}  // namespace qn
