// The simulated Quenrel server's own reading and writing of the wire protocol:
// 8-byte frames of four little-endian 16-bit words, and packets with their
// 16-byte header. Written independently of the client's code, so that client
// and simulator cannot share one mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qnsim {

using Bytes = std::vector<uint8_t>;

// Frame commands.
enum : uint16_t {
  kCmdAnswerOffer = 12,  // client: a=session, b=magic echoed, c=session
  kCmdPacketToServer = 13,  // client: a=session, b=packet id, c=16+payload
  kCmdDisconnect = 15,   // client: a=session, b=0xABBA, c=session
  kCmdResend = 138,      // server: b=packet id
  kCmdNop = 139,         // server
  kCmdOffer = 140,       // server: a=session, b=magic
  kCmdPacketToClient = 141,  // server: b=packet id, c=16+payload
};

inline constexpr uint16_t kOfferMagic = 0xBAAB;
inline constexpr uint16_t kDisconnectMagic = 0xABBA;
inline constexpr size_t kFrameSize = 8;
inline constexpr size_t kPacketHeaderSize = 16;
inline constexpr size_t kMaxPayload = 65000;

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
inline void Set16(Bytes& b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

struct Frame {
  uint16_t cmd = 0, a = 0, b = 0, c = 0;
};

Bytes EncodeFrame(const Frame& f);

// A packet as the simulator sees it: the header fields and the payload.
struct SimPacket {
  uint32_t reserved = 0;
  uint16_t queue_id = 0;
  uint16_t flags = 0;
  uint16_t session = 0;
  uint16_t address = 0xFFFF;
  uint16_t packet_id = 0;
  Bytes payload;  // begins with the 16-bit packet code

  uint16_t code() const { return payload.size() >= 2 ? Get16(payload.data()) : 0; }
  // Header and payload as they travel; the header's size field is the payload's.
  Bytes Encode() const;
  // Parses header + payload; nullopt when shorter than a header or when the
  // header's payload size disagrees with the bytes given.
  static std::optional<SimPacket> Decode(const uint8_t* data, size_t size);
};

// A frame 141 carrying the packet.
Bytes EncodePacketFrame(const SimPacket& p);

// Splits the client's byte stream into frames. Feed() appends bytes; Next()
// returns the next complete frame (with the packet bytes of a 13) or nothing
// when more bytes are needed. A frame the client must never send (unknown
// command, a 13 whose length word is below 16 or above 65016) sets error().
class ClientStreamReader {
 public:
  struct Item {
    Frame frame;
    Bytes body;  // the packet of a 13, else empty
  };
  void Feed(const uint8_t* data, size_t size) { buf_.insert(buf_.end(), data, data + size); }
  std::optional<Item> Next();
  const std::string& error() const { return error_; }

 private:
  Bytes buf_;
  std::string error_;
};

}  // namespace qnsim
