// The log before it is opened: lines wait in the start-up buffer and are
// written first when the log opens (this process has never opened the log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/log.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogConfig, kLogChannelClient, L"CONFIG")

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
