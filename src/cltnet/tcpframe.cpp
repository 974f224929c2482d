// Frame headers, send flags, the byte buffer and the frame reader.
#include "cltnet/tcpframe.h"

#include <cstring>
#include <new>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"

namespace qn {

// Converts frame headers to and from bytes, normalises send flags, and cuts a received byte stream
// into frames. Received bytes collect in a CByteBuffer; ParseFrames reads a header at its front,
// hands the frame to the handler and consumes it, until the bytes run out, the handler stops it or
// a frame is bad. A partial frame stays in the buffer, so the caller appends more bytes and calls
// again.
std::optional<TcpFrameHeader> ReadFrameHeader(ByteView bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  return TcpFrameHeader{*bytes.U16(0), *bytes.U16(2), *bytes.U16(4), *bytes.U16(6)};
}

void StoreFrameHeader(uint8_t* out, const TcpFrameHeader& h) {
  StoreU16(out, h.command);
  StoreU16(out + 2, h.a);
  StoreU16(out + 4, h.b);
  StoreU16(out + 6, h.c);
}

void FillKillPacket(uint8_t* payload, uint16_t cancelled_id) {
  StoreU16(payload, srKillPck);
  StoreU16(payload + 2, cancelled_id);
}

// The high byte is a signed timeout of at least 3, and of the low byte only the bits in 0x13
// survive: 0x9001 has a negative timeout and becomes 0x0301.
uint16_t ReshapeSendFlags(uint16_t flags, bool answer_wanted) {
  if (answer_wanted) flags |= kFlagAnswerWanted;
  if (static_cast<int8_t>(flags >> 8) < 3) flags = static_cast<uint16_t>((flags & 0xFF) | 0x0300);
  // Bits 0 and 1 exclude each other; when both are set, bit 4 goes with them, so 0x0513 becomes
  // 0x0500.
  if ((flags & 3) == 3) flags &= static_cast<uint16_t>(~0x13u);
  return static_cast<uint16_t>((flags & 0xFF00) | (flags & 0x13));
}

int TimeoutUnits(uint16_t flags) {
  int units = static_cast<int8_t>(flags >> 8);
  return units < 3 ? 3 : units;
}

bool CByteBuffer::Reserve(size_t n) {
  // Doubling from at least 128 keeps appends cheap: 100 bytes held plus 50 more need 300, which
  // gives 512.
  size_t capacity = capacity_ < 128 ? 128 : capacity_;
  while (capacity < 2 * (size_ + n)) capacity *= 2;
  if (capacity == capacity_) {
    // The block holds twice what is wanted: when the room behind the held
    // bytes is short, they move to its front, and the bytes consumed since
    // the last move outnumber the bytes moved.
    if (start_ + size_ + n > capacity_) {
      std::memmove(data_.get(), data_.get() + start_, size_);
      start_ = 0;
    }
    return true;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
  // The old block is still in place, so a failed allocation loses no data.
  if (!block) return false;
  if (size_) std::memcpy(block.get(), data_.get() + start_, size_);
  data_ = std::move(block);
  capacity_ = capacity;
  start_ = 0;
  return true;
}

bool CByteBuffer::Append(const void* bytes, size_t n) {
  // A closed buffer drops new bytes and still reports success.
  if (closed_ || n == 0) return true;
  if (!Reserve(n)) return false;
  std::memcpy(data_.get() + start_ + size_, bytes, n);
  size_ += n;
  return true;
}

bool CByteBuffer::Consume(size_t n) {
  // The front moves on; the bytes stay where they are until room is wanted.
  if (n > size_) n = size_;
  size_ -= n;
  start_ = size_ == 0 ? 0 : start_ + n;
  // True tells the caller that a closed buffer has drained.
  return closed_ && size_ == 0;
}

void CByteBuffer::Release() {
  data_.reset();
  capacity_ = size_ = start_ = 0;
}

bool AppendFrame(CByteBuffer& out, const TcpFrameHeader& header) {
  uint8_t bytes[kFrameHeaderSize];
  StoreFrameHeader(bytes, header);
  return out.Append(bytes, sizeof bytes);
}

int ParseFrames(CByteBuffer& input, IFrameHandler& handler) {
  while (auto header = ReadFrameHeader(input.view())) {
    switch (header->command) {
      case kFrameOffer:
        input.Consume(kFrameHeaderSize);
        handler.OnOffer(header->a, header->b);
        break;
      case kFrameNop:
        input.Consume(kFrameHeaderSize);
        handler.OnNop();
        break;
      case kFrameResend:
        input.Consume(kFrameHeaderSize);
        if (handler.OnResend(header->b)) return 0;
        break;
      case kFrameAnswer: {
        const uint32_t length = header->c;
        // Tested before waiting for the body, so a bad length fails at once.
        if (length < kMinFrameLength || length > kMaxFrameLength) {
          handler.OnBadFrame(*header, ByteView());
          return kProtocolError;
        }
        auto packet = input.view().Sub(kFrameHeaderSize, length);
        if (!packet) return 0;  // the rest of the frame has not arrived yet
        if (*packet->U16(kPacketPayloadSizeOff) != length - kPacketHeaderSize) {
          handler.OnBadFrame(*header, *packet);
          return kProtocolError;
        }
        // The frame is not yet consumed, so the next call offers the same packet again.
        if (handler.OnPacket(*packet) == IFrameHandler::PacketStep::kRetryLater) return 0;
        input.Consume(kFrameHeaderSize + length);
        break;
      }
      default:
        handler.OnBadFrame(*header, ByteView());
        return kProtocolError;
    }
  }
  return 0;
}

}  // namespace qn
