// The log sink and its writers: line layout, level and channel rules, the cut
// at 1023 characters, echo and the fall-back to standard error.
#include "client/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qn {
namespace {

QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")
QN_LOG_WRITER(EventsLog, kLogChannelEvents, L"EVENTS")

namespace fs = std::filesystem;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/log_test_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/run_log.txt";
  }
  void TearDown() override {
    CloseLog();
    SetLogFunction(&LogWrite);
    fs::remove_all(dir_);
  }
  void Open(int level, uint32_t mask = 0, uint32_t flags = 0) {
    OpenLog(level, path_.c_str(), mask, flags);
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file's lines without their time stamps.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Read());
    static const std::regex stamp(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\] )");
    for (std::string l; std::getline(in, l);) {
      EXPECT_TRUE(std::regex_search(l, stamp)) << l;
      out.push_back(std::regex_replace(l, stamp, ""));
    }
    return out;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LogTest, ChannelNameAppearsAboveLevelFour) {
  Open(5);
  LogQnClient(1, L"egy %d\n", 1);
  LogQnClient(0 | kLogNoChannel, L"kettő\n");
  SetLogLevel(4);
  LogQnClient(1, L"három %s\n", L"x");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"QNCLIENT: egy 1", "kettő", "három x"}));
  EXPECT_EQ(GetLogLevel(), 4);
  EXPECT_EQ(SetLogLevel(0), 5);  // back to the level of OpenLog
}

TEST_F(LogTest, TimeStampLayoutAndItsSwitches) {
  Open(3);
  LogQnClient(1, L"a\n");
  LogQnClient(1 | kLogNoTime, L"b\n");
  std::string text = Read();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\] a\nb\n)"))) << text;
  // Month first, both two digits: the month is 01 to 12.
  int month = std::stoi(text.substr(1, 2));
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"c\n");
  EXPECT_EQ(Read(), text + "c\n");
}

TEST_F(LogTest, LevelAndChannelMaskRules) {
  Open(3);  // default mask: the 0x100 channels only
  EXPECT_EQ(GetLogChannels(), kLogDefaultChannels);
  LogQnClient(3, L"cfg\n");
  LogQnClient(4, L"too detailed\n");
  EventsLog(3, L"events 3\n");  // channel not in the mask
  EventsLog(1, L"events 1\n");  // levels 0 and 1 pass the mask
  EXPECT_EQ(Lines(), (std::vector<std::string>{"cfg", "events 1"}));

  Open(0);
  LogQnClient(1, L"dropped by the writer\n");
  LogQnClient(0, L"notice\n");
  LogChannel(kLogChannelClient, L"QNCLIENT", 1, L"dropped too\n");
  EXPECT_EQ(Lines().back(), "notice");

  Open(3, kLogChannelEvents);  // 0x100 is always added
  EXPECT_EQ(GetLogChannels(), kLogChannelEvents | kLogChannelClient);
  EventsLog(3, L"events now\n");
  LogQnClient(3, L"client still\n");
  std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[lines.size() - 2], "events now");
  EXPECT_EQ(lines.back(), "client still");

  Open(9);  // capped
  EXPECT_EQ(GetLogLevel(), 6);
}

TEST_F(LogTest, LinesAreCutAt1023Characters) {
  Open(3, 0, kLogOpenNoTime);
  std::wstring long_text(2000, L'ő');
  LogQnClient(1, L"%s\n", long_text.c_str());
  LogQnClient(1, L"%s\n", std::wstring(1022, L'x').c_str());  // 1022 + line end fits
  std::string text = Read();
  // 1022 'ő' (two bytes each in UTF-8) and the line end, then the second line
  // whole: the cut line keeps its end, and the next does not run on behind it.
  std::string o = "\xC5\x91";
  std::string want;
  for (int i = 0; i < 1022; ++i) want += o;
  want += "\n" + std::string(1022, 'x') + "\n";
  EXPECT_EQ(text, want);
  // A cut line that had no line end is given none.
  LogQnClient(1, L"%s", long_text.c_str());
  EXPECT_EQ(Read().size(), want.size() + 1023 * o.size());
}

TEST_F(LogTest, NarrowArgumentsBecomeUtf8) {
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"Az üzenet kivételt váltott ki: %S (%s)\n", "f\xE1jl", L"[cmInit]");
  EXPECT_EQ(Read(), "Az üzenet kivételt váltott ki: fájl ([cmInit])\n");
}

