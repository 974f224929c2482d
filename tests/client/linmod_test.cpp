// Per-thread data, redirected mode and the console printf.
#include "client/linmod.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace qn {
namespace {

TEST(ThreadData, SlotEightIsOutOfRange) {
  ASSERT_NE(SetThreadSlot(7, 42, 0), nullptr);
  ThreadData before = *GetThreadData();
  EXPECT_EQ(GetThreadSlot(8), 0u);
  EXPECT_EQ(SetThreadSlot(8, 99, 1), nullptr);
  EXPECT_EQ(std::memcmp(&before, GetThreadData(), sizeof before), 0);
  EXPECT_EQ(GetThreadSlot(7), 42u);
  SetThreadSlot(7, 0, 0);
}

TEST(ThreadData, SetReturnsTheSlotAndKeepsTheOwnedMask) {
  uintptr_t* slot = SetThreadSlot(2, 1234, 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, &GetThreadData()->slots[2]);
  EXPECT_EQ(*slot, 1234u);
  EXPECT_EQ(GetThreadData()->owned_mask, 1u << 2);
  SetThreadSlot(2, 0, 0);
  EXPECT_EQ(GetThreadData()->owned_mask, 0u);
}

TEST(ThreadData, AFreshThreadReadsZeroEverywhere) {
  SetThreadSlot(kSlotThrow, 1, 0);
  uintptr_t seen[8];
  std::thread t([&] {
    for (unsigned i = 0; i < 8; ++i) seen[i] = GetThreadSlot(i);
  });
  t.join();
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(seen[i], 0u) << i;
  EXPECT_EQ(GetThreadSlot(kSlotThrow), 1u);
  SetThreadSlot(kSlotThrow, 0, 0);
}

// Under the sanitizer build, a block that is not freed at thread end shows as
// a leak, and a block freed although its slot is no longer owned shows as a
// double free when the test frees it itself.
void* EndWithOwnedBlock(void*) {
  SetThreadSlot(3, reinterpret_cast<uintptr_t>(std::malloc(100)), 1);
  EndThread(7);
}

void* EndWithDisownedBlock(void* block) {
  SetThreadSlot(3, reinterpret_cast<uintptr_t>(block), 1);
  SetThreadSlot(3, reinterpret_cast<uintptr_t>(block), 0);
  EndThread(8);
}

TEST(ThreadData, EndThreadFreesOwnedSlotsOnly) {
  pthread_t t;
  void* code = nullptr;
  ASSERT_EQ(pthread_create(&t, nullptr, EndWithOwnedBlock, nullptr), 0);
  ASSERT_EQ(pthread_join(t, &code), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(code), 7u);

  void* block = std::malloc(100);
  ASSERT_EQ(pthread_create(&t, nullptr, EndWithDisownedBlock, block), 0);
  ASSERT_EQ(pthread_join(t, &code), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(code), 8u);
  std::free(block);
}

TEST(ThreadData, AThreadThatJustReturnsFreesItsBlockToo) {
  std::thread t([] { SetThreadSlot(6, reinterpret_cast<uintptr_t>(std::malloc(64)), 1); });
  t.join();
}

// A thread-local object made before the thread's first use of its data block is
// destroyed while the thread ends; it still finds the thread's block as it was,
// and what it leaves there is freed with the block afterwards (under the
// sanitizer build a block left behind shows as a leak).
std::atomic<int> g_late_result{-1};
struct LateUser {
  int touched = 0;
  ~LateUser() {
    g_late_result = static_cast<int>(GetThreadSlot(kSlotThrow));
    SetThreadSlot(6, reinterpret_cast<uintptr_t>(std::malloc(32)), 1);
  }
};
thread_local LateUser t_late_user;

TEST(ThreadData, ThreadLocalObjectsEndingWithTheThreadStillFindItsBlock) {
  std::thread t([] {
    t_late_user.touched = 1;
    SetThreadSlot(kSlotThrow, 7, 0);
  });
  t.join();
  EXPECT_EQ(g_late_result, 7);
}

TEST(ThreadData, ControlKinds) {
  SetThreadSlot(1, 5, 0);
  ThreadDataControl(3);  // frees the block; the next use makes a new, zeroed one
  EXPECT_EQ(GetThreadSlot(1), 0u);

  ThreadDataControl(0);
  EXPECT_EQ(GetThreadData(), nullptr);
  EXPECT_EQ(GetThreadSlot(1), 0u);
  EXPECT_EQ(SetThreadSlot(1, 1, 0), nullptr);
  EXPECT_EQ(ParseDrefTemp("b12"), nullptr);
  EXPECT_STREQ(FormatDrefTemp(Dref::Make(12, 49)), "b12");
  EXPECT_EQ(ThreadDataControl(99), 1);
  EXPECT_EQ(ThreadDataControl(1), 1);
  EXPECT_NE(GetThreadData(), nullptr);
}

// ---------------------------------------------------------------------------

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    if (v) old_ = v, had_ = true;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(RedirectedModeDeathTest, UnknownSemaphoreEndsWith1067) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EnvGuard g1("_QUENREL_REDIRECTED_PROCESS"), g2("QN_SERVICE_NAME");
  EXPECT_EXIT(
      {
        unsetenv("QN_SERVICE_NAME");
        setenv("_QUENREL_REDIRECTED_PROCESS", "qnz-test-no-such-semaphore", 1);
        linmod_internal::DetectRedirectedMode();
        std::exit(0);
      },
      testing::ExitedWithCode(1067 & 0xFF), "^Quenrel Hiba: Az átirányitás érvénytelen, a program most kilép.\n$");
  // As a service there is no message.
  EXPECT_EXIT(
      {
        setenv("QN_SERVICE_NAME", "qnsvc", 1);
        setenv("_QUENREL_REDIRECTED_PROCESS", "qnz-test-no-such-semaphore", 1);
        linmod_internal::DetectRedirectedMode();
        std::exit(0);
      },
      testing::ExitedWithCode(1067 & 0xFF), "^$");
}

