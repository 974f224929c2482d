// The text form of record objects: value texts of every class, the indented
// dump with modified marks and numbered sub-record blocks, and the line
// helpers.
#include "memrec/memrec_text.h"

#include <gtest/gtest.h>

#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "memrec/memrec.h"
#include "memrec/tfield.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// String fields hold text in the internal code set, so wide literals are converted before they are
// stored.
std::string Int(const wchar_t* text) { return WStrToInternal(text); }

template <class F>
F* As(MemRec& m, uint16_t n) {
  // If the record has no field n, Field gives null and the cast throws null_field_cast, so callers
  // can use the result unchecked. The record keeps ownership of the field.
  return field_cast<F>(m.Field(n));
}

// Type 49 (kind 'K'): 16 title, 18 note, 30 items (sub-records of type 50,
// kind 'S', whose field 20 is code), 31 flags (attribute table 1: A, B, C).
DbDescriptorPtr ExampleDescriptor() {
  // Index i stands for field 16 + i, so k[14] is field 30; the entries left at 0xFFFF make no
  // field.
  std::vector<uint16_t> k(16, 0xFFFF);
  std::vector<std::string> names(16);
  k[0] = 0x4100, names[0] = "title";
  k[2] = 0x4100, names[2] = "note";
  // The low byte names the sub-record type: 0x32 is 50.
  k[14] = 0xD032, names[14] = "items";
  k[15] = 0x2201, names[15] = "flags";
  return DbDescriptorBuilder()
      .RecordType(49, 'K')
      .RecordType(50, 'S')
      .Kind('K', 16, k, names)
      .Kind('S', 20, {0x0201}, {"code"})
      .AttrTable(1, {"A", "B", "C"})
      .Build();
}

TEST(MemRecText, WorkedExample) {
  ScopedDbDescriptor scope(ExampleDescriptor());
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, 49), 1);
  rec_set_dref(h.buffer, Dref::Make(1234, 49, 1));
  ASSERT_EQ(lm_cstr(&h, 16, Int(L"old").c_str()), 1);
  ASSERT_EQ(lm_cstr(&h, 18, Int(L"gone").c_str()), 1);
  for (uint8_t code : {5, 7}) {
    LabHandle s;
    ASSERT_EQ(lr_new_empty(&s, 50), 1);
    ASSERT_EQ(lm_byte(&s, 20, code), 1);
    ASSERT_EQ(lm_subr(&h, 30, code == 5 ? 0 : 1, &s), 1);
  }
  // The values are in the lab record before it is read, so they arrive unmodified; only the two
  // changes below earn a star.
  MemRec m(h);
  As<TFieldCStr>(m, 16)->SetValue(Int(L"abc"));
  m.Field(18)->Clear();
  // A cleared field that had a value is absent but modified, which prints as <deleted>. Field 31
  // is absent and unmodified, so it gets no line.
  EXPECT_EQ(m.ToText(0),
            L"b1234\n"
            L"  title*: abc\n"
            L"  note*: <deleted>\n"
            L"  items: \n"
            L"  1.  code: 5\n"
            L"  2.  code: 7\n");
  // Indentation adds to the field lines, not to the reference line.
  EXPECT_EQ(m.ToText(2).substr(0, 22), L"b1234\n    title*: abc\n");

  // Nothing shown for a null reference and no values.
  EXPECT_EQ(MemRec(49).ToText(0), L"");
  EXPECT_EQ(MemRec().ToText(0), L"");
}

TEST(MemRecText, SubRecordLabels) {
  ScopedDbDescriptor scope(ExampleDescriptor());
  MemRec m(49);
  std::vector<MemRec> items;
  // Ten numbered items take the labels to two digits. Copying an item keeps its modified flag,
  // hence the stars in the expected text.
  for (int i = 0; i < 10; ++i) {
    MemRec e(50);
    As<TFieldUByte>(e, 20)->SetValue(static_cast<uint8_t>(i));
    items.push_back(e);
  }
  items.push_back(MemRec(50));  // shows no field
  As<TFieldSubRec>(m, 30)->SetElements(items);
  const std::wstring text = m.Field(30)->ToText(-1);
  EXPECT_EQ(text.substr(0, 15), L"\n1.  code*: 0\n2");
  // The eleventh item has nothing to show but still gets its label on a line of its own, so the
  // numbering matches the element positions.
  EXPECT_NE(text.find(L"\n9.  code*: 8\n10.  code*: 9\n11.\n"), std::wstring::npos) << text;
  // Nested in the record, the block lines move with the field line.
  EXPECT_NE(m.ToText(0).find(L"\n  10.  code*: 9\n"), std::wstring::npos);
  // An index from 0 up picks one element and gives its bare text, with no label and no leading
  // line break.
  EXPECT_EQ(m.Field(30)->ToText(0), L"  code*: 0\n");
  EXPECT_EQ(TFieldSubRec(0xD032).ToText(-1), L"");
}

