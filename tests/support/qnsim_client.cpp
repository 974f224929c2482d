// Raw client of the simulated Quenrel server (see qnsim_client.h).
#include "support/qnsim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qnsim_test {

using qnsim::Bytes;

// Speaks the simulator's framing over one blocking loopback socket. A frame is 8 bytes, four
// 16-bit fields, and a packet frame is followed by a body whose length is in the last field. The
// constructor can take and answer the server's offer, which sets the session number that later
// packets carry. Send writes a packet, Next reads frames until one holds a packet, and Ask does
// both, taking the first packet to arrive without comparing ids.
RawSimClient::RawSimClient(uint16_t port, bool answer_offer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected_ || !answer_offer) return;
  uint8_t f[8];
  // If the first frame is late or is not an offer, the client reports itself as not connected,
  // though the socket stays open until Disconnect or destruction.
  if (!ReadExact(f, 8, 2000) || qnsim::Get16(f) != qnsim::kCmdOffer) {
    connected_ = false;
    return;
  }
  session_ = qnsim::Get16(f + 2);
  Bytes answer = qnsim::EncodeFrame({qnsim::kCmdAnswerOffer, session_, qnsim::Get16(f + 4), session_});
  ::send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL);
}

RawSimClient::~RawSimClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawSimClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  // Clearing the descriptor keeps the destructor from closing a number that may since have been
  // given to another file, and makes Next return nothing.
  fd_ = -1;
  connected_ = false;
}

uint16_t RawSimClient::Send(const Bytes& payload, uint16_t address) {
  qnsim::SimPacket p;
  p.session = session_;
  p.address = address;
  p.packet_id = next_id_;
  p.queue_id = next_id_;
  p.flags = 0x1E11;
  p.payload = payload;
  if (p.payload.size() < 16) p.payload.resize(16, 0);
  next_id_ = static_cast<uint16_t>(next_id_ + 2 == 0 ? 2 : next_id_ + 2);
  Bytes body = p.Encode();
  // The length field counts the encoded packet, not just its payload.
  Bytes out = qnsim::EncodeFrame(
      {qnsim::kCmdPacketToServer, session_, p.packet_id, static_cast<uint16_t>(body.size())});
  out.insert(out.end(), body.begin(), body.end());
  ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  return p.packet_id;
}

bool RawSimClient::ReadExact(uint8_t* out, size_t n, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < n) {
    // One deadline covers all n bytes, so each poll gets only the time that is left and a slow
    // trickle of data cannot extend it.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    // A stream may deliver fewer bytes than asked for, hence the loop; 0 means that the server
    // closed the connection.
    ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::optional<qnsim::SimPacket> RawSimClient::Next(int timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    uint8_t f[8];
    if (!ReadExact(f, 8, timeout_ms)) return std::nullopt;
    uint16_t cmd = qnsim::Get16(f);
    // Just the 8 bytes already read are dropped, so a skipped command must be one without a body.
    if (cmd != qnsim::kCmdPacketToClient) continue;  // no-ops and the like
    uint16_t len = qnsim::Get16(f + 6);
    Bytes body(len);
    if (!ReadExact(body.data(), len, timeout_ms)) return std::nullopt;
    return qnsim::SimPacket::Decode(body.data(), body.size());
  }
}

std::optional<qnsim::SimPacket> RawSimClient::Ask(const Bytes& payload, uint16_t address) {
  Send(payload, address);
  return Next();
}

Bytes Payload(uint16_t code, size_t size) {
  // The code always needs two bytes, so sizes 0 and 1 become 2. It is stored low byte first:
  // 0x1234 becomes 0x34, 0x12.
  Bytes b(size < 2 ? 2 : size, 0);
  b[0] = static_cast<uint8_t>(code);
  b[1] = static_cast<uint8_t>(code >> 8);
  return b;
}

void Put16(Bytes& b, size_t off, uint16_t v) { qnsim::Set16(b, off, v); }
uint16_t Get16(const Bytes& b, size_t off) {
  // A field that does not fit wholly in the buffer reads as 0: with 16 bytes, offset 14 is the
  // last that is read.
  return off + 2 <= b.size() ? qnsim::Get16(b.data() + off) : 0;
}
uint32_t Get32(const Bytes& b, size_t off) {
  return off + 4 <= b.size() ? qnsim::Get32(b.data() + off) : 0;
}
std::string TextAt(const Bytes& b, size_t off) {
  std::string s;
  // The text ends at a NUL or at the end of the buffer, and an offset past the end gives an empty
  // string.
  for (size_t i = off; i < b.size() && b[i]; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

}  // namespace qnsim_test
