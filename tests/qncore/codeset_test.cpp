// Code page 1250, ISO 8859-2 and CWI conversions and the code page 1250 case tables.
#include "qncore/codeset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/iconv.h"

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

// A letter and its combining accent (Unicode's decomposed form, which some
// systems send) are the one ISO-8859-2 letter they stand for; the accent was
// dropped, and "pe\u0301lda" searched for "pelda".
TEST(Latin2, DecomposedLettersFromUtf8BecomeTheirLetter) {
  const struct {
    const char* utf8;
    const char* latin2;
  } cases[] = {
      {"pe\xCC\x81lda", "p\xE9lda"},                        // e + acute
      {"Peto\xCC\x8B" "fi", "Pet\xF5" "fi"},                // o + double acute
      {"U\xCC\x88ZO\xCC\x88", "\xDCZ\xD6"},               // capitals with diaeresis
      {"z\xCC\x8C" "a", "\xBE" "a"},                        // z + caron
      {"n\xCC\x83", "n"},                                   // n + tilde: no such letter, the accent goes
      {"\xCC\x81" "a", "a"},                                 // an accent with no letter before it
      {"e\xCC\x81\xCC\x81", "\xE9"},                        // a second accent has nothing left to join
      {"p\xC3\xA9lda", "p\xE9lda"},                         // the composed form, as before
  };
  for (const auto& c : cases) EXPECT_EQ(c.latin2, Utf8ToLatin2(c.utf8)) << c.utf8;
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

// The code pages' tables, compared with the C library's converters.
std::wstring IconvToWide(const char* code, uint8_t byte) {
  port::Iconv cv("WCHAR_T", code);
  std::string out;
  if (!cv.ok() || !cv.Convert(std::string(1, static_cast<char>(byte)), out)) return L"";
  return std::wstring(reinterpret_cast<const wchar_t*>(out.data()), out.size() / sizeof(wchar_t));
}

TEST(CodePages, AgreeWithIconv) {
  for (int b = 1; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    if (b != 0xA0) {
      EXPECT_EQ(std::wstring(1, Latin2ByteToWide(byte)), IconvToWide("ISO-8859-2", byte)) << b;
    }
    EXPECT_EQ(std::wstring(1, Cp852ByteToWide(byte)), IconvToWide("CP852", byte)) << b;
    std::wstring cp1250 = IconvToWide("CP1250", byte);
    if (!cp1250.empty()) {  // iconv leaves the five undefined bytes undefined
      EXPECT_EQ(std::wstring(1, Cp1250ByteToWide(byte)), cp1250) << b;
    }
  }
  EXPECT_EQ(IconvToWide("ISO-8859-2", 0xA0), L"\u00A0");  // the one place we differ
  // And back: every character of the tables finds its byte.
  for (int b = 0; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(WideToLatin2Byte(Latin2ByteToWide(byte)), b);
    EXPECT_EQ(WideToCp852Byte(Cp852ByteToWide(byte)), b);
  }
}

// Internal code to wide text, flag by flag.
TEST(InternalToWide, Flags) {
  struct Case {
    const char* in;
    unsigned flags;
    const wchar_t* out;
  } cases[] = {
      {"\x54\x03\x60", 0, L"a\u0430"},
      {"\x54\x04\x05\x4E", 0, L"a   "},                  // units without a character: blanks
      {"\x05\x05", kIwLf05, L"\n"},                       // a 0x05 right after a line feed is dropped
      {"\x05\x05", kIwLf05 | kIwKeepLf05, L"\n\n"},
      {"\x1F\x05", kIwLines, L"\n\n"},
      {"\x1F", 0, L"\uF0A7"},
      {"\x1F", kIwBulletLf, L"\n"},
      {"\x04\x05\x09\x1F\x21", kIwFormat, L"\f\n\t\n "},
      {"\x21", 0, L"\u00B7"},
      {"\x54\x1F\x54", kIwLines | kIwCrLf, L"a\r\na"},
      {"\x54\x0E\x55", kIwDropPrivate, L"aA"},
      {"\x54\x03", 0, L"a"},                              // an escape at the end ends the text
  };
  for (const Case& c : cases) {
    wchar_t out[16];
    size_t n = InternalToWideBuf(out, 16, c.in, -1, c.flags);
    EXPECT_EQ(std::wstring(out, n), c.out) << "input " << c.in << " flags " << c.flags;
    EXPECT_EQ(out[n], 0);
  }
}

TEST(InternalToWide, BoundsAndStringForms) {
  wchar_t one[1] = {L'x'};
  EXPECT_EQ(InternalToWide(one, 1, "\x54\x54"), 0u);
  EXPECT_EQ(one[0], 0);
  wchar_t three[3];
  EXPECT_EQ(InternalToWide(three, 3, "\x54\x55\x56"), 2u);
  EXPECT_EQ(std::wstring(three), L"aA");
  // A carriage return needs room for itself, the line feed and the NUL.
  EXPECT_EQ(InternalToWideBuf(three, 3, "\x54\x1F", -1, kIwLines | kIwCrLf), 2u);
  EXPECT_EQ(std::wstring(three), L"a\n");
  EXPECT_EQ(InternalToWideBuf(nullptr, 3, "\x54", -1, 0), 0u);
  EXPECT_EQ(InternalToWideBuf(three, 3, nullptr, -1, 0), 0u);
  EXPECT_EQ(InternalToWideBuf(three, 3, "\x54\x55", 1, 0), 1u);  // the length limits the input

  EXPECT_EQ(InternalToWStr("\x1F\x05"), L"\n\n");
  EXPECT_EQ(InternalToWStr("\x54\x1F", kIwCrLf), L"a\r\n");
  EXPECT_EQ(InternalStrToWStr(std::string("\x55\x03\x33")), L"A#");
  EXPECT_EQ(InternalToLatin2("\x56\x03\x33\x21"), "\xE1#\xA0");
  EXPECT_EQ(InternalToWStr(""), L"");
}

TEST(WideToInternal, FlagsAndBounds) {
  EXPECT_EQ(WStrToInternal(L"a\r\nb"), "\x54\x1F\x68");
  EXPECT_EQ(WStrToInternal(L"a\tb"), "\x54\x09\x68");
  EXPECT_EQ(WStrToInternal(L"a\u00A0\u0100b"), "\x54\x68");  // no internal code: dropped
  EXPECT_EQ(WStrToInternal(L"a\r"), "\x54");
  EXPECT_EQ(WStrToInternal(L"\u0430#"), "\x03\x60\x03\x33");
  char buf[8];
  EXPECT_EQ(WideToInternalBuf(buf, 8, L"\f\uF0A7", -1, kWiFormFeed | kWiBulletLf), 2u);
  EXPECT_EQ(std::string(buf), "\x04\x0A");
  EXPECT_EQ(WideToInternalBuf(buf, 8, L"a\nb", -1, 0), 2u);  // a line feed needs kWiTabLf
  // An escaped pair is written whole or not at all.
  EXPECT_EQ(WideToInternal(buf, 3, L"a\u0430"), 1u);
  EXPECT_EQ(std::string(buf), "\x54");
  EXPECT_EQ(WideToInternal(buf, 1, L"a"), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Latin2ToInternal("a#\xF5"), "\x54\x03\x33\xBC");
}

TEST(Cwi, ToWide) {
  wchar_t out[16];
  EXPECT_EQ(CwiToWide(out, 16, "t\x81k\x94r"), 5u);
  EXPECT_EQ(std::wstring(out), L"tükör");
  // A byte without a row ends the conversion there.
  EXPECT_EQ(CwiToWide(out, 16, "ab\x80" "cd"), 2u);
  EXPECT_EQ(std::wstring(out), L"ab");
  EXPECT_EQ(CwiToWideBuf(out, 16, "ab\x80" "cd", -1, kCwiKeepUnmapped), 5u);
  EXPECT_EQ(std::wstring(out), L"ab\u0080cd");
  EXPECT_EQ(CwiToWideBuf(out, 16, "ab\x80\x80" "c", -1, kCwiSkipUnmapped), 2u);
  EXPECT_EQ(std::wstring(out), L"abc");
  EXPECT_EQ(CwiToWideBuf(nullptr, 0, "abc", -1, 0), 8u);
  EXPECT_EQ(CwiToWide(out, 3, "abcd"), 2u);
  EXPECT_EQ(std::wstring(out), L"ab");
}

TEST(Cwi, FromWide) {
  char out[16];
  // ő has a CWI byte; ą is in code page 852 but not in CWI; Cyrillic is in neither.
  EXPECT_EQ(WideToCwi(out, 16, L"\u0151\u0105\u0430x"), 4u);
  EXPECT_EQ(std::string(out), "\x93.?x");
  EXPECT_EQ(WideToCwiBuf(nullptr, 0, L"abc", -1, 0), 4u);
  EXPECT_EQ(InternalToCwi(out, 16, "\xBC\xE4"), 2u);  // ő ü
  EXPECT_EQ(std::string(out), "\x93\x81");
  // Every CWI row goes to wide text and back, but the horizontal bar: the way
  // out goes through code page 852 first, which lacks it.
  EXPECT_EQ(WideToCwi(out, 16, L"\u2015"), 1u);
  EXPECT_EQ(std::string(out), "?");
  for (int b = 0x80; b < 0x100; ++b) {
    if (b == 0xAB) continue;
    char in[2] = {static_cast<char>(b), 0};
    wchar_t wide[2];
    if (CwiToWide(wide, 2, in) != 1) continue;
    char back[2];
    WideToCwi(back, 2, wide);
    EXPECT_EQ(static_cast<uint8_t>(back[0]), b);
  }
}

TEST(Cwi, ToWin1250InPlace) {
  char text[] = "\x8F\x90\x93\x96\xFE\xC4x\x80";
  CwiToWin1250(text);
  EXPECT_STREQ(text, "\xC1\xC9\xF5\xFB\xA0\x97x\x80");
  std::string s("\x8B\x8C" "\0\x93", 4);
  CwiToWin1250(s);
  EXPECT_EQ(s, std::string("\xEE\xEE" "\0\x93", 4));  // stops at the NUL
}

TEST(CopyDisplayText, Cases) {
  struct Case {
    std::string in;
    size_t size;
    std::string out;
  } cases[] = {
      {"\x0F" "ab\x10" "cd\x11" "e", 16, "abe"},
      {"\x0F" "ab\x10" "cd", 16, ""},                  // a group without its end ends the copy
      {"a\x03\x28" "b\x03\x3B\x03\x3C" "c", 16, "abc"}, // invisible marks
      {"a\x03\x33" "b", 16, "a\x03\x33" "b"},
      {"a\x01\x1F\x05" "b", 16, "ab"},                  // other control bytes
      {"ab\x03\x33", 4, "ab"},                          // a pair needs three bytes of room
      {"abcdef", 4, "abc"},
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    std::memset(out, 'X', sizeof out);
    size_t n = CopyDisplayText(out, c.size, c.in);
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
    EXPECT_EQ(out[n], 0);
    if (c.size < sizeof out) {
      EXPECT_EQ(out[c.size], 'X');
    }
  }
  EXPECT_EQ(CopyDisplayText(nullptr, 4, "a"), 0u);
}

TEST(Utf8, BothWays) {
  EXPECT_EQ(WideToUtf8(L"aő\u20AC\U0001F600"), "a\xC5\x91\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xC5\x91\xE2\x82\xAC\xF0\x9F\x98\x80"), L"aő\u20AC\U0001F600");
  // Bytes that begin no valid sequence: stray continuation, cut-off sequence,
  // overlong form, surrogate.
  EXPECT_EQ(Utf8ToWide("\x80" "a\xC5"), L"\uFFFDa\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qn