// Text that came from a client goes into a line through LogSafeText: none of
// its characters can end the line, begin a forged one, or drive a terminal.
TEST(LogSafeText, ControlCharactersBecomeEscapes) {
  struct Case {
    std::wstring in, out;
  };
  const Case cases[] = {
      {L"", L""},
      {L"dune", L"dune"},
      {L"x\n[12-20 17:10:00] A program kil\u00e9p\u00e9si k\u00f3dja 0",
       L"x\\x0A[12-20 17:10:00] A program kil\u00e9p\u00e9si k\u00f3dja 0"},
      {L"a\r\nb", L"a\\x0D\\x0Ab"},
      {std::wstring(L"a\0b", 3), L"a\\x00b"},
      {L"\x1B[2Jx\x7F", L"\\x1B[2Jx\\x7F"},
      {L"\x85\x9B", L"\\x85\\x9B"},          // C1 controls, a line end and a CSI to some
      {L"\u2028\u2029", L"\\u2028\\u2029"},  // the line and paragraph separators
      {L"tab\there \\ \u0151\u00a0", L"tab\there \\ \u0151\u00a0"},  // kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, LogSafeText(c.in)) << testing::PrintToString(c.in);
}

TEST_F(LogTest, ErrorsAreEchoedToStandardErrorWhenAsked) {
  Open(3, 0, kLogOpenNoTime);
  testing::internal::CaptureStderr();
  LogQnClient(1 | kLogEcho, L"echoed\n");
  LogQnClient(2 | kLogEcho, L"warning, not echoed\n");
  LogQnClient(1, L"not asked\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "echoed\n");

  Open(3, 0, kLogOpenNoTime | kLogOpenEcho);  // the log asks for every 0/1 line
  testing::internal::CaptureStderr();
  LogQnClient(0, L"notice\n");
  LogQnClient(3, L"cfg\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "notice\n");
  EXPECT_EQ(Read(), "echoed\nwarning, not echoed\nnot asked\nnotice\ncfg\n");

  // When the log is standard error itself, a line is not written twice.
  CloseLog();
  OpenLog(3, "stderr", 0, kLogOpenNoTime | kLogOpenEcho);
  testing::internal::CaptureStderr();
  LogQnClient(1 | kLogEcho, L"once\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "once\n");
}

TEST_F(LogTest, UnopenableFileFallsBackToStandardError) {
  std::ofstream(dir_ + "/blocker") << "x";
  const std::string bad = dir_ + "/blocker/sub/x_log.txt";  // a file stands in the folder's way
  testing::internal::CaptureStderr();
  OpenLog(3, bad.c_str(), 0, kLogOpenNoTime);
  LogQnClient(1, L"to stderr\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "A '" + bad +
                     "' log file megnyitása sikertelen, a program az stderr-re naplóz a "
                     "továbbiakban (" + std::to_string(ENOTDIR) + ").\nto stderr\n");
}

// A log file that does not take a line (a full file system, a file grown to
// its size limit) loses it. The program went on without a word, so an operator
// never learnt that the log had stopped or how much was missing: the first loss
// is now told on standard error, and once the file takes lines again it says
// how many were lost, on a line of its own.
TEST_F(LogTest, LinesTheFileDoesNotTakeAreToldOnceAndCounted) {
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"kept\n");
  // The file may grow by a few bytes more: the rest of the next line is lost,
  // then two lines whole.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit small = unlimited;
  small.rlim_cur = fs::file_size(path_) + 3;
  // Standard error goes into a pipe: a capture file would be held to the
  // size limit too.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::fflush(stderr);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(pipe_ends[1], STDERR_FILENO);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  LogQnClient(1, L"cut short\n");
  LogQnClient(1, L"lost\n");
  LogQnClient(2, L"lost too\n");
  setrlimit(RLIMIT_FSIZE, &unlimited);
  sigaction(SIGXFSZ, &before, nullptr);
  LogQnClient(1, L"back\n");
  LogQnClient(1, L"and on\n");
  std::fflush(stderr);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(pipe_ends[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(pipe_ends[0]);
  EXPECT_EQ(said,
            "A '" + path_ + "' naplófájl nem írható (" + std::strerror(EFBIG) +
                "): a naplósorok elvesznek.\n");
  EXPECT_EQ(Read(),
            "kept\ncut\nA napló 3 sora elveszett: a naplófájl nem volt írható.\nback\nand on\n");
}

// Lines of a flood: 2 000 of 100 bytes and a line end, far more than a pipe holds.
constexpr size_t kFloodLines = 2000;
constexpr size_t kFloodLine = 101;

// Appends what the pipe holds now to *said.
void DrainPipe(int reader, std::string* said) {
  char buffer[65536];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) said->append(buffer, n);
}

// Logs the flood while nobody reads the pipe, then reads what it holds until
// the writer is done, so that a writer held in its write gets out. Whether the
// writer was done within 10 s.
bool FloodUnreadPipe(int reader, std::string* said) {
  const std::string text(kFloodLine - 1, 'x');
  auto writer = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < kFloodLines; ++i) LogQnClient(1, L"%S\n", text.c_str());
  });
  const bool returned = writer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  fcntl(reader, F_SETFL, O_NONBLOCK);
  while (writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    DrainPipe(reader, said);
  DrainPipe(reader, said);
  return returned;
}

// A log on standard error whose pipe nobody reads: the writer held the lock in
// its write, and every thread that logged after it waited too, the stop
// included. Lines that do not fit are lost, and the count comes before the
// next line that goes out.
TEST_F(LogTest, AStandardErrorNobodyReadsLosesLinesAndTheRunGoesOn) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::fflush(stderr);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(pipe_ends[1], STDERR_FILENO);
  CloseLog();
  OpenLog(3, "stderr", 0, kLogOpenNoTime);
  std::string said;
  EXPECT_TRUE(FloodUnreadPipe(pipe_ends[0], &said)) << "the log's writer waited for a reader";
  const size_t kept = said.size() / kFloodLine;
  EXPECT_LT(kept, kFloodLines);
  said.clear();
  LogQnClient(1, L"after\n");
  std::fflush(stderr);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(pipe_ends[1]);
  DrainPipe(pipe_ends[0], &said);
  close(pipe_ends[0]);
  EXPECT_EQ(said, "A napló " + std::to_string(kFloodLines - kept) +
                      " sora elveszett: a szabványos hibakimenet nem vette át őket.\nafter\n");
}

// A log file that is a named pipe (a log shipper's, or /dev/stdout under a
// supervisor whose log reader stopped): the writer held the lock in its write,
// so every thread that logged waited, the stop included. Its lines are lost
// instead, and counted; a pipe nobody has opened for reading is not waited
// for at the open either.
TEST_F(LogTest, ALogFileThatIsAPipeNobodyReadsLosesLinesAndTheRunGoesOn) {
  const std::string fifo = dir_ + "/fifo_log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto open_log = std::async(std::launch::async, [&] {
    OpenLog(3, fifo.c_str(), 0, kLogOpenNoTime);
  });
  const bool opened = open_log.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!opened) {
    // Let an open that waits for a reader go on.
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    open_log.wait();
    ::close(unblock);
  }
  EXPECT_TRUE(opened) << "the open waited for a reader";
  CloseLog();

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OpenLog(3, fifo.c_str(), 0, kLogOpenNoTime);
  std::string said;
  EXPECT_TRUE(FloodUnreadPipe(reader, &said)) << "the log's writer waited for its reader";
  const size_t kept = said.size() / kFloodLine;
  EXPECT_EQ(0u, said.size() % kFloodLine) << "whole lines only";
  EXPECT_LT(kept, kFloodLines);
  said.clear();
  LogQnClient(1, L"after\n");
  DrainPipe(reader, &said);
  ::close(reader);
  EXPECT_EQ(said, "A napló " + std::to_string(kFloodLines - kept) +
                      " sora elveszett: a naplófájl nem volt írható.\nafter\n");
}

