// Replacing, trimming, splitting, finding, the bounded copy and lower-casing.
#include "qncore/strings.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(Strings, ReplaceAllResumesAfterTheReplacement) {
  std::string s = "aaaa";
  // The matches at 0 and 2 each give one a. Searching again from the start would also match the
  // replacement's own a and end at "a".
  EXPECT_TRUE(ReplaceAll(s, "aa", "a"));
  EXPECT_EQ(s, "aa");
  s = "xx";
  EXPECT_TRUE(ReplaceAll(s, "x", "xx"));  // must end, not grow forever
  EXPECT_EQ(s, "xxxx");
  s = "abc";
  // An empty search text would match at any position, so it is refused with false.
  EXPECT_FALSE(ReplaceAll(s, "", "z"));
  EXPECT_FALSE(ReplaceAll(s, "q", "z"));
  EXPECT_EQ(s, "abc");
  std::wstring w = L"a\r\nb\r\n";
  EXPECT_TRUE(ReplaceAll(w, L"\r", L""));
  EXPECT_EQ(w, L"a\nb\n");
}

TEST(Strings, TrimRemovesTheSetFromTheEnds) {
  std::string s = " \t a b\n";
  EXPECT_EQ(Trim(s), "a b");
  EXPECT_EQ(s, "a b");
  s = " \t \t";
  EXPECT_EQ(Trim(s), "");
  s = "xxaxx";
  EXPECT_EQ(Trim(s, "x"), "a");
  s = "  a  ";
  TrimLeft(s, " ");
  EXPECT_EQ(s, "a  ");
  TrimRight(s, " ");
  EXPECT_EQ(s, "a");
  s = "   ";
  // With no character outside the set to stop at, the trim has to empty the string.
  TrimRight(s, " ");
  EXPECT_EQ(s, "");
  std::wstring w = L"\t x \n";
  EXPECT_EQ(Trim(w), L"x");
}

// Unlike strchr, which finds the terminator when asked for a zero character, this search gives
// null for it.
TEST(Strings, FindCharNeverFindsTheTerminator) {
  const char* t = "abcb";
  EXPECT_EQ(FindChar(t, 'b'), t + 1);
  EXPECT_EQ(FindChar(t, 'z'), nullptr);
  EXPECT_EQ(FindChar(t, '\0'), nullptr);
  const wchar_t* w = L"xy";
  EXPECT_EQ(FindChar(w, L'y'), w + 1);
  EXPECT_EQ(FindChar(w, L'\0'), nullptr);
}

TEST(Strings, SplitKeepsEmptyFieldsOnlyWhenAsked) {
  struct Case {
    const char* text;
    const char* delims;
    bool keep;
    std::vector<std::string> want;
  } cases[] = {
      {"a,,b", ",", true, {"a", "", "b"}},
      {"a,,b", ",", false, {"a", "b"}},
      {",a", ",", true, {"", "a"}},
      {",a", ",", false, {"a"}},
      {"a,", ",", true, {"a"}},  // a trailing delimiter adds no empty field
      {"", ",", true, {}},
      {"a b;c", " ;", false, {"a", "b", "c"}},
      {"abc", ",", false, {"abc"}},
  };
  for (const auto& c : cases) {
    // The old element shows that Split clears the vector it fills before adding fields.
    std::vector<std::string> out = {"stale"};
    Split(out, c.text, c.delims, c.keep);
    EXPECT_EQ(out, c.want) << '"' << c.text << "\" keep=" << c.keep;
    EXPECT_EQ(Split(c.text, c.delims, c.keep), c.want);
  }
  std::vector<std::wstring> w;
  Split(w, L"x;;y", L";", true);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"x", L"", L"y"}));
}

// 127 characters and the terminator fill the 128 bytes exactly. One character more is refused
// whole, not cut, and the buffer is left as an empty string in place of its earlier text.
TEST(Strings, CopyText128RefusesTextsThatDoNotFit) {
  char buf[128];
  std::string fits(127, 'a');
  EXPECT_EQ(CopyText128(buf, fits.c_str()), buf);
  EXPECT_EQ(std::string(buf), fits);
  std::string too_long(128, 'b');
  EXPECT_EQ(CopyText128(buf, too_long.c_str()), nullptr);
  EXPECT_EQ(buf[0], '\0');
}

TEST(Strings, ToLowerFollowsCodePage1250) {
  // "ÁRVÍZTŰRŐ Tükörfúrógép" in code page 1250 bytes.
  const std::string upper = "\xC1RV\xCDZT\xDBR\xD5 T\xFCk\xF6rf\xFAr\xF3g\xE9p 1!";
  EXPECT_EQ(ToLower(upper), "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p 1!");
  // Š and Ž lie 0x10 below their small letters, while Á (0xC1 to 0xE1) and the other accented
  // capitals above lie 0x20 below, so one fixed step does not serve.
  EXPECT_EQ(ToLower("\x8A\x8E"), "\x9A\x9E");  // Š Ž
}

}  // namespace
}  // namespace qn
