// The packet dump of record buffers: the typed record's text in verbose
// dumps, passwords masked wherever they appear, and records that cannot be
// read as typed records.
#include <gtest/gtest.h>

#include <vector>

#include "cltnet/packet.h"
#include "cltnet/pckdump.h"
#include "cltnet/pcodes.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

std::string Int(const wchar_t* text) { return WStrToInternal(text); }

// Type 60 (kind 'U', a user): 16 NEV, 17 JELSZO, 18 SZULETETT (a day), 19
// JELSZO again as the kind's last field. Type 61 (kind 'V'): 16 NEV, 17
// JELSZO. Type 62 (kind 'W', a group): 16 NEV, 17 TAGOK, sub-records of
// type 61.
class RecordDump : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{DbDescriptorBuilder()
                                .RecordType(60, 'U')
                                .Kind('U', 16, {0x4100, 0x4100, 0x0904},
                                      {"NEV", "JELSZO", "SZULETETT"})
                                .RecordType(61, 'V')
                                .Kind('V', 16, {0x4100, 0x4100}, {"NEV", "JELSZO"})
                                .RecordType(62, 'W')
                                .Kind('W', 16, {0x4100, 0xD000 | 61}, {"NEV", "TAGOK"})
                                .Build()};

  // The record buffer of h as an apRecord payload, with a RecStr when given.
  std::vector<uint8_t> Payload(const LabHandle& h, const std::string* recstr = nullptr) {
    ByteView body = lab_body(&h);
    uint8_t* raw = MakeRawRecord(lr_type(&h), std::vector<uint8_t>(body.data(), body.data() + body.size()),
                                 recstr);
    MutableByteView v = rec_view(raw);
    v.PutU16(0, apRecord);
    rec_set_dref(raw, Dref::Make(321, lr_type(&h), 1));
    std::vector<uint8_t> bytes(v.data(), v.data() + kLabHeaderSize + body.size() +
                                             (recstr ? recstr->size() + 1 : 0));
    FreePacket(raw);
    return bytes;
  }
  std::wstring Dump(const std::vector<uint8_t>& payload, uint32_t flags) {
    return DumpPayload(ByteView(payload.data(), payload.size()), flags);
  }
};

TEST_F(RecordDump, VerboseDumpShowsTheRecordWithItsPasswordMasked) {
  for (uint8_t type : {60, 61}) {  // the password line in the middle, and last
    SCOPED_TRACE(type);
    LabHandle h;
    ASSERT_EQ(lr_new_empty(&h, type), 1);
    ASSERT_EQ(lm_cstr(&h, 16, Int(L"Kiss Anna").c_str()), 1);
    ASSERT_EQ(lm_cstr(&h, 17, Int(L"titok").c_str()), 1);
    if (type == 60) {
      ASSERT_EQ(lm_long(&h, 18, date_to_day(1990, 5, 1)), 1);
    }
    const std::vector<uint8_t> payload = Payload(h);

    const std::wstring verbose = Dump(payload, kDumpVerbose);
    const std::wstring record = type == 60 ? L"\nm321\n  NEV: Kiss Anna\n  JELSZO: <****>\n  SZULETETT: 19900501\n"
                                           : L"\nn321\n  NEV: Kiss Anna\n  JELSZO: <****>\n";
    EXPECT_NE(verbose.find(record), std::wstring::npos) << "[" << WStrToLatin2(verbose) << "]";
    EXPECT_EQ(verbose.find(L"titok"), std::wstring::npos);
    const std::wstring plain = Dump(payload, 0);
    EXPECT_EQ(plain.find(L"NEV"), std::wstring::npos) << plain;
    EXPECT_NE(plain.find(L"Dref:"), std::wstring::npos) << plain;
  }
}