TEST(RedirectedMode, ServiceNameAloneIsNoService) {
  EnvGuard g1("_QUENREL_REDIRECTED_PROCESS"), g2("QN_SERVICE_NAME");
  unsetenv("_QUENREL_REDIRECTED_PROCESS");
  setenv("QN_SERVICE_NAME", "qnsvc", 1);
  linmod_internal::ResetRedirectedMode();
  linmod_internal::DetectRedirectedMode();
  EXPECT_FALSE(IsServiceProcess());
  EXPECT_FALSE(IsRedirectedProcess());
  EXPECT_EQ(SignalParentExit(3), 3);
}

TEST(RedirectedMode, TheLaunchersSemaphoreIsPostedAtTheEnd) {
  EnvGuard g1("_QUENREL_REDIRECTED_PROCESS"), g2("QN_SERVICE_NAME");
  std::string name = "/qnz-test-" + std::to_string(getpid());
  sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(sem, SEM_FAILED);
  setenv("_QUENREL_REDIRECTED_PROCESS", name.c_str() + 1, 1);  // without the slash
  setenv("QN_SERVICE_NAME", "qnsvc", 1);
  linmod_internal::ResetRedirectedMode();
  linmod_internal::DetectRedirectedMode();
  EXPECT_TRUE(IsRedirectedProcess());
  EXPECT_TRUE(IsServiceProcess());
  EXPECT_NE(sem_trywait(sem), 0);
  EXPECT_EQ(SignalParentExit(-7), -7);
  EXPECT_EQ(sem_trywait(sem), 0);
  linmod_internal::ResetRedirectedMode();
  sem_close(sem);
  sem_unlink(name.c_str());
  unsetenv("_QUENREL_REDIRECTED_PROCESS");
  linmod_internal::DetectRedirectedMode();
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ConsolePrintf, RedirectedOutputGoesWholeToTheSavedHandles) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  linmod_internal::SetRedirectedForTest(out[1], err[1]);
  close(out[1]);
  close(err[1]);

  std::string long_text(1000, 'x');
  EXPECT_EQ(ConsolePrintf(stderr, "%s", long_text.c_str()), 1000);
  EXPECT_EQ(ConsolePrintf(stdout, "kód %d\n", 42), 8);
  // A formatter error (a wide character no locale can write) ends the
  // call with -1 and nothing written.
  EXPECT_EQ(ConsolePrintf(stderr, "%ls", L"\xD800"), -1);

  linmod_internal::ResetRedirectedMode();  // closes the saved write ends
  EXPECT_EQ(ReadAll(err[0]), long_text);
  EXPECT_EQ(ReadAll(out[0]), "kód 42\n");
  close(out[0]);
  close(err[0]);
  linmod_internal::DetectRedirectedMode();
}

TEST(ConsolePrintf, OtherStreamsUseOrdinaryOutput) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  linmod_internal::SetRedirectedForTest(-1, -1);
  EXPECT_EQ(ConsolePrintf(f, "a%sc", "b"), 3);
  rewind(f);
  char buf[8] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "abc");
  fclose(f);
  linmod_internal::ResetRedirectedMode();
  linmod_internal::DetectRedirectedMode();
}

}  // namespace
}  // namespace qn
