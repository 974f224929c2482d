// The round-trip probe of zbench (see sim_probe.h): a blocking socket that
// speaks the simulated server's frames and packets with qnsim's own frame and
// packet code and codes, so the figures hold no gateway code.
#include "sim_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "qnsim/protocol.h"
#include "qnsim/wire.h"

namespace zbench {
namespace {

using qnsim::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 3000;
constexpr int kWarmupRounds = 10;
constexpr uint16_t kAddress = 0x0081;     // the address a client object sends from
constexpr uint16_t kRequestFlags = 0x1E11;
constexpr uint16_t kTitleIndex = 48;      // the sample catalogue's title index (CIM)
constexpr uint16_t kAllFields = 511;      // "forma" of key lists and record reads

// The text the gateway sends for "@attr 1=4 a" (Use 4 is the title, CIM).
constexpr const char* kQueryText = "KERESS hunmarc REKORDOKAT AHOL CIM=\"a\"";

// The server's internal code for the plain ASCII the probe sends: letters lie
// from 0x54 on in Hungarian sorting order (accented forms between them), the
// lower-case form on an even byte and its capital on the next; digits and the
// signs have places of their own. False for any other byte.
bool ToInternal(std::string_view ascii, std::string* out) {
  static constexpr uint8_t kLower[26] = {
      0x54, 0x68, 0x6A, 0x72, 0x78, 0x86, 0x88, 0x8C, 0x8E, 0x98, 0x9A, 0x9C, 0xA6,
      0xA8, 0xB0, 0xC2, 0xC4, 0xC6, 0xCC, 0xD6, 0xDC, 0xEC, 0xEE, 0xF0, 0xF2, 0xF8,
  };
  out->clear();
  for (char c : ascii) {
    uint8_t u;
    if (c >= 'a' && c <= 'z') {
      u = kLower[c - 'a'];
    } else if (c >= 'A' && c <= 'Z') {
      u = static_cast<uint8_t>(kLower[c - 'A'] + 1);
    } else if (c >= '0' && c <= '9') {
      u = static_cast<uint8_t>(0x30 + (c - '0'));
    } else {
      switch (c) {
        case ' ': u = 0x20; break;
        case '?': u = 0x28; break;
        case '"': u = 0x29; break;
        case '=': u = 0x3F; break;
        case '(': u = 0x40; break;
        case ')': u = 0x41; break;
        default: return false;
      }
    }
    out->push_back(static_cast<char>(u));
  }
  return true;
}

// One connection to the simulated server; closed with the object.
class SimSocket {
 public:
  SimSocket() = default;
  ~SimSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  SimSocket(const SimSocket&) = delete;
  SimSocket& operator=(const SimSocket&) = delete;

  // Connects and answers the offer; the error text on failure.
  std::string Open(const std::string& host_port) {
    const auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return "address " + host_port + " is not HOST:PORT";
    const std::string host = host_port.substr(0, colon);
    const std::string port = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
      return "cannot resolve " + host_port;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd_ >= 0 && ::connect(fd_, found->ai_addr, found->ai_addrlen) == 0;
    const int err = errno;
    ::freeaddrinfo(found);
    if (!ok) return "cannot connect to " + host_port + ": " + std::strerror(err);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    uint8_t f[qnsim::kFrameSize];
    const auto deadline = Deadline();
    for (;;) {
      if (!ReadExact(f, sizeof f, deadline)) return "no offer from " + host_port;
      if (qnsim::Get16(f) == qnsim::kCmdNop) continue;
      if (qnsim::Get16(f) != qnsim::kCmdOffer) return "the first frame is not an offer";
      break;
    }
    session_ = qnsim::Get16(f + 2);
    const Bytes answer =
        qnsim::EncodeFrame({qnsim::kCmdAnswerOffer, session_, qnsim::Get16(f + 4), session_});
    return WriteAll(answer) ? std::string() : "cannot answer the offer";
  }

  // Sends a request and returns the payload of its answer (after any
  // apWorkSt), or nothing on a broken connection or when the answer has not
  // come within the time-out (no-ops, notices and apWorkSt do not extend it).
  std::optional<Bytes> Ask(Bytes payload) {
    qnsim::SimPacket request;
    request.queue_id = next_id_;
    request.flags = kRequestFlags;
    request.session = session_;
    request.address = kAddress;
    request.packet_id = next_id_;
    request.payload = std::move(payload);
    if (request.payload.size() < 16) request.payload.resize(16, 0);
    next_id_ = static_cast<uint16_t>(next_id_ + 2 == 0 ? 2 : next_id_ + 2);
    const Bytes body = request.Encode();
    Bytes out = qnsim::EncodeFrame({qnsim::kCmdPacketToServer, session_, request.packet_id,
                                    static_cast<uint16_t>(body.size())});
    out.insert(out.end(), body.begin(), body.end());
    if (!WriteAll(out)) return std::nullopt;

    const auto deadline = Deadline();
    for (;;) {
      uint8_t f[qnsim::kFrameSize];
      if (!ReadExact(f, sizeof f, deadline)) return std::nullopt;
      const uint16_t cmd = qnsim::Get16(f);
      if (cmd == qnsim::kCmdNop) continue;
      if (cmd != qnsim::kCmdPacketToClient) return std::nullopt;  // a resend request or worse
      body_.resize(qnsim::Get16(f + 6));  // at most 64 KiB: the length is a 16-bit word
      if (!ReadExact(body_.data(), body_.size(), deadline)) return std::nullopt;
      auto answer = qnsim::SimPacket::Decode(body_.data(), body_.size());
      if (!answer) return std::nullopt;
      if (answer->packet_id != request.packet_id) continue;  // a notice or a late answer
      if (answer->code() == qnsim::kApWorkSt) continue;
      return std::move(answer->payload);
    }
  }

