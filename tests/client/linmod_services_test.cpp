// The client services of the plain-function modules that work without the
// server: the message printer, the abort message on throwing and
// non-throwing threads, and record reads refused for missing arguments.
#include "client/linmod_services.h"

#include <gtest/gtest.h>

#include <string>

#include "client/linmod.h"
#include "event_test_util.h"
#include "lab/lab_record.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::LogCapture;

TEST(LinmodServices, MessagePrintfCutsAt255Characters) {
  LogCapture log(1);
  std::string long_text(300, 'x');
  EXPECT_EQ(MessagePrintf("%s", long_text.c_str()), 0);
  EXPECT_EQ(MessagePrintf("Lib.olvasas hiba:%s:%d\n", "a1", 7), 0);
  auto lines = LogCapture::Snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::wstring(255, L'x'));
  EXPECT_EQ(lines[1], L"Lib.olvasas hiba:a1:7\n");
}

TEST(LinmodServices, AbortErrorMessageLogsAndThrowsOnlyOnAThrowingThread) {
  LogCapture log(1);
  SetThreadSlot(kSlotThrow, 0, 0);
  EXPECT_EQ(AbortErrorMessage(83), 0);
  ASSERT_EQ(LogCapture::Count(L"AbortErrorMessage: "), 1);
  EXPECT_TRUE(LogCapture::Has(L"(83)\n"));
  SetThreadSlot(kSlotThrow, 1, 0);
  try {
    AbortErrorMessage(0x10053);
    ADD_FAILURE() << "no exception";
  } catch (const quenrel_exception& e) {
    EXPECT_EQ(e.code(), 208);
    EXPECT_EQ(e.value(), 0x53) << "the code's low 16 bits";
  }
  SetThreadSlot(kSlotThrow, 0, 0);
  EXPECT_EQ(LogCapture::Count(L"AbortErrorMessage: "), 2);
}

TEST(LinmodServices, ReadRecordByDrefRefusesMissingArguments) {
  LabHandle h;
  Dref d = Dref::Make(1, 40);
  EXPECT_EQ(ReadRecordByDref(nullptr, &d), 1);
  EXPECT_EQ(ReadRecordByDref(&h, nullptr), 1);
  EXPECT_EQ(h.buffer, nullptr);
}

}  // namespace
}  // namespace qn
