// The round-trip probe of zbench: a raw client of the simulated Quenrel
// server (qnsim) over its own frame and packet protocol, with no gateway in
// between. It takes the server's offer, answers it and times request/answer
// pairs of the kinds the gateway sends for a Search, Scan and Present: a query
// compile, a key list of the query's hit set, a key list of the title index,
// a record read and the keepalive. qnsim serves one connection at a time, so
// the probe needs an instance of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zbench {

enum class RoundTrip {
  kQuery,         // srQCompile of the gateway's text for "@attr 1=4 a"
  kHitSetKeys,    // srGetExpKeys: the first chunk of that query's hit set
  kIndexKeys,     // srGetExpKeys: the title index from the key "a"
  kRecordRead,    // srReadRec of the hit set's first record
  kKeepalive,     // srProgExist
};
inline constexpr int kRoundTripKinds = 5;
const char* RoundTripName(RoundTrip kind);

struct ProbeResult {
  std::string error;                       // why the probe stopped; empty when it ran
  std::vector<double> micros[kRoundTripKinds];  // one sample per timed pair, by kind
  uint32_t query_hits = 0;                 // hits of the probe's query
  std::string query_text;                  // the query text, as written before its coding
};

// Connects to host:port, and after a few untimed rounds times `rounds` rounds
// of one request of each kind (the kinds take turns, so that a disturbance of
// the machine falls on all of them alike). With a pause, each timed request
// follows that long a wait: the server has gone idle, as it has when the first
// request of a client's operation reaches it; without one the requests follow
// each other at once, as the further requests of one operation do.
ProbeResult ProbeRoundTrips(const std::string& host_port, int rounds,
                            std::chrono::microseconds pause = std::chrono::microseconds(0));

}  // namespace zbench
