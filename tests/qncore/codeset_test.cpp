// Code page 1250, ISO 8859-2 and CWI conversions and the code page 1250 case tables.
#include "qncore/codeset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>

namespace qn {
namespace {

TEST(Cp1250, EveryByteConvertsToWideAndBack) {
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    std::wstring wide = Cp1250ToWide(one);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(WideToCp1250(wide), one) << "byte " << b;
  }
}

TEST(Cp1250, KnownCharactersAndReplacement) {
  EXPECT_EQ(Cp1250ToWide("\x80\x8A\xF5\xFB\xA0\xD5\xDB"),
            L"\u20AC\u0160\u0151\u0171\u00A0\u0150\u0170");
  EXPECT_EQ(WideToCp1250(L"árvíztűrő tükörfúrógép"),
            "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p");
  // Characters the code page lacks: Cyrillic, the middle dot's neighbours in other blocks.
  EXPECT_EQ(WideToCp1250(L"a\u0430\u00E0b"), "a??b");
  EXPECT_EQ(WideToCp1250Byte(L'\u00E0'), -1);
}

// The case tables are checked against the C library's wide case mapping.
TEST(Cp1250, CaseMappingAgreesWithTheCLibrary) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int b = 0; b < 256; ++b) {
    wchar_t ch = Cp1250ByteToWide(static_cast<uint8_t>(b));
    int lower = WideToCp1250Byte(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch))));
    int upper = WideToCp1250Byte(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch))));
    EXPECT_EQ(Cp1250ToLower(static_cast<uint8_t>(b)), lower >= 0 ? lower : b) << "byte " << b;
    EXPECT_EQ(Cp1250ToUpper(static_cast<uint8_t>(b)), upper >= 0 ? upper : b) << "byte " << b;
    // The caron (0xA1) is a modifier letter to the C library, a sign to us.
    if (ch != L'\u02C7') {
      EXPECT_EQ(Cp1250IsAlpha(static_cast<uint8_t>(b)), std::iswalpha(static_cast<wint_t>(ch)) != 0)
          << "byte " << b;
    }
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Cp1250, Classification) {
  EXPECT_EQ(Cp1250ToLower(0xD5), 0xF5);  // Ő ő
  EXPECT_EQ(Cp1250ToLower(0xDB), 0xFB);  // Ű ű
  EXPECT_EQ(Cp1250ToLower(0x8A), 0x9A);  // Š š
  EXPECT_EQ(Cp1250ToLower(0xD7), 0xD7);  // × has no case
  EXPECT_TRUE(Cp1250IsUpper(0xC1));
  EXPECT_TRUE(Cp1250IsLower(0xDF));
  EXPECT_FALSE(Cp1250IsUpper(0xDF));
  EXPECT_TRUE(Cp1250IsDigit('7'));
  EXPECT_FALSE(Cp1250IsAlnum('-'));
  EXPECT_TRUE(Cp1250IsSpace(0xA0));
  EXPECT_FALSE(Cp1250IsSpace('x'));
}

TEST(Latin2, MiddleDotRule) {
  EXPECT_EQ(Latin2ToWStr("\xA0"), L"\u00B7");
  EXPECT_EQ(WStrToLatin2(L"\u00B7"), "\xA0");
  EXPECT_EQ(WStrToLatin2(L"a\u00A0b"), "ab");  // the no-break space has no byte
  EXPECT_EQ(Latin2ToWStr("\xF5\xFB\xD5\xDB"), L"őűŐŰ");
}

TEST(Latin2, BufferConvertersCutAndTerminate) {
  wchar_t wbuf[4];
  EXPECT_EQ(Latin2ToWideBuf(wbuf, 4, "abcdef", -1), 3u);
  EXPECT_EQ(std::wstring(wbuf), L"abc");
  EXPECT_EQ(Latin2ToWideBuf(wbuf, 4, "abcdef", 2), 2u);
  EXPECT_EQ(std::wstring(wbuf), L"ab");
  EXPECT_EQ(Latin2ToWideBuf(wbuf, 1, "abc", -1), 0u);
  EXPECT_EQ(wbuf[0], 0);
  EXPECT_EQ(Latin2ToWideBuf(nullptr, 4, "abc", -1), 0u);
  EXPECT_EQ(Latin2ToWideBuf(wbuf, 0, "abc", -1), 0u);

  char buf[4];
  // The dropped no-break space takes no room.
  EXPECT_EQ(WideToLatin2Buf(buf, 4, L"a\u00A0bcd", -1), 3u);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_EQ(WideToLatin2(buf, sizeof buf, L"\u0151"), 1u);
  EXPECT_EQ(std::string(buf), "\xF5");
}

}  // namespace
}  // namespace qn
