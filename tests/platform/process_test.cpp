// Console control events from signals, the launcher's named semaphore, and
// starting programs with an argument vector.
#include "platform/console_control.h"
#include "platform/named_semaphore.h"
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace qn::port {
namespace {

TEST(ConsoleControl, EachSignalArrivesAsItsEventOnTheControlThread) {
  ConsoleControl control;
  AutoResetEvent arrived;
  ConsoleEvent last{};
  uint32_t calls = 0;
  ASSERT_TRUE(control.Start([&](ConsoleEvent event) {
    last = event;
    ++calls;
    arrived.Set();
    return true;
  }));
  ConsoleControl second;
  EXPECT_FALSE(second.Start([](ConsoleEvent) { return true; }));
  EXPECT_EQ(errno, EBUSY);

  struct Case {
    int signo;
    ConsoleEvent event;
  } cases[] = {
      {SIGINT, ConsoleEvent::CtrlC},
      {SIGQUIT, ConsoleEvent::CtrlBreak},
      {SIGHUP, ConsoleEvent::Close},
      {SIGTERM, ConsoleEvent::Shutdown},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(kill(getpid(), c.signo), 0);
    ASSERT_EQ(arrived.Wait(2000), kWaitObject0) << c.signo;
    EXPECT_EQ(last, c.event);
  }
  control.Stop();
  EXPECT_EQ(calls, 4u);
  // A stopped control can be started again.
  EXPECT_TRUE(control.Start([](ConsoleEvent) { return true; }));
}

TEST(ConsoleControlDeathTest, UnhandledEventAndStoppedControlLeaveTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ConsoleControl control;
        control.Start([](ConsoleEvent) { return false; });
        kill(getpid(), SIGINT);
        pause();
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        ConsoleControl control;
        control.Start([](ConsoleEvent) { return true; });
        control.Stop();
        kill(getpid(), SIGTERM);
        pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Started under nohup (SIGHUP ignored), the program outlived its terminal only
// until the terminal closed: the control took the signal and ended the run.
// A terminal signal ignored at the start stays ignored, also once the control
// has stopped; SIGTERM is taken as before.
TEST(ConsoleControlDeathTest, ATerminalSignalIgnoredAtTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        ConsoleControl control;
        AutoResetEvent shutdown;
        control.Start([&](ConsoleEvent event) {
          if (event != ConsoleEvent::Shutdown) std::_Exit(1);
          shutdown.Set();
          return true;
        });
        kill(getpid(), SIGHUP);
        kill(getpid(), SIGTERM);
        if (shutdown.Wait(2000) != kWaitObject0) std::_Exit(2);
        usleep(100000);
        control.Stop();
        kill(getpid(), SIGHUP);
        usleep(100000);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NamedSemaphore, OpensTheLaunchersSemaphoreAndPostsIt) {
  const std::string name = "qn_launcher_" + std::to_string(getpid());
  const std::string system_name = NamedSemaphore::SystemName(name);
  EXPECT_EQ(system_name, "/" + name);
  EXPECT_EQ(NamedSemaphore::SystemName(system_name), system_name);

  EXPECT_FALSE(NamedSemaphore::Open(name));
  EXPECT_EQ(errno, ENOENT);

  sem_t* launcher = sem_open(system_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(launcher, SEM_FAILED);
  {
    auto event = NamedSemaphore::Open(name);
    ASSERT_TRUE(event);
    EXPECT_EQ(sem_trywait(launcher), -1);  // not yet posted
    EXPECT_TRUE(event->Post());
  }
  EXPECT_EQ(sem_trywait(launcher), 0);
  sem_close(launcher);
  sem_unlink(system_name.c_str());
}

TEST(Process, ArgumentsPassUnchangedAndTheExitCodeComesBack) {
  // The argument holds characters a shell would act on; the child sees it as one word.
  const std::string tricky = "a b;c $(x) 'q'";
  auto pid = SpawnProcess("/bin/sh", {"sh", "-c", "[ \"$1\" = \"$2\" ] && exit 5; exit 1", "sh",
                                      tricky, "a b;c $(x) 'q'"});
  ASSERT_TRUE(pid);
  EXPECT_EQ(WaitForProcess(*pid), 5);

  pid = SpawnProcess("/bin/sh", {"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(pid);
  EXPECT_EQ(WaitForProcess(*pid), 128 + SIGTERM);

  EXPECT_FALSE(WaitForProcess(*pid));  // already reaped

  // A starter with the signal blocked (as in a crash handler) passes no mask on.
  std::optional<int> status;
  std::thread([&] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    if (auto child = SpawnProcess("/bin/sh", {"sh", "-c", "kill -TERM $$; exit 0"}))
      status = WaitForProcess(*child);
  }).join();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(SpawnProcess("/nonexistent/crash-reporter", {}));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace qn::port
