// The simulated Quenrel server's transport, driven by a raw socket client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qnsim/sim_server.h"

namespace qnsim {
namespace {

// Drives a SimServer over a blocking loopback TCP socket, checking both the bytes it sends back
// and the frames, packets and error text it records. RawClient moves raw bytes; Request and
// PacketFrame build a packet and wrap it in a frame, and ParseFrame takes an answer's frame header
// apart. A wait for data ends after two seconds, so a silent server fails a test instead of
// hanging it.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { if (fd_ >= 0) ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a write to a closed connection fail the assertion instead of killing the
  // test program with SIGPIPE.
  void Send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }
  // Reads exactly n bytes or fails after 2 s; returns what arrived.
  Bytes Read(size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      uint8_t buf[4096];
      // Capping the read at the bytes still wanted leaves the next frame in the socket for the
      // next call.
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // True for an orderly close (0) and for a reset (-1) alike. A pending byte is consumed and gives
  // false, so a test must read the offer first.
  bool AtEnd() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    uint8_t b;
    return ::recv(fd_, &b, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

Frame ParseFrame(const Bytes& b) {
  return {Get16(b.data()), Get16(b.data() + 2), Get16(b.data() + 4), Get16(b.data() + 6)};
}

SimPacket Request(uint16_t id, uint16_t code) {
  SimPacket p;
  p.session = 7;
  p.address = 0x0081;
  p.packet_id = id;
  p.flags = 0x1E11;
  p.payload.assign(16, 0);
  // Low byte first: code 0x0301 is stored as 01 03.
  p.payload[0] = static_cast<uint8_t>(code);
  p.payload[1] = static_cast<uint8_t>(code >> 8);
  return p;
}

Bytes PacketFrame(const SimPacket& p) {
  Bytes body = p.Encode();
  Bytes out = EncodeFrame({kCmdPacketToServer, p.session, p.packet_id, (uint16_t)body.size()});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(SimServer, OffersAndEchoesPacketsSplitOrJoined) {
  SimServer sim(SimServer::Options{.session = 7, .magic = 0x1234});
  ASSERT_TRUE(sim.Listen());
  RawClient c(sim.port());
  ASSERT_TRUE(c.connected());
  Frame offer = ParseFrame(c.Read(8));
  EXPECT_EQ(offer.cmd, kCmdOffer);
  EXPECT_EQ(offer.a, 7);
  EXPECT_EQ(offer.b, 0x1234);
  c.Send(EncodeFrame({kCmdAnswerOffer, 7, 0x1234, 7}));

  // Two packets in one write, then one packet over three writes.
  Bytes two = PacketFrame(Request(2, 0x0301));
  Bytes second = PacketFrame(Request(4, 0x0302));
  two.insert(two.end(), second.begin(), second.end());
  c.Send(two);
  Bytes third = PacketFrame(Request(6, 0x0303));
  // The cuts at 3 and 12 fall inside the 8-byte frame header and 4 bytes into the packet, so the
  // server must cope with partial data of both kinds.
  c.Send(Bytes(third.begin(), third.begin() + 3));
  c.Send(Bytes(third.begin() + 3, third.begin() + 12));
  c.Send(Bytes(third.begin() + 12, third.end()));

  for (uint16_t id : {2, 4, 6}) {
    Bytes frame = c.Read(8 + 32);
    ASSERT_EQ(frame.size(), 40u);
    Frame f = ParseFrame(frame);
    EXPECT_EQ(f.cmd, kCmdPacketToClient);
    EXPECT_EQ(f.b, id);
    EXPECT_EQ(f.c, 32);
    auto p = SimPacket::Decode(frame.data() + 8, 32);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->packet_id, id);
    EXPECT_EQ(p->address, 0x0081);
  }
  ASSERT_TRUE(sim.WaitUntil([&] { return sim.packets().size() == 3; }, 2000));
  EXPECT_EQ(sim.packets()[2].code(), 0x0303);
  // The log holds what the client sent, so its first entry is the answer and not the server's
  // offer.
  EXPECT_EQ(sim.frames()[0].cmd, kCmdAnswerOffer);
  EXPECT_EQ(sim.frames()[0].b, 0x1234);
}

TEST(SimServer, DisconnectFrameEndsTheConnection) {
  SimServer sim;
  ASSERT_TRUE(sim.Listen());
  RawClient c(sim.port());
  c.Read(8);
  c.Send(EncodeFrame({kCmdDisconnect, 1, kDisconnectMagic, 1}));
  EXPECT_TRUE(c.AtEnd());
  EXPECT_TRUE(sim.WaitUntil([&] { return !sim.connected(); }, 2000));
  EXPECT_TRUE(sim.protocol_error().empty());
}

TEST(SimServer, MalformedClientFramesDropTheConnection) {
  struct Case { const char* name; Bytes bytes; };
  SimPacket p = Request(2, 0x0301);
  Bytes wrong_size = PacketFrame(p);
  // Offset 8 skips the frame header; 14 is the size field within the packet's own header. It now
  // says 17 for a payload of 16, while the frame still announces 32.
  Set16(wrong_size, 8 + 14, 17);  // header payload size disagrees with the frame
  std::vector<Case> cases = {
      {"unknown command", EncodeFrame({99, 1, 0, 0})},
      {"short packet frame", EncodeFrame({kCmdPacketToServer, 1, 2, 15})},
      {"oversized packet frame", EncodeFrame({kCmdPacketToServer, 1, 2, 65017})},
      {"payload size mismatch", wrong_size},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SimServer sim;
    ASSERT_TRUE(sim.Listen());
    RawClient c(sim.port());
    c.Read(8);
    c.Send(tc.bytes);
    EXPECT_TRUE(c.AtEnd());
    EXPECT_FALSE(sim.protocol_error().empty());
    EXPECT_TRUE(sim.packets().empty());
  }
}

TEST(SimServer, ScriptedFaults) {
  SimServer sim(SimServer::Options{.send_offer = false});
  ASSERT_TRUE(sim.Listen());
  {
    RawClient c(sim.port());
    // connect() can succeed while the connection still waits in the listen queue, so the frame is
    // sent only once the server has taken it up.
    ASSERT_TRUE(sim.WaitUntil([&] { return sim.connected(); }, 2000));
    ASSERT_TRUE(sim.SendFrame({kCmdResend, 0, 42, 0}));
    Frame f = ParseFrame(c.Read(8));
    EXPECT_EQ(f.cmd, kCmdResend);  // the first frame: no offer came before it
    EXPECT_EQ(f.b, 42);
    sim.Reset();
    EXPECT_TRUE(c.AtEnd());
  }
  ASSERT_TRUE(sim.WaitUntil([&] { return !sim.connected(); }, 2000));
  // Fresh options turn the offer on again, which the second client reads to learn the session.
  sim.SetOptions(SimServer::Options{.session = 9});
  RawClient again(sim.port());
  EXPECT_EQ(ParseFrame(again.Read(8)).a, 9);  // a restart with a new session number
  EXPECT_EQ(sim.connections(), 2);
}

}  // namespace
}  // namespace qnsim
