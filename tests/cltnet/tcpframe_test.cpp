// Send flags, the byte buffer and the frame reader of the TCP transport.
#include "cltnet/tcpframe.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cltnet/packet.h"

namespace qn {
namespace {

TEST(SendFlags, ReshapeAndTimeouts) {
  struct Case {
    uint16_t flags;
    bool answer;
    uint16_t sent;
    uint32_t refused_ms, reply_ms;
  } cases[] = {
      {0x1E11, true, 0x1E11, 16500, 33550},
      {0x1E01, false, 0x1E01, 16500, 33550},
      {0x1E01, true, 0x1E11, 16500, 33550},
      {0x1E02, false, 0x1E02, 16500, 33550},
      {0x0011, false, 0x0311, 1650, 3850},   // fewer than 3 units become 3
      {0x8001, false, 0x0301, 1650, 3850},   // a high byte of 0x80 is negative
      {0xFF01, false, 0x0301, 1650, 3850},
      {0x0213, true, 0x0300, 1650, 3850},    // priority 3 of a caller: 0, no answer bit
      {0x1EEF, false, 0x1E00, 16500, 33550},  // bits 2, 3, 5-7 never leave
      {0x3C11, true, 0x3C11, 33000, 66550},  // 60 units
      {0x7F12, true, 0x7F12, 69850, 140250}, // 127 units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    const uint16_t sent = ReshapeSendFlags(c.flags, c.answer);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(RefusedDelay(sent), c.refused_ms);
    EXPECT_EQ(ReplyDelay(sent), c.reply_ms);
  }
  EXPECT_EQ(TimeoutUnits(kKillPacketFlags), 31);
}

TEST(ByteBuffer, PiecesTakenFromTheFrontKeepTheBytesInOrder) {
  // Appends and consumes of many sizes against a plain model of the bytes: the
  // front moves on and the held bytes move to the block's front only when
  // room is wanted, and neither loses or reorders a byte. The sizes of the
  // driver's pieces (1 KiB writes behind large frames) are among them.
  CByteBuffer b;
  std::deque<uint8_t> model;
  uint8_t next = 0;
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 4000; ++round) {
    const size_t add = random(4) == 0 ? 1 + random(70000) : random(1500);
    std::vector<uint8_t> bytes(add);
    for (uint8_t& byte : bytes) byte = next++;
    ASSERT_TRUE(b.Append(bytes.data(), bytes.size()));
    model.insert(model.end(), bytes.begin(), bytes.end());
    const size_t take = random(3) == 0 ? model.size() : std::min<size_t>(model.size(), random(3000));
    ASSERT_EQ(model.size(), b.Size());
    for (size_t i = 0; i < take; i += 97) ASSERT_EQ(model[i], b.data()[i]) << round;
    b.Consume(take);
    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(take));
    ASSERT_EQ(model.size(), b.Size());
    if (!model.empty()) {
      ASSERT_EQ(model.front(), b.data()[0]) << round;
      ASSERT_EQ(model.back(), b.view().data()[b.Size() - 1]) << round;
    }
  }
}

TEST(ByteBuffer, AppendConsumeCloseReset) {
  CByteBuffer b;
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(b.Append(data.data(), 100));
  ASSERT_TRUE(b.Append(data.data() + 100, 200));
  EXPECT_EQ(b.Size(), 300u);
  EXPECT_FALSE(b.Consume(10));
  EXPECT_EQ(b.data()[0], 10);
  EXPECT_EQ(b.data()[289], static_cast<uint8_t>(299));
  b.Close();
  EXPECT_TRUE(b.Append(data.data(), 5));  // ignored once closed
  EXPECT_EQ(b.Size(), 290u);
  EXPECT_FALSE(b.Consume(100));
  EXPECT_TRUE(b.Consume(1000));  // clamped; closed and now empty
  b.Reset();
  EXPECT_FALSE(b.closed());
  ASSERT_TRUE(b.Append(data.data(), 3));
  EXPECT_EQ(b.Size(), 3u);
}

// Builds server byte streams.
struct Stream {
  std::vector<uint8_t> bytes;
  Stream& Frame(uint16_t cmd, uint16_t a, uint16_t b, uint16_t c) {
    uint8_t h[8];
    StoreFrameHeader(h, {cmd, a, b, c});
    bytes.insert(bytes.end(), h, h + 8);
    return *this;
  }
  // A 141 with a payload of n bytes; header_size overrides the header's size word.
  Stream& Answer(uint16_t id, uint16_t code, size_t n, int header_size = -1) {
    Frame(kFrameAnswer, 0, id, static_cast<uint16_t>(16 + n));
    uint8_t h[16] = {};
    StoreU16(h + kPacketIdOff, id);
    StoreU16(h + kPacketAddressOff, 0x81);
    StoreU16(h + kPacketPayloadSizeOff, static_cast<uint16_t>(header_size < 0 ? n : header_size));
    bytes.insert(bytes.end(), h, h + 16);
    std::vector<uint8_t> payload(n, 0xEE);
    if (n >= 2) StoreU16(payload.data(), code);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
};

class Recorder : public IFrameHandler {
 public:
  std::vector<std::string> seen;
  bool take_resend = false;
  int retry_packets = 0;  // this many packets are refused for lack of memory first

