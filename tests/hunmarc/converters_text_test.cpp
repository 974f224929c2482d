// Value rewriting of the field converters: name, title, ISBN, note and local
// word cutting on internal-code texts.
#include "hunmarc/converters_text.h"

#include <gtest/gtest.h>

#include "common/intcode.h"

namespace qn {
namespace {

// Checks the text converters that cut and rewrite field values held in internal code. Latin-2
// literals pass through this helper on both the input and the expected side, while marks and
// escape bytes are written raw. Many of the converters edit their argument in place and some also
// return the piece they cut out, so the tests check what is left as well as what is returned.
std::string I(std::string_view latin2) { return ext_to_int(latin2); }

TEST(ConverterTexts, FixedWordsHaveTheirLengths) {
  const TConverterTexts& t = ConverterTexts();
  EXPECT_EQ(t.familyWord.size(), 6u);
  EXPECT_EQ(t.classSource.size(), 7u);
  EXPECT_EQ(t.dissertation.size(), 12u);
  EXPECT_EQ(t.hostWord.size(), 2u);
  EXPECT_EQ(t.volumeWord.size(), 3u);
  EXPECT_EQ(t.nameWord1.size(), 9u);
  EXPECT_EQ(t.nameWord2.size(), 6u);
  // Only the letters go through the conversion; the marks are compared as fixed bytes.
  EXPECT_EQ(t.placeMark, "\x42" + I("s") + "\x22" + I("l") + "\x22\x43");
  EXPECT_EQ(t.nameMark.size(), 6u);
  const size_t prefixLengths[] = {8, 9, 8, 5, 6, 8};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t.notePrefixes[i].size(), prefixLengths[i]) << i;
  // The trailing blank counts towards this prefix's length of 9.
  EXPECT_EQ(t.notePrefixes[1].back(), ' ');
  for (const auto& code : t.relationCodes) EXPECT_EQ(code.size(), 1u);
}

// The split is the zero-based offset of the first blank after the comma, or of the first blank
// when there is no comma. In "Nagy Bela, ifj. Sandor" the comma is at 9, so the result is 10, not
// 4. Without such a blank there is no split.
TEST(ConverterTexts, PersonNameSplitsAfterTheComma) {
  struct Case {
    const char* name;
    std::optional<size_t> split;
  } cases[] = {
      {"Kiss Anna", 4},
      {"Nagy Bela, ifj. Sandor", 10},  // the blank after the comma, not the first one
      {"Nagy,Bela", std::nullopt},
      {"Nagy,Bela Janos", 9},
      {"Egyszavas", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonNameSplit(I(c.name)), c.split) << c.name;
}

TEST(ConverterTexts, CorporateNameLosesItsPlace) {
  std::string v = I("MTA (Budapest)");
  EXPECT_EQ(CutNameAndPlace(v), I("Budapest"));
  // The blank before the bracket goes too.
  EXPECT_EQ(v, I("MTA"));

  v = I("MTA. Intezet (Szeged)");  // cut at the full stop first: no brackets left
  EXPECT_EQ(CutNameAndPlace(v), std::nullopt);
  EXPECT_EQ(v, I("MTA"));

  // With nothing before the bracket the name ends up empty, yet the place is still returned.
  v = I("(Pecs)");
  EXPECT_EQ(CutNameAndPlace(v), I("Pecs"));
  EXPECT_EQ(v, "");
}

TEST(ConverterTexts, UnitPartsStartTwoBytesAfterEachStop) {
  auto parts = UnitParts(I("MTA. Intezet. Osztaly"));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], I("Intezet"));
  EXPECT_EQ(parts[1], I("Osztaly"));
  // The stop is at 3, so a part would start at 5, past the end of this four-byte text; no part may
  // come of it.
  EXPECT_TRUE(UnitParts(I("MTA.")).empty());
  EXPECT_TRUE(UnitParts(I("MTA")).empty());
}

