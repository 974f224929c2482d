// The exception classes: their texts (ISO 8859-2), fields and catch behaviour.
#include "qncore/exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qncore/codeset.h"
#include "qncore/errtext.h"

namespace qn {
namespace {

// Checks how the exception classes build their text from code, value, reference, extra text and
// source place, which fields they keep, and which handler catches them. Expected texts are written
// as wide strings and turned into ISO 8859-2 by L2, since what() returns such bytes. The last part
// throws the objects through a ladder of handlers and through a lone std::exception handler.
std::string L2(const wchar_t* text) { return WStrToLatin2(text); }

TEST(QuenrelException, TextTable) {
  Dref b1234 = Dref::Make(1234, 49);
  // The number 0xFFFFFF marks an empty reference, which the text leaves out, as the row using it
  // shows.
  Dref cleared = Dref::Make(0xFFFFFF, 49, 0);
  struct Case {
    int code;
    // Shown for codes 208, 216 and 217, cut to its low 16 bits: 0x1001f prints as 0x001f.
    int value;
    std::string extra;
    const Dref* dref;
    const char* file;
    int line;
    std::wstring text;
  } cases[] = {
      {208, 0, "", nullptr, nullptr, 0, L"quenrel_exception [Egyéb hiba]"},
      {208, 83, "", nullptr, nullptr, 0, L"quenrel_exception [Egyéb hiba: Nincs találat (83)]"},
      {208, 65536 + 83, "", nullptr, nullptr, 0,
       L"quenrel_exception [Egyéb hiba: Nincs találat (83)]"},
      {216, 31, "", nullptr, nullptr, 0, L"quenrel_exception [Érvénytelen pakli (0x001f)]"},
      {216, 0x1001f, "", nullptr, nullptr, 0, L"quenrel_exception [Érvénytelen pakli (0x001f)]"},
      {217, 0xABCD, "", nullptr, nullptr, 0, L"quenrel_exception [Nem várt üzenet (0xabcd)]"},
      {201, 0, "", nullptr, "qncore/teventpool", 203,
       L"quenrel_exception [Nincs elég memória (201)] thrown at qncore/teventpool:203"},
      {162, 0, "", nullptr, nullptr, 77, L"quenrel_exception [162]"},
      {65536 + 83, 0, "", nullptr, nullptr, 0, L"quenrel_exception [Nincs találat (83)]"},
      {83, 0, "", &b1234, nullptr, 0, L"quenrel_exception [Nincs találat (83) (dref:b1234)]"},
      {83, 0, "", &cleared, nullptr, 0, L"quenrel_exception [Nincs találat (83)]"},
      {83, 0, L2(L"rossz kérdés"), &b1234, "stdmod/linerr", 12,
       L"quenrel_exception [Nincs találat (83) (dref:b1234)] [rossz kérdés] thrown at "
       L"stdmod/linerr:12"},
  };
  for (const auto& c : cases) {
    quenrel_exception e(c.code, c.value, c.extra, c.dref, c.file, c.line, false);
    EXPECT_EQ(std::string(e.what()), L2(c.text.c_str())) << c.code << " " << c.value;
  }
}

TEST(QuenrelException, TextIsIso88592Bytes) {
  quenrel_exception e(208, 0, nullptr, 0, false);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xE9
  // escape.
  EXPECT_STREQ(e.what(), "quenrel_exception [Egy\xE9"
                         "b hiba]");
  quenrel_exception p(216, 1, nullptr, 0, false);
  // "quenrel_exception [" takes indexes 0 to 18, so 19 is the first letter of the text.
  EXPECT_EQ(static_cast<unsigned char>(p.what()[19]), 0xC9u);  // É
}

TEST(QuenrelException, FieldsAndConstructors) {
  Dref none = Dref::Make(0xFFFFFF, 49, 3);
  quenrel_exception e(216, 5, "", &none, "client/x", 9, true);
  EXPECT_EQ(e.code(), 216);
  EXPECT_EQ(e.value(), 5);
  EXPECT_TRUE(e.is_quiet());
  EXPECT_STREQ(e.source_file(), "client/x");
  EXPECT_EQ(e.line(), 9);
  const uint8_t zeros[6] = {};
  // An empty reference is stored as six zero bytes, even though it was made with 3 as its last
  // argument.
  EXPECT_EQ(std::memcmp(e.dref().bytes, zeros, 6), 0);

  quenrel_exception t("gond", 201, nullptr, 0, false);
  EXPECT_EQ(t.value(), 0);
  EXPECT_FALSE(t.is_quiet());
  EXPECT_EQ(std::string(t.what()), L2(L"quenrel_exception [Nincs elég memória (201)] [gond]"));

  // A throw may copy the object, so the copy must carry the whole text. The strings are compared,
  // not the pointers.
  quenrel_exception copy(t);  // copyable, for throwing
  EXPECT_STREQ(copy.what(), t.what());
}

TEST(RuntimeException, Message) {
  runtime_exception bare(2, nullptr, 10, false);
  EXPECT_EQ(bare.code(), 2);
  EXPECT_EQ(bare.value(), 0);
  EXPECT_FALSE(bare.code_text().empty());
  EXPECT_EQ(bare.code_text(), GetSystemErrorText(2));
  EXPECT_EQ(std::string(bare.what()), "runtime_exception [" + bare.code_text() + "]");

  runtime_exception placed(22, "client/cmdline", 0, true);
  EXPECT_EQ(std::string(placed.what()),
            "runtime_exception [" + GetSystemErrorText(22) + "] thrown at client/cmdline:0");
  EXPECT_TRUE(placed.is_quiet());
}

TEST(BreakAndSignal, Texts) {
  EXPECT_STREQ(break_exception().what(), "break_exception");
  signal_exception s(3);
  EXPECT_STREQ(s.what(), "signal_exception [3]");
  EXPECT_EQ(s.reason(), 3);
  EXPECT_STREQ(signal_exception(-8).what(), "signal_exception [-8]");
}

// Which rung of the catch ladder an exception reaches.
template <class E>
int Rung(const E& e) {
  try {
    // Throws a copy with the static type E, so the argument must be passed as its own class and
    // not through a base reference. Handlers are tried from top to bottom, which is why
    // std::exception comes after the specific ones.
    throw e;
  } catch (const break_exception&) {
    return 1;
  } catch (const signal_exception&) {
    return 2;
  } catch (const runtime_exception&) {
    return 4;
  } catch (const quenrel_exception&) {
    return 5;
  } catch (const std::exception&) {
    return 8;
  } catch (...) {
    return 9;
  }
}

int StdRung(void (*thrower)()) {
  try {
    thrower();
  } catch (const std::exception&) {
    return 8;
  } catch (...) {
    return 9;
  }
  // Reached when nothing was thrown, so 0 cannot be mistaken for one of the handlers.
  return 0;
}

TEST(CatchLadder, OrderAndStandardHandlers) {
  EXPECT_EQ(Rung(break_exception()), 1);
  EXPECT_EQ(Rung(signal_exception(2)), 2);
  EXPECT_EQ(Rung(runtime_exception(5, nullptr, 0, false)), 4);
  EXPECT_EQ(Rung(quenrel_exception(208, 0, nullptr, 0, false)), 5);
  // A handler for std::exception never catches a break or a signal.
  EXPECT_EQ(StdRung([] { throw break_exception(); }), 9);
  // The result 9 means the catch-all took it, so this class must not derive from std::exception.
  EXPECT_EQ(StdRung([] { throw signal_exception(1); }), 9);
  EXPECT_EQ(StdRung([] { throw quenrel_exception(208, 0, nullptr, 0, false); }), 8);
}

}  // namespace
}  // namespace qn