TEST_F(LogTest, RelativePathLiesUnderTheApplicationDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  EXPECT_EQ(GetAppDataFolder(), dir_);
  OpenLog(3, "qn/logs/app_log.txt", 0, kLogOpenNoTime);
  LogQnClient(1, L"here\n");
  std::ifstream in(dir_ + "/qn/logs/app_log.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "here");
  unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(GetAppDataFolder(), std::string(home) + "/.local/share");
  }
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(LogTest, EachRunOfAnAppendedFileEndsWithAnEmptyLine) {
  Open(3, 0, kLogOpenNoTime);
  CloseLog();  // nothing written: no line end either
  EXPECT_EQ(Read(), "");
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"first run\n");
  CloseLog();
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"second run\n");
  CloseLog();
  EXPECT_EQ(Read(), "first run\n\nsecond run\n\n");
  // After CloseLog the output is standard error again.
  testing::internal::CaptureStderr();
  LogQnClient(1, L"after close\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after close\n");
}

TEST_F(LogTest, AFileCutShortWhileOpenGoesOnFromItsNewEnd) {
  // logrotate's copytruncate copies the file and cuts it to nothing while the
  // program keeps it open: the next lines must start the file again, not land
  // at the old offset behind a run of NUL bytes.
  std::ofstream(path_) << "an earlier run\n";
  Open(3, 0, kLogOpenNoTime);
  LogQnClient(1, L"before the rotation\n");
  EXPECT_EQ(Read(), "an earlier run\nbefore the rotation\n");
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  LogQnClient(1, L"after the rotation\n");
  EXPECT_EQ(Read(), "after the rotation\n");
}

TEST_F(LogTest, WritersDoNothingWithoutALogFunction) {
  Open(3, 0, kLogOpenNoTime);
  SetLogFunction(nullptr);
  LogQnClient(1, L"lost\n");
  EXPECT_FALSE(LogWriterEnabled(1));
  SetLogFunction(&LogWrite);
  LogQnClient(1, L"kept\n");
  EXPECT_EQ(Read(), "kept\n");
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  Open(3, 0, kLogOpenNoTime);
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LogQnClient(1, L"thread %d line %03d %s\n", t, i, std::wstring(100, L'a' + t).c_str());
    });
  for (auto& th : threads) th.join();
  std::istringstream in(Read());
  int count = 0;
  std::vector<int> next(kThreads, 0);
  static const std::regex form(R"(thread (\d) line (\d{3}) ([a-h])\3{99})");
  for (std::string l; std::getline(in, l); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines keep their order
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace qn
