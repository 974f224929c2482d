// FormatStr / FormatWStr over the system's own formats, and IntToStr.
#include "qncore/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

namespace qn {
namespace {

// A case holds its expected text and a deferred call, since calls with differing variadic argument
// lists can only share a table as std::function objects. An argument's type must match its
// conversion: swapping %s and %S makes the formatter read a string with the wrong character width.
TEST(Format, WideFormatsReadSAsWideAndCapitalSAsNarrow) {
  const wchar_t* wide_text = L"szöveg";
  struct Case {
    std::wstring want;
    std::function<std::wstring()> run;
  } cases[] = {
      {L"[01-02 03:04:05] ", [] { return FormatWStr(L"[%02d-%02d %02d:%02d:%02d] ", 1, 2, 3, 4, 5); }},
      {L"szöveg (4000000000)", [&] { return FormatWStr(L"%s (%u)", wide_text, 4000000000u); }},
      {L"Az üzenet kivételt váltott ki: hiba (cmInit)",
       [] { return FormatWStr(L"Az üzenet kivételt váltott ki: %s (%s)", L"hiba", L"cmInit"); }},
      // %S is narrow code page 1250 text: "érték hő"
      {L"[a.cfg] hiba: érték hő",
       [] { return FormatWStr(L"[%S] hiba: %S", "a.cfg", "\xE9rt\xE9k h\xF5"); }},
      {L"|ab   |   ab|abc|", [] { return FormatWStr(L"|%-5s|%5S|%.3s|", L"ab", "ab", L"abcdef"); }},
      {L"|  abc|", [] { return FormatWStr(L"|%5.3S|", "abcdef"); }},
      {L"beef DEADBEEF 0 ff", [] { return FormatWStr(L"%04x %08X %x %02x", 0xbeef, 0xdeadbeefu, 0, 255); }},
      {L"-5 -2147483648 +3", [] { return FormatWStr(L"%d %i %+d", -5, INT_MIN, 3); }},
      {L"007 00042    42", [] { return FormatWStr(L"%03d %0*u %*d", 7, 5, 42u, 5, 42); }},
      {L"42   |", [] { return FormatWStr(L"%*d|", -5, 42); }},
      {L"őA", [] { return FormatWStr(L"%c%C", L'ő', 'A'); }},
      {L"4294967295 -9000000000 18446744073709551615",
       [] { return FormatWStr(L"%lu %I64d %zu", 0xFFFFFFFFu, -9000000000LL, SIZE_MAX); }},
      {L"65535 -1", [] { return FormatWStr(L"%hu %hd", 0x1FFFF, 0xFFFF); }},
      {L"1.500000 2.50 1e+06", [] { return FormatWStr(L"%f %.2f %g", 1.5, 2.5, 1e6); }},
      {L"100% (null)", [] { return FormatWStr(L"100%% %s", static_cast<const wchar_t*>(nullptr)); }},
      {L"0x0000000000001234", [] { return FormatWStr(L"0x%p", reinterpret_cast<void*>(0x1234)); }},
      {L"", [] { return FormatWStr(L""); }},
  };
  int i = 0;
  for (auto& c : cases) EXPECT_EQ(c.run(), c.want) << "case " << i++;
}

// %5.3s cuts before it pads: "abcdef" becomes "abc", then two blanks bring it to width 5. %S
// converts wide text to code page 1250, so ő comes out as the single byte 0xF5, and a character
// the page lacks becomes a question mark.
TEST(Format, NarrowFormatsReadSAsNarrowAndCapitalSAsWide) {
  struct Case {
    std::string want;
    std::function<std::string()> run;
  } cases[] = {
      {"abc (7)", [] { return FormatStr("%s (%u)", "abc", 7u); }},
      {"\xE9rt\xE9k h\xF5", [] { return FormatStr("%S", L"érték hő"); }},
      {"?", [] { return FormatStr("%S", L"ℵ"); }},  // not in code page 1250
      {"x\xF5", [] { return FormatStr("%c%C", 'x', L'ő'); }},
      {"  abc|-5   |", [] { return FormatStr("%5.3s|%-5d|", "abcdef", -5); }},
      {"0x1f 017 1F", [] { return FormatStr("%#x %#o %X", 31u, 15u, 31u); }},
      {"ab.cfg", [] { return FormatStr("%hs%ls", "ab", L".cfg"); }},
  };
  int i = 0;
  for (auto& c : cases) EXPECT_EQ(c.run(), c.want) << "case " << i++;
}

// Precision counts elements of the source text, bytes for a narrow argument and wchar_t for a wide
// one. An implementation that took the length first and cut afterwards would run off these arrays.
TEST(Format, PrecisionBoundsTheReadOfAnUnterminatedText) {
  const char buf[4] = {'a', 'b', 'c', 'd'};  // no terminator: must not be read past
  EXPECT_EQ(FormatStr("%.4s|%.*s", buf, 2, buf), "abcd|ab");
  const wchar_t wbuf[3] = {L'x', L'y', L'z'};
  EXPECT_EQ(FormatWStr(L"%.3s|%.2S", wbuf, buf), L"xyz|ab");
}

// The type and size of an unknown conversion's argument are unknown too, so nothing after it could
// be fetched reliably. In the first case %d has already taken the 1; from %n on the format is
// copied literally.
TEST(Format, UnknownConversionStopsReadingArguments) {
  // %n must never write; the rest of the format stays as it stands.
  int n = 0;
  EXPECT_EQ(FormatStr("a %d %n %s", 1, &n, "x"), "a 1 %n %s");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(FormatWStr(L"%q%d", 5), L"%q%d");
  EXPECT_EQ(FormatStr("end %"), "end %");
}

TEST(Format, LongResultsAreWhole) {
  std::string a(1000, 'a');
  EXPECT_EQ(FormatStr("%s", a.c_str()), a);
  std::wstring w(1000, L'ű');
  EXPECT_EQ(FormatWStr(L"%s", w.c_str()), w);
  EXPECT_EQ(FormatWStr(L"%S", a.c_str()), std::wstring(1000, L'a'));
  EXPECT_EQ(FormatStr("%0300d", 1).size(), 300u);
  EXPECT_EQ(FormatWStr(L"%1000d", 1), std::wstring(999, L' ') + L"1");
}

TEST(Format, VaListIsNotConsumed) {
  // A sink may format the same argument list more than once.
  auto twice = [](const wchar_t* f, ...) {
    va_list ap;
    va_start(ap, f);
    // Both calls get the same ap with no va_start between them, so FormatWStrV has to work on a
    // copy. Where va_list is an array type, a callee that used it directly would move the caller's
    // list on, and the second call would read past the last argument.
    std::wstring a = FormatWStrV(f, ap);
    std::wstring b = FormatWStrV(f, ap);
    va_end(ap);
    return a + L"|" + b;
  };
  EXPECT_EQ(twice(L"%s %d", L"x", 3), L"x 3|x 3");
}

TEST(Format, IntToStrPadsAndCuts) {
  EXPECT_EQ(IntToStr(7, 3, true), "007");
  EXPECT_EQ(IntToStr(-5, 4, false), "  -5");
  EXPECT_EQ(IntToStr(0, 0, false), "0");
  // Padding 123 to 20 gives 17 zeros and then the digits; the cut keeps the first 15 characters,
  // so the number itself is lost.
  EXPECT_EQ(IntToStr(123, 20, true), std::string(15, '0'));  // at most 15 characters
  EXPECT_EQ(IntToWStr(42, 5, true), L"00042");
  EXPECT_EQ(IntToWStr(-1, 0, false), L"-1");
}

}  // namespace
}  // namespace qn
