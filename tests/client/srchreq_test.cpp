// The index-search request: term parsing per index class, normalisation,
// splitting, the record-type set, the packet layout and the refused overflows.
#include "client/srchreq.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cltnet/pcodes.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

using test::DbDescriptorBuilder;
using test::ScopedDbDescriptor;

// The three numbers in Descriptor() cover the three classes a term's parsing depends on: an
// ordinary index, one with key type kDrefIndexKeyType and one with the 0x04 flag. kOutside must
// stay out of Descriptor(), since its rows test an index the descriptor does not know.
constexpr uint16_t kText = 10;   // an ordinary index
constexpr uint16_t kDrefIx = 11; // keys are record references
constexpr uint16_t kKapcs = 12;  // an index of linked records
constexpr uint16_t kOutside = 700;

DbDescriptorPtr Descriptor() {
  return DbDescriptorBuilder()
      .Index(kText, "CIM", 0x4100)
      .Index(kDrefIx, "SZERZO", kDrefIndexKeyType)
      .Index(kKapcs, "KAPCS", 0x4100, 0x04)
      .Build();
}

// Takes byte values so that expected strings can hold NULs and control bytes; a plain literal
// converted to std::string would end at its first NUL.
std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Sizes the buffer by PayloadSize() before Layout() fills it, so the two must agree on the length.
// A failed layout is reported, but the buffer is still returned.
std::vector<uint8_t> Lay(const TSearchRequest& r) {
  std::vector<uint8_t> out(r.PayloadSize());
  EXPECT_TRUE(r.Layout(MutableByteView(out.data(), out.size())));
  return out;
}

class SearchRequestTest : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{Descriptor()};
};

