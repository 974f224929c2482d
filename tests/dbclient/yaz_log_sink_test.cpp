// YAZ's log file as a pipe into the program's log: every line YAZ wrote before
// the process ends reaches the log, in order and before the log is closed.
#include "dbclient/qnz3950/yaz_log_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaz/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/exithooks.h"
#include "client/log.h"
#include "../client/event_test_util.h"

namespace qn {
namespace {

// What the gateway gives YAZ: its own lines, no time, written at once.
constexpr int kYazTestLevel = YLOG_FATAL | YLOG_WARN | YLOG_LOG | YLOG_NOTIME | YLOG_FLUSH;

// More than a pipe holds, so that lines are still in the pipe when the end comes.
constexpr int kLines = 5000;

std::string LoggedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "yaz: line " + std::to_string(i) + "\n";
  return text;
}

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// In this process: a stop before the start, the start, lines, the stop while
// another descriptor of the pipe's write end stays open (as a copy YAZ kept
// would), and what comes after.
TEST(YazLogSink, TheStopForwardsEveryLineWrittenBeforeItAndEndsWhileAWriteEndIsHeld) {
  test::LogCapture log(1);
  StopYazLogSink();  // not started: nothing happens, the start still works
  yaz_log_init_level(kYazTestLevel);
  ASSERT_TRUE(OpenYazLogSink());
  ASSERT_TRUE(OpenYazLogSink());  // once per process
  FILE* yaz_file = yaz_log_file();
  ASSERT_NE(yaz_file, nullptr);
  const int held = ::dup(::fileno(yaz_file));
  ASSERT_GE(held, 0);

  for (int i = 0; i < kLines; ++i) yaz_log(YLOG_LOG, "line %d", i);
  std::fputs("   0: a dump line\n", yaz_file);  // YAZ's dumps go straight into its stream
  std::fflush(yaz_file);
  const std::string unfinished = "unfinished";
  ASSERT_EQ(::write(held, unfinished.data(), unfinished.size()),
            static_cast<ssize_t>(unfinished.size()));

  StopYazLogSink();  // returns although `held` keeps the pipe open

  std::vector<std::wstring> expected;
  for (int i = 0; i < kLines; ++i) expected.push_back(L"yaz: line " + std::to_wstring(i) + L"\n");
  expected.push_back(L"yaz:    0: a dump line\n");
  expected.push_back(L"yaz: unfinished\n");  // the rest of the pipe, line end or not
  const std::vector<std::wstring> lines = test::LogCapture::Snapshot();
  ASSERT_EQ(expected.size(), lines.size());
  EXPECT_TRUE(expected == lines);

  // YAZ's stream no longer writes into the pipe; what still reaches the pipe
  // through the held copy is not forwarded and harms nothing.
  ASSERT_NE(yaz_log_file(), nullptr);
  EXPECT_FALSE(SameFile(::fileno(yaz_log_file()), held));
  yaz_log(YLOG_LOG, "after the stop");
  const std::string late = "late\n";
  EXPECT_EQ(::write(held, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  StopYazLogSink();  // a second stop does nothing
  EXPECT_FALSE(OpenYazLogSink());  // not opened again
  EXPECT_EQ(expected.size(), test::LogCapture::Snapshot().size());
  ::close(held);
}

class YazLogSinkExit : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this set-up again: it finds the parent's folder in its
    // environment.
    if (const char* inherited = std::getenv(kFolderVariable)) {
      folder_ = inherited;
      return;
    }
    char folder[] = "/tmp/qnz-yazlog-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv(kFolderVariable, folder, 1);
    owner_ = true;
  }
  void TearDown() override {
    if (!owner_) return;
    unsetenv(kFolderVariable);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string LogText(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static constexpr const char* kFolderVariable = "QNZ_YAZ_LOG_SINK_TEST_FOLDER";
  std::string folder_;
  bool owner_ = false;
};

// The text's line count and its last line: what a failure shows instead of
// the whole text.
std::string Summary(const std::string& text) {
  const auto lines = std::count(text.begin(), text.end(), '\n');
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return std::to_string(lines) + " line ends, no text";
  const size_t before = text.rfind('\n', end);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  return std::to_string(lines) + " line ends, last line '" + text.substr(start, end + 1 - start) +
         "'";
}

// The child logs into a file, starts the sink, lets YAZ write and ends the way
// the case says; the parent reads the file.
TEST_F(YazLogSinkExit, EveryLineWrittenBeforeTheEndReachesTheLogFile) {
  struct Case {
    const char* name;
    bool exit_hooks;  // the process entry's end: exit hooks, then exit
    std::string expected;
  };
  const Case cases[] = {
      // The log is closed by the last hook, after the sink has stopped: the
      // close's line end comes after YAZ's last line.
      {"hooks", true, LoggedLines(kLines) + "\n"},
      // exit() without the hooks: the log is never closed, nothing is lost.
      {"exit", false, LoggedLines(kLines)},
  };
  for (const Case& c : cases) {
    const std::string path = folder_ + "/" + c.name + ".log";
    EXPECT_EXIT(
        {
          OpenLog(3, path.c_str(), 0, kLogOpenNoTime);
          yaz_log_init_level(kYazTestLevel);
          if (!OpenYazLogSink()) std::_Exit(2);
          for (int i = 0; i < kLines; ++i) yaz_log(YLOG_LOG, "line %d", i);
          if (c.exit_hooks) RunExitHooks();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    const std::string text = LogText(std::string(c.name) + ".log");
    EXPECT_EQ(Summary(c.expected), Summary(text)) << c.name;
    EXPECT_TRUE(c.expected == text) << c.name;
  }
}

}  // namespace
}  // namespace qn
