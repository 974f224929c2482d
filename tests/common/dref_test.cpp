// Record references: the text form in both directions, null and cleared forms,
// CDref, and the per-thread scratch buffers.
#include "common/dref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace qn {
namespace {

// Types 48 to 73 take the single letters a to z. Below them two letters count downwards, from 47
// "aa" through 22 "az" and 21 "ba" to 0 "bv"; above them two letters count upwards, from 74 "ca"
// to 255 "iz". The cases sit on both sides of each switch.
TEST(Dref, TypeLettersAtTheRangeBorders) {
  struct Case {
    int type;
    const char* letters;
  } cases[] = {{0, "bv"}, {21, "ba"}, {22, "az"}, {47, "aa"}, {48, "a"},
               {49, "b"}, {73, "z"},  {74, "ca"}, {100, "da"}, {255, "iz"}};
  for (const auto& c : cases) {
    Dref d = Dref::Make(7, static_cast<uint8_t>(c.type));
    EXPECT_EQ(DrefText(d), std::string(c.letters) + "7") << c.type;
    Dref back{};
    ASSERT_NE(ParseDref(DrefText(d).c_str(), &back), nullptr) << c.type;
    EXPECT_TRUE(dref_equal(&back, &d)) << c.type;
  }
}

TEST(Dref, EveryTypeHasOneTextThatParsesBack) {
  std::set<std::string> seen;
  for (int t = 0; t < 256; ++t) {
    Dref d = Dref::Make(1234, static_cast<uint8_t>(t), 2);
    std::string text = DrefText(d);
    // A failed insert means two types share their letters, so a text could not tell them apart.
    EXPECT_TRUE(seen.insert(DrefTypeLetters(static_cast<uint8_t>(t))).second) << text;
    Dref back{};
    ASSERT_NE(ParseDref(text.c_str(), &back), nullptr) << text;
    EXPECT_TRUE(dref_equal(&back, &d)) << text;
  }
}

TEST(Dref, FormatShowsSubNumberOnlyWhenNotOne) {
  EXPECT_EQ(DrefText(Dref::Make(1234, 49)), "b1234");
  EXPECT_EQ(DrefText(Dref::Make(1234, 49, 2)), "b1234.2");
  // Clearing sets the number to 0xFFFFFF and the sub-number to 0 but keeps the type. As 0 is not
  // 1, the ".0" is printed.
  Dref cleared = Dref::Make(0, 255);
  dref_clear(&cleared);
  EXPECT_EQ(DrefText(cleared), "iz16777215.0");
  EXPECT_EQ(DrefTextW(Dref::Make(1234, 49, 2)), L"b1234.2");
}

TEST(Dref, FormatRespectsTheBufferSize) {
  // The longest text there is: 2 letters, 8 digits, the dot and 5 digits make 16 characters, plus
  // the terminator.
  Dref d = Dref::Make(16777215, 255, 65535);
  char big[kDrefTextSize];
  EXPECT_STREQ(FormatDref(d, big, sizeof big), "iz16777215.65535");
  // Six bytes hold five characters and the terminator, so the text is cut inside the number.
  char small[6];
  EXPECT_STREQ(FormatDref(d, small, sizeof small), "iz167");
}

// What was parsed is written out again, and the input must begin with that form. "b01234" gives
// "b1234" and "b1234.02" gives "b1234.2", neither of which starts its input, so both are refused.
TEST(Dref, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t number;
    int type;
    int sub;
  } cases[] = {
      {"b1234", true, 1234, 49, 1},
      {"b1234.1", true, 1234, 49, 1},
      {"b1234.2", true, 1234, 49, 2},
      {"b1234.01", true, 1234, 49, 1},  // a written sub-number 1 is never compared
      {"b1234xyz", true, 1234, 49, 1},  // text after the canonical form is ignored
      {"iz16", true, 16, 255, 1},
      {"B1234", false, 0, 0, 0},  // 'B' - 49 is type 17, whose letters are "be"
      {"b01234", false, 0, 0, 0},
      {"b1234.02", false, 0, 0, 0},
      {"b", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"b-5", false, 0, 0, 0},
      {"b16777215", false, 0, 0, 0},  // number 0xFFFFFF is null
      {"bv0", false, 0, 0, 0},        // number 0 and type 0 is null
      {"zz5", false, 0, 0, 0},        // letters no type produces
  };
  for (const auto& c : cases) {
    // No expected value is 9, so a field the parser left unset shows up, such as the sub-number 1
    // that "b1234" implies.
    Dref out = Dref::Make(9, 9, 9);
    Dref* r = ParseDref(c.text, &out);
    if (!c.ok) {
      EXPECT_EQ(r, nullptr) << c.text;
      continue;
    }
    ASSERT_EQ(r, &out) << c.text;
    EXPECT_EQ(out.number(), c.number) << c.text;
    EXPECT_EQ(out.type(), c.type) << c.text;
    EXPECT_EQ(out.sub(), c.sub) << c.text;
  }
  Dref out{};
  EXPECT_EQ(ParseDref(nullptr, &out), nullptr);
}

