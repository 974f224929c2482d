// The code-page fix-up of received answers and the narrow-to-wide conversion
// of their texts.
#include "cltnet/anstext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"

namespace qn {
namespace {

// CWI "á" and "é", and what code page 1250 makes of them.
constexpr char kCwi[] = "\xA0\x82";
constexpr char kWin[] = "\xE1\xE9";

struct Payload {
  explicit Payload(size_t size, uint16_t code) : bytes(size, 0) { StoreU16(bytes.data(), code); }
  void Put(size_t off, const char* text, size_t n) { std::memcpy(bytes.data() + off, text, n); }
  std::string At(size_t off, size_t n) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + off), n);
  }
  void Fix() { FixAnswerCodePage(MutableByteView(bytes.data(), bytes.size())); }
  std::vector<uint8_t> bytes;
};

TEST(FixAnswerCodePage, ConvertsTheNamedTextOfEachCode) {
  struct Case {
    uint16_t code;
    size_t off;
    bool converted;
  } cases[] = {
      {apChatUsers, 2, true},  {apQCompileError, 10, true}, {apIdxInfo, 10, true},
      {apExpKeys, 4, true},    {saError, 12, true},
      {apRecord, 12, false},   // other codes are left alone
      {apExpKeys, 12, false},  // only the text at the code's offset
  };
  for (const Case& c : cases) {
    Payload p(40, c.code);
    p.Put(c.off, kCwi, 3);
    p.Fix();
    EXPECT_EQ(p.At(c.off, 2), c.converted ? kWin : kCwi) << std::hex << c.code << " at " << c.off;
  }
}

TEST(FixAnswerCodePage, ServerInfoHasThreeTextsInARow) {
  Payload p(80, apSrvInfo);
  p.Put(46, "\xA0\0\x82x\0\xA0\0\x82", 8);  // "á", "éx", "á", then a fourth that stays
  p.Fix();
  EXPECT_EQ(p.At(46, 8), std::string("\xE1\0\xE9x\0\xE1\0\x82", 8));
}

TEST(FixAnswerCodePage, ThreadInfoFollowsItsOffsetTable) {
  // count 2 at 4, offsets {0, 5} at 6; texts at 6 + 4 + offset + 6.
  Payload p(48, apThInfo);
  StoreU16(p.bytes.data() + 4, 2);
  StoreU16(p.bytes.data() + 6, 0);
  StoreU16(p.bytes.data() + 8, 5);
  p.Put(16, kCwi, 3);
  p.Put(21, kCwi, 3);
  p.Put(30, kCwi, 3);  // not named by the table
  p.Fix();
  EXPECT_EQ(p.At(16, 2), kWin);
  EXPECT_EQ(p.At(21, 2), kWin);
  EXPECT_EQ(p.At(30, 2), kCwi);
}

TEST(FixAnswerCodePage, NoMemoryBecomesAnErrorWithCode201AndNoText) {
  Payload p(20, saNoMem);
  StoreU16(p.bytes.data() + 4, 7);
  p.Put(12, "abc", 4);
  p.Fix();
  EXPECT_EQ(LoadU16(p.bytes.data()), saError);
  EXPECT_EQ(static_cast<int16_t>(LoadU16(p.bytes.data() + 4)), 201);
  EXPECT_EQ(p.bytes[12], 0);
}

TEST(FixAnswerCodePage, StaysInsideThePayload) {
  // A count and offsets that point far beyond the payload, and texts that run
  // to its end without a NUL: nothing outside the view changes.
  std::vector<uint8_t> block(64, 0xA0);
  StoreU16(block.data(), apThInfo);
  StoreU16(block.data() + 4, 0xFFFF);
  StoreU16(block.data() + 6, 0xFFF0);
  FixAnswerCodePage(MutableByteView(block.data(), 24));
  for (size_t i = 24; i < block.size(); ++i) ASSERT_EQ(block[i], 0xA0) << i;

  std::vector<uint8_t> text(64, 0xA0);
  StoreU16(text.data(), saError);
  FixAnswerCodePage(MutableByteView(text.data(), 20));
  for (size_t i = 12; i < 20; ++i) EXPECT_EQ(text[i], 0xE1) << i;
  for (size_t i = 20; i < text.size(); ++i) ASSERT_EQ(text[i], 0xA0) << i;

  Payload tiny(3, apSrvInfo);
  tiny.Fix();  // shorter than its first text's offset
  Payload shortcount(5, apThInfo);
  shortcount.Fix();  // the count itself does not fit
}

TEST(FixAnswerCodePage, PacketBoundIsTheSmallerOfHeaderSizeAndBlock) {
  uint8_t* packet = AllocPacket(64, 0x0101);
  ASSERT_NE(packet, nullptr);
  std::memset(packet, 0xA0, 64);
  StoreU16(packet, saError);
  // A received header may claim less than the block holds ...
  StoreU16(packet - kPacketHeaderSize + kPacketPayloadSizeOff, 20);
  FixAnswerCodePage(packet);
  EXPECT_EQ(packet[19], 0xE1);
  EXPECT_EQ(packet[20], 0xA0);
  // ... or more: the block is the bound then.
  std::memset(packet + 12, 0xA0, 52);
  StoreU16(packet - kPacketHeaderSize + kPacketPayloadSizeOff, 65000);
  FixAnswerCodePage(packet);
  EXPECT_EQ(packet[63], 0xE1);
  FreePacket(packet);
  FixAnswerCodePage(static_cast<uint8_t*>(nullptr));
}

TEST(StringToWide, CodePage1250UpToNulOrLength) {
  EXPECT_EQ(StringToWide("\xE1rv\xEDzt\xFBr\xF5"), L"árvíztűrő");
  EXPECT_EQ(StringToWide("abc", 2), L"ab");
  EXPECT_EQ(StringToWide("a\0bc", 4), L"a");
  EXPECT_EQ(StringToWide(nullptr), L"");
  EXPECT_EQ(StringToWide("\x8A", 1), L"Š");
}

}  // namespace
}  // namespace qn
