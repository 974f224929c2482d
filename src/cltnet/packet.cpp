// Packet allocation: one heap block per packet, laid out as
//   [bookkeeping, 16 bytes][header, 16 bytes][payload]
// The bookkeeping holds the payload bytes the block really has (a u32) and the
// driver's from-the-wire mark (byte 4); the rest of the block is what the
// protocol sees.
#include "cltnet/packet.h"

#include <cstdlib>
#include <cstring>

namespace qn {
namespace {

// Keeps the header and the payload at the malloc alignment.
constexpr size_t kFrontSize = kPacketFrontSize;
// The payload starts 32 bytes into the block; a bookkeeping size that is no multiple of 16 would
// shift header and payload off the alignment.
static_assert(kPacketBookkeepingSize % 16 == 0);
// Byte 4 is the first one after the u32 capacity, so storing the capacity leaves the mark alone.
constexpr size_t kFromWireOff = 4;

uint8_t* BlockOf(uint8_t* payload) { return payload - kFrontSize; }
const uint8_t* BlockOf(const uint8_t* payload) { return payload - kFrontSize; }

// The minimum lets code read the first 16 payload bytes of any packet without asking for its size.
size_t Clamp(size_t size) { return size < kPacketMinPayload ? kPacketMinPayload : size; }

}  // namespace

uint8_t* AllocPacket(size_t payload_size, uint16_t address) {
  if (payload_size > kPacketMaxPayload) return nullptr;
  // At most 65000, so the size also fits the header's u16 field. A request for 10 bytes gives size
  // 16 and a block of 48.
  const size_t size = Clamp(payload_size);
  // The zero fill also clears the from-the-wire mark and the header fields not set below.
  auto* block = static_cast<uint8_t*>(std::calloc(1, kFrontSize + size));
  if (!block) return nullptr;
  StoreU32(block, static_cast<uint32_t>(size));
  uint8_t* payload = block + kFrontSize;
  StoreU16(payload - kPacketHeaderSize + kPacketAddressOff, address);
  StoreU16(payload - kPacketHeaderSize + kPacketPayloadSizeOff, static_cast<uint16_t>(size));
  return payload;
}

uint8_t* NewPacket(size_t payload_size) { return AllocPacket(payload_size, kPacketNoAddress); }

uint8_t* ReallocPacket(uint8_t* payload, size_t new_size) {
  if (!payload) return NewPacket(new_size);
  // Refused before realloc is called, so the caller still owns the old packet.
  if (new_size > kPacketMaxPayload) return nullptr;
  const size_t size = Clamp(new_size);
  // Has to be read before realloc, which may free the old block.
  const size_t old_size = PacketCapacity(payload);
  auto* block = static_cast<uint8_t*>(std::realloc(BlockOf(payload), kFrontSize + size));
  if (!block) return nullptr;  // realloc leaves the old block as it was
  uint8_t* moved = block + kFrontSize;
  // realloc leaves added bytes undefined. Growing from 20 to 40 clears bytes 20 to 39.
  if (size > old_size) std::memset(moved + old_size, 0, size - old_size);
  // Capacity and header size are both renewed; the address, the other header fields and the mark
  // move along with the block. The caller must go on with the returned pointer, as the old one may
  // be dead.
  StoreU32(block, static_cast<uint32_t>(size));
  StoreU16(moved - kPacketHeaderSize + kPacketPayloadSizeOff, static_cast<uint16_t>(size));
  return moved;
}

void FreePacket(uint8_t* payload) {
  // free needs the start of the block, 32 bytes before the pointer that callers hold.
  if (payload) std::free(BlockOf(payload));
}

void SetPacketFromWire(uint8_t* payload, bool from_wire) {
  if (payload) BlockOf(payload)[kFromWireOff] = from_wire ? 1 : 0;
}

bool PacketFromWire(const uint8_t* payload) {
  return payload && BlockOf(payload)[kFromWireOff] != 0;
}

MutableByteView PacketHeaderView(uint8_t* payload) {
  if (!payload) return MutableByteView();
  return MutableByteView(payload - kPacketHeaderSize, kPacketHeaderSize);
}
ByteView PacketHeaderView(const uint8_t* payload) {
  if (!payload) return ByteView();
  return ByteView(payload - kPacketHeaderSize, kPacketHeaderSize);
}

PacketHeader ReadPacketHeader(const uint8_t* payload) {
  PacketHeader h;
  // The members' default values make this the all-zero header.
  if (!payload) return h;
  const uint8_t* p = payload - kPacketHeaderSize;
  h.reserved = LoadU32(p + kPacketReservedOff);
  h.queue_id = LoadU16(p + kPacketQueueIdOff);
  h.flags = LoadU16(p + kPacketFlagsOff);
  h.session = LoadU16(p + kPacketSessionOff);
  h.address = LoadU16(p + kPacketAddressOff);
  h.packet_id = LoadU16(p + kPacketIdOff);
  h.payload_size = LoadU16(p + kPacketPayloadSizeOff);
  return h;
}

void WritePacketHeader(uint8_t* payload, const PacketHeader& h) {
  if (!payload) return;
  uint8_t* p = payload - kPacketHeaderSize;
  StoreU32(p + kPacketReservedOff, h.reserved);
  StoreU16(p + kPacketQueueIdOff, h.queue_id);
  StoreU16(p + kPacketFlagsOff, h.flags);
  StoreU16(p + kPacketSessionOff, h.session);
  StoreU16(p + kPacketAddressOff, h.address);
  StoreU16(p + kPacketIdOff, h.packet_id);
  // Changes only the header's field. The capacity in the bookkeeping stays, so a header copied
  // from elsewhere cannot widen what PacketView covers.
  StoreU16(p + kPacketPayloadSizeOff, h.payload_size);
}

namespace {
// off counts from the header's start: the packet id at 12 lies 4 bytes before the payload.
uint16_t GetField(const uint8_t* payload, size_t off) {
  return payload ? LoadU16(payload - kPacketHeaderSize + off) : 0;
}
void SetField(uint8_t* payload, size_t off, uint16_t v) {
  if (payload) StoreU16(payload - kPacketHeaderSize + off, v);
}
}  // namespace

uint16_t PacketQueueId(const uint8_t* p) { return GetField(p, kPacketQueueIdOff); }
uint16_t PacketFlags(const uint8_t* p) { return GetField(p, kPacketFlagsOff); }
uint16_t PacketSession(const uint8_t* p) { return GetField(p, kPacketSessionOff); }
uint16_t PacketAddress(const uint8_t* p) { return GetField(p, kPacketAddressOff); }
uint16_t PacketId(const uint8_t* p) { return GetField(p, kPacketIdOff); }
uint16_t PacketPayloadSize(const uint8_t* p) { return GetField(p, kPacketPayloadSizeOff); }
void SetPacketQueueId(uint8_t* p, uint16_t v) { SetField(p, kPacketQueueIdOff, v); }
void SetPacketFlags(uint8_t* p, uint16_t v) { SetField(p, kPacketFlagsOff, v); }
void SetPacketSession(uint8_t* p, uint16_t v) { SetField(p, kPacketSessionOff, v); }
void SetPacketAddress(uint8_t* p, uint16_t v) { SetField(p, kPacketAddressOff, v); }
void SetPacketId(uint8_t* p, uint16_t v) { SetField(p, kPacketIdOff, v); }

}  // namespace qn
