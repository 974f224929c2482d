// Packets of the server protocol: allocation, resizing and freeing, and the
// fields of the 16-byte header that lies in front of every payload.
//
// A packet is handed around as a pointer to its payload; the header is the 16
// bytes before it. Every packet of the program (requests, answers, record
// buffers) comes from these functions and goes back to FreePacket, never to a
// general allocator. They need no network driver; the network facade forwards
// to them and adds what belongs to the driver (throwing in throw mode, taking a
// packet out of the send queue before it is freed).
//
// Header layout (little-endian, packed):
//   0 u32 reserved     4 u16 queue id    6 u16 flags     8 u16 session
//  10 u16 address     12 u16 packet id  14 u16 payload size
//
// The allocator also records, out of the header's reach, how many payload bytes
// the block really holds (PacketCapacity). A received packet's header is
// overwritten with the server's bytes, so its payload-size field is not a
// bound; PacketCapacity and PacketView are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qncore/bytes.h"

namespace qn {

inline constexpr size_t kPacketHeaderSize = 16;
inline constexpr size_t kPacketMinPayload = 16;
inline constexpr size_t kPacketMaxPayload = 65000;
inline constexpr uint16_t kPacketNoAddress = 0xFFFF;

// Header field offsets, counted from the start of the header.
inline constexpr size_t kPacketReservedOff = 0;
inline constexpr size_t kPacketQueueIdOff = 4;
inline constexpr size_t kPacketFlagsOff = 6;
inline constexpr size_t kPacketSessionOff = 8;
inline constexpr size_t kPacketAddressOff = 10;
inline constexpr size_t kPacketIdOff = 12;
inline constexpr size_t kPacketPayloadSizeOff = 14;

// The header as values.
struct PacketHeader {
  uint32_t reserved = 0;
  uint16_t queue_id = 0;
  uint16_t flags = 0;
  uint16_t session = 0;
  uint16_t address = 0;
  uint16_t packet_id = 0;
  uint16_t payload_size = 0;
};

// A new zero-filled packet whose payload holds payload_size bytes (raised to 16
// when smaller), with the payload size and the receiver address in its header
// and every other header field 0. Null when payload_size is above 65000 or
// memory is exhausted.
uint8_t* AllocPacket(size_t payload_size, uint16_t address);

// AllocPacket with the address 0xFFFF (none).
uint8_t* NewPacket(size_t payload_size);

// Resizes a packet's payload to new_size (raised to 16 when smaller): the header
// and the contents up to the smaller size stay, bytes beyond the old size are
// zero, and the header's payload size becomes the new size. A null payload
// allocates a new packet with address 0xFFFF. Null when new_size is above 65000
// or memory is exhausted; the old packet is then unchanged and still valid.
uint8_t* ReallocPacket(uint8_t* payload, size_t new_size);

// Frees a packet; null does nothing.
void FreePacket(uint8_t* payload);

// Where the block's bookkeeping begins, counted back from the payload: the
// capacity (a u32) at that point, the from-the-wire mark 4 bytes further on.
inline constexpr size_t kPacketBookkeepingSize = 16;
inline constexpr size_t kPacketFrontSize = kPacketBookkeepingSize + kPacketHeaderSize;

// The number of payload bytes the packet's block holds (0 for null), whatever
// its header says. Inline: every checked read of a record buffer starts here.
inline size_t PacketCapacity(const uint8_t* payload) {
  return payload ? LoadU32(payload - kPacketFrontSize) : 0;
}

// Checked views over the whole payload (PacketCapacity bytes) and over the
// 16-byte header; empty for null.
inline MutableByteView PacketView(uint8_t* payload) {
  return MutableByteView(payload, PacketCapacity(payload));
}
inline ByteView PacketView(const uint8_t* payload) {
  return ByteView(payload, PacketCapacity(payload));
}
MutableByteView PacketHeaderView(uint8_t* payload);
ByteView PacketHeaderView(const uint8_t* payload);

// The header as values, and written back from values. Reading a null packet
// gives an all-zero header; writing to one does nothing.
PacketHeader ReadPacketHeader(const uint8_t* payload);
void WritePacketHeader(uint8_t* payload, const PacketHeader& header);

// Single header fields; getters give 0 for null, setters ignore null.
uint16_t PacketQueueId(const uint8_t* payload);
uint16_t PacketFlags(const uint8_t* payload);
uint16_t PacketSession(const uint8_t* payload);
uint16_t PacketAddress(const uint8_t* payload);
uint16_t PacketId(const uint8_t* payload);
uint16_t PacketPayloadSize(const uint8_t* payload);
void SetPacketQueueId(uint8_t* payload, uint16_t v);
void SetPacketFlags(uint8_t* payload, uint16_t v);
void SetPacketSession(uint8_t* payload, uint16_t v);
void SetPacketAddress(uint8_t* payload, uint16_t v);
void SetPacketId(uint8_t* payload, uint16_t v);

// A mark in the block's bookkeeping (never on the wire) that the TCP driver
// sets on a packet it received and clears on a packet given to its
// SendPacket: a packet released with the mark set is named by none of the
// driver's tables, so its release needs no lookup there. Only the packet's
// owner reads or changes it. A new or resized packet keeps or has it clear.
void SetPacketFromWire(uint8_t* payload, bool from_wire);
bool PacketFromWire(const uint8_t* payload);

// Owns one packet and frees it with FreePacket.
struct PacketDeleter {
  void operator()(uint8_t* payload) const { FreePacket(payload); }
};
using PacketPtr = std::unique_ptr<uint8_t, PacketDeleter>;

}  // namespace qn
