// The internal-code table: its fixed rows, its letter layout, and that it is an
// exact inverse pair with its reverse index.
#include "qncore/internal_code_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <set>
#include <vector>

#include "qncore/codeset.h"

namespace qn {
namespace {

struct Row {
  unsigned unit;
  wchar_t ch;
};

TEST(InternalCodeTable, HoldsTheFixedRows) {
  const Row rows[] = {
      // formatting codes
      {0x06, 0xF0C4}, {0x0E, 0xF0A8}, {0x0F, 0xF0DC}, {0x10, 0xF0DB}, {0x11, 0xF0DE},
      {0x1F, 0xF0A7},
      // blank, punctuation, digits and signs
      {0x20, L' '}, {0x21, 0x00B7}, {0x22, L'.'}, {0x23, L','}, {0x24, L':'}, {0x25, L';'},
      {0x26, L'!'}, {0x28, L'?'}, {0x2B, L'\''}, {0x2D, 0x201E}, {0x2E, 0x2013},
      {0x2F, 0x2014}, {0x30, L'0'}, {0x39, L'9'}, {0x3A, L'+'}, {0x3C, L'*'}, {0x40, L'('},
      {0x41, L')'}, {0x46, L'<'}, {0x4D, 0x20AC},
      // letters
      {0x54, L'a'}, {0x55, L'A'}, {0x56, 0x00E1}, {0x57, 0x00C1}, {0x58, 0x00E0},
      {0x68, L'b'}, {0x6A, L'c'}, {0x72, L'd'}, {0x78, L'e'}, {0xA4, 0x0142},
      {0xA5, 0x0141}, {0xF8, L'z'}, {0xF9, L'Z'}, {0xFF, 0x017B},
      // escaped signs and letters
      {0x120, 0x00B1}, {0x121, 0x00F7}, {0x133, L'#'}, {0x155, 0x00D8},
      // Cyrillic, Greek, Hebrew
      {0x160, 0x0430}, {0x161, 0x0410}, {0x1A1, 0x042F}, {0x1B0, 0x03B1}, {0x1B1, 0x0391},
      {0x1DF, 0x03A9}, {0x1E0, 0x05D0}, {0x1FA, 0x05EA},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(InternalCodeChar(r.unit), r.ch) << std::hex << "unit 0x" << r.unit;
    EXPECT_EQ(InternalCodeOf(r.ch), r.unit) << std::hex << "char 0x" << static_cast<unsigned>(r.ch);
  }
  // Escaped signs of the ASCII range.
  for (wchar_t ch : std::wstring(L"#$@\\^_|~\u00F7")) {
    EXPECT_GE(InternalCodeOf(ch), 0x100u) << std::hex << "char 0x" << static_cast<unsigned>(ch);
  }
}

// The bytes the export's rules name by meaning: the lone-year and open-date
// mark and the ISBN separator (hyphen), the ISBD marks (" :", " ;", " /",
// " ="), the ISBN flag and mark, brackets, full stop and comma.
TEST(InternalCodeTable, MarksOfTheExportHoldTheirCharacters) {
  const Row rows[] = {
      {0x22, L'.'}, {0x23, L','}, {0x24, L':'}, {0x25, L';'}, {0x3B, L'-'}, {0x3C, L'*'},
      {0x3E, L'/'}, {0x3F, L'='}, {0x40, L'('}, {0x41, L')'}, {0x42, L'['}, {0x43, L']'},
      {0x46, L'<'},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(InternalCodeChar(r.unit), r.ch) << std::hex << "unit 0x" << r.unit;
    EXPECT_EQ(InternalCodeOf(r.ch), r.unit) << std::hex << "char 0x" << static_cast<unsigned>(r.ch);
  }
  // Every ASCII sign that is not escaped has a single byte between 0x21 and 0x4D.
  for (wchar_t ch : std::wstring(L"!\"%&'()*+,-./:;<=>?[]{}`")) {
    unsigned unit = InternalCodeOf(ch);
    EXPECT_GE(unit, 0x21u) << static_cast<char>(ch);
    EXPECT_LE(unit, 0x4Du) << static_cast<char>(ch);
  }
}

TEST(InternalCodeTable, UnitsWithoutCharacter) {
  for (unsigned u : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x0Au}) EXPECT_EQ(InternalCodeChar(u), 0);
  for (unsigned u = 0x4E; u <= 0x53; ++u) EXPECT_EQ(InternalCodeChar(u), 0);
  for (unsigned c = 0x00; c < 0x20; ++c) EXPECT_EQ(InternalCodeChar(0x100 + c), 0);
  for (unsigned c = 0xA2; c < 0xB0; ++c) EXPECT_EQ(InternalCodeChar(0x100 + c), 0);
  for (unsigned c = 0xFB; c <= 0xFF; ++c) EXPECT_EQ(InternalCodeChar(0x100 + c), 0);
  EXPECT_EQ(InternalCodeChar(512), 0);
  EXPECT_EQ(InternalCodeOf(0x00A0), 0u);  // the no-break space: 0x21 is shown as the middle dot
  EXPECT_EQ(InternalCodeOf(0x0100), 0u);  // Ā is not in the code
}

TEST(InternalCodeTable, FormattingCodesArePrivateUse) {
  for (unsigned u = 0x06; u <= 0x1F; ++u) {
    if (u == 0x0A) continue;
    wchar_t ch = InternalCodeChar(u);
    EXPECT_GE(ch, 0xF0A3) << u;
    EXPECT_LE(ch, 0xF0FD) << u;
  }
}

// Letters come in pairs: lower case on the even unit, its capital on the odd one.
TEST(InternalCodeTable, LettersArePairedByCase) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  auto check_pair = [](unsigned even) {
    wchar_t lower = InternalCodeChar(even), upper = InternalCodeChar(even + 1);
    ASSERT_NE(lower, 0) << std::hex << even;
    EXPECT_TRUE(std::iswlower(static_cast<wint_t>(lower))) << std::hex << even;
    EXPECT_EQ(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(upper))), lower) << std::hex << even;
  };
  for (unsigned u = kInternalFirstLetter; u < 0x100; u += 2) check_pair(u);
  for (unsigned u = 0x154; u < 0x15C; u += 2) check_pair(u);
  for (unsigned u = 0x160; u < 0x1A2; u += 2) check_pair(u);
  for (unsigned u = 0x1B0; u < 0x1E0; u += 2) check_pair(u);
  // Nothing before the letters is a letter.
  for (unsigned u = 0x20; u < kInternalFirstLetter; ++u)
    EXPECT_FALSE(std::iswalpha(static_cast<wint_t>(InternalCodeChar(u)))) << std::hex << u;
  std::setlocale(LC_CTYPE, "C");
}

