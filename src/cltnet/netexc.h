// `network_exception`: the error the server connection raises on threads whose
// throw switch is on, when a packet cannot be allocated, a request cannot be
// sent or gets no answer, resources run out or an unexpected packet arrives, or
// a client transaction fails. The same failures give null or 0 elsewhere.
//
// An exception may keep the packet it names; copies share it, and the last
// copy to go frees it through the packet-release function (the event system's
// packet release, which ends in the network facade's free).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qncore/exception.h"

namespace qn {

// Codes of network_exception.
inline constexpr int kNetErrNoPacket = 129;     // allocating or enlarging a packet failed
inline constexpr int kNetErrSendFailed = 130;   // sending failed, refused or timed out
inline constexpr int kNetErrNoResources = 131;  // not enough resources, unexpected packet
inline constexpr int kNetErrTransaction = 132;  // a client transaction failed

// How a kept packet is freed when the last exception holding it goes.
using NetPacketRelease = void (*)(uint8_t* payload);
// Sets the release function (null restores the default, the packet
// allocator's own free) and returns the previous one.
NetPacketRelease SetNetworkExceptionPacketRelease(NetPacketRelease release);

class network_exception : public quenrel_exception {
 public:
  // packet: the payload the error is about, or null; keep_packet: the
  // exception takes the packet over and frees it (otherwise it only names it).
  network_exception(int code, uint8_t* packet, bool keep_packet, const char* source_file,
                    int line, bool quiet);
  network_exception(const network_exception&) = default;
  ~network_exception() override = default;

  // "network_exception [<code text>]" with the packet's code, id and address
  // when a packet was given, and the place of the throw (ISO 8859-2).
  const char* what() const noexcept override { return message_.c_str(); }
  int code() const { return code_; }
  // The kept packet, or null when none was given or it was not kept.
  uint8_t* packet() const { return packet_.get(); }

 private:
  std::string message_;
  int code_;
  std::shared_ptr<uint8_t> packet_;
};

}  // namespace qn