TEST_F(SearchRequestTest, TermsByIndexClassAndText) {
  // The same record reference in both forms a packet can carry: b7 is its text, used after a 0x0F
  // marker, and dref7 its six raw bytes.
  const std::string b7 = DrefText(Dref::Make(7, 49));
  const std::string dref7(reinterpret_cast<const char*>(Dref::Make(7, 49).bytes), 6);
  struct Case {
    uint16_t index_word;
    std::string text;
    uint16_t word;      // index word in the packet
    std::string value;  // value in the packet, NUL included
  };
  // Bit 15 of the index word marks truncation. A single 0x1A or "(" at the end moves into it:
  // "abc(" on index 10 gives 0x800A and "abc". With another one inside, as in "a(b(", both stay in
  // the value as 0x1A and the bit stays clear. Semicolon pairs become byte 7 from the left, so
  // ";;;" gives 7 and ";". On kDrefIx a text that is no canonical reference gives six zero bytes,
  // while kOutside keeps it as text. Literals are split after \x1A because a following "c" would
  // be read as another hex digit.
  const Case cases[] = {
      {kText, "abc", kText, S({'a', 'b', 'c', 0})},
      {kText, "abc\x1A", kText | 0x8000, S({'a', 'b', 'c', 0})},
      {kText, "", kText | 0x8000, S({0})},
      {kText, "ab\x1A" "c", kText, S({'a', 'b', 0x1A, 'c', 0})},
      {kText, "abc(", kText | 0x8000, S({'a', 'b', 'c', 0})},
      {kText, "a(b(", kText, S({'a', 0x1A, 'b', 0x1A, 0})},
      {kText, "  abc\x1A   ", kText | 0x8000, S({'a', 'b', 'c', 0})},
      {kText, ",abc,", kText, S({'a', 'b', 'c', 0})},
      {kText, ",", kText, S({',', 0})},
      {kText, "a;;b;;;c", kText, S({'a', 7, 'b', 7, ';', 'c', 0})},
      {kText | 0x8000, "abc", kText | 0x8000, S({'a', 'b', 'c', 0})},
      {kText, "\x0F" + b7, kText, "\x0F" + b7 + std::string(1, '\0')},
      {kDrefIx, "", kDrefIx | 0x8000, std::string(6, '\0')},
      {kDrefIx, "\x1A", kDrefIx | 0x8000, std::string(6, '\0')},
      {kDrefIx, "\x0F" + b7, kDrefIx, dref7},
      {kDrefIx, "\x0F" "b07", kDrefIx, std::string(6, '\0')},  // not canonical
      {kDrefIx, "\x0F" + b7 + "x", kDrefIx, std::string(6, '\0')},
      {kKapcs, "\x0F" + b7, kKapcs, "\x0F" + b7 + std::string(1, '\0')},
      {kKapcs, "", kKapcs | 0x8000, S({0})},
      {kOutside, "", kOutside | 0x8000, std::string(6, '\0')},
      {kOutside, "\x0F" + b7, kOutside, dref7},
      {kOutside, "\x0F" "b07", kOutside, "\x0F" "b07" + std::string(1, '\0')},
      {kOutside, "abc", kOutside, S({'a', 'b', 'c', 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index_word << " text '" << c.text << "'");
    TSearchTerm t(c.index_word, c.text);
    EXPECT_EQ(t.IndexWord(), c.word);
    EXPECT_EQ(t.Value(), c.value);
  }
}

TEST_F(SearchRequestTest, NoDescriptorTreatsEveryIndexAsOutside) {
  // Hides the fixture's descriptor, so kText now behaves like kOutside: an empty term gives six
  // zero bytes, where with the descriptor it gave a single NUL.
  ScopedDbDescriptor none(nullptr);
  EXPECT_FALSE(ClassifyIndex(kText).in_descriptor);
  EXPECT_EQ(TSearchTerm(kText, "").Value(), std::string(6, '\0'));
  EXPECT_EQ(TSearchTerm(kText, "abc").Value(), S({'a', 'b', 'c', 0}));
}

TEST_F(SearchRequestTest, SetDrefRefusedOnTextIndex) {
  TSearchTerm t(kText, "abc");
  // FAIL() returns from the test, so a missing exception also skips the kKapcs checks below. The
  // message is compared whole, so rewording it in the class breaks this test.
  try {
    t.set_dref(CDref(Dref::Make(1, 49)));
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "set_dref csak DREF vagy KAPCSOLODO indexekre hivhato.");
  }
  TSearchTerm k(kKapcs, "abc");
  // On a linked-record index the reference replaces the text: "abc" is cleared and the term is no
  // longer a prefix search.
  k.set_dref(CDref(Dref::Make(1, 49)));
  EXPECT_TRUE(k.dref_set());
  EXPECT_FALSE(k.prefix());
  EXPECT_TRUE(k.text().empty());
}

TEST_F(SearchRequestTest, SplitTermsAtElementSeparators) {
  TSearchRequest r;
  // The pieces are "a", "b(", an empty one and " c ". The empty piece yields no term, which leaves
  // three, and each of the others is parsed afresh, so "b(" gets bit 15 from its own bracket and "
  // c " loses its blanks.
  r.AddTerm(TSearchTerm(kText | 0x8000, "a\x0E" "b(\x0E\x0E" " c "));
  ASSERT_EQ(r.terms().size(), 3u);
  EXPECT_EQ(r.terms()[0].IndexWord(), kText);  // bit 15 of the original dropped
  EXPECT_EQ(r.terms()[0].text(), "a");
  EXPECT_EQ(r.terms()[1].IndexWord(), kText | 0x8000);  // its own truncation
  EXPECT_EQ(r.terms()[1].text(), "b");
  EXPECT_EQ(r.terms()[2].text(), "c");
}

TEST_F(SearchRequestTest, RecordTypeSet) {
  TSearchRequest r;
  // The repeated 7 is dropped and the rest sorted, so 3 and 7 are laid from byte 22 on, followed
  // by the 0xFF that ends the list and then zeros.
  for (uint16_t t : {7, 3, 7}) r.AddRecordType(t);
  r.AddTerm(TSearchTerm(kText, "x"));
  auto p = Lay(r);
  EXPECT_EQ(p[22], 3);
  EXPECT_EQ(p[23], 7);
  EXPECT_EQ(p[24], 0xFF);
  EXPECT_EQ(p[25], 0);

  TSearchRequest minus;
  minus.AddRecordType(7);
  minus.AddRecordType(0xFFFF);
  // The types are held as signed values, so 0xFFFF becomes -1 and sorts before 7. In its one byte
  // it is 0xFF, the same value that ends a list.
  EXPECT_EQ(minus.record_types().front(), -1);
  EXPECT_EQ(Lay(minus)[22], 0xFF);

  TSearchRequest full;
  full.KeyNum(0x1234);
  // 38 types fill bytes 22 to 59 exactly, leaving no room for an ending 0xFF. The key number set
  // above must still be intact at byte 60, low byte first. Only a 39th different type throws.
  for (uint16_t t = 0; t < 38; ++t) full.AddRecordType(t + 40);
  full.AddRecordType(40);  // already there: no error
  EXPECT_THROW(full.AddRecordType(100), std::length_error);
  auto f = Lay(full);
  for (size_t i = 0; i < 38; ++i) EXPECT_EQ(f[22 + i], 40 + i);
  EXPECT_EQ(f[60], 0x34);
  EXPECT_EQ(f[61], 0x12);
}

TEST_F(SearchRequestTest, PacketLayout) {
  const uint16_t words[] = {kText, kDrefIx};
  const std::string texts[] = {"abc", "\x0F" + DrefText(Dref::Make(5, 49))};
  const uint16_t types[] = {49, 255, 48};
  TSearchRequest r =
      MakeSearchRequest(2, words, texts, 0xFFF0, 25, 7, 0x11FF, 1, 3, types, 4);
  auto p = Lay(r);
  // 62 fixed bytes, two index words of 2 bytes, "abc" with its NUL (4) and a raw reference (6)
  // make 76. All index words come before the first value, so the values start at 62 + 4 = 66 and
  // the second one at 66 + 4 = 70.
  ASSERT_EQ(p.size(), 62u + 4 + 4 + 6);
  ByteView v(p.data(), p.size());
  EXPECT_EQ(*v.U16(0), srFindKeyRec);
  EXPECT_EQ(*v.U16(2), 0);
  EXPECT_EQ(*v.U16(4), 0x11FF);
  EXPECT_EQ(*v.U16(6), 4);
  EXPECT_EQ(*v.U16(8), 0xFFF0);
  EXPECT_EQ(*v.U8(10), 2);
  EXPECT_EQ(*v.U8(11), 1);
  EXPECT_EQ(*v.U16(12), 0xFFFF);
  for (size_t i = 14; i < 22; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(p[22], 48);
  EXPECT_EQ(p[23], 49);
  EXPECT_EQ(p[24], 0xFF);
  EXPECT_EQ(*v.U16(60), 25);
  EXPECT_EQ(*v.U16(62), kText);
  EXPECT_EQ(*v.U16(64), kDrefIx);
  EXPECT_EQ(*v.CStr(66), "abc");
  Dref d{};
  v.Copy(70, &d, 6);
  const Dref want = Dref::Make(5, 49);
  EXPECT_TRUE(dref_equal(&d, &want));

  struct ModeCase { uint32_t flags; uint16_t code; };
  // Bit 0 chooses between the plain and the "Or" codes and 0x10 turns finding into counting; 0x20
  // gives srFindKeyRec even with bit 0 clear.
  for (ModeCase m : {ModeCase{0, srOrFindKey}, {1, srFindKeyRec}, {0x10, srOrCountKeys},
                     {0x11, srCountKeys}, {0x20, srFindKeyRec}}) {
    EXPECT_EQ(TSearchRequest::CodeOf(TSearchRequest::ModeFromFlags(m.flags)), m.code)
        << m.flags;
  }
}

TEST_F(SearchRequestTest, MoreTermsThanTheCountHoldsAreRefused) {
  // The term count is a single byte at offset 10 of the packet, so 255 is the largest request.
  std::vector<uint16_t> words(256, kText);
  std::vector<std::string> texts(256, "a");
  EXPECT_NO_THROW(MakeSearchRequest(255, words.data(), texts.data(), 0xFFFF, 25, 1, 0x11FF, 1, 0,
                                    nullptr, 4));
  EXPECT_THROW(MakeSearchRequest(256, words.data(), texts.data(), 0xFFFF, 25, 1, 0x11FF, 1, 0,
                                 nullptr, 4),
               std::length_error);
  // Splitting can push a request past the limit as well.
  TSearchRequest r;
  // 254 terms leave room for one more, but the split one brings two and would make 256.
  for (int i = 0; i < 254; ++i) r.AddTerm(TSearchTerm(kText, "a"));
  EXPECT_THROW(r.AddTerm(TSearchTerm(kText, "a\x0E" "b")), std::length_error);
}

}  // namespace
}  // namespace qn
