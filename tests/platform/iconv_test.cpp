// The iconv owner: opening, whole-text conversion, replacement and refusal.
#include "platform/iconv.h"

#include <gtest/gtest.h>

namespace qn::port {
namespace {

TEST(Iconv, ConvertsWholeTexts) {
  Iconv to_utf8("UTF-8", "ISO-8859-2");
  ASSERT_TRUE(to_utf8.ok());
  std::string out;
  EXPECT_TRUE(to_utf8.Convert("\xF5\xFB", out));
  EXPECT_EQ(out, "\xC5\x91\xC5\xB1");  // ő ű
  // A long text goes through more than one output chunk.
  std::string long_in(5000, '\xE1'), long_out;
  EXPECT_TRUE(to_utf8.Convert(long_in, long_out));
  EXPECT_EQ(long_out.size(), 10000u);
}

TEST(Iconv, UnmappableAndTruncatedInput) {
  Iconv to_latin2("ISO-8859-2", "UTF-8");
  ASSERT_TRUE(to_latin2.ok());
  std::string out;
  // Cyrillic а has no ISO 8859-2 byte: refused without a replacement...
  EXPECT_FALSE(to_latin2.Convert("a\xD0\xB0" "b", out));
  EXPECT_EQ(out, "a");
  // ...replaced with one (the character's two bytes skipped).
  out.clear();
  EXPECT_TRUE(to_latin2.Convert("a\xD0\xB0" "b", out, "?", 2));
  EXPECT_EQ(out, "a?b");
  out.clear();
  EXPECT_FALSE(to_latin2.Convert("a\xC5", out));  // cut-off sequence
}

TEST(Iconv, UnknownCodeIsNotOk) {
  Iconv bad("NO-SUCH-CODE", "UTF-8");
  EXPECT_FALSE(bad.ok());
  std::string out;
  EXPECT_FALSE(bad.Convert("x", out));
}

}  // namespace
}  // namespace qn::port
