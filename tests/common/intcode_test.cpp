// The record layer's converters between the internal code and the export's
// codes, checked against the table's fixed rows and against iconv.
#include "common/intcode.h"

#include <gtest/gtest.h>

#include "platform/iconv.h"
#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

std::string Unit(unsigned u) {
  return u < 0x100 ? std::string(1, static_cast<char>(u))
                   : std::string{static_cast<char>(kInternalEscape), static_cast<char>(u & 0xFF)};
}

// iconv of one wide character into a code; empty when the code lacks it.
std::string IconvFromWide(const char* code, wchar_t ch) {
  port::Iconv cv(code, "WCHAR_T");
  std::string out;
  std::string in(reinterpret_cast<const char*>(&ch), sizeof ch);
  if (!cv.ok() || !cv.Convert(in, out)) return "";
  return out;
}

TEST(IntCodeIso88592, ForwardRows) {
  struct Row {
    const char* latin2;
    const char* internal;
  } rows[] = {
      {" ", "\x20"}, {"0", "\x30"}, {"a", "\x54"},         {"A", "\x55"},     {"b", "\x68"},
      {"Z", "\xF9"}, {",", "\x23"}, {"#", "\x03\x33"},     {"\xE1", "\x56"},  {"\xA0", "\x21"},
      {"\n", "\x1F"}, {"\t\x04\x05", "\x09\x04\x05"},      {"a\x01\x0D\x7F\x85" "b", "\x54\x68"},
      {"\xF7", "\x03\x21"},
  };
  for (const Row& r : rows) EXPECT_EQ(ext_to_int(r.latin2), r.internal) << r.latin2;
  EXPECT_EQ(int_to_ext(ext_to_int("#")), "#");
}

TEST(IntCodeIso88592, ReverseAndApproximations) {
  EXPECT_EQ(int_to_ext("\x58\x59"), "aA");  // à À
  EXPECT_EQ(int_to_ext("\x03\x54\x03\x55"), "oO");  // ø Ø
  EXPECT_EQ(int_to_ext("\x2D\x54\x2A\x2E"), "\"a\"-");  // „a” –
  EXPECT_EQ(int_to_ext("\x54\x03\x60\x4E\x55"), "aA");  // Cyrillic and empty units dropped
  EXPECT_EQ(int_to_ext("\x54\x1F\x55\x03"), "a\nA");
  EXPECT_EQ(int_to_ext("\x54\x55\x56", 3), "aA");
  EXPECT_EQ(int_to_ext("\x54", 0), "");
  for (int b = 0x20; b < 0x100; ++b) {
    if (b >= 0x7F && b < 0xA0) continue;
    std::string latin2(1, static_cast<char>(b));
    EXPECT_EQ(int_to_ext(ext_to_int(latin2)), latin2) << b;
  }
}

// Code page 852 both ways, against iconv's code page 852.
TEST(IntCodeCp852, AgreesWithIconv) {
  for (int b = 0x80; b < 0x100; ++b) {
    std::string in(1, static_cast<char>(b)), internal;
    int count = cp852_to_int(in, internal);
    wchar_t ch = Cp852ByteToWide(static_cast<uint8_t>(b));
    ASSERT_EQ(IconvFromWide("CP852", ch), in);
    if (b == 0xFF) {
      EXPECT_EQ(internal, "\x21");  // the no-break space is the server's
    } else if (InternalCodeOf(ch) != 0) {
      EXPECT_EQ(InternalToWStr(internal), std::wstring(1, ch)) << b;
      EXPECT_EQ(count, 1);
    } else {
      EXPECT_EQ(internal, "") << b;  // box drawing: no character here
      EXPECT_EQ(count, 0);
    }
  }
  for (unsigned u = 0x20; u < kInternalCodeUnits; ++u) {
    wchar_t ch = InternalCodeChar(u);
    if (ch == 0 || u == 0x21) continue;
    std::string expected = IconvFromWide("CP852", ch);
    std::string out = int_to_cp852(Unit(u));
    if (!expected.empty()) {
      EXPECT_EQ(out, expected) << std::hex << u;
    } else {
      ASSERT_LE(out.size(), 1u) << std::hex << u;  // an ASCII stand-in or nothing
      if (!out.empty()) {
        EXPECT_LT(static_cast<uint8_t>(out[0]), 0x80) << std::hex << u;
      }
    }
  }
  EXPECT_EQ(int_to_cp852("\x21"), "\xFF");
  EXPECT_EQ(int_to_cp852("\x54\x01\x05\x1E\x1F\x58"), "a\na");
  std::string out;
  EXPECT_EQ(cp852_to_int("t\x81k\x94r \xB0\xF2\xF3\x12", out), 5);
  EXPECT_EQ(out, "\xD6\xE4\x9A\xBA\xC6\x20\x03\x32\x03\x27\x12");
}

