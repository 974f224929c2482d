// The text of network_exception and the shared ownership of its packet.
#include "cltnet/netexc.h"

#include <atomic>
#include <cstdio>

#include "cltnet/packet.h"
#include "qncore/errtext.h"

namespace qn {
namespace {

// Builds the exception's message and ties a kept packet's life to the exception and its copies.
// The message is composed while the packet is still readable and then stored, so what() never
// touches the packet again. The release function is process-wide and atomic, and can be swapped
// from any thread.
void DefaultRelease(uint8_t* payload) { FreePacket(payload); }

std::atomic<NetPacketRelease> g_release{&DefaultRelease};

std::string PacketPart(const uint8_t* packet) {
  char buf[64];
  const uint16_t code = LoadU16(packet);  // every payload holds at least 16 bytes
  std::snprintf(buf, sizeof buf, " code:0x%04x id:0x%04x addr:0x%04x", code, PacketId(packet),
                PacketAddress(packet));
  return buf;
}

std::string BuildMessage(int code, const uint8_t* packet, const char* source_file, int line) {
  std::string text = "network_exception [" + GetNetErrorText(static_cast<uint32_t>(code));
  if (packet) text += PacketPart(packet);
  text += "]";
  if (source_file) text += " thrown at " + std::string(source_file) + ":" + std::to_string(line);
  return text;
}

}  // namespace

NetPacketRelease SetNetworkExceptionPacketRelease(NetPacketRelease release) {
  return g_release.exchange(release ? release : &DefaultRelease);
}

network_exception::network_exception(int code, uint8_t* packet, bool keep_packet,
                                     const char* source_file, int line, bool quiet)
    : quenrel_exception(0, 0, source_file, line, quiet),
      message_(BuildMessage(code, packet, source_file, line)),
      code_(code) {
  if (packet && keep_packet) {
    // The function is captured now, so changing the global one later does not affect packets
    // already held. Without keep_packet, packet_ stays null and the caller still has to free the
    // packet.
    NetPacketRelease release = g_release.load();
    packet_ = std::shared_ptr<uint8_t>(packet, [release](uint8_t* p) { release(p); });
  }
}

}  // namespace qn
