// The failed checks of the record layer reach the crash reporter with the
// module code and module path that decide the policy (0x4040 and 0 end the
// process under the system's flags, 0x5454 is dumped, 0x5151 only logged).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "lab/lab_field.h"
#include "qncore/crash.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// Provokes failed checks in the record layer one at a time and compares the report each one
// produces. InstallCrashHandler routes the log to CaptureLog, which appends to g_log; a case
// clears g_log, makes one bad call and expects exactly one entry. Where the module code leads to a
// dump, the report text is read back from the files under TMPDIR instead. Handler, crash flags and
// TMPDIR outlive the test body, so the end of the test resets them.
std::vector<std::wstring> g_log;

// Takes the first variadic argument as the report text and ignores the others. The text is copied
// into a wstring because the argument list is valid only during the call.
void CaptureLog(uint32_t, const wchar_t*, const wchar_t*, va_list args) {
  g_log.emplace_back(va_arg(args, const wchar_t*));
}

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

TEST(LabFailedCheck, ModuleCodesAndPaths) {
  char dir[] = "/tmp/qnlabcheckXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("TMPDIR", dir, 1);
  InstallCrashHandler(true, L"Test", L"labtest", CaptureLog);
  SetCrashFlags(kCrashNoReporter);  // every check goes on; no reporter program

  ScopedDbDescriptor scope(LabTestDescriptor());
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, kBookType), 1);
  LabHandle no_buffer;
  // The kind is filled in so that the missing buffer is the one thing lg_off and lm_subr can
  // object to.
  no_buffer.kind = h.kind;
  LabHandle no_kind;
  ASSERT_EQ(lr_new_empty(&no_kind, kBareType), 1);
  // One element plus 255 times separator and element gives 256 elements, one more than a one-byte
  // count can hold.
  const std::string many = [] {
    std::string s = "\x55";
    for (int i = 0; i < 255; ++i) s += "\x0E\x55";
    return s;
  }();

  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t module_code;
    const char* path;
  } cases[] = {
      {"type outside", [] { LabHandle x; lr_new_empty(&x, kFirstType + kTypeCount); }, 0x4040, "lab/lr_new"},
      {"field not allowed", [&] { l_newoff(&h, 40, 1, 1); }, 0x4040, "lab/l_newoff"},
      {"lm_byte", [&] { lm_byte(&h, fLong, 1); }, 0x4040, "lab/lm_byte"},
      {"lm_int_set", [&] { lm_int_set(&h, fLong, 1); }, 0x4040, "lab/lm_int"},
      {"lm_fix_set", [&] { lm_fix_set(&h, fLong, 2, "ab"); }, 0x4040, "lab/lm_fixal"},
      {"lm_intr_set", [&] { lm_intr_set(&h, fLong, 0, 1); }, 0x4040, "lab/lm_intr"},
      {"lm_cstr", [&] { lm_cstr(&h, fLong, "x"); }, 0x4040, "lab/lm_cstr"},
      {"lm_cstra", [&] { lm_cstra(&h, fStrArr, many.c_str()); }, 0x4040, "lab/lm_cstra"},
      {"lm_subr", [&] { lm_subr(&h, fSubRec, 0, &no_buffer); }, 0x4040, "lab/lm_subr"},
      {"lg_off without buffer", [&] { lg_off(&no_buffer, 0); }, 0x5151, "lab/lg_off"},
      {"lg_off without kind", [&] { lg_off(&no_kind, 0); }, 0x5454, "lab/lg_off"},
      {"attach refused", [] { LabHandle x; lr_attach(&x, MakeRawRecord(kBookType, {0, 1, 2})); },
       0x5151, "lab/lr_attach"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    c.call();
    ASSERT_EQ(g_log.size(), 1u) << c.what;
    char expect[96];
    // For lm_byte this gives "0x00000001 0x00004040" and "File: lab/lm_byte Line: ". It stops
    // before the line number, so moving code in the checked source does not break the test.
    std::snprintf(expect, sizeof expect, "Additional information: 0x00000001 0x%08x\nFile: %s Line: ",
                  c.module_code, c.path);
    std::wstring report = g_log[0];
    if (c.module_code == 0x5454) {
      // Dumped: the report is in the crash folder, the log names it.
      EXPECT_NE(report.find(L"Crash dump has been written"), std::wstring::npos);
      // The log entry is replaced by the contents of the files found, widened byte by byte, so
      // that the same search below serves both ways of reporting.
      report.clear();
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        report += std::wstring(text.begin(), text.end());
      }
    }
    EXPECT_NE(report.find(Wide(expect)), std::wstring::npos) << c.what;
  }

  // A common field without kind '/' in the descriptor.
  ScopedDbDescriptor bare(DbDescriptorBuilder().RecordType(30, 'k').Kind('k', 16, {0x604}).Build());
  // The descriptor knows only kind 'k', so looking up field 3 must answer 0xFFFF and still leave
  // one report, with module code 0.
  g_log.clear();
  EXPECT_EQ(kind_fld_type('k', 3), 0xFFFF);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find(L"0x00000001 0x00000000\nFile: common/fld_type Line: "), std::wstring::npos);

  InstallCrashHandler(false, nullptr, nullptr, nullptr);
  SetCrashFlags(0);
  unsetenv("TMPDIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qn
