// Sending a request payload: a packet allocated for the sender's network
// address (so that the answer comes back to it), the payload copied in, and
// the packet handed to the network. Every request builder sends this way.
#pragma once

#include <cstdint>
#include <vector>

namespace qn {

// Send flags: priority 1, answer expected, 30 units of reply time.
inline constexpr uint16_t kRequestFlags = 0x1E11;
// Without an answer.
inline constexpr uint16_t kNoAnswerFlags = 0x1E01;
// The reply-wanted argument of requests that expect an answer.
inline constexpr uint16_t kReplyWanted = 270;
// The address argument that sends to the address in the packet's header.
inline constexpr uint16_t kHeaderAddress = 0xFFFF;

// Sends the payload from the address; the packet id, 0 when nothing was sent
// (an empty payload, no packet, the network refused it: the packet is freed).
// The transaction id must be 0: no request of this system is part of a client
// transaction.
uint16_t SendPayload(uint16_t address, const std::vector<uint8_t>& payload, uint16_t flags,
                     uint16_t reply_wanted, uint16_t transaction = 0);

}  // namespace qn
