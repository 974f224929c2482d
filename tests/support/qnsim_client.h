// A raw client of the simulated Quenrel server for its own tests: a blocking
// socket that answers the offer, sends request packets and reads answer
// packets, written with the simulator's wire helpers only (no client code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnsim/wire.h"

namespace qnsim_test {

class RawSimClient {
 public:
  // Connects to 127.0.0.1:port and, when answer_offer, takes the offer and
  // answers it.
  explicit RawSimClient(uint16_t port, bool answer_offer = true);
  ~RawSimClient();
  RawSimClient(const RawSimClient&) = delete;
  RawSimClient& operator=(const RawSimClient&) = delete;

  bool connected() const { return connected_; }
  uint16_t session() const { return session_; }

  // Sends a request: the payload (code first), flags 0x1E11, the given
  // address; returns the packet id used (2, 4, 6, ...).
  uint16_t Send(const qnsim::Bytes& payload, uint16_t address = 0x0081);
  // The next packet from the server, or nothing within timeout_ms.
  std::optional<qnsim::SimPacket> Next(int timeout_ms = 2000);
  // Sends and takes the first answer.
  std::optional<qnsim::SimPacket> Ask(const qnsim::Bytes& payload, uint16_t address = 0x0081);
  void Disconnect();

 private:
  bool ReadExact(uint8_t* out, size_t n, int timeout_ms);

  int fd_ = -1;
  bool connected_ = false;
  uint16_t session_ = 0xFFFF;
  uint16_t next_id_ = 2;
};

// Payload helpers for the tests. Payload gives exactly size bytes (2 at
// least); Send raises a payload below 16 bytes to 16.
qnsim::Bytes Payload(uint16_t code, size_t size = 16);
void Put16(qnsim::Bytes& b, size_t off, uint16_t v);
uint16_t Get16(const qnsim::Bytes& b, size_t off);
uint32_t Get32(const qnsim::Bytes& b, size_t off);
std::string TextAt(const qnsim::Bytes& b, size_t off);

}  // namespace qnsim_test