TEST(ConverterTexts, PartTitleBetweenItsMarks) {
  std::string v = I("Cim ") + "\x14" + I("resz") + "\x15" + I(" utana");
  EXPECT_EQ(CutPartTitle(v), I("resz"));
  EXPECT_EQ(v, I("Cim"));
  // Marks in the wrong order enclose nothing, so the value must stay untouched.
  v = "\x15x\x14y";
  EXPECT_EQ(CutPartTitle(v), std::nullopt);
  EXPECT_EQ(v, "\x15x\x14y");
}

TEST(ConverterTexts, IsbnParts) {
  struct Case {
    void (*fn)(std::string&);
    const char* in;
    const char* out;
  } cases[] = {
      {IsbnNumberOf, "963-123*456(fuzott)", "963 123"},
      {IsbnNumberOf, "963 [ISBN: 963-12] x", "963 12"},
      {IsbnNumberOf, "[ISBN:", ""},
      // The blank before a qualifier or a mark is no part of the number.
      {IsbnNumberOf, "963-123-456-7 (fuzott)", "963 123 456 7"},
      {IsbnNumberOf, "963-123 *", "963 123"},
      {IsbnNumberOf, "963 [ISBN: 963-12 ] x", "963 12"},
      {IsbnQualifierOf, "963 (kotott-x)", "kotott x"},
      {IsbnQualifierOf, "963", ""},
      {IsbnCancelledOf, "963-1 [hibas]", "963 1"},
      {IsbnCancelledOf, "[hibas]", ""},
      {IsbnCancelledOf, "963", ""},
  };
  for (const Case& c : cases) {
    // The converter overwrites its argument, so each case works on a fresh string.
    std::string v = I(c.in);
    c.fn(v);
    EXPECT_EQ(v, I(c.out)) << c.in;
  }
  // An escaped unit whose second byte is a blank's is not a blank.
  std::string escaped = I("963-1") + "\x03\x20";
  IsbnNumberOf(escaped);
  // Trimming byte by byte would take the 0x20 and leave a lone 0x03.
  EXPECT_EQ(escaped, I("963 1") + "\x03\x20");
}

TEST(ConverterTexts, NotePrefixIgnoresLetterCase) {
  const auto& p = ConverterTexts().notePrefixes;
  // Results 0 to 5 are positions in notePrefixes; 6 means that no prefix matched.
  EXPECT_EQ(NotePrefixIndex(p[0] + I(": 12 tetel")), 0);
  EXPECT_EQ(NotePrefixIndex(I("BIBLIOGR.")), 0);
  EXPECT_EQ(NotePrefixIndex(I("tartalom: x")), 5);
  EXPECT_EQ(NotePrefixIndex(I("Tart")), 6);  // shorter than every prefix
  EXPECT_EQ(NotePrefixIndex(I("Egyeb")), 6);
}

TEST(ConverterTexts, NameWordMark) {
  const TConverterTexts& t = ConverterTexts();
  std::string v = "\x42" + t.nameWord2 + "\x43";
  NameWordMarkOf(v);
  EXPECT_EQ(v, "\x42" + t.nameWord1 + "\x22\x43");
  // Text before the word is dropped, and brackets appear in the result only if the value had them.
  v = I("x ") + t.nameWord1;
  NameWordMarkOf(v);
  EXPECT_EQ(v, t.nameWord1 + "\x22");
  v = I("Akademiai");
  NameWordMarkOf(v);
  EXPECT_EQ(v, "");
}

TEST(ConverterTexts, LocalWordsLoseTheByteBeforeEachBlank) {
  std::string v = I("AB, CD, EF, GH");
  auto pieces = SplitLocalPieces(v);
  // The blanks are at 3, 7 and 11: the first word stays in the value, and the pieces are bytes 4-5
  // and 8-9.
  EXPECT_EQ(v, I("AB"));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], I("CD"));
  EXPECT_EQ(pieces[1], I("EF"));  // GH after the last blank is dropped

  v = I("a, b, c, d, e, f, g, h");  // at most six blanks
  pieces = SplitLocalPieces(v);
  // Six of the seven blanks count, which bound the five pieces b to f.
  EXPECT_EQ(pieces.size(), 5u);
  v = I("egy");
  EXPECT_TRUE(SplitLocalPieces(v).empty());
  EXPECT_EQ(v, I("egy"));
}

}  // namespace
}  // namespace qn
