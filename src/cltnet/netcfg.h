// The network configuration file ("network[.name].cfg") with its fixed table of
// keys, the text forms of IPv4 socket addresses, and the process-wide network
// start-up. Only "network", "ClientTcp" and "ServerTcp" (and "ShutdownTimeout"
// as a bound on the driver's waits) are used; the other keys are still
// recognised, range-checked and stored so that files written for other network
// types read without errors.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

enum class NetKeyType { Text, Integer, Ignored };

struct NetConfigKey {
  const char* name;
  NetKeyType type;
  uint32_t length;  // text: the array length, terminator included
  uint32_t min, max;
  const char* default_text;
  uint32_t default_number;
};

// Indexes into the key table for the keys the system reads.
enum NetKeyIndex : size_t {
  kNetNetwork = 0,
  kNetShutdownTimeout = 18,
  kNetClientTcp = 23,
  kNetServerTcp = 24,
  kNetKeyCount = 31,
};

// The key table in its fixed order (a key is the first whose name prefixes the line).
const std::vector<NetConfigKey>& NetworkConfigKeys();

// The network settings: every key's value, each starting at its default.
class TNetworkConfig {
 public:
  TNetworkConfig();
  const std::string& Text(size_t key) const { return text_[key]; }
  uint32_t Number(size_t key) const { return number_[key]; }
  void SetText(size_t key, std::string_view value);
  void SetNumber(size_t key, uint32_t value) { number_[key] = value; }

 private:
  std::vector<std::string> text_;
  std::vector<uint32_t> number_;
};

// Reads the file over the defaults. On failure the result is empty and
// error_text holds the message (the file's line and path as ISO-8859-2 text).
std::optional<TNetworkConfig> ReadNetworkConfig(const std::string& path, std::wstring* error_text);

// Parses "host[:port]" or "any[:port]" into an IPv4 socket address; the port
// defaults to default_port. A host that cannot be resolved gives
// 255.255.255.255, so that connecting to it fails, and the resolver's reason in
// *lookup_failure when given (left empty otherwise). Always returns 1.
int ParseSockAddr(std::string_view text, sockaddr_in* address, uint16_t default_port,
                  std::string* lookup_failure = nullptr);

// "a.b.c.d[:port]" followed by "/tcp" (protocol 3), "/udp" (2), "/ipx" (1) or
// "/unknown", or the address alone for protocol -1; 0.0.0.0 shows as "any".
std::string SockAddrText(const sockaddr_in& address, int protocol);

// The first occurrence of ch in text, or null; the terminating NUL is not found.
const char* StrChr(const char* text, char ch);

// Process-wide network start-up: on Linux nothing needs starting, so it
// succeeds; later calls give the first call's answer.
int NetworkStartup();

}  // namespace qn
