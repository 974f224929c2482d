// Packet allocation, resizing, freeing and the header fields.
#include "cltnet/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace qn {
namespace {

// True when every byte from index `from` on is zero, and also when `from` is at or past the end,
// since the loop then checks nothing.
bool AllZero(ByteView v, size_t from = 0) {
  for (size_t i = from; i < v.size(); ++i)
    if (*v.U8(i) != 0) return false;
  return true;
}

TEST(Packet, AllocationSizesAndHeader) {
  // The sizes probe both limits: requests below 16 are raised to 16, 65000 is the largest accepted
  // and 65001 is refused. SIZE_MAX guards the size arithmetic, since adding a header size to it
  // would wrap round to a small number.
  struct Case {
    size_t asked;
    size_t got;  // 0: refused
  } cases[] = {{0, 16}, {15, 16}, {16, 16}, {17, 17}, {65000, 65000}, {65001, 0}, {SIZE_MAX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    PacketPtr p(AllocPacket(c.asked, 0x1234));
    if (c.got == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PacketCapacity(p.get()), c.got);
    EXPECT_TRUE(AllZero(PacketView(p.get())));
    PacketHeader h = ReadPacketHeader(p.get());
    EXPECT_EQ(h.payload_size, c.got);
    EXPECT_EQ(h.address, 0x1234);
    // The fields are joined with OR, so a single set bit in any of them fails the check.
    EXPECT_EQ(h.reserved | h.queue_id | h.flags | h.session | h.packet_id, 0u);
  }
  // Without an address argument the packet gets the no-address value, and the 4 bytes asked for
  // become 16.
  PacketPtr none(NewPacket(4));
  EXPECT_EQ(PacketAddress(none.get()), kPacketNoAddress);
  EXPECT_EQ(PacketPayloadSize(none.get()), 16);
}

TEST(Packet, HeaderBytesAreLittleEndianAtTheirOffsets) {
  PacketPtr p(NewPacket(16));
  // The values give sixteen different bytes, so a field at the wrong offset or in the wrong byte
  // order cannot match by chance. For example 0x01020304 must be stored as 4, 3, 2, 1.
  PacketHeader h{0x01020304, 0x0506, 0x1E11, 0x0708, 0x090A, 0x0B0C, 16};
  WritePacketHeader(p.get(), h);
  const uint8_t expect[16] = {4, 3, 2, 1, 6, 5, 0x11, 0x1E, 8, 7, 0x0A, 9, 0x0C, 0x0B, 16, 0};
  ByteView hv = PacketHeaderView(static_cast<const uint8_t*>(p.get()));
  ASSERT_EQ(hv.size(), 16u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(*hv.U8(i), expect[i]) << i;
  SetPacketId(p.get(), 0x2222);
  SetPacketFlags(p.get(), 0x1E02);
  SetPacketSession(p.get(), 0xFFFF);
  SetPacketQueueId(p.get(), 7);
  SetPacketAddress(p.get(), 9);
  // The fields are read back only after all five were set, so a setter that spilled into a
  // neighbouring field would show.
  EXPECT_EQ(PacketId(p.get()), 0x2222);
  EXPECT_EQ(PacketFlags(p.get()), 0x1E02);
  EXPECT_EQ(PacketSession(p.get()), 0xFFFF);
  EXPECT_EQ(PacketQueueId(p.get()), 7);
  EXPECT_EQ(PacketAddress(p.get()), 9);
}

TEST(Packet, ResizeKeepsHeaderAndContentsAndZeroesGrowth) {
  uint8_t* p = AllocPacket(20, 0x0042);
  SetPacketId(p, 0x0102);
  MutableByteView v = PacketView(p);
  // The payload becomes 1 to 20, with no zero in it, so that kept bytes can be told from zeroed
  // ones.
  for (size_t i = 0; i < 20; ++i) v.PutU8(i, static_cast<uint8_t>(i + 1));

  // From here on only the returned pointer is used, as resizing may move the block.
  uint8_t* q = ReallocPacket(p, 5000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(PacketCapacity(q), 5000u);
  EXPECT_EQ(PacketPayloadSize(q), 5000);
  EXPECT_EQ(PacketAddress(q), 0x0042);
  EXPECT_EQ(PacketId(q), 0x0102);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(*PacketView(q).U8(i), i + 1);
  EXPECT_TRUE(AllZero(PacketView(q), 20));

  // Shrinking below 16 keeps 16 bytes; growing again zeroes what was cut off.
  q = ReallocPacket(q, 3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(PacketCapacity(q), 16u);
  q = ReallocPacket(q, 40);
  ASSERT_NE(q, nullptr);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(*PacketView(q).U8(i), i + 1);
  // Bytes 16 to 19 held 17 to 20 before the shrink, so old contents left in the block would be
  // caught here.
  EXPECT_TRUE(AllZero(PacketView(q), 16));

  // A refused resize leaves the packet valid and unchanged.
  EXPECT_EQ(ReallocPacket(q, 65001), nullptr);
  // The result of the refused call was not assigned to q, which would have lost the only pointer
  // to a packet that still has to be freed.
  EXPECT_EQ(PacketCapacity(q), 40u);
  EXPECT_EQ(*PacketView(q).U8(0), 1);
  FreePacket(q);
}

TEST(Packet, NullPacketsAreHandled) {
  // Resizing null acts as a new allocation without an address.
  PacketPtr p(ReallocPacket(nullptr, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PacketAddress(p.get()), kPacketNoAddress);
  EXPECT_EQ(PacketCapacity(p.get()), 100u);
  FreePacket(nullptr);
  EXPECT_EQ(PacketCapacity(nullptr), 0u);
  EXPECT_TRUE(PacketView(static_cast<uint8_t*>(nullptr)).size() == 0);
  // On null the getters give zero and the setters do nothing, so callers need no check of their
  // own.
  EXPECT_EQ(PacketId(nullptr), 0);
  SetPacketId(nullptr, 1);
  WritePacketHeader(nullptr, PacketHeader{});
  EXPECT_EQ(ReadPacketHeader(nullptr).payload_size, 0);
}

TEST(Packet, CapacityIgnoresAnOverwrittenHeader) {
  // A received packet carries the server's header bytes; its payload-size
  // field is not what bounds the block.
  PacketPtr p(NewPacket(32));
  PacketHeader h;
  h.payload_size = 60000;
  WritePacketHeader(p.get(), h);
  EXPECT_EQ(PacketPayloadSize(p.get()), 60000);
  // The view follows the block's real size of 32. Had it trusted the field, a reader could run
  // 59968 bytes past the end.
  EXPECT_EQ(PacketCapacity(p.get()), 32u);
  EXPECT_EQ(PacketView(p.get()).size(), 32u);
}

// The driver's from-the-wire mark lives beside the header, not in it: the
// header bytes stay the protocol's, a new packet has it clear, and resizing
// keeps it.
TEST(Packet, FromWireMarkIsOutsideTheHeaderAndSurvivesResizing) {
  PacketPtr p(AllocPacket(16, 0x81));
  EXPECT_FALSE(PacketFromWire(p.get()));
  // The header is copied, because a view would point into the packet and show any later change as
  // well.
  const auto before = std::vector<uint8_t>(PacketHeaderView(p.get()).data(),
                                           PacketHeaderView(p.get()).data() + kPacketHeaderSize);
  SetPacketFromWire(p.get(), true);
  EXPECT_TRUE(PacketFromWire(p.get()));
  EXPECT_EQ(std::vector<uint8_t>(PacketHeaderView(p.get()).data(),
                                 PacketHeaderView(p.get()).data() + kPacketHeaderSize),
            before);
  EXPECT_EQ(PacketCapacity(p.get()), 16u);
  // The smart pointer gives up the packet before the resize, since it would otherwise free a block
  // that the resize may already have replaced; the result is handed back to it below.
  uint8_t* grown = ReallocPacket(p.release(), 5000);
  ASSERT_NE(grown, nullptr);
  p.reset(grown);
  EXPECT_TRUE(PacketFromWire(p.get()));
  SetPacketFromWire(p.get(), false);
  EXPECT_FALSE(PacketFromWire(p.get()));
  EXPECT_FALSE(PacketFromWire(nullptr));
  SetPacketFromWire(nullptr, true);  // ignored
}

}  // namespace
}  // namespace qn
