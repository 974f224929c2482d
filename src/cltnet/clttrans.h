// Client transactions: several requests gathered into one srTranz packet that
// reaches the server at once. An srTrBegin packet opens a transaction and is
// kept, not sent, in one of the network core's 16 slots; its packet id is the
// transaction id. Requests sent with that id are appended to it as parts;
// srTrEnd sends the merged packet, srTrAbort drops it. All of it happens in
// CClientNetworkDriver::SendTr, reached through NetSendTrPacket
// (cltnet/external.h); a request sent with transaction id 0 is an ordinary send.
//
// Merged packet (srTranz), offsets from the payload start:
//    0 u16 code 0x020C (written over the srTrBegin code)
//    2 u8  number of parts
//    3..33 name, put there by the sender of srTrBegin and left untouched
//   34 the parts, each: u16 payload size n, u16 packet id, u16 network address,
//      n bytes of the part's payload (its packet code first)
// Parts go at the current end of the payload, so the first one begins where
// the srTrBegin payload ended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

inline constexpr size_t kTranzCountOff = 2;
inline constexpr size_t kTranzNameOff = 3;
// The size of the srTrBegin payload that the layout above assumes.
inline constexpr size_t kTranzBeginSize = 34;
// The head of each part: size, packet id, address.
inline constexpr size_t kTranzPartHeadSize = 6;
// The number of parts one merged packet can count.
inline constexpr unsigned kTranzMaxParts = 255;

}  // namespace qn