TEST(IntCodeIso2, BothWays) {
  std::string out;
  EXPECT_EQ(iso2_to_int("a\xF7\x96\xA0\xF5\x13", out), 5);
  EXPECT_EQ(out, "\x54\x03\x21\x2E\x21\xBC\x13");
  // A byte ISO2 does not map makes the result -1, whatever follows it.
  EXPECT_EQ(iso2_to_int("\x85\xF5\xF5", out), -1);
  EXPECT_EQ(out, "\x85\xBC\xBC");
  EXPECT_EQ(iso2_to_int("abc", out), 0);
  EXPECT_EQ(int_to_iso2("\x54\x03\x21\x2E\x21\x01\x13\x58\x23\x2B\x3C"), "a\xF7\x96\xA0" "a,'*");
  for (int b = 0xA0; b < 0x100; ++b) {
    std::string in(1, static_cast<char>(b));
    ASSERT_EQ(iso2_to_int(in, out), 1) << b;
    EXPECT_EQ(int_to_iso2(out), in) << b;
  }
}

// UTF-8: every character of the table is written as iconv writes it and read back.
TEST(IntCodeUtf8, EveryCharacterBothWays) {
  for (unsigned u = 0x20; u < kInternalCodeUnits; ++u) {
    wchar_t ch = InternalCodeChar(u);
    if (ch == 0 || u == 0x21) continue;
    std::string utf8 = int_to_utf8(Unit(u));
    EXPECT_EQ(utf8, IconvFromWide("UTF-8", ch)) << std::hex << u;
    std::string back;
    EXPECT_EQ(utf8_to_int(utf8, back), ch < 0x80 ? 0 : 1) << std::hex << u;
    EXPECT_EQ(back, Unit(u)) << std::hex << u;
  }
}

TEST(IntCodeUtf8, SpecialCases) {
  EXPECT_EQ(int_to_utf8("\x21"), "\xC2\xA0");
  EXPECT_EQ(int_to_utf8("\x54\x4E\x03\xA5\x55"), "a**A");  // units without a character
  EXPECT_EQ(int_to_utf8("\x54\x01\x0E\x1F\x55"), "a\nA");
  std::string out;
  EXPECT_EQ(utf8_to_int("\xC2\xA0\xC2\xB7", out), 2);
  EXPECT_EQ(out, "\x21\x21");
  // A byte that starts no sequence becomes the asterisk; a broken sequence is
  // dropped and the byte after it read anew; a character without a code too.
  EXPECT_EQ(utf8_to_int("a\x80" "b\xC5z\xE2\x82", out), 0);
  EXPECT_EQ(out, "\x54\x3C\x68\xF8");
  EXPECT_EQ(utf8_to_int("\xC4\x80\xF0\x9F\x98\x80" "a", out), 0);  // Ā and an emoji
  EXPECT_EQ(out, "\x54");
  EXPECT_EQ(utf8_to_int("\xC5\x91\xE2\x80\x9E\n", out), 2);
  EXPECT_EQ(out, "\xBC\x2D\x1F");
}