TEST(MemRecText, ValueTextsOfEveryClass) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  EXPECT_EQ(FormatValue(int8_t{-2}), L"-2");
  EXPECT_EQ(FormatValue(uint8_t{200}), L"200");
  EXPECT_EQ(FormatValue(int16_t{-300}), L"-300");
  EXPECT_EQ(FormatValue(uint16_t{65000}), L"65000");
  EXPECT_EQ(FormatValue(int32_t{-70000}), L"-70000");
  EXPECT_EQ(FormatValue(uint32_t{4000000000u}), L"4000000000");
  EXPECT_EQ(FormatValue(1.5f), L"1.500000");
  // 31 digits, the point and six decimals make 38 characters.
  EXPECT_EQ(FormatValue(1e30f).size(), 38u);  // printed in full
  EXPECT_EQ(FormatValue(CDateVal(date_to_day(2021, 12, 24))), L"20211224");
  EXPECT_EQ(FormatValue(CDref(Dref::Make(1234, 49, 1))), L"b1234");
  CDref null_ref(Dref::Make(1, 49));
  null_ref.SetNull();
  // The null flag wins over the number 1 that the reference was made with.
  EXPECT_EQ(FormatValue(null_ref), L"");
  EXPECT_EQ(FormatValue(Int(L"Árvíztűrő")), L"Árvíztűrő");
  EXPECT_EQ(FormatValue(CCoded(0x2101, 2)), L"kettő");
  EXPECT_EQ(FormatValue(CCoded(0x2100, 2)), L"");
  EXPECT_EQ(FormatValue(CAttr(0x2202, 0)), L"");
  // Each set bit adds the name at its position: 3 is bits 0 and 1, joined with a plus sign.
  EXPECT_EQ(FormatValue(CAttr(0x2202, 3)), L"a+b");
  EXPECT_EQ(FormatValue(CAttr(0, 3)), L"");
  const uint8_t twelve[12] = {};
  EXPECT_EQ(FormatValue(CBinaryFld(twelve, 12)), L"BLOB(12)");
  {
    ScopedDbDescriptor abc(ExampleDescriptor());
    // 5 is binary 101, so the names at positions 0 and 2 appear and B is skipped. The inner scope
    // is needed because table 1 must hold A, B and C here.
    EXPECT_EQ(FormatValue(CAttr(0x2201, 5)), L"A+C");
  }

  TFieldUShortArr numbers(0x8402);
  numbers.SetElements({1, 2, 3});
  EXPECT_EQ(numbers.ToText(-1), L"1 ; 2 ; 3");
  EXPECT_EQ(numbers.ToText(1), L"2");
  EXPECT_EQ(numbers.ToText(5), L"");
  // Only -1 means all elements; other negative indexes give an empty text, just like one past the
  // end.
  EXPECT_EQ(numbers.ToText(-2), L"");
  TFieldCStrArr words(0xC100);
  words.SetElements({"", Int(L"x"), "", Int(L"y")});
  // Empty strings are left out together with their separators.
  EXPECT_EQ(words.ToText(-1), L"x ; y");
  TFieldLong scalar(0x0504);
  EXPECT_EQ(scalar.ToText(-1), L"");
  scalar.SetValue(7);
  // A scalar ignores the index and shows its value whenever it is present.
  EXPECT_EQ(scalar.ToText(3), L"7");
  EXPECT_EQ(scalar.ToText(-1), L"7");
}

TEST(MemRecText, FieldNamesComeFromTheKinds) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  MemRec m(kBookType);
  EXPECT_EQ(m.FieldName(3), L"megjegyzes");  // common field: kind '/'
  EXPECT_EQ(m.FieldName(fCStr), L"cim");
  EXPECT_EQ(m.FieldName(9), L"");  // no name
  EXPECT_EQ(MemRec().FieldName(fCStr), L"");
}

TEST(MemRecText, IndentAndSplit) {
  EXPECT_EQ(IndentText(L"a\nb", 2), L"  a\n  b\n");
  // An indent of 0 returns the text untouched, while any other indent used here ends the last line
  // with a line break.
  EXPECT_EQ(IndentText(L"a\nb", 0), L"a\nb");
  EXPECT_EQ(IndentText(L"a\n\nb", 1), L" a\n \n b\n");
  // A closing line break does not start another line, so no indented blank line follows.
  EXPECT_EQ(IndentText(L"a\n", 1), L" a\n");
  EXPECT_EQ(IndentText(L"", 3), L"");
  EXPECT_EQ(BlankText(3), L"   ");
  using V = std::vector<std::wstring>;
  EXPECT_EQ(SplitW(L"", L"\n", true), V{});
  EXPECT_EQ(SplitW(L"a\n", L"\n", true), V{L"a"});
  // With true, the leading and the doubled separator each leave an empty part; with false, those
  // parts are dropped.
  EXPECT_EQ(SplitW(L"\na\n\nb", L"\n", true), (V{L"", L"a", L"", L"b"}));
  EXPECT_EQ(SplitW(L"\na\n\nb", L"\n", false), (V{L"a", L"b"}));
  // Each character of the second argument is a separator by itself.
  EXPECT_EQ(SplitW(L"a;b,c", L";,", false), (V{L"a", L"b", L"c"}));
}

}  // namespace
}  // namespace qn