// A password that holds a line break is shown on several lines of the
// record's text: none of them may reach the dump.
TEST_F(RecordDump, APasswordOnSeveralLinesIsMaskedWhole) {
  for (const wchar_t* password : {L"tit\nSECRETTAIL", L"tit\r\nSECRETTAIL", L"a\n\nSECRETTAIL\nb"}) {
    LabHandle h;
    ASSERT_EQ(lr_new_empty(&h, 60), 1);
    ASSERT_EQ(lm_cstr(&h, 16, Int(L"Kiss Anna").c_str()), 1);
    ASSERT_EQ(lm_cstr(&h, 17, Int(password).c_str()), 1);
    ASSERT_EQ(lm_long(&h, 18, date_to_day(1990, 5, 1)), 1);
    const std::wstring verbose = Dump(Payload(h), kDumpVerbose);
    EXPECT_EQ(verbose.find(L"SECRETTAIL"), std::wstring::npos) << WStrToLatin2(verbose);
    EXPECT_NE(verbose.find(L"\nm321\n  NEV: Kiss Anna\n  JELSZO: <****>\n  SZULETETT: 19900501\n"),
              std::wstring::npos)
        << WStrToLatin2(verbose);
  }
}

// The same for the password of a group's member, a sub-record: its text is
// part of the group's field and shown on several lines.
TEST_F(RecordDump, APasswordInASubRecordIsMaskedWhole) {
  for (const wchar_t* password : {L"titok", L"tit\nSECRETTAIL", L"a\n\nSECRETTAIL\nb"}) {
    LabHandle member, group;
    ASSERT_EQ(lr_new_empty(&member, 61), 1);
    ASSERT_EQ(lm_cstr(&member, 16, Int(L"Kiss Anna").c_str()), 1);
    ASSERT_EQ(lm_cstr(&member, 17, Int(password).c_str()), 1);
    ASSERT_EQ(lr_new_empty(&group, 62), 1);
    ASSERT_EQ(lm_cstr(&group, 16, Int(L"Olvasókör").c_str()), 1);
    ASSERT_EQ(lm_subr(&group, 17, 0, &member), 1);
    ASSERT_EQ(lm_subr(&group, 17, 1, &member), 1);
    const std::wstring verbose = Dump(Payload(group), kDumpVerbose);
    EXPECT_EQ(verbose.find(L"SECRETTAIL"), std::wstring::npos) << WStrToLatin2(verbose);
    EXPECT_EQ(verbose.find(L"tit"), std::wstring::npos) << WStrToLatin2(verbose);
    EXPECT_NE(verbose.find(L"NEV: Olvasókör\n  TAGOK: \n"), std::wstring::npos) << WStrToLatin2(verbose);
    EXPECT_NE(verbose.find(L"NEV: Kiss Anna\n"), std::wstring::npos) << WStrToLatin2(verbose);
    size_t masks = 0;
    for (size_t at = verbose.find(L"JELSZO: <****>\n"); at != std::wstring::npos;
         at = verbose.find(L"JELSZO: <****>\n", at + 1))
      ++masks;
    EXPECT_EQ(masks, 2u) << WStrToLatin2(verbose);
  }
}

TEST_F(RecordDump, RecordTextIsMaskedUpToTheEnd) {
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, 61), 1);
  const std::string recstr = Int(L"NEV: Kiss Anna\nJELSZO: titok");
  for (uint32_t flags : {0u, static_cast<uint32_t>(kDumpVerbose)}) {
    const std::wstring text = Dump(Payload(h, &recstr), flags);
    const size_t at = text.find(L"RecStr:\"NEV: Kiss Anna");
    ASSERT_NE(at, std::wstring::npos) << WStrToLatin2(text);
    const size_t end = text.find(L'\n', at);
    EXPECT_EQ(text.substr(0, end).substr(text.substr(0, end).size() - 14), L"JELSZO: <****>");
    EXPECT_EQ(text.find(L"titok"), std::wstring::npos) << text;
  }
}

TEST_F(RecordDump, UnreadableRecordsAreNamedAndTheDumpGoesOn) {
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, 60), 1);
  ASSERT_EQ(lm_long(&h, 18, 5), 1);  // a day before the first record day
  const std::wstring text = Dump(Payload(h), kDumpVerbose);
  EXPECT_NE(text.find(L"FixNum:1 Version:0memrec_exception (m321)"), std::wstring::npos) << text;
  // A buffer the record layer refuses shows no fields.
  std::vector<uint8_t> broken = Payload(h);
  broken[kLabHeaderSize + 1] = 9;  // FldNum past the body
  const std::wstring refused = Dump(broken, kDumpVerbose);
  ASSERT_GE(refused.size(), 10u);
  EXPECT_EQ(refused.substr(refused.size() - 10), L"Version:0\n") << WStrToLatin2(refused);
}

}  // namespace
}  // namespace qn