  void OnOffer(uint16_t s, uint16_t m) override { seen.push_back("offer " + Hex(s) + " " + Hex(m)); }
  void OnNop() override { seen.push_back("nop"); }
  bool OnResend(uint16_t id) override {
    seen.push_back("resend " + Hex(id));
    return take_resend;
  }
  PacketStep OnPacket(ByteView p) override {
    if (retry_packets > 0) {
      --retry_packets;
      seen.push_back("retry");
      return PacketStep::kRetryLater;
    }
    seen.push_back("packet " + Hex(*p.U16(kPacketIdOff)) + " size " + std::to_string(p.size()));
    return PacketStep::kTaken;
  }
  void OnBadFrame(const TcpFrameHeader& h, ByteView) override {
    seen.push_back("bad " + std::to_string(h.command) + " " + std::to_string(h.c));
  }
  static std::string Hex(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "%x", v);
    return b;
  }
};

TEST(FrameReader, FramesInOneReadAndSplitOverReads) {
  Stream s;
  s.Frame(kFrameOffer, 7, 0xBAAB, 0).Answer(2, 0x8001, 20).Frame(kFrameNop, 0, 0, 0).Answer(4, 0x8002, 0);
  // Whole stream at once: every frame in order.
  {
    CByteBuffer in;
    Recorder r;
    in.Append(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(in.Size(), 0u);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"offer 7 baab", "packet 2 size 36", "nop",
                                                "packet 4 size 16"}));
  }
  // Byte by byte: each frame is handed over once, when its last byte arrives.
  {
    CByteBuffer in;
    Recorder r;
    std::vector<size_t> after;
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      in.Append(&s.bytes[i], 1);
      size_t before = r.seen.size();
      ASSERT_EQ(ParseFrames(in, r), 0);
      if (r.seen.size() != before) after.push_back(i + 1);
    }
    EXPECT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(after, (std::vector<size_t>{8, 8 + 44, 8 + 44 + 8, s.bytes.size()}));
  }
}

TEST(FrameReader, BadFramesEndTheReadingWith87AfterEarlierFrames) {
  struct Case {
    const char* name;
    Stream stream;
    std::string bad;
  };
  std::vector<Case> cases;
  cases.push_back({"command 137", Stream().Frame(kFrameNop, 0, 0, 0).Frame(137, 0, 0, 0), "bad 137 0"});
  cases.push_back({"command 142", Stream().Frame(kFrameNop, 0, 0, 0).Frame(142, 1, 2, 3), "bad 142 3"});
  cases.push_back({"length 15", Stream().Frame(kFrameNop, 0, 0, 0).Frame(kFrameAnswer, 0, 2, 15), "bad 141 15"});
  cases.push_back({"length 65017", Stream().Frame(kFrameNop, 0, 0, 0).Frame(kFrameAnswer, 0, 2, 65017), "bad 141 65017"});
  cases.push_back({"size word too small", Stream().Frame(kFrameNop, 0, 0, 0).Answer(2, 1, 20, 19), "bad 141 36"});
  cases.push_back({"size word too large", Stream().Frame(kFrameNop, 0, 0, 0).Answer(2, 1, 20, 21), "bad 141 36"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CByteBuffer in;
    Recorder r;
    in.Append(c.stream.bytes.data(), c.stream.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), kProtocolError);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"nop", c.bad}));
    EXPECT_GE(in.Size(), 8u);  // the bad frame is not consumed
  }
  // A bad length is refused as soon as the frame header is there, without
  // waiting for 65017 bytes that would never make a packet.
  CByteBuffer in;
  Recorder r;
  Stream s = Stream().Frame(kFrameAnswer, 0, 2, 0xFFFF);
  in.Append(s.bytes.data(), s.bytes.size());
  EXPECT_EQ(ParseFrames(in, r), kProtocolError);
}

TEST(FrameReader, LargestFrameAndResendAndRetryHoldTheRest) {
  {
    CByteBuffer in;
    Recorder r;
    Stream s = Stream().Answer(2, 1, 65000);
    in.Append(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"packet 2 size 65016"}));
  }
  Stream s = Stream().Frame(kFrameResend, 0, 6, 0).Answer(8, 1, 16);
  {
    // A resend that is not taken up changes nothing.
    CByteBuffer in;
    Recorder r;
    in.Append(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"resend 6", "packet 8 size 32"}));
  }
  {
    // A resend taken up stops the reading behind it; the next call goes on.
    CByteBuffer in;
    Recorder r;
    r.take_resend = true;
    in.Append(s.bytes.data(), s.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"resend 6"}));
    EXPECT_EQ(in.Size(), 8u + 32u);
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(r.seen.back(), "packet 8 size 32");
  }
  {
    // A packet that must wait keeps its frame for the next call.
    CByteBuffer in;
    Recorder r;
    r.retry_packets = 1;
    Stream a = Stream().Answer(8, 1, 16);
    in.Append(a.bytes.data(), a.bytes.size());
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(in.Size(), 40u);
    EXPECT_EQ(ParseFrames(in, r), 0);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"retry", "packet 8 size 32"}));
    EXPECT_EQ(in.Size(), 0u);
  }
}

}  // namespace
}  // namespace qn