TEST(IntCodeAnsel, Reading) {
  struct Case {
    const char* ansel;
    int count;
    const char* internal;
  } cases[] = {
      {"\xE2" "a\xE2" "A", 2, "\x56\x57"},          // á Á
      {"\xEE" "o\xE8" "U", 2, "\xBC\xE5"},          // ő Ü
      {"\xA1\xB1\xA2", 3, "\xA5\xA4\x03\x55"},      // Ł ł Ø
      {"\xE5" "b", 0, "\x68"},                      // no such combination: the mark is dropped
      {"a\x1B\xC3" "b", 2, "\x54\x68"},
      {"\xA0\xAD", 2, "\x21\x03\x28"},
      {"a\x88" "b", -1, "\x54\x68"},                // a byte ANSEL does not use
      {"\xE2", -1, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ansel_to_int(c.ansel, out), c.count) << c.ansel;
    EXPECT_EQ(out, c.internal) << c.ansel;
  }
}

TEST(IntCodeAnsel, Writing) {
  EXPECT_EQ(int_to_ansel("\x54\x20\x20\x20\x55"), "a A");
  EXPECT_EQ(int_to_ansel("\x54\x1E\x1E\x21\x55"), "a   A");
  EXPECT_EQ(int_to_ansel("\x54\x20\x05\x55"), "a A");
  EXPECT_EQ(int_to_ansel("\xBC\xBD\xA5\x03\x54"), "\xEEo\xEEO\xA1\xB2");
  EXPECT_EQ(int_to_ansel("\x03\x60\x22"), ".");
  // A character without an ANSEL form and without an ASCII stand-in is left out,
  // not written as an ISO 8859-2 byte that ANSEL would read as another one.
  EXPECT_EQ(int_to_ansel("\x54\x03\x22\x4A\x55"), "aA");  // × §
  // The signs and letters MARC-8 added have their bytes when written; read,
  // they stay bytes ANSEL does not use, which the code-set guess relies on
  // (an ISO 8859-2 "\xC8" is a C with caron).
  const struct {
    const wchar_t* text;
    const char* ansel;
  } marc8[] = {
      {L"Stra\u00DFe", "Stra\xC7" "e"},
      {L"\u00FE\u00DE\u00F0", "\xB4\xA4\xBA"},
      {L"20 \u00B0C", "20 \xC0" "C"},
      {L"\u20AC 5", "\xC8 5"},
  };
  for (const auto& c : marc8) {
    EXPECT_EQ(int_to_ansel(WStrToInternal(c.text)), c.ansel);
    std::string back;
    EXPECT_EQ(ansel_to_int(c.ansel, back), -1) << c.ansel;
  }
  // Every letter ANSEL spells with a mark, or has as its own, comes back.
  const std::string marc8_bytes = "\xA4\xB4\xBA\xC0\xC7\xC8";
  for (unsigned u = kInternalFirstLetter; u < kInternalCodeUnits; ++u) {
    if (InternalCodeChar(u) == 0) continue;
    std::string ansel = int_to_ansel(Unit(u));
    if (ansel.empty() || static_cast<uint8_t>(ansel[0]) < 0xA0) continue;
    if (ansel.size() == 1 && marc8_bytes.find(ansel[0]) != std::string::npos) continue;
    std::string back;
    EXPECT_GT(ansel_to_int(ansel, back), 0) << std::hex << u;
    EXPECT_EQ(back, Unit(u)) << std::hex << u;
  }
}

