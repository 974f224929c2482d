// The crash path: fatal signals and fatal failed checks leave a private report
// under the dated name and start the crash-reporter program with its arguments.
// A stand-in reporter (tools/crash_reporter_stub) records how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/log.h"
#include "qncore/crash.h"
#include "qncore/failed_check.h"
#include "support/program_run.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Crashes on purpose, mostly in death-test child processes, then checks from the parent what was
// left behind: exit status, stderr text, report file and the record written by the reporter. The
// fixture builds a temporary tree and points the environment and the handler at it, and the child
// inherits that setup. A child's memory is lost with it, so its messages are read from stderr or
// from files, while a check that returns is run in the test process itself. The crash flags and
// the handler are process-wide, so SetUp must come before the fault and TearDown resets both.
std::string ToUtf8(const wchar_t* w) {
  std::string out;
  for (; *w != L'\0'; ++w) {
    uint32_t c = static_cast<uint32_t>(*w);
    // The size of the character decides the byte count: ő is 0x151, below 0x800, and becomes 0xC5
    // 0x91. The Hungarian patterns in the tests below are UTF-8 and match only these bytes.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Log sinks: every message of the reporter comes as ("%s", text).
void StderrLog(uint32_t, const wchar_t*, const wchar_t*, va_list args) {
  std::string s = ToUtf8(va_arg(args, const wchar_t*));
  // Written straight to the descriptor, so no text is left in a stdio buffer when the process ends
  // right after the message. The death tests match their patterns against this output.
  ssize_t ignored = write(STDERR_FILENO, s.data(), s.size());
  (void)ignored;
}
// Filled by CaptureLog in the process that logs, so it serves checks that return; what a
// death-test child appends would not reach the parent.
std::vector<std::string> g_log;
void CaptureLog(uint32_t, const wchar_t*, const wchar_t*, va_list args) {
  g_log.push_back(ToUtf8(va_arg(args, const wchar_t*)));
}

// Volatile, so the compiler cannot work out the address and drop or change the access. The value
// 16 comes back in the reports as 0x00000010.
volatile uintptr_t g_bad_address = 16;
void WriteToBadAddress() { *reinterpret_cast<volatile int*>(g_bad_address) = 1; }
int ReadFromBadAddress() { return *reinterpret_cast<volatile int*>(g_bad_address); }

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// the read.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The local date in the form used in the crash folder's name; ten characters and the terminator
// fit the buffer.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y.%m.%d", &t);
  return buf;
}

unsigned ModeOf(const std::string& path) {
  // lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
  // permission bits.
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/qncrashXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    tmp_ = root_ + "/tmp";
    bin_ = root_ + "/bin";
    fs::create_directories(tmp_);
    fs::create_directories(bin_ + "/dxm");
    reporter_log_ = root_ + "/reporter.log";
    setenv("TMPDIR", tmp_.c_str(), 1);
    // A service name inherited from the caller's environment would move the crash folder away from
    // TMPDIR.
    unsetenv("QN_SERVICE_NAME");
    setenv("QN_TEST_REPORTER_LOG", reporter_log_.c_str(), 1);
    // TearDown does not clear this variable, so without this line the exit status 7 set by one
    // test would carry over to the next.
    unsetenv("QN_TEST_REPORTER_EXIT");
    SetCrashReporterFolder(bin_.c_str());
    InstallCrashHandler(true, L"Test", L"crashtest", StderrLog);
    SetCrashFlags(kCrashSystemFlags);
  }
  void TearDown() override {
    InstallCrashHandler(false, nullptr, nullptr, nullptr);
    SetCrashFlags(0);
    unsetenv("QN_SERVICE_NAME");
    unsetenv("ALLUSERSPROFILE");
    // With an error code a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void PlaceReporter(const std::string& name) {
    fs::create_symlink(qn::test::BuiltBinDir() + "/crash_reporter_stub", bin_ + "/" + name);
  }

  // The stand-in's record: its arguments and "ppid=..." lines. A reporter that
  // is not waited for may still be starting; give it a few seconds.
  std::vector<std::string> ReporterRecord() {
    // At most 500 rounds of 10 ms, so five seconds. If the file does not appear the result is
    // empty, and the callers' ASSERT on the size stops them before they index it.
    for (int i = 0; i < 500 && !fs::exists(reporter_log_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(FileText(reporter_log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The crash folder of process `pid` under the temporary folder.
  std::string TempCrashFolder(pid_t pid) {
    // The pid is that of the crashed process, which for a death test is the child, so callers take
    // it from the reporter's record. The result ends in a slash.
    return tmp_ + "/quenrel.crashtest." + Today() + "." + std::to_string(pid) + "/";
  }

  // The one report in `folder`, checked for its name and mode.
  std::string OnlyReportIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
    // The EXPECT above does not stop the function, so an empty list must be caught before names[0]
    // is used.
    if (names.empty()) return "";
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(minidump_crashtest_1680_99_\d{8}_\d{6}_127_0_0_1\.dmp)")))
        << names[0];
    std::string date = Today();
    // Removes the dots, leaving the eight digits that the file name uses.
    date.erase(std::remove(date.begin(), date.end(), '.'), date.end());
    // The prefix minidump_crashtest_1680_99_ is 27 characters long, so the date starts at index
    // 27.
    EXPECT_EQ(names[0].substr(27, 8), date);
    EXPECT_EQ(ModeOf(folder + names[0]), 0600u);
    // The final slash is cut off because with it lstat would follow a link and check the target's
    // mode.
    EXPECT_EQ(ModeOf(folder.substr(0, folder.size() - 1)), 0700u);
    return folder + names[0];
  }

  std::string root_, tmp_, bin_, reporter_log_;
};

TEST_F(CrashReportTest, AccessViolationWritesReportAndStartsFolderReporter) {
  PlaceReporter("crshrprt");
  PlaceReporter("crashrep");  // the folder-style one comes first
  // The exit status holds the low eight bits of the exception code: 0xC0000005 gives 0x05.
  EXPECT_EXIT(WriteToBadAddress(), ::testing::ExitedWithCode(0x05),
              "EXCEPTION_ACCESS_VIOLATION occured.*Additional information: 0x00000010 \\[write\\]"
              ".*A hibajelentő indítása: \"[^\"]*/crshrprt\" /dir [^ ]+ /pid [0-9]+  /quiet  /delete ");
  std::vector<std::string> rec = ReporterRecord();
  // One line for the program path, six for its arguments and one for the parent: 1 + 6 + 1.
  ASSERT_EQ(rec.size(), 8u);
  EXPECT_EQ(rec[0], bin_ + "/crshrprt");
  // Index 4 is the value after /pid. It names the crashed process even when the reporter already
  // has another parent.
  const pid_t pid = std::stoi(rec[4]);  // (not waited for: its parent may be gone already)
  const std::vector<std::string> args(rec.begin() + 1, rec.begin() + 7);
  EXPECT_EQ(args, (std::vector<std::string>{"/dir", TempCrashFolder(pid), "/pid", std::to_string(pid), "/quiet",
                                            "/delete"}));
  const std::string report = OnlyReportIn(TempCrashFolder(pid));
  const std::string text = FileText(report);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("Quenrel Exception (crashtest) V2.01.01.1680\nEXCEPTION_ACCESS_VIOLATION occured\n\n"
                       "Code: 0xc0000005 address: 0x",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("Additional information: 0x00000010 [write]\n"), std::string::npos);
  EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
  EXPECT_NE(text.find("\nMemory map:\n"), std::string::npos);
  // Linux labels the main thread's stack this way in a process's memory map, so finding it shows
  // that real mappings were listed.
  EXPECT_NE(text.find("[stack]"), std::string::npos);
}

TEST_F(CrashReportTest, ReadFaultOnAnotherThreadWaitsForFileReporter) {
  PlaceReporter("crashrpt");
  PlaceReporter("dxm/crashrep");  // earlier in the search order than crashrpt
  setenv("QN_TEST_REPORTER_EXIT", "7", 1);
  EXPECT_EXIT(
      {
        std::thread t([] {
          InstallCrashStackForThread();
          ReadFromBadAddress();
        });
        t.join();
      },
      ::testing::ExitedWithCode(0x05), "\\[read\\].*A hibajelentő kilépési kódja: 0x00000007");
  // Waited for: its record is complete when the process has ended.
  ASSERT_TRUE(fs::exists(reporter_log_));
  std::vector<std::string> rec = ReporterRecord();
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[0], bin_ + "/dxm/crashrep");
  EXPECT_EQ(rec[1], "/quiet");
  EXPECT_EQ(rec[2], "/delete");
  EXPECT_EQ(rec[5], "file_exists=1");  // the report was complete before the start
  // Skips the five characters of "ppid=". Here the parent is the crashed process, since it waits
  // for the reporter, so this gives the pid in the folder's name.
  const pid_t pid = std::stoi(rec[4].substr(5));
  EXPECT_EQ(rec[3], OnlyReportIn(TempCrashFolder(pid)));
  EXPECT_NE(FileText(rec[3]).find("Additional information: 0x00000010 [read]\n"), std::string::npos);
}

TEST_F(CrashReportTest, SignalMessagesReachTheProgramLog) {
  const std::string log_path = root_ + "/program.log";
  EXPECT_EXIT(
      {
        OpenLog(1, log_path.c_str(), 0, 0);
        InstallCrashHandler(true, nullptr, nullptr, LogWrite);
        WriteToBadAddress();
      },
      ::testing::ExitedWithCode(0x05), "");
  const std::string log = FileText(log_path);
  EXPECT_NE(log.find("EXCEPTION_ACCESS_VIOLATION occured"), std::string::npos) << log;
  EXPECT_NE(log.find("Additional information: 0x00000010 [write]"), std::string::npos);
  // No reporter was placed, so the start fails with ENOENT, which is 2.
  EXPECT_NE(log.find("A hibajelentő indítása sikertelen, a hiba kódja: 2."), std::string::npos);
}

TEST_F(CrashReportTest, ReporterThatCannotStartIsReportedWithTheReportPath) {
  // No reporter at all, then one that is not executable.
  for (int error : {ENOENT, EACCES}) {
    // Created without an execute bit, the file is found but cannot be started, which gives EACCES.
    // The temporary stream is closed at the end of the statement, before the crash.
    if (error == EACCES) std::ofstream(bin_ + "/crashrep") << "not a program\n";
    EXPECT_EXIT(WriteToBadAddress(), ::testing::ExitedWithCode(0x05),
                "A hibajelentő indítása sikertelen, a hiba kódja: " + std::to_string(error) +
                    "\\.\n\nA hibajelentés az alábbi fájlban található:\n[^\n]*/quenrel\\.crashtest\\.[^\n]*/"
                    "minidump_crashtest_1680_99_[^\n]*\\.dmp\n");
  }
  // Two crashed children leave two folders, because the pid is part of the name.
  std::vector<fs::path> folders{fs::directory_iterator(tmp_), fs::directory_iterator()};
  ASSERT_EQ(folders.size(), 2u);
  for (const fs::path& folder : folders) OnlyReportIn(folder.string() + "/");
}

TEST_F(CrashReportTest, WithoutConsoleModeTheSignalEndsTheProcess) {
  PlaceReporter("crashrep");
  // Without the console flag the process must die from the signal itself, so its parent sees
  // SIGSEGV and not an exit code.
  SetCrashFlags(0);
  EXPECT_EXIT(WriteToBadAddress(), ::testing::KilledBySignal(SIGSEGV),
              "Test: Quenrel Exception \\(crashtest\\) V2\\.01\\.01\\.1680\nEXCEPTION_ACCESS_VIOLATION");
  std::vector<std::string> rec = ReporterRecord();
  // Without /quiet the later entries move up by one: file_exists is at 4, not 5 as in the quiet
  // case.
  ASSERT_EQ(rec.size(), 5u);  // not quiet
  EXPECT_EQ(rec[1], "/delete");
  EXPECT_EQ(rec[4], "file_exists=1");
}

void DivideByZero() {
#if defined(__x86_64__)
  // Written in assembly because dividing by zero in C++ is undefined and could be optimized away.
  // ecx is cleared and used as the divisor, so idivl traps and the kernel sends SIGFPE.
  asm volatile("xorl %%ecx, %%ecx\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
#else
  raise(SIGFPE);
#endif
}
void IllegalInstruction() { __builtin_trap(); }
void Abort() { std::abort(); }
void Bus() { raise(SIGBUS); }
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// The volatile frame and the addition after the call keep the compiler from turning the recursion
// into a loop. Each level takes at least 1024 bytes, so the stack runs out soon.
int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
void StackOverflowOnThread() {
  std::thread t([] {
    // When the stack is used up a handler has no room on it. Alternate signal stacks belong to a
    // single thread, so the call is made in the thread that will overflow.
    InstallCrashStackForThread();
    Recurse(0);
  });
  t.join();
}

TEST_F(CrashReportTest, FatalSignalsEndWithTheirExceptionCodes) {
  SetCrashFlags(kCrashConsoleMode | kCrashNoReporter);
  struct Case {
    const char* name;
    void (*fault)();
    // The low byte of the exception code, as the process can return no more: 0xC00000FD ends as
    // 0xFD.
    int status;
  };
  const Case cases[] = {
      {"EXCEPTION_INT_DIVIDE_BY_ZERO", DivideByZero, 0x94},
      {"EXCEPTION_ILLEGAL_INSTRUCTION", IllegalInstruction, 0x1D},
      {"EXCEPTION_NONCONTINUABLE_EXCEPTION", Abort, 0x25},
      {"EXCEPTION_IN_PAGE_ERROR", Bus, 0x06},
      {"EXCEPTION_STACK_OVERFLOW", StackOverflowOnThread, 0xFD},
  };
  // Placed so that a missing record proves the reporter was not started, rather than not found.
  PlaceReporter("crashrep");
  for (const Case& c : cases) {
    EXPECT_EXIT(c.fault(), ::testing::ExitedWithCode(c.status), std::string(c.name) + " occured") << c.name;
  }
  // With 0x04 the report is only logged: no reporter, and so no report file.
  EXPECT_FALSE(fs::exists(reporter_log_));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(CrashReportTest, FatalFailedCheckWritesReportAndEnds) {
  PlaceReporter("crashrep");
  // Kind 3 is fatal, and the code 0x454E51 leaves 0x51 as the exit status. The reporter's code is
  // zero because SetUp cleared the variable that would change it.
  EXPECT_EXIT(RaiseFailedCheck(3, 0x16, 641, "qncore/exception"), ::testing::ExitedWithCode(0x51),
              "QUENREL_RUNTIME_EXCEPTION occured.*A hibajelentő kilépési kódja: 0x00000000");
  std::vector<std::string> rec = ReporterRecord();
  ASSERT_EQ(rec.size(), 6u);
  EXPECT_EQ(rec[5], "file_exists=1");
  const std::string text = FileText(rec[3]);
  EXPECT_NE(text.find("Code: 0x00454e51"), std::string::npos);
  EXPECT_NE(text.find("Additional information: 0x00000003 0x00000016\nFile: qncore/exception Line: 641\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
}

TEST_F(CrashReportTest, DumpedCheckWritesReportStartsFolderReporterAndGoesOn) {
  PlaceReporter("crshrprt");
  // The null names leave those from SetUp in force: the folder below is still expected to contain
  // crashtest.
  InstallCrashHandler(true, nullptr, nullptr, CaptureLog);
  g_log.clear();
  // Kind 1 with module 0x5454 is dumped and continued, so this runs in the test process and
  // getpid() gives the pid in the folder's name.
  RaiseFailedCheck(1, 0x5454, 99, "lab/lg_off");  // returns
  const std::string folder = TempCrashFolder(getpid());
  const std::string report = OnlyReportIn(folder);
  EXPECT_NE(FileText(report).find("Additional information: 0x00000001 0x00005454\nFile: lab/lg_off Line: 99\n"),
            std::string::npos);
  ASSERT_GE(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "Crash dump has been written to '" + report + "'\n");
  EXPECT_EQ(g_log[1].rfind("A hibajelentő indítása: \"" + bin_ + "/crshrprt\" /dir " + folder + " /pid ", 0), 0u);
  std::vector<std::string> rec = ReporterRecord();
  ASSERT_EQ(rec.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.begin() + 7),
            (std::vector<std::string>{"/dir", folder, "/pid", std::to_string(getpid()), "/quiet", "/delete"}));
  // The program goes on and no child of it is left behind to be reaped.
  EXPECT_NE(rec[7], "ppid=" + std::to_string(getpid()));
  // waitpid also returns -1 for other errors. ECHILD is the answer that proves there is no child,
  // running or ended.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(CrashReportTest, CrashFolderIsTheServiceFolderOrAPrivateTemporaryOne) {
  char buf[4096];
  // A service: the folder is created under the all-users profile.
  const std::string all_users = root_ + "/allusers";
  fs::create_directories(all_users);
  setenv("ALLUSERSPROFILE", all_users.c_str(), 1);
  setenv("QN_SERVICE_NAME", "qnsvc", 1);
  // Installed again after the environment has changed, so that the handler is set up as a service.
  InstallCrashHandler(true, nullptr, nullptr, nullptr);
  ASSERT_GT(GetCrashFolder(buf, sizeof buf), 0u);
  EXPECT_EQ(std::string(buf), all_users + "/qnsvc/");
  EXPECT_EQ(ModeOf(all_users + "/qnsvc"), 0700u);

  // Not a service: a dated folder of this process under the temporary folder;
  // one of ours with a wider mode is narrowed, a link in its place refused.
  unsetenv("QN_SERVICE_NAME");
  InstallCrashHandler(true, nullptr, nullptr, nullptr);
  const std::string temp = TempCrashFolder(getpid());
  const std::string bare = temp.substr(0, temp.size() - 1);
  ASSERT_EQ(mkdir(bare.c_str(), 0755), 0);
  // mkdir is subject to the umask, which might already have narrowed the mode; chmod makes sure it
  // starts out as 0755.
  ASSERT_EQ(chmod(bare.c_str(), 0755), 0);
  // The returned length counts the final slash but not the terminator.
  ASSERT_EQ(GetCrashFolder(buf, sizeof buf), temp.size());
  EXPECT_EQ(std::string(buf), temp);
  EXPECT_EQ(ModeOf(bare), 0700u);
  ASSERT_EQ(rmdir(bare.c_str()), 0);
  ASSERT_EQ(symlink(all_users.c_str(), bare.c_str()), 0);
  EXPECT_EQ(GetCrashFolder(buf, sizeof buf), 0u);
  // Without a folder the report is written in the current folder.
  EXPECT_EQ(GetCrashFolder(buf, 4), 0u);
}

TEST_F(CrashReportTest, ReporterSearchOrder) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
    bool folder_style;
  };
  // Each of the first six rows drops the winner of the row before, so the next name in the order
  // must be found. The last row has only names that do not match exactly.
  const Case cases[] = {
      {{"crashrpt", "crashrep", "dxm/crashrpt", "dxm/crashrep", "dxm/crshrprt", "crshrprt"}, "crshrprt", true},
      {{"crashrpt", "crashrep", "dxm/crashrpt", "dxm/crashrep", "dxm/crshrprt"}, "dxm/crshrprt", true},
      {{"crashrpt", "crashrep", "dxm/crashrpt", "dxm/crashrep"}, "dxm/crashrep", false},
      {{"crashrpt", "crashrep", "dxm/crashrpt"}, "dxm/crashrpt", false},
      {{"crashrpt", "crashrep"}, "crashrep", false},
      {{"crashrpt"}, "crashrpt", false},
      {{"crshrprt.exe", "dxm/other"}, "", false},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.present) PlaceReporter(name);
    char buf[4096];
    // Starts as the opposite of the expected value, so the check fails if the function leaves it
    // unset.
    bool folder_style = !c.folder_style;
    EXPECT_EQ(FindCrashReporter(buf, sizeof buf, &folder_style), !c.expected.empty()) << c.expected;
    if (!c.expected.empty()) {
      EXPECT_EQ(std::string(buf), bin_ + "/" + c.expected);
      EXPECT_EQ(folder_style, c.folder_style) << c.expected;
    }
    // Clears the folder for the next row, where a leftover link would win or make PlaceReporter
    // throw.
    for (const std::string& name : c.present) fs::remove(bin_ + "/" + name);
  }
  // A folder with a reporter's name is not a reporter.
  fs::create_directories(bin_ + "/crshrprt");
  char buf[4096];
  bool folder_style = false;
  EXPECT_FALSE(FindCrashReporter(buf, sizeof buf, &folder_style));
}

}  // namespace
}  // namespace qn
