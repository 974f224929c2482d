// Checked little-endian loads and stores.
#include "qncore/bytes.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

// The multi-byte values are chosen so that each byte differs, and a swapped order would show:
// 0xBAAB puts 0xAB at b[0] and 0xBA at b[1].
TEST(Bytes, LoadsAndStoresAreLittleEndian) {
  uint8_t b[8] = {};
  StoreU16(b, 0xBAAB);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], 0xBA);
  StoreU24(b, 0x123456);
  EXPECT_EQ(LoadU24(b), 0x123456u);
  EXPECT_EQ(b[2], 0x12);
  StoreU32(b, 0xDEADBEEF);
  EXPECT_EQ(LoadU32(b), 0xDEADBEEFu);
  StoreU64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(LoadU64(b), 0x0102030405060708ull);
}

TEST(Bytes, ViewRefusesLoadsOutsideIt) {
  const uint8_t b[5] = {1, 2, 3, 4, 0};
  ByteView v(b, 4);
  // The view covers four of the five bytes, so U32 fits only at offset 0; at offset 1 it would
  // need b[4], which exists in the array but not in the view.
  EXPECT_EQ(*v.U32(0), 0x04030201u);
  EXPECT_FALSE(v.U32(1));
  EXPECT_FALSE(v.U16(3));
  EXPECT_FALSE(v.U8(4));
  EXPECT_FALSE(v.U8(SIZE_MAX));            // no overflow in the bounds test
  // Offset plus length wraps to 0 here, so a test that simply added them would accept the range.
  EXPECT_FALSE(v.Sub(2, SIZE_MAX - 1));
  EXPECT_EQ(v.From(3).size(), 1u);
  EXPECT_TRUE(v.From(9).empty());
  EXPECT_FALSE(v.CStr(0));                 // the NUL at b[4] lies outside the view
  EXPECT_EQ(*ByteView(b, 5).CStr(1), std::string_view("\x02\x03\x04", 3));
  EXPECT_TRUE(ByteView(nullptr, 10).empty());
}

TEST(Bytes, MutableViewRefusesStoresOutsideIt) {
  uint8_t b[4] = {};
  MutableByteView m(b, 3);
  EXPECT_TRUE(m.PutU16(1, 0x1122));
  EXPECT_FALSE(m.PutU16(2, 0xFFFF));
  EXPECT_EQ(b[3], 0);
  EXPECT_FALSE(m.PutCStr(1, "ab"));        // the NUL would land at b[3]
  EXPECT_TRUE(m.PutCStr(1, "a"));
  EXPECT_EQ(b[1], 'a');
  EXPECT_EQ(b[2], 0);
}

TEST(Bytes, WriterAppends) {
  ByteWriter w;
  w.U16(0xABBA);
  w.U32(7);
  w.CStr("hi");
  // Two bytes, four bytes, then "hi" with its NUL make 9, packed without padding at offsets 0, 2
  // and 6.
  ASSERT_EQ(w.size(), 9u);
  ByteView v(w.bytes().data(), w.size());
  EXPECT_EQ(*v.U16(0), 0xABBA);
  EXPECT_EQ(*v.U32(2), 7u);
  EXPECT_EQ(*v.CStr(6), "hi");
}

}  // namespace
}  // namespace qn