TEST(IntCodeSearch, CountAndFind) {
  EXPECT_EQ(int_chr_count("\x54\x0E\x68\x0E\x6A", 0x0E), 2);
  // The second byte of a pair is not a character of its own.
  std::string text("\x03\x54\x54\x03\x33", 5);
  EXPECT_EQ(int_chr_count(text, 0x54), 1);
  EXPECT_EQ(int_chr_count(text, 0x154), 1);
  EXPECT_EQ(int_chr_count(text, 0x133), 1);
  EXPECT_EQ(int_chr_find(text, 0x54), text.data() + 2);
  EXPECT_EQ(int_chr_find(text, 0x3303), text.data() + 3);
  EXPECT_EQ(int_chr_find(text, 0x33), nullptr);
  EXPECT_EQ(int_chr_find("\x54\x03", 0x0303), nullptr);
  EXPECT_EQ(int_chr_count("", 0x54), 0);
}


// The named bytes are the table's: each stands for its character both ways.
TEST(IntCodeNamedBytes, AreTheTablesRows) {
  struct Row {
    char byte;
    wchar_t ch;
  } rows[] = {
      {kIntBlank, L' '},       {kIntFullStop, L'.'},    {kIntComma, L','},
      {kIntColon, L':'},       {kIntSemicolon, L';'},   {kIntExclamation, L'!'},
      {kIntAmpersand, L'&'},   {kIntQuestion, L'?'},    {kIntQuote, L'"'},
      {kIntApostrophe, L'\''}, {kIntEnDash, 0x2013},    {kIntPlus, L'+'},
      {kIntHyphen, L'-'},      {kIntAsterisk, L'*'},    {kIntPercent, L'%'},
      {kIntSlash, L'/'},       {kIntEquals, L'='},      {kIntParenOpen, L'('},
      {kIntParenClose, L')'},  {kIntBracketOpen, L'['}, {kIntBracketClose, L']'},
      {kIntLess, L'<'},        {kIntGreater, L'>'},     {kIntNoBreakSpace, 0x00B7},
  };
  for (const Row& r : rows) {
    const unsigned unit = static_cast<uint8_t>(r.byte);
    EXPECT_EQ(InternalCodeChar(unit), r.ch) << std::hex << unit;
    EXPECT_EQ(InternalCodeOf(r.ch), unit) << std::hex << unit;
  }
  EXPECT_EQ(int_to_ext(std::string{kIntHyphen, kIntSlash, kIntEquals, kIntLess}), "-/=<");
}

// Searches and cuts treat an escaped pair as one unit.
TEST(IntCodeSearch, PairsStayWhole) {
  const std::string times = "\x03\x22";  // ×, whose second byte is the full stop
  const std::string t = "a" + times + "b\x22" + "c";
  EXPECT_EQ(int_find(t, 0x22), 4u);
  EXPECT_EQ(int_find(t, 0x122), 1u);
  EXPECT_EQ(int_find(t, 0x22, 5), kIntNpos);
  EXPECT_EQ(int_find(t, 0x22, 99), kIntNpos);
  EXPECT_EQ(int_find_text(t, "\x22" "c"), 4u);
  EXPECT_EQ(int_find_text(t, "\x22" "b"), kIntNpos);  // starts inside the pair
  EXPECT_EQ(int_unit_before(t, 3), 1u);
  EXPECT_EQ(int_unit_before(t, 1), 0u);
  EXPECT_EQ(int_unit_at(t, 1), 0x122u);
  EXPECT_EQ(int_unit_at(t, 3), static_cast<unsigned>('b'));
  EXPECT_EQ(int_unit_at("\x03", 0), 0u);  // an escape cut off from its second byte
  EXPECT_EQ(int_cut_point(t, 2), 1u);
  EXPECT_EQ(int_cut_point(t, 3), 3u);
  EXPECT_EQ(int_cut_point(t, 99), t.size());
  EXPECT_EQ(int_unit_end(t, 0), 1u);
  EXPECT_EQ(int_unit_end(t, 1), 3u);
  EXPECT_EQ(int_unit_end(t, 99), t.size());
  EXPECT_EQ(int_unit_end("\x03", 0), 1u);  // an escape cut off from its second byte
}

}  // namespace
}  // namespace qn
