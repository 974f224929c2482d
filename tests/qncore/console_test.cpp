// The code-set table, the console code set taken from LANG, conversions between
// named code sets and the console printers.
#include "qncore/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace qn {
namespace {

// Lookup ignores case and anything from the slashes on, so "ISO-8859-2//TRANSLIT" finds the row
// "iso-8859-2". A name without a row, including an empty one, yields the "console" row with code
// page 0 instead of failing, so callers get a usable reference.
TEST(ConverterByName, Table) {
  struct Case {
    const char* name;
    const char* row;
    int32_t code_page;
  } cases[] = {
      {"ISO-8859-2//TRANSLIT", "iso-8859-2", 1250}, {"iso88592", "iso88592", 1250},
      {"ISO8859-2", "iso8859-2", 1250},             {"Iso-88592", "iso-88592", 1250},
      {"UTF-8", "utf-8", 65001},                    {"utf8//TRANSLIT", "utf8", 65001},
      {"WCHAR_T", "wchar_t", -1},                   {"default", "default", 0},
      {"koi8-r", "console", 0},                     {"", "console", 0},
      {"/utf8", "console", 0},
      // Only the first 31 characters count.
      {"utf8aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "console", 0},
  };
  for (const Case& c : cases) {
    const CodeSetDesc& d = ConverterByName(c.name);
    EXPECT_STREQ(d.name, c.row) << c.name;
    EXPECT_EQ(d.code_page, c.code_page) << c.name;
    // Code page -1 marks the wide row, and the wide flag must be set there and nowhere else.
    EXPECT_EQ(d.wide, c.code_page == -1) << c.name;
  }
  TextConverter conv;
  EXPECT_FALSE(conv.valid());
  // The target comes first and the source second, the order iconv_open uses: this converter reads
  // ISO-8859-2 and writes UTF-8.
  OpenConverter(conv, "utf-8", "ISO-8859-2");
  EXPECT_TRUE(conv.valid());
  EXPECT_EQ(conv.from->code_page, 1250);
  EXPECT_EQ(conv.to->code_page, 65001);
}

// The code set is the part after the dot, lowercased and stripped of hyphens and dots, with
// //TRANSLIT appended: "hu_HU.ISO-8859-2" gives "iso88592//TRANSLIT". Plain "hu_HU" falls back to
// iso88592. A name the table lacks, such as "1250", still parses successfully but ends up with
// code page 0.
TEST(ParseLocaleName, ConsoleCodeSet) {
  struct Case {
    const char* lang;
    const char* name;
    int32_t code_page;
  } cases[] = {
      {"hu_HU", "iso88592//TRANSLIT", 1250},
      {"hu_HU.UTF-8", "utf8//TRANSLIT", 65001},
      {"en_US.utf8", "utf8//TRANSLIT", 65001},
      {"hu_HU.ISO-8859-2", "iso88592//TRANSLIT", 1250},
      {"hu_HU..iso-8859-2.", "iso88592//TRANSLIT", 1250},
      {"hu_HU.1250", "1250//TRANSLIT", 0},
      {"UTF-8", "utf8//TRANSLIT", 65001},
      {"", "//TRANSLIT", 0},
      {"C", "c//TRANSLIT", 0},
  };
  for (const Case& c : cases) {
    TextCodec codec;
    EXPECT_TRUE(codec.ParseLocaleName(c.lang));
    EXPECT_EQ(codec.ConsoleCodeSetName(), c.name) << c.lang;
    EXPECT_EQ(codec.WideToConsoleConverter().to->code_page, c.code_page) << c.lang;
    EXPECT_TRUE(codec.WideToConsoleConverter().from->wide);
    EXPECT_EQ(codec.ConsoleToWideConverter().from->code_page, c.code_page) << c.lang;
    EXPECT_TRUE(codec.ConsoleToWideConverter().to->wide);
  }
}

TEST(TextCodec, ConsoleTextInTheConsoleCodeSet) {
  // Each codec keeps its own code set, so the three objects here do not disturb one another.
  TextCodec hu;
  hu.ParseLocaleName("hu_HU");
  EXPECT_EQ(hu.WideToConsole(L"őŐ Š"), "\xF5\xD5 \x8A");  // code page 1250
  EXPECT_EQ(hu.WideToConsole(L"a\u0430b"), "a?b");         // a character 1250 lacks
  EXPECT_EQ(hu.ConsoleToWide("\xF5\x8A"), L"őŠ");
  TextCodec utf8;
  utf8.ParseLocaleName("hu_HU.UTF-8");
  EXPECT_EQ(utf8.WideToConsole(L"ő\u0430"), "\xC5\x91\xD0\xB0");
  EXPECT_EQ(utf8.ConsoleToWide("\xC5\x91x\xFF"), L"őx\uFFFD");
  TextCodec unset;
  unset.ParseLocaleName("");
  EXPECT_EQ(unset.WideToConsole(L"ő"), "\xC5\x91");  // the console's code page is UTF-8
}

// The pointer form advances both pointers and lowers both byte counts as iconv does, but it
// returns the number of units written and terminates the output.
TEST(ConvertText, IconvManner) {
  const CodeSetDesc& latin2 = ConverterByName("iso-8859-2");
  const CodeSetDesc& utf8 = ConverterByName("utf-8");
  const CodeSetDesc& wide = ConverterByName("wchar_t");

  // UTF-8 to code page 1250, output large enough.
  const char* text = "\xC5\x91r\xC3\xBC";  // őrü
  const char* in = text;
  size_t in_left = std::strlen(text);
  char buf[16];
  char* out = buf;
  size_t out_left = sizeof buf;
  EXPECT_EQ(ConvertText(&utf8, &latin2, &in, &in_left, &out, &out_left), 3);
  EXPECT_STREQ(buf, "\xF5r\xFC");
  EXPECT_EQ(in, text + 5);
  EXPECT_EQ(in_left, 0u);
  EXPECT_EQ(out, buf + 3);
  // The NUL at buf[3] is written but not counted: out stops on it and 13 of the 16 bytes remain.
  EXPECT_EQ(out_left, sizeof buf - 3);

  // Output too small: the input advances only over what was written.
  in = text;
  in_left = std::strlen(text);
  out = buf;
  // Three bytes hold two characters and the NUL, so ü stays unread with its two input bytes.
  out_left = 3;
  EXPECT_EQ(ConvertText(&utf8, &latin2, &in, &in_left, &out, &out_left), 2);
  EXPECT_STREQ(buf, "\xF5r");
  EXPECT_EQ(in, text + 3);
  EXPECT_EQ(in_left, 2u);

  // Wide output; the input ends at its NUL.
  const char* piece = "ab\0cd";
  in = piece;
  in_left = 5;
  wchar_t wbuf[8];
  out = reinterpret_cast<char*>(wbuf);
  out_left = sizeof wbuf;
  // The result counts wide characters, not bytes. The NUL itself is not consumed, which leaves it
  // and "cd" as the 3 remaining bytes.
  EXPECT_EQ(ConvertText(&latin2, &wide, &in, &in_left, &out, &out_left), 2);
  EXPECT_EQ(std::wstring(wbuf), L"ab");
  EXPECT_EQ(in_left, 3u);

  // Wide input to UTF-8.
  const wchar_t* winput = L"ű";
  in = reinterpret_cast<const char*>(winput);
  // Lengths are in bytes even for wide text, so one character is sizeof(wchar_t).
  in_left = sizeof(wchar_t);
  out = buf;
  out_left = sizeof buf;
  EXPECT_EQ(ConvertText(&wide, &utf8, &in, &in_left, &out, &out_left), 2);
  EXPECT_STREQ(buf, "\xC5\xB1");

  // Nothing produced, or a null pointer.
  in = "";
  in_left = 0;
  out = buf;
  out_left = sizeof buf;
  // Empty input returns -1, not 0, so the result alone cannot tell it from a null argument.
  EXPECT_EQ(ConvertText(&utf8, &latin2, &in, &in_left, &out, &out_left), -1);
  EXPECT_EQ(ConvertText(nullptr, &latin2, &in, &in_left, &out, &out_left), -1);
  EXPECT_EQ(ConvertText(&utf8, &latin2, &in, &in_left, nullptr, &out_left), -1);

  // The string form takes the source first, the reverse of OpenConverter.
  EXPECT_EQ(ConvertText(utf8, latin2, "t\xC5\xB1z"), "t\xFBz");
  EXPECT_EQ(ConvertText(latin2, utf8, "t\xFBz"), "t\xC5\xB1z");
}

std::string ReadAll(FILE* f) {
  // The stream was just written, and C requires a repositioning call before reading from it.
  std::rewind(f);
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(ConsolePrinters, FormatConvertAndPrint) {
  // The free functions share one console code set, which the printers use on each call; the second
  // ParseLocaleName below switches the output to code page 1250.
  ParseLocaleName("hu_HU.UTF-8");
  EXPECT_EQ(GetConsoleCodeSetName(), "utf8//TRANSLIT");
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The narrow format is ISO 8859-2; the wide one wide text.
  EXPECT_EQ(XPrintf(f, "%s=%d\n", "\xF5", 7), 0);
  // Here %s in a wide format takes a wide string, whereas standard wprintf expects a narrow one.
  // Success is 0, not a character count as with printf.
  EXPECT_EQ(XWPrintf(f, L"%s %d\n", L"ű\u0430", 8), 0);
  EXPECT_EQ(ReadAll(f), "\xC5\x91=7\n\xC5\xB1\xD0\xB0 8\n");
  std::fclose(f);

  ParseLocaleName("hu_HU");
  f = std::tmpfile();
  XWPrintf(f, L"%s", L"ő\u0430");
  EXPECT_EQ(ReadAll(f), "\xF5?");
  std::fclose(f);

  // A null stream is standard output.
  testing::internal::CaptureStdout();
  XPrintf(nullptr, "%s", "ki");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ki");
}

}  // namespace
}  // namespace qn
