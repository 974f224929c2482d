// The log before it is opened: lines wait in the start-up buffer and are
// written first when the log opens (this process has never opened the log).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/log.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogConfig, kLogChannelClient, L"CONFIG")

// Start-up lines that the log file does not take count among the lost lines
// (the count said only the lines after them). Run in a child of its own, as
// the buffer is the process's until the log first opens.
TEST(LogStartupDeathTest, BufferedLinesTheFileDoesNotTakeAreCountedAsLost) {
  char tmpl[] = "/tmp/log_startup_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/x_log.txt";
  EXPECT_EXIT(
      {
        LogConfig(3 | kLogNoTime, L"first\n");
        LogConfig(3 | kLogNoTime, L"second\n");
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit unlimited{};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        rlimit none = unlimited;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
        OpenLog(1, path.c_str(), 0, kLogOpenNoTime);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        LogConfig(1, L"back\n");
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string want = "\nA napló 2 sora elveszett: a naplófájl nem volt írható.\nback\n";
        if (ss.str() != want) {
          std::fprintf(stderr, "the log holds [%s]\n", ss.str().c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST(LogStartup, BufferedLinesAreWrittenFirstWhenTheLogOpens) {
  char tmpl[] = "/tmp/log_startup_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/x_log.txt";

  EXPECT_EQ(GetLogLevel(), 3);  // start-up level
  testing::internal::CaptureStderr();
  LogConfig(4 | kLogNoTime, L"progress\n");  // above the start-up level
  LogConfig(3 | kLogNoTime, L"cfg: %S [%s]\n", "/opt/qn/qnz3950.cfg", L"betöltve");
  // Redirected mode: the early open hands what waits so far to standard error
  // (the launcher's) and goes on buffering.
  OpenLog(3, "stderr", 0xFFFFFFFFu, kLogOpenStderr | kLogOpenKeepBuffering);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cfg: /opt/qn/qnz3950.cfg [betöltve]\n");
  testing::internal::CaptureStderr();
  LogConfig(1 | kLogNoTime, L"still buffered\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  OpenLog(1, path.c_str(), 0, 0);
  LogConfig(1 | kLogNoTime, L"after open\n");
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "still buffered\nafter open\n");
  CloseLog();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qn