TEST(InternalCodeTable, IsAnExactInverse) {
  std::set<wchar_t> seen;
  for (unsigned u = 0; u < kInternalCodeUnits; ++u) {
    wchar_t ch = InternalCodeChar(u);
    if (ch == 0) continue;
    EXPECT_TRUE(seen.insert(ch).second) << std::hex << "unit 0x" << u;
    EXPECT_EQ(InternalCodeOf(ch), u) << std::hex << "unit 0x" << u;
  }
}

// Every character, looked up directly (below 0x180) or searched, gets the unit
// that holds it, and a character no unit holds gets 0.
TEST(InternalCodeTable, EveryCharacterFindsTheUnitThatHoldsIt) {
  std::vector<unsigned> unit_of(0x10000, 0);
  for (unsigned u = 0; u < kInternalCodeUnits; ++u)
    if (wchar_t ch = InternalCodeChar(u)) unit_of[static_cast<unsigned>(ch)] = u;
  for (unsigned ch = 1; ch < 0x10000; ++ch)
    ASSERT_EQ(InternalCodeOf(static_cast<wchar_t>(ch)), unit_of[ch]) << std::hex << "char 0x" << ch;
  EXPECT_EQ(InternalCodeOf(0), 0u);
  EXPECT_EQ(InternalCodeOf(static_cast<wchar_t>(0x10000)), 0u);
  EXPECT_EQ(InternalCodeOf(static_cast<wchar_t>(-1)), 0u);
}

// Every unit that has a character goes to wide text and back unchanged, through
// the buffer converters and through the string converters.
TEST(InternalCodeTable, EveryUnitConvertsToWideAndBack) {
  for (unsigned u = 1; u < kInternalCodeUnits; ++u) {
    if (InternalCodeChar(u) == 0) continue;
    std::string internal = u < 0x100 ? std::string(1, static_cast<char>(u))
                                     : std::string{static_cast<char>(kInternalEscape),
                                                   static_cast<char>(u & 0xFF)};
    wchar_t wide[4];
    ASSERT_EQ(InternalToWideBuf(wide, 4, internal.data(), -1, 0), 1u) << std::hex << u;
    EXPECT_EQ(wide[0], InternalCodeChar(u));
    char back[4];
    ASSERT_EQ(WideToInternalBuf(back, 4, wide, -1, 0), internal.size()) << std::hex << u;
    EXPECT_EQ(std::string(back), internal);
    EXPECT_EQ(WStrToInternal(InternalToWStr(internal)), internal) << std::hex << u;
  }
}

// Every ISO 8859-2 character has an internal code.
TEST(InternalCodeTable, CoversIso88592) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b >= 0x7F && b < 0xA0) continue;
    std::string latin2(1, static_cast<char>(b));
    EXPECT_EQ(InternalToLatin2(Latin2ToInternal(latin2)), latin2) << std::hex << b;
  }
  EXPECT_EQ(Latin2ToInternal("\xA0"), "\x21");
}

TEST(InternalCodeTable, LetterMakeUp) {
  EXPECT_EQ(InternalLetterOf(0x56).base, 'a');
  EXPECT_EQ(InternalLetterOf(0x56).mark, 0x0301);
  EXPECT_EQ(InternalLetterOf(0x57).base, 'A');
  EXPECT_EQ(InternalLetterOf(0xBD).mark, 0x030B);  // Ő: double acute
  EXPECT_EQ(InternalLetterOf(0xA5).base, 'L');     // Ł: no mark
  EXPECT_EQ(InternalLetterOf(0xA5).mark, 0);
  EXPECT_EQ(InternalLetterOf(0x160).base, 0);  // Cyrillic
  EXPECT_EQ(InternalLetterOf(0x22).base, 0);
}

}  // namespace
}  // namespace qn
