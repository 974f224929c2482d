// Sending a request payload from a sender's network address.
#include "stdmod/sendreq.h"

#include <cstring>

#include "cltnet/external.h"
#include "stdmod/linerr.h"

namespace qn {

// Copies a payload into a packet allocated for the sender's address and gives it to the network,
// returning 0 before any allocation when the payload is empty or a transaction is named.
uint16_t SendPayload(uint16_t address, const std::vector<uint8_t>& payload, uint16_t flags,
                     uint16_t reply_wanted, uint16_t transaction) {
  if (payload.empty()) return 0;
  if (transaction != 0) {
    LogLinErr(1, L"SendPayload: client transaction %u not supported\n", transaction);
    return 0;
  }
  uint8_t* packet = NetAllocPacket(static_cast<uint32_t>(payload.size()), address);
  if (!packet) return 0;
  std::memcpy(packet, payload.data(), payload.size());
  // The packet belongs to the network from here on, even when it is refused.
  return NetSendOwnPacket(packet, flags, kHeaderAddress, reply_wanted);
}

}  // namespace qn
