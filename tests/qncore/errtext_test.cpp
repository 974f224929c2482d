// Server error, system error, exit-status and network-error texts.
#include "qncore/errtext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "qncore/codeset.h"

namespace qn {
namespace {

// Checks the texts given for server, exit-status, network and system error codes, including codes
// without a text of their own. The functions return ISO 8859-2 bytes, so a test either converts
// the expected wide text with L2 or converts the result back to wide characters.
std::string L2(const wchar_t* w) { return WStrToLatin2(w); }

TEST(ErrText, ServerErrorCodes) {
  struct Case {
    uint32_t code;
    std::string want;
  } cases[] = {
      {0, "Nincs hiba (0)"},
      {83, L2(L"Nincs találat") + " (83)"},
      {65619, L2(L"Nincs találat") + " (83)"},  // only the low 16 bits count
      {98, L2(L"Nyomtató nem mžködik") + " (98)"},
      {161, "+11 (161)"},
      {162, "162"},
      {199, "199"},
      {200, "e0 (200)"},
      {218, L2(L"Másik szerver indult, a program most kilép") + " (218)"},
      {224, "e3 (224)"},
      {225, "225"},
      {65535, "65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetErrorText(c.code), c.want) << c.code;
  // Texts are ISO 8859-2: "találat" has á as 0xE1.
  EXPECT_EQ(GetErrorText(83), "Nincs tal\xE1lat (83)");
}

TEST(ErrText, AccentedTextsSurviveIso88592) {
  // A character without an ISO 8859-2 byte would be dropped silently.
  struct Case {
    uint32_t code;
    const wchar_t* want;
  } cases[] = {
      {59, L"FR: rossz előző luk lezárás (59)"},
      {98, L"Nyomtató nem mžködik (98)"},
      {144, L"Nem megengedett műveleti jel (144)"},
      {202, L"Szerver nem működik (202)"},
      {213, L"Szerver dátum / idő más (213)"},
  };
  // The result is converted back, not the expected text forward: a character without a byte would
  // vanish from both sides and the two would still be equal.
  for (const auto& c : cases) EXPECT_EQ(Latin2ToWStr(GetErrorText(c.code)), c.want);
}

TEST(ErrText, ExecErrReadsTheCodeAtOffsetFour) {
  // The code is read from byte 4 on, low byte first: 210, 0 gives 210. The bytes before it do not
  // affect the text.
  const uint8_t payload[12] = {0xF0, 0x8F, 0, 0, 210, 0};
  EXPECT_EQ(GetExecErrText(payload, sizeof payload), "Nincs bejelentkezve (210)");
  EXPECT_EQ(GetExecErrText(nullptr, 0), "Invalid ExecErr");
  EXPECT_EQ(GetExecErrText(payload, 5), "Invalid ExecErr");  // too short to hold the code
}

TEST(ErrText, ExitCodes) {
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(0)), L"Sikeres");
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(8)), L"A súgó lekérdezésre került");
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(64)), L"A program egy példánya már fut");
  EXPECT_EQ(GetExitCodeText(-8), "signal_exception kiv\xE9tel lett dobva");
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(-32)), L"Hiba egy rendszerobjektum létrehozása során");
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(11)), L"hibakód:11");
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(16)), L"hibakód:16");
  // A code without a text is printed as unsigned 32-bit: 4294967296 - 9 = 4294967287.
  EXPECT_EQ(Latin2ToWStr(GetExitCodeText(-9)), L"hibakód:4294967287");
}

TEST(ErrText, NetworkErrors) {
  EXPECT_EQ(Latin2ToWStr(GetNetErrorText(129)), L"Nincs elég memória a pakli foglalásához");
  EXPECT_EQ(Latin2ToWStr(GetNetErrorText(132)), L"Kliens tranzakciós hiba");
  EXPECT_EQ(Latin2ToWStr(GetNetErrorText(128)), L"hibakód:128");
}

TEST(ErrText, SystemMessagesAreOneLine) {
  // The line break between the sentences becomes one space and the one at the end is dropped.
  EXPECT_EQ(SystemMessageToLine("First line.\r\nSecond line.\r\n"), "First line. Second line.");
  EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(GetSystemErrorText(0x7FFF0000), "");  // no message
}

}  // namespace
}  // namespace qn
