// Frame and packet encoding and the client stream reader of the simulator.
#include "qnsim/wire.h"

namespace qnsim {

// Writes frames and packets as little-endian bytes and cuts the client's byte stream back into
// frames. EncodePacketFrame puts a frame ahead of what SimPacket::Encode yields; in the other
// direction ClientStreamReader::Next hands out a packet's bytes undecoded, in the layout
// SimPacket::Decode takes. Next consumes the buffer that Feed fills, and once it has set an error
// it returns nothing more.
Bytes EncodeFrame(const Frame& f) {
  Bytes out;
  out.reserve(kFrameSize);
  Put16(out, f.cmd);
  Put16(out, f.a);
  Put16(out, f.b);
  Put16(out, f.c);
  return out;
}

Bytes SimPacket::Encode() const {
  Bytes out;
  out.reserve(kPacketHeaderSize + payload.size());
  Put32(out, reserved);
  Put16(out, queue_id);
  Put16(out, flags);
  Put16(out, session);
  Put16(out, address);
  Put16(out, packet_id);
  Put16(out, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<SimPacket> SimPacket::Decode(const uint8_t* data, size_t size) {
  if (size < kPacketHeaderSize) return std::nullopt;
  SimPacket p;
  p.reserved = Get32(data);
  p.queue_id = Get16(data + 4);
  p.flags = Get16(data + 6);
  p.session = Get16(data + 8);
  p.address = Get16(data + 10);
  p.packet_id = Get16(data + 12);
  const uint16_t payload_size = Get16(data + 14);
  // The check above keeps this subtraction from wrapping. Missing and surplus bytes both fail: 20
  // bytes need a size field of 4.
  if (payload_size != size - kPacketHeaderSize) return std::nullopt;
  p.payload.assign(data + kPacketHeaderSize, data + size);
  return p;
}

Bytes EncodePacketFrame(const SimPacket& p) {
  Bytes body = p.Encode();
  // The length word counts the header too, so a payload must not exceed 65519 bytes to fit its 16
  // bits.
  Bytes out = EncodeFrame(
      {kCmdPacketToClient, p.session, p.packet_id, static_cast<uint16_t>(body.size())});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<ClientStreamReader::Item> ClientStreamReader::Next() {
  if (!error_.empty() || buf_.size() < kFrameSize) return std::nullopt;
  Item item;
  item.frame = {Get16(buf_.data()), Get16(buf_.data() + 2), Get16(buf_.data() + 4),
                Get16(buf_.data() + 6)};
  size_t total = kFrameSize;
  switch (item.frame.cmd) {
    case kCmdAnswerOffer:
    case kCmdDisconnect:
      break;
    case kCmdPacketToServer:
      // Checked before the body arrives, so a bad length is reported from the frame's 8 bytes
      // alone.
      if (item.frame.c < kPacketHeaderSize || item.frame.c > kPacketHeaderSize + kMaxPayload) {
        error_ = "packet frame with length " + std::to_string(item.frame.c);
        return std::nullopt;
      }
      total += item.frame.c;
      break;
    default:
      error_ = "unknown frame command " + std::to_string(item.frame.cmd);
      return std::nullopt;
  }
  // Nothing has been consumed yet, so a later call parses the same frame again: with c=20 it waits
  // for 28 bytes.
  if (buf_.size() < total) return std::nullopt;
  item.body.assign(buf_.begin() + kFrameSize, buf_.begin() + static_cast<std::ptrdiff_t>(total));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
  return item;
}

}  // namespace qnsim
