// Console signals of the running program (a child process): they are blocked in
// every thread and taken by the console control alone, so a SIGTERM sent at any
// moment of the start ends the run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/zserver.h"

namespace qn {
namespace {

constexpr int kWait = 10000;

constexpr int kSigtimedwaitSyscall = 128;  // rt_sigtimedwait on x86-64

// The blocked-signal mask (SigBlk) of every thread of a process, and whether the
// thread is waiting in sigwait (while it waits, the kernel shows the waited
// signals as unblocked).
struct ThreadMask {
  unsigned long long blocked = 0;
  bool in_sigwait = false;
};

// A file of /proc whole, or nothing when it cannot be read: the files of a
// thread that ends meanwhile fail to open or to read ("No such process").
std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// Whether a thread is there and has not ended, from its stat file's state.
bool StillRunning(const std::string& task) {
  const std::optional<std::string> stat = ReadProcFile(task + "/stat");
  if (!stat) return false;
  const size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat->size()) return false;
  const char state = (*stat)[name_end + 2];
  return state != 'Z' && state != 'X';
}

std::vector<ThreadMask> ThreadMasks(pid_t pid) {
  std::vector<ThreadMask> masks;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return masks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    const std::optional<std::string> status = ReadProcFile(task + "/status");
    const size_t at = status ? status->find("\nSigBlk:") : std::string::npos;
    // A thread that ended after the folder was listed has no status to read;
    // one that ended while its status was being written shows no signal at
    // all (as the association thread of WaitForPort's probe connection may,
    // which ends about now). Only a thread still there after the read counts.
    if (at == std::string::npos || !StillRunning(task)) continue;
    ThreadMask mask;
    mask.blocked = std::strtoull(status->c_str() + at + 8, nullptr, 16);
    const std::optional<std::string> syscall = ReadProcFile(task + "/syscall");
    mask.in_sigwait = syscall && std::atoi(syscall->c_str()) == kSigtimedwaitSyscall;
    masks.push_back(mask);
  }
  closedir(dir);
  return masks;
}

unsigned long long Bit(int signo) { return 1ull << (signo - 1); }

// The program with no Quenrel server to reach: it starts and listens all the same.
class ProgramStart {
 public:
  ProgramStart() : port_(test::FreeLoopbackPort()) {
    folder_.Write("qnz3950.cfg", "servertcp=127.0.0.1:1\nz39listen=127.0.0.1:" +
                                     std::to_string(port_) +
                                     "\nz39auth=0\nloglevel=4\nlogfile=stderr\n");
    child_ = std::make_unique<test::ChildProcess>(folder_.program(), std::vector<std::string>{},
                                                  folder_.path() + "/output.txt");
  }
  int port() const { return port_; }
  test::ChildProcess& child() { return *child_; }

 private:
  test::ProgramFolder folder_;
  int port_;
  std::unique_ptr<test::ChildProcess> child_;
};

TEST(ProgramSignals, EveryThreadBlocksTheConsoleSignals) {
  ProgramStart run;
  ASSERT_TRUE(run.child().started());
  ASSERT_TRUE(test::WaitForPort(run.port(), kWait)) << run.child().Output();
  const std::vector<ThreadMask> masks = ThreadMasks(run.child().pid());
  ASSERT_GE(masks.size(), 4u);  // primary, console control, network and YAZ's listener at least
  int waiting = 0;
  for (const ThreadMask& mask : masks) {
    if (mask.in_sigwait) {
      ++waiting;  // the console control thread
      continue;
    }
    for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1})
      EXPECT_TRUE(mask.blocked & Bit(signo))
          << "signal " << signo << " mask " << std::hex << mask.blocked;
  }
  EXPECT_EQ(1, waiting);
  run.child().Signal(SIGTERM);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1)) << run.child().Output();
}

TEST(ProgramSignals, SignalsTheProgramDoesNotTakeLeaveItRunning) {
  // SIGUSR1, which logrotate scripts send, is the console control's own stop
  // signal; SIGXFSZ comes with a write past the file size limit (ulimit -f),
  // which the log survives by losing lines. Neither may end the process.
  for (int signo : {SIGUSR1, SIGXFSZ}) {
    SCOPED_TRACE(signo);
    ProgramStart run;
    ASSERT_TRUE(run.child().started());
    ASSERT_TRUE(test::WaitForPort(run.port(), kWait)) << run.child().Output();
    run.child().Signal(signo);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test::WaitForPort(run.port(), 1000)) << run.child().Output();
    run.child().Signal(SIGTERM);
    EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1)) << run.child().Output();
  }
}

TEST(ProgramSignals, ASigtermAtAnyMomentOfTheStartEndsTheRun) {
  // How long a start takes until the server listens, on this machine.
  std::chrono::microseconds start_time{};
  {
    ProgramStart run;
    const auto begin = std::chrono::steady_clock::now();
    while (!test::WaitForPort(run.port(), 1)) {
      ASSERT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kWait))
          << run.child().Output();
    }
    start_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    run.child().Signal(SIGTERM);
    ASSERT_EQ(0, run.child().Wait(kWait).value_or(-1)) << run.child().Output();
  }
  // Forty starts, eight at once, each signalled at a random moment: half of
  // them anywhere up to a little after that time, half within 3 ms of the
  // moment the server starts listening (where YAZ sets up its own signal
  // handling). A signal before the core object exists is not handled and takes
  // its default action (the process ends by it); any later one ends the run
  // normally. No start may keep running.
  std::mt19937 random(4711);
  const long long listening = start_time.count();
  std::uniform_int_distribution<long long> anywhere(0, listening * 13 / 10);
  std::uniform_int_distribution<long long> near_listen(std::max(0LL, listening - 3000),
                                                       listening + 3000);
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<std::unique_ptr<ProgramStart>> runs;
    std::vector<std::chrono::microseconds> delays;
    for (int i = 0; i < 8; ++i)
      delays.emplace_back(i % 2 ? near_listen(random) : anywhere(random));
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) runs.push_back(std::make_unique<ProgramStart>());
    for (int i = 0; i < 8; ++i) {
      senders.emplace_back([&, i] {
        std::this_thread::sleep_for(delays[i]);
        runs[i]->child().Signal(SIGTERM);
      });
    }
    for (std::thread& sender : senders) sender.join();
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE("start " + std::to_string(batch * 8 + i) + ", signal after " +
                   std::to_string(delays[i].count()) + " us");
      const std::optional<int> status = runs[i]->child().Wait(kWait);
      ASSERT_TRUE(status.has_value()) << runs[i]->child().Output();
      EXPECT_TRUE(*status == 0 || *status == 128 + SIGTERM)
          << *status << "\n" << runs[i]->child().Output();
    }
  }
}

}  // namespace
}  // namespace qn
