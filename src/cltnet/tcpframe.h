// The TCP transport's framing: the 8-byte frame header, the send flags word
// with its time-outs, the driver's growable byte buffer, and the reader that
// splits the server's byte stream into frames.
//
// Frames (four little-endian 16-bit words: command, a, b, c):
//   client 12 {session, magic as offered, session}     answer to the offer
//   client 13 {session, packet id, 16 + payload size}  + header and payload
//   client 15 {session, 0xABBA, session}               disconnect
//   server 138 {-, packet id, -}                       send that packet again
//   server 139                                         no operation
//   server 140 {session, magic}                        offer
//   server 141 {-, packet id, 16 + payload size}       + header and payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "qncore/bytes.h"

namespace qn {

inline constexpr uint16_t kFrameOfferAnswer = 12;
inline constexpr uint16_t kFramePacket = 13;
inline constexpr uint16_t kFrameDisconnect = 15;
inline constexpr uint16_t kFrameResend = 138;
inline constexpr uint16_t kFrameNop = 139;
inline constexpr uint16_t kFrameOffer = 140;
inline constexpr uint16_t kFrameAnswer = 141;

inline constexpr uint16_t TCP_MAGIC_NOARRIVED = 0xBAAB;  // the magic a server should offer
inline constexpr uint16_t kTcpDisconnectMagic = 0xABBA;
inline constexpr uint16_t kNoSession = 0xFFFF;           // before the first offer

inline constexpr size_t kFrameHeaderSize = 8;
// Length word of a 141: the 16-byte header plus a payload of 0 to 65000 bytes.
inline constexpr uint32_t kMinFrameLength = 16;
inline constexpr uint32_t kMaxFrameLength = 65016;

// The protocol error that ends the connection.
inline constexpr int kProtocolError = 87;

struct TcpFrameHeader {
  uint16_t command = 0, a = 0, b = 0, c = 0;
};

// The header at the start of the bytes; nothing when fewer than 8 are given.
std::optional<TcpFrameHeader> ReadFrameHeader(ByteView bytes);
void StoreFrameHeader(uint8_t* out, const TcpFrameHeader& header);

// Flags of the driver's own cancel request (priority 3, bit 2, 31 units).
inline constexpr uint16_t kKillPacketFlags = 0x1F07;
inline constexpr uint16_t kFlagAnswerWanted = 0x10;

// Writes the driver's cancel request into a payload of at least 4 bytes: the
// code srKillPck and the id of the cancelled packet.
void FillKillPacket(uint8_t* payload, uint16_t cancelled_id);

// The caller's flags as they go into the header: the answer-wanted bit added
// when asked for, fewer than 3 time-out units (as a signed byte) raised to 3,
// priority 3 turned into 0 without the answer-wanted bit, and only bits 0, 1
// and 4 kept of the low byte.
uint16_t ReshapeSendFlags(uint16_t flags, bool answer_wanted);
// The time-out units of a flags word (its high byte as a signed byte).
int TimeoutUnits(uint16_t flags);
// How long a packet may wait unsent (h x 550 ms) and for its answer ((2h + 1) x 550 ms).
inline uint32_t RefusedDelay(uint16_t flags) { return static_cast<uint32_t>(TimeoutUnits(flags)) * 550; }
inline uint32_t ReplyDelay(uint16_t flags) {
  return static_cast<uint32_t>(2 * TimeoutUnits(flags) + 1) * 550;
}

// A growable byte buffer: the capacity starts at 128 bytes and doubles; a
// closed buffer takes nothing more. The block is kept on Reset. Consuming
// moves the front only, so that taking a large buffer in pieces costs what
// the pieces hold, not the rest of the buffer each time.
class CByteBuffer {
 public:
  CByteBuffer() = default;
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;

  // Copies the bytes behind the held ones; does nothing when closed. False
  // when the block cannot grow (nothing is appended then).
  bool Append(const void* bytes, size_t n);
  // Grows the block so that n more bytes fit; false when it cannot.
  bool Reserve(size_t n);
  // Drops n bytes (at most all) from the front; true when the buffer is closed
  // and now empty.
  bool Consume(size_t n);
  void Close() { closed_ = true; }
  void Reset() {
    size_ = start_ = 0;
    closed_ = false;
  }
  void Release();

  size_t Size() const { return size_; }
  bool closed() const { return closed_; }
  const uint8_t* data() const { return data_.get() + start_; }
  ByteView view() const { return ByteView(data(), size_); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // where the held bytes begin in the block
  size_t size_ = 0;
  bool closed_ = false;
};

// Appends a frame header; false when the buffer cannot grow.
bool AppendFrame(CByteBuffer& out, const TcpFrameHeader& header);

// What the frame reader hands over, frame by frame in stream order.
class IFrameHandler {
 public:
  enum class PacketStep {
    kTaken,       // the packet was handled; its frame is consumed
    kRetryLater,  // keep the frame and stop reading (no memory for it now)
  };
  virtual void OnOffer(uint16_t session, uint16_t magic) = 0;
  virtual void OnNop() = 0;
  // True when the resend was taken up: reading stops behind the 138 and goes
  // on once the packet has been sent again.
  virtual bool OnResend(uint16_t packet_id) = 0;
  // A 141's header and payload as they came, 16 + header payload size bytes.
  virtual PacketStep OnPacket(ByteView packet) = 0;
  // A frame that ends the connection: an unknown command, a 141 whose length
  // word is below 16 or above 65016, or whose packet header's payload size is
  // not its length less 16.
  virtual void OnBadFrame(const TcpFrameHeader& header, ByteView packet) = 0;

 protected:
  ~IFrameHandler() = default;
};

// Reads the complete frames at the front of the buffer, consuming each one it
// handles. Stops when less than a frame is left, after a resend that was taken
// up, or when a packet must wait: 0. A bad frame: 87 (the frame stays).
int ParseFrames(CByteBuffer& input, IFrameHandler& handler);

}  // namespace qn