// Number 0 is null only together with type 0, while number 0xFFFFFF is null whatever the type and
// sub-number.
TEST(Dref, NullAndClearedForms) {
  Dref zero = Dref::Make(0, 0);
  Dref type5 = Dref::Make(0, 5);
  Dref none = Dref::Make(0xFFFFFF, 49, 7);
  EXPECT_TRUE(dref_is_null(nullptr));
  EXPECT_TRUE(dref_is_null(&zero));
  EXPECT_FALSE(dref_is_null(&type5));
  EXPECT_TRUE(dref_is_null(&none));

  Dref d = Dref::Make(1234, 49, 2);
  EXPECT_EQ(dref_clear(&d), &d);
  EXPECT_EQ(d.number(), 0xFFFFFFu);
  EXPECT_EQ(d.type(), 49);
  EXPECT_EQ(d.sub(), 0);
  EXPECT_TRUE(dref_is_null(&d));

  Dref a = Dref::Make(1, 2, 3), b{};
  dref_copy(&a, &b);
  EXPECT_TRUE(dref_equal(&a, &b));
  // Either pointer may be null; the call must then return without using it.
  dref_copy(nullptr, &b);
  dref_copy(&a, nullptr);
  EXPECT_FALSE(dref_equal(&a, nullptr));
  // Two null pointers do not count as equal, unlike two references with the same bytes.
  EXPECT_FALSE(dref_equal(nullptr, nullptr));
  b.set_sub(4);
  EXPECT_FALSE(dref_equal(&a, &b));
}

// Bytes 0 to 2 hold the number and bytes 4 and 5 the sub-number, low byte first, with the type in
// byte 3 between them.
TEST(Dref, LayoutIsLittleEndian) {
  Dref d = Dref::Make(0x123456, 0x31, 0xABCD);
  const uint8_t want[6] = {0x56, 0x34, 0x12, 0x31, 0xCD, 0xAB};
  EXPECT_EQ(std::memcmp(d.bytes, want, 6), 0);
}

// A CDref can be null in two ways: by the value of its bytes, or by a flag that SetNull raises.
// IsNull answers true for both, but Get and GetOrNull look at the flag alone, so a default object
// still hands out its cleared reference.
TEST(CDref, NullFlagAndGuardedAccess) {
  CDref def;
  const uint8_t cleared255[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(def.raw().bytes, cleared255, 6), 0);
  EXPECT_TRUE(def.IsNull());
  EXPECT_FALSE(def.null_flag());
  EXPECT_NO_THROW(def.Get());  // only the flag is tested
  EXPECT_NE(def.GetOrNull(), nullptr);

  CDref typed(static_cast<uint8_t>(49));
  EXPECT_EQ(typed.raw().type(), 49);
  EXPECT_TRUE(typed.IsNull());

  CDref real(Dref::Make(5, 49));
  EXPECT_FALSE(real.IsNull());
  real.SetNull();
  EXPECT_TRUE(real.IsNull());
  const uint8_t zeros[6] = {};
  EXPECT_EQ(std::memcmp(real.raw().bytes, zeros, 6), 0);
  // Caught by hand because the message is checked as well as the type.
  try {
    real.Get();
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "CDref: DREF shouldn't be NULL");
  }
  EXPECT_EQ(real.GetOrNull(), nullptr);

  CDref copy;
  // The copied zero bytes would make IsNull true by themselves, so the flag is asked for directly.
  copy = real;  // the flag travels with the bytes
  EXPECT_TRUE(copy.null_flag());
}

TEST(Dref, TempBuffersBelongToTheirThread) {
  const char* mine = FormatDrefTemp(Dref::Make(1, 49));
  const Dref* parsed = ParseDrefTemp("c77");
  ASSERT_NE(parsed, nullptr);
  std::string other_text;
  const char* other_buf = nullptr;
  const Dref* other_parsed = nullptr;
  std::thread t([&] {
    other_buf = FormatDrefTemp(Dref::Make(2, 50));
    // The text is copied while the thread still runs, since its buffer may not outlive it. After
    // the join the two pointers are only compared, not followed.
    other_text = other_buf;
    other_parsed = ParseDrefTemp("d88");
  });
  t.join();
  EXPECT_NE(other_buf, mine);
  EXPECT_NE(other_parsed, parsed);
  EXPECT_EQ(other_text, "c2");
  // The first thread's results must survive the calls made by the other one.
  EXPECT_STREQ(mine, "b1");
  EXPECT_EQ(parsed->number(), 77u);
  EXPECT_EQ(ParseDrefTemp("b"), nullptr);
}

}  // namespace
}  // namespace qn
