// Fuzzes the reader of the server's frame stream: the input arrives in pieces
// whose sizes the data chooses, resends and packets are taken up or held back
// at the data's choice, and every packet handed over must lie inside its frame
// and agree with its header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cltnet/packet.h"
#include "cltnet/tcpframe.h"

namespace {

class CheckingHandler : public qn::IFrameHandler {
 public:
  uint8_t choice = 0;
  void OnOffer(uint16_t, uint16_t) override {}
  void OnNop() override {}
  bool OnResend(uint16_t) override { return (choice++ & 3) == 0; }
  PacketStep OnPacket(qn::ByteView p) override {
    if (p.size() < qn::kPacketHeaderSize || p.size() > qn::kMaxFrameLength) std::abort();
    if (*p.U16(qn::kPacketPayloadSizeOff) != p.size() - qn::kPacketHeaderSize) std::abort();
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < p.size(); ++i) sink = sink ^ p.data()[i];  // every byte is readable
    return (choice++ & 7) == 0 ? PacketStep::kRetryLater : PacketStep::kTaken;
  }
  void OnBadFrame(const qn::TcpFrameHeader&, qn::ByteView) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CheckingHandler handler;
  handler.choice = data[0];
  qn::CByteBuffer input;
  size_t pos = 1;
  while (pos < size) {
    size_t piece = 1 + data[pos] % 97;
    ++pos;
    if (piece > size - pos) piece = size - pos;
    input.Append(data + pos, piece);
    pos += piece;
    const size_t before = input.Size();
    int r = qn::ParseFrames(input, handler);
    if (r != 0 && r != qn::kProtocolError) std::abort();
    if (input.Size() > before) std::abort();
    if (r == qn::kProtocolError) break;
  }
  return 0;
}
