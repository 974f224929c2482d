// Values in the output code set: cut on a character boundary at the value
// limit, and the non-filing articles found in every code set.
#include <gtest/gtest.h>

#include <string>

#include "hunmarc/placement.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/placement_fixture.h"

namespace qn {
namespace {

DbDescriptorPtr MakeDescriptor() {
  std::vector<uint16_t> types(140 - 16 + 1, 0x4100);
  test::DbDescriptorBuilder b;
  b.RecordType('0', '5').Kind('5', 16, types);
  return b.Build();
}

constexpr int kAnsel = 5;

class OutputCodeSetTest : public test::PlacementFixture {
 protected:
  OutputCodeSetTest() : PlacementFixture(MakeDescriptor()) {
    EXPECT_EQ(lr_new_empty(&src, '0'), 1);
  }
  // The second indicator 245 gets for a title.
  char TitleIndicator(const wchar_t* title) {
    out.fields.clear();
    place.Reset();
    EXPECT_TRUE(place.Place(&src, 245, 'a', '0', WStrToInternal(title), 1));
    return out.ExistingFieldsOf(245).at(0).text[1];
  }
};

// 7499 letters that take two bytes each: the cut keeps whole characters.
TEST_F(OutputCodeSetTest, LongValuesAreCutOnACharacterBoundary) {
  const std::string value = WStrToInternal(std::wstring(kPlacementValueMax, L'\u0151'));  // ő
  struct Case {
    int codeSet;
    std::string unit;  // ő in that code set
  } cases[] = {
      {kHmEncIso2, "\xF5"},
      {kHmEncUtf8, "\xC5\x91"},
      {kAnsel, "\xEEo"},  // double acute, then its letter
  };
  for (const Case& c : cases) {
    ctx.codeSet = c.codeSet;
    const std::string converted = place.ConvertValue(value);
    const size_t whole = kPlacementValueMax / c.unit.size() * c.unit.size();
    EXPECT_EQ(converted.size(), whole) << c.codeSet;
    EXPECT_EQ(converted.substr(converted.size() - c.unit.size()), c.unit) << c.codeSet;
  }
}

// The articles are compared in the code set the title is written in; the
// count is in characters of that set (an ANSEL mark is one).
TEST_F(OutputCodeSetTest, NonFilingArticlesMatchInEveryCodeSet) {
  struct Case {
    const wchar_t* title;
    char iso2, cp852, utf8, ansel;
  } cases[] = {
      {L"\u00e9s m\u00e9g", '3', '3', '3', '4'},
      {L"F\u00fcr Elise", '4', '4', '4', '5'},
      {L"The end", '4', '4', '4', '4'},
      {L"\u00c9s", '0', '0', '0', '0'},
  };
  for (const Case& c : cases) {
    const char expected[] = {c.iso2, c.cp852, c.utf8, c.ansel};
    for (int set = kHmEncIso2; set <= kAnsel; ++set) {
      ctx.codeSet = set;
      EXPECT_EQ(TitleIndicator(c.title), expected[set - kHmEncIso2])
          << "code set " << set << " title " << WideToUtf8(c.title);
    }
  }
}

}  // namespace
}  // namespace qn

#include "hunmarc/output_text.h"

namespace qn {
namespace {

TEST(OutputText, CutPointsKeepCharactersWhole) {
  struct Case {
    int codeSet;
    std::string text;
    size_t max;
    size_t cut;
  } cases[] = {
      {kHmEncUtf8, "a\xC5\x91" "b", 2, 1},         // inside a two-byte sequence
      {kHmEncUtf8, "a\xE2\x82\xAC", 3, 1},          // inside a three-byte sequence
      {kHmEncUtf8, "a\xC5\x91" "b", 3, 3},
      {5, "a\xE2" "eb", 2, 1},                      // between a mark and its letter
      {5, "a\xE2\xE8" "eb", 3, 1},                  // two marks on one letter
      {5, "a\xE2" "eb", 3, 3},
      {kHmEncIso2, "\xF5\xF5\xF5", 2, 2},
      {0, "a\x03\x33" "b", 2, 1},                   // an escaped internal pair
      {kHmEncUtf8, "abc", 9, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutputCutPoint(c.text, c.max, c.codeSet), c.cut) << c.codeSet << " " << c.max;
    std::string t = c.text;
    CutOutputText(t, c.max, c.codeSet);
    EXPECT_EQ(t.size(), std::min(c.cut, c.text.size()));
  }
  EXPECT_EQ(OutputCharCount("f\xC3\xBCr ", kHmEncUtf8), 4u);
  EXPECT_EQ(OutputCharCount("f\xE8ur ", 5), 5u);
}

}  // namespace
}  // namespace qn
