// Whole records built by the conversion engine, for what depends on the text
// of the values: the 008 date rule on the record's date field, 040 $a cut on a
// character boundary in every output code set, and the leader's record-type
// rows (type 0 has none).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/fld_type.h"
#include "common/intcode.h"
#include "hunmarc/engine.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "support/common_fields.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

constexpr unsigned fTitle = 'A';

DbDescriptorPtr MakeDescriptor() {
  const std::vector<uint16_t> common = test::CommonFieldTypesWithDates();
  std::vector<uint16_t> book(180 - 16 + 1, kFtCStr);
  book[';' - 16] = kFtStrArray;
  test::DbDescriptorBuilder b;
  for (uint8_t t : {uint8_t{0}, uint8_t{'0'}}) b.RecordType(t, '5');
  b.Kind('/', 1, common).Kind('5', 16, book);
  return b.Build();
}

std::span<const TFillRule> TitleOnly(int, bool) {
  static const TFillRule rows[] = {{245, 'a', fTitle}};
  return rows;
}

class Fill : public CFillHun {
 public:
  Fill() : CFillHun(nullptr) { SetRuleTables({TitleOnly, TitleOnly}); }
  void SetIds(std::string a) { libraryId = std::move(a); }
  int ReadRecord(LabHandle*, const Dref*) override { return 1; }
  void EmitRecord(LabHandle*) override {}
};

class RecordTextTest : public ::testing::Test {
 protected:
  RecordTextTest() : descriptor_(MakeDescriptor()) {}
  LabHandle Book(uint8_t type = '0') {
    LabHandle h;
    EXPECT_EQ(lr_new_empty(&h, type), 1);
    lm_cstr(&h, fTitle, Latin2ToInternal("Cim").c_str());
    return h;
  }
  std::string Sub(int tag, char code) {
    const auto& list = fill.record.ExistingFieldsOf(tag);
    if (list.empty()) return "<none>";
    for (const auto& sf : list[0].subfields)
      if (sf.code == code) return sf.text;
    return "<none>";
  }
  std::string Control(int tag) {
    const auto& list = fill.record.ExistingFieldsOf(tag);
    return list.empty() ? "<none>" : list[0].text;
  }

  test::ScopedDbDescriptor descriptor_;
  Fill fill;
};

// The lone-year mark of a person's dates is the hyphen, and a hyphen after the
// year of the record's date field is what makes 008 an open date.
TEST_F(RecordTextTest, OpenDateIsAHyphenAfterTheYear) {
  struct Case {
    const char* latin2;
    const char* expected;  // 008/06-16
  } cases[] = {
      {"1987-", "m19879999hu"},
      {"c1999", "c19991999hu"},
      {"1987;", "c19871987hu"},  // a semicolon is no open date
      {"#12 1987", "c00120012hu"},  // '#' is an escaped pair, not a digit
  };
  for (const Case& c : cases) {
    LabHandle h = Book();
    lm_cstra(&h, ';', Latin2ToInternal(c.latin2).c_str());
    std::string out;
    ASSERT_EQ(fill.BuildRecord(out, h.buffer), 0) << c.latin2;
    EXPECT_EQ(Control(8).substr(6, 11), c.expected) << c.latin2;
  }
}

// 040 $a holds at most 63 bytes, and never half a character.
TEST_F(RecordTextTest, Field040IsCutOnACharacterBoundary) {
  fill.SetIds(std::string(40, '\xF5'));  // 40 times ő
  struct Case {
    int codeSet;
    std::string expected;
  } cases[] = {
      {kHmEncIso2, std::string(40, '\xF5')},
      {kHmEncUtf8, [] { std::string s; for (int i = 0; i < 31; ++i) s += "\xC5\x91"; return s; }()},
      {5, [] { std::string s; for (int i = 0; i < 31; ++i) s += "\xEEo"; return s; }()},
  };
  for (const Case& c : cases) {
    fill.SetOptions(c.codeSet, 0x400);
    LabHandle h = Book();
    std::string out;
    ASSERT_EQ(fill.BuildRecord(out, h.buffer), 0) << c.codeSet;
    EXPECT_EQ(Sub(40, 'a'), c.expected) << c.codeSet;
  }
}

// Record type 0 is in no row of the leader table: the record is refused, not
// given the book row through the row text's terminating NUL.
TEST_F(RecordTextTest, RecordTypeZeroHasNoLeaderRow) {
  LabHandle h = Book(0);
  ASSERT_NE(h.buffer, nullptr);
  std::string out;
  EXPECT_EQ(fill.BuildRecord(out, h.buffer), kFillNoLeader);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qn
