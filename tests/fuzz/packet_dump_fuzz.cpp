// Fuzz target: the packet dump of an arbitrary received payload, with every
// flag combination that the network core uses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cltnet/packet.h"
#include "cltnet/pckdump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t flags = data[0] & 0x3F;
  data += 1;
  size -= 1;
  if (size > qn::kPacketMaxPayload) return 0;
  qn::PacketPtr packet(qn::AllocPacket(size, 0x0081));
  if (!packet) return 0;
  if (size) std::memcpy(packet.get(), data, size);
  std::wstring text;
  qn::QuenrelDumpPacketEx(text, packet.get(), "SERV", flags);
  return 0;
}
