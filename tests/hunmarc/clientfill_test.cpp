// The gateway's conversion entry: the record-type test, the checks before any
// read (no reference, no descriptor, a refused type), and what an accepted
// record that cannot be read gives: success with no text (the gateway turns an
// empty record into its diagnostic), no error line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/log.h"
#include "client/manager.h"
#include "client/objects.h"
#include "common/dbdesc.h"
#include "common/dref.h"
#include "hunmarc/clientfill.h"
#include "qncore/format.h"

namespace qn {
namespace {

std::vector<std::wstring>* g_lines = nullptr;
std::vector<std::wstring>* g_channels = nullptr;
void CaptureLog(uint32_t, const wchar_t* channel, const wchar_t* format, va_list args) {
  if (!g_lines) return;
  g_lines->push_back(FormatWStrV(format, args));
  g_channels->push_back(channel ? channel : L"");
}

class ConvertEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    g_lines = &lines;
    g_channels = &channels;
    previous_log = SetLogFunction(CaptureLog);
    previous_desc = CurrentDbDescriptor();
    SetCurrentDbDescriptor(std::make_shared<DbDescriptor>());
    manager = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    CloseObject(manager);
    SetCurrentDbDescriptor(previous_desc);
    SetLogFunction(previous_log);
    g_lines = nullptr;
    g_channels = nullptr;
  }

  std::vector<std::wstring> lines, channels;
  LogFunction previous_log = nullptr;
  DbDescriptorPtr previous_desc;
  TManager* manager = nullptr;
};

TEST(IsHunmark, AcceptsExactlyTheBibliographicTypes) {
  std::set<int> expected = {48, 49, 57, 58, 61, 96, 97, 102, 103, 116, 117, 119, 120, 122, 123, 125};
  for (int t = 106; t <= 110; ++t) expected.insert(t);
  for (int t = 127; t <= 136; ++t) expected.insert(t);
  ASSERT_EQ(expected.size(), 31u);
  for (int t = -1; t <= 256; ++t) EXPECT_EQ(IS_HUNMARK(t), expected.count(t) == 1) << t;
}

TEST_F(ConvertEntryTest, ChecksBeforeAnyReadAndTheRefusedType) {
  std::string out = "old";
  // No reference at all, and a null one.
  EXPECT_EQ(ConvertToHunMarc(out, manager, nullptr, 2, kGatewayConvertFlags, IS_HUNMARK),
            kHunMarcNoRecord);
  EXPECT_TRUE(out.empty());
  Dref null_ref{};
  dref_clear(&null_ref);
  EXPECT_EQ(ConvertToHunMarc(out, manager, &null_ref, 2, kGatewayConvertFlags, IS_HUNMARK),
            kHunMarcNoRecord);
  EXPECT_TRUE(lines.empty());

  // A type the test refuses ('3'): success with nothing, and the log says why.
  const Dref person = Dref::Make(7, '3');
  out = "old";
  EXPECT_EQ(ConvertToHunMarc(out, manager, &person, 2, kGatewayConvertFlags, IS_HUNMARK), 0);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(channels[0], L"HUNMARK");
  EXPECT_EQ(lines[0], DrefTextW(person) + L": IS_HUNMARK(51) returned false\n");

  // Without a descriptor nothing is tried, whatever the type.
  lines.clear();
  SetCurrentDbDescriptor(nullptr);
  const Dref book = Dref::Make(7, '1');
  std::vector<std::string> list{"x"};
  EXPECT_EQ(FillHunMarcList(list, manager, &book, 2, kGatewayConvertFlags, IS_HUNMARK),
            kHunMarcNoDescriptor);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ConvertToHunMarc(out, manager, &person, 2, kGatewayConvertFlags, IS_HUNMARK),
            kHunMarcNoDescriptor);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ConvertEntryTest, AnAcceptedRecordThatCannotBeReadGivesNoText) {
  // The built-in rule tables are there, so an accepted type, and a refused
  // one when no test is given, reach the conversion; this manager has no
  // server to read from, so nothing is emitted: success with no text, and no
  // error line (the gateway answers an empty record with its diagnostic).
  ASSERT_TRUE(DefaultRuleTables().Present());
  const Dref book = Dref::Make(7, '1');
  const Dref person = Dref::Make(8, '3');
  for (const auto& [ref, test] : {std::pair{&book, &IS_HUNMARK}, std::pair{&person,
                                                                           RecordTypeTest{}}}) {
    lines.clear();
    std::string out = "old";
    EXPECT_EQ(ConvertToHunMarc(out, manager, ref, 4, kGatewayConvertFlags, test), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(lines.empty());
    std::vector<std::string> list{"x"};
    EXPECT_EQ(FillHunMarcList(list, manager, ref, 4, kGatewayConvertFlags, test), 0);
    EXPECT_TRUE(list.empty());
  }
  // The caller's manager is only borrowed.
  EXPECT_NE(IsObjectValid(manager), 0u);
}

}  // namespace
}  // namespace qn