 private:
  static Clock::time_point Deadline() {
    return Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  }

  bool WriteAll(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads n bytes, or fails on a closed connection or at the deadline.
  bool ReadExact(uint8_t* out, size_t n, Clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
      // Data already waiting is read at once; poll only when recv would block.
      ssize_t r = ::recv(fd_, out + got, n - got, MSG_DONTWAIT);
      if (r > 0) {
        got += static_cast<size_t>(r);
        continue;
      }
      if (r == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  int fd_ = -1;
  uint16_t session_ = 0xFFFF;
  uint16_t next_id_ = 2;
  Bytes body_;
};

Bytes QueryRequest(const std::string& text_internal) {
  Bytes b = qnsim::NewPayload(qnsim::kSrQCompile, 6);
  qnsim::Put16At(b, 2, 1);  // run the query into a hit set
  qnsim::Put16At(b, 4, static_cast<uint16_t>(text_internal.size() + 1));
  qnsim::PutText(b, text_internal);
  return b;
}

// The first chunk (32 items) of a key list from the key (empty: from the start).
Bytes KeyListRequest(uint16_t file, const std::string& key_internal) {
  Bytes b = qnsim::NewPayload(qnsim::kSrGetExpKeys, 23);
  qnsim::Put16At(b, 2, file);
  qnsim::Put16At(b, 6, 32);  // items after the start
  b[8] = 1;                  // one item per key
  qnsim::Put16At(b, 9, kAllFields);
  qnsim::PutText(b, key_internal);  // after the two null references
  return b;
}

Bytes RecordReadRequest(const uint8_t (&dref)[6]) {
  Bytes b = qnsim::NewPayload(qnsim::kSrReadRec, 26);
  std::memcpy(&b[4], dref, 6);
  qnsim::Put16At(b, 12, kAllFields);
  return b;
}

std::string Hex(uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

}  // namespace

const char* RoundTripName(RoundTrip kind) {
  switch (kind) {
    case RoundTrip::kQuery: return "query";
    case RoundTrip::kHitSetKeys: return "key list, hit set";
    case RoundTrip::kIndexKeys: return "key list, index";
    case RoundTrip::kRecordRead: return "record read";
    case RoundTrip::kKeepalive: return "keepalive";
  }
  return "?";
}

ProbeResult ProbeRoundTrips(const std::string& host_port, int rounds,
                            std::chrono::microseconds pause) {
  ProbeResult out;
  out.query_text = kQueryText;
  std::string query_internal, key_internal;
  if (!ToInternal(kQueryText, &query_internal) || !ToInternal("a", &key_internal)) {
    out.error = "the query text holds a byte the probe cannot code";
    return out;
  }
  SimSocket sim;
  if (out.error = sim.Open(host_port); !out.error.empty()) return out;

  // The hit set the key lists read and the record the reads fetch.
  auto first = sim.Ask(QueryRequest(query_internal));
  if (!first || qnsim::Read16(*first, 0) != qnsim::kApThNew) {
    out.error = first ? "the query was answered with " + Hex(qnsim::Read16(*first, 0))
                      : "no answer to the query";
    return out;
  }
  const uint16_t hit_set = qnsim::Read16(*first, 2);
  out.query_hits = qnsim::Read32(*first, 4);
  auto keys = sim.Ask(KeyListRequest(hit_set, ""));
  if (!keys || qnsim::Read16(*keys, 0) != qnsim::kApExpKeys || qnsim::Read16(*keys, 58) == 0) {
    out.error = "no key list of the hit set";
    return out;
  }
  // The item table follows the 71-byte head; an item is its count, then its reference.
  const size_t item = qnsim::Read16(*keys, 71);
  if (item + 10 > keys->size()) {
    out.error = "a key list whose first item lies beyond its end";
    return out;
  }
  uint8_t dref[6];
  std::memcpy(dref, keys->data() + item + 4, 6);

  const Bytes requests[kRoundTripKinds] = {
      QueryRequest(query_internal),
      KeyListRequest(hit_set, ""),
      KeyListRequest(kTitleIndex, key_internal),
      RecordReadRequest(dref),
      qnsim::NewPayload(qnsim::kSrProgExist, 16),
  };
  const uint16_t expected[kRoundTripKinds] = {qnsim::kApThNew, qnsim::kApExpKeys,
                                              qnsim::kApExpKeys, qnsim::kApRecord, qnsim::kApOk};
  for (auto& v : out.micros) v.reserve(static_cast<size_t>(rounds));
  for (int round = -kWarmupRounds; round < rounds; ++round) {
    for (int k = 0; k < kRoundTripKinds; ++k) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      const auto start = Clock::now();
      auto answer = sim.Ask(requests[k]);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      const char* name = RoundTripName(static_cast<RoundTrip>(k));
      if (!answer) {
        out.error = std::string("no answer to a ") + name + " request";
        return out;
      }
      if (qnsim::Read16(*answer, 0) != expected[k]) {
        out.error = std::string("a ") + name + " request was answered with " +
                    Hex(qnsim::Read16(*answer, 0));
        return out;
      }
      if (round >= 0) out.micros[k].push_back(us);
    }
  }
  return out;
}

}  // namespace zbench
