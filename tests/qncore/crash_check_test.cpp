// The failed-check policy: the classification table, the event marker and the
// paths that only log or write a report and go on.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qncore/crash.h"
#include "qncore/failed_check.h"

namespace qn {
namespace {

struct ClassifyCase {
  uint32_t kind, module_code, flags;
  CheckOutcome expected;
};

TEST(FailedCheck, ClassificationTable) {
  const ClassifyCase cases[] = {
      // kind 1: the two dump modules win over every flag
      {1, 0x5454, 0, CheckOutcome::DumpAndContinue},
      {1, 0x5555, 0x28, CheckOutcome::DumpAndContinue},
      // kind 1 under the system's flags (0x18): outside 0x5050..0x7F7E crashes
      {1, 0x4040, 0x18, CheckOutcome::Crash},
      {1, 0x0000, 0x18, CheckOutcome::Crash},
      {1, 0x504F, 0x18, CheckOutcome::Crash},
      {1, 0x5050, 0x18, CheckOutcome::Continue},
      {1, 0x5151, 0x18, CheckOutcome::Continue},
      {1, 0x7F7E, 0x18, CheckOutcome::Continue},
      {1, 0x7F7F, 0x18, CheckOutcome::Crash},
      // without 0x08 the module range does not matter; 0x20 makes all crash
      {1, 0x4040, 0x10, CheckOutcome::Continue},
      {1, 0x5151, 0x20, CheckOutcome::Crash},
      // kind 2 always continues (the event guard takes it first)
      {2, 0x4040, 0x38, CheckOutcome::Continue},
      // every other kind crashes
      {0, 0x5151, 0, CheckOutcome::Crash},
      {3, 0x16, 0x18, CheckOutcome::Crash},
      {5, 0x5454, 0, CheckOutcome::Crash},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(ClassifyFailedCheck(c.kind, c.module_code, c.flags), c.expected)
        << "kind " << c.kind << " module 0x" << std::hex << c.module_code << " flags 0x" << c.flags;
  }
}

std::vector<std::wstring> g_log;

void CaptureLog(uint32_t flags, const wchar_t* channel, const wchar_t* format, va_list args) {
  EXPECT_EQ(flags & 0x100u, 0x100u);
  EXPECT_EQ(std::wstring(channel), L"EXCEPTION");
  EXPECT_EQ(std::wstring(format), L"%s");
  g_log.emplace_back(va_arg(args, const wchar_t*));
}

TEST(FailedCheck, KindTwoEndsOnlyTheEventInsideAGuard) {
  InstallCrashHandler(true, L"Test", L"checktest", CaptureLog);
  SetCrashFlags(kCrashSystemFlags);
  g_log.clear();
  {
    EventGuardScope event;
    {
      EventGuardScope nested;
      EXPECT_THROW(RaiseFailedCheck(2, 0x4040, 7, "lab/lr_new"), EventCheckAbort);
    }
    EXPECT_TRUE(InsideEventGuard());
    EXPECT_THROW(RaiseFailedCheck(2, 0x4040, 7, "lab/lr_new"), EventCheckAbort);
  }
  EXPECT_FALSE(InsideEventGuard());
  EXPECT_TRUE(g_log.empty());
  // Outside an event it is logged and the caller goes on.
  EXPECT_NO_THROW(RaiseFailedCheck(2, 0x4040, 7, "lab/lr_new"));
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find(L"QUENREL_RUNTIME_EXCEPTION occured"), std::wstring::npos);
  EXPECT_NE(g_log[0].find(L"Additional information: 0x00000002 0x00004040\nFile: lab/lr_new Line: 7\n"),
            std::wstring::npos);
  InstallCrashHandler(false, nullptr, nullptr, nullptr);
}

TEST(FailedCheck, ContinuedCheckIsLoggedWithTheReportText) {
  InstallCrashHandler(true, L"Test", L"checktest", CaptureLog);
  SetCrashFlags(kCrashSystemFlags);
  g_log.clear();
  RaiseFailedCheck(1, 0x5151, 1234, "lab/lg_off");
  ASSERT_EQ(g_log.size(), 1u);
  const std::wstring& t = g_log[0];
  EXPECT_EQ(t.rfind(L"\nQuenrel Exception (checktest) V2.01.01.1680\nQUENREL_RUNTIME_EXCEPTION occured\n\n"
                    L"Code: 0x00454e51 address: 0x", 0),
            0u)
      << std::string(t.begin(), t.end());
  EXPECT_NE(t.find(L"Additional information: 0x00000001 0x00005151\nFile: lab/lg_off Line: 1234\n\n"),
            std::wstring::npos);
  InstallCrashHandler(false, nullptr, nullptr, nullptr);
}

TEST(FailedCheck, BeforeInstallationNothingIsWritten) {
  char tmpl[] = "/tmp/qncheckXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("TMPDIR", tmpl, 1);
  SetCrashFlags(kCrashSystemFlags);
  RaiseFailedCheck(1, 0x5454, 3, "lab/lg_off");  // would be dumped when installed
  EXPECT_TRUE(std::filesystem::is_empty(tmpl));
  EXPECT_EXIT(RaiseFailedCheck(1, 0x4040, 3, "lab/lr_new"), ::testing::ExitedWithCode(0x51),
              ": Quenrel Exception \\([a-z]+\\) V2[^\n]*\nQUENREL_RUNTIME_EXCEPTION occured");
  EXPECT_TRUE(std::filesystem::is_empty(tmpl));
  std::filesystem::remove_all(tmpl);
  unsetenv("TMPDIR");
  SetCrashFlags(0);
}

TEST(FailedCheck, ExceptionNames) {
  EXPECT_STREQ(ExceptionName(0x454E51), "QUENREL_RUNTIME_EXCEPTION");
  EXPECT_STREQ(ExceptionName(0x10454E51), "QUENREL_RUNTIME_EXCEPTION");  // bit 28 ignored
  EXPECT_STREQ(ExceptionName(0xC0000005), "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_STREQ(ExceptionName(0xC00000FD), "EXCEPTION_STACK_OVERFLOW");
  EXPECT_STREQ(ExceptionName(0xC0000007), "UNKNOWN_EXCEPTION");
}

}  // namespace
}  // namespace qn
