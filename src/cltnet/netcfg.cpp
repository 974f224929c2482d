// Reading the network configuration file and the socket address texts.
#include "cltnet/netcfg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "qncore/codeset.h"
#include "qncore/strings.h"

namespace qn {
namespace {

// Turns a text configuration file into a table of typed, bounded settings, and converts between
// address texts and IPv4 socket addresses. The static key table drives the reading: its row number
// is also the index into the settings object, which starts with the defaults and is overwritten
// line by line. The first bad line ends the reading, and the partly filled object is dropped. The
// address functions share no state with the reader and report trouble through their output text,
// not their return value.
constexpr uint32_t kTextLen = 260;

// Removes the characters of set from the end and the start of line.
void TrimBlanks(std::string& line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // The loop above has already emptied a line of nothing but blanks, so npos here means an empty
  // line and the erase removes nothing.
  size_t start = line.find_first_not_of(" \t");
  line.erase(0, start == std::string::npos ? line.size() : start);
}

// "0x"/"0X" hexadecimal or decimal digits up to the first other character;
// no digits give 0. Values beyond 32 bits saturate, so they fail any range.
uint32_t ParseConfigNumber(std::string_view value) {
  // "0x1F" goes 1, then 1 * 16 + 15 = 31; "12ab" stops at the a and gives 12.
  uint64_t n = 0;
  size_t i = 0;
  int base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < value.size(); ++i) {
    int d;
    char c = value[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // n is at most UINT32_MAX before this step, so n * 16 + 15 cannot overflow 64 bits; the check
    // must stay inside the loop to keep that true.
    n = n * base + d;
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

// Used for the message texts only; stored values keep their bytes as read.
std::wstring Wide(std::string_view latin2) { return Latin2ToWStr(latin2); }

}  // namespace

const std::vector<NetConfigKey>& NetworkConfigKeys() {
  using T = NetKeyType;
  // Row order matters twice. NetKeyIndex names rows by number, so a row inserted before ServerTcp
  // shifts those constants. The reader takes the first name that prefixes the line, so "clientipx"
  // must stand before "clientip", or a clientipx line would set the wrong key.
  static const std::vector<NetConfigKey> keys = {
      {"network", T::Text, 4, 0, 0, "tcp", 0},
      {"clientipx", T::Text, kTextLen, 0, 0, "any", 0},
      {"serveripx", T::Text, kTextLen, 0, 0, "any", 0},
      {"clientip", T::Text, kTextLen, 0, 0, "any", 0},
      {"serverip", T::Text, kTextLen, 0, 0, "127.0.0.1", 0},
      {"mtu", T::Integer, 4, 600, 1500, nullptr, 1500},
      {"SendParts", T::Integer, 4, 1, 10, nullptr, 5},
      {"SendSlowParts", T::Integer, 4, 1, 10, nullptr, 1},
      {"RecvParts", T::Integer, 4, 1, 10, nullptr, 2},
      {"SendFirstTimeout", T::Integer, 4, 100, 2500, nullptr, 1000},
      {"SendNextTimeout", T::Integer, 4, 100, 2500, nullptr, 1000},
      {"RetransmitTimeout", T::Integer, 4, 100, 2500, nullptr, 100},
      {"WaitTimeout", T::Integer, 4, 100, 2500, nullptr, 2000},
      {"KillTime", T::Integer, 4, 1000, 30000, nullptr, 30000},
      {"Loglevel", T::Integer, 4, 0, 7, nullptr, 0},
      {"Logclear", T::Integer, 4, 0, 1, nullptr, 0},
      {"Logfile", T::Text, kTextLen, 0, 0, "", 0},
      {"ConnectTimeout", T::Integer, 4, 1000, 15000, nullptr, 10000},
      {"ShutdownTimeout", T::Integer, 4, 1000, 15000, nullptr, 3000},
      {"IpxSendParts", T::Integer, 4, 1, 10, nullptr, 5},
      {"IpxRecvParts", T::Integer, 4, 1, 10, nullptr, 5},
      {"UdpFirstPort", T::Integer, 4, 1024, 65535, nullptr, 10347},
      {"UdpLastPort", T::Integer, 4, 1024, 65535, nullptr, 10357},
      {"ClientTcp", T::Text, kTextLen, 0, 0, "any", 0},
      {"ServerTcp", T::Text, kTextLen, 0, 0, "127.0.0.1:11345", 0},
      {"TcpFirstPort", T::Integer, 4, 0, 65535, nullptr, 0},
      {"TcpLastPort", T::Integer, 4, 1024, 65535, nullptr, 0},
      {"TimeoutFactor", T::Integer, 4, 1, 4, nullptr, 1},
      {"TcpNoDelay", T::Ignored, 4, 0, 1, nullptr, 1},
      {"TcpSetBufSize", T::Ignored, 4, 0, 1, nullptr, 1},
      {"RedirectLog", T::Integer, 4, 0, 1, nullptr, 0},
  };
  return keys;
}

// Both vectors get their full size first, because SetText assigns to an existing element. Keys
// without a default text keep an empty string.
TNetworkConfig::TNetworkConfig() : text_(kNetKeyCount), number_(kNetKeyCount, 0) {
  const auto& keys = NetworkConfigKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].default_text) SetText(i, keys[i].default_text);
    number_[i] = keys[i].default_number;
  }
}

// One byte of the length is set aside for a terminator, so "network" with length 4 keeps three
// characters: "tcpip" is stored as "tcp". Longer values are cut without an error. The key must be
// below kNetKeyCount, as nothing here checks it.
void TNetworkConfig::SetText(size_t key, std::string_view value) {
  const uint32_t length = NetworkConfigKeys()[key].length;
  text_[key] = std::string(value.substr(0, length - 1));
}

std::optional<TNetworkConfig> ReadNetworkConfig(const std::string& path, std::wstring* error_text) {
  // All failures leave through here; a caller that passes a null error_text just gets the empty
  // result.
  auto fail = [&](std::wstring text) -> std::optional<TNetworkConfig> {
    if (error_text) *error_text = std::move(text);
    return std::nullopt;
  };
  // The deleter closes the file on every return below, and is not called when fopen gave null.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) {
    return fail(L"A '" + Wide(path) + L"' konfigurációs állomány nem található\n");
  }
  TNetworkConfig config;
  const auto& keys = NetworkConfigKeys();
  char buf[512];
  int line_no = 0;
  while (std::fgets(buf, sizeof buf, file.get())) {
    ++line_no;
    std::string line(buf);
    if (line_no == 1) DropByteOrderMark(line);  // as the program's own configuration file
    // The newline has to go first, since a carriage return stands before it and would not be the
    // last character otherwise.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows line ends
    // This test comes before the blanks are trimmed, so # starts a comment only in the first
    // column.
    if (line.empty() || line[0] == '#') continue;
    TrimBlanks(line);
    if (line.empty()) continue;

    // keys.size() stands for "no key found" until a name matches.
    size_t key = keys.size();
    for (size_t i = 0; i < keys.size(); ++i) {
      size_t n = std::strlen(keys[i].name);
      if (line.size() >= n && strncasecmp(line.c_str(), keys[i].name, n) == 0) {
        key = i;
        break;
      }
    }
    // Even a key of type Ignored needs its '=', or the whole file is refused.
    const size_t eq = line.find('=');
    if (key == keys.size() || eq == std::string::npos) {
      return fail(L"Konfig file hiba a következő sornál (" + std::to_wstring(line_no) + L"): '" +
                  Wide(line) + L"'\n");
    }
    std::string value = line.substr(eq + 1);
    // find_first_not_of gives npos for an empty value; the min turns that into erasing nothing.
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    const NetConfigKey& k = keys[key];
    switch (k.type) {
      case NetKeyType::Ignored:
        break;
      case NetKeyType::Integer: {
        // "mtu=" gives 0 and fails the lower bound of 600, while "Loglevel=" gives 0 and passes.
        const uint32_t n = ParseConfigNumber(value);
        // The lower bound needs no test when min is 0, as n is unsigned. For mtu (600 to 1500),
        // 0x5DC is 1500 and passes, 1501 fails.
        if (n > k.max || (k.min != 0 && k.max != 0 && n < k.min)) {
          return fail(L"Konfig file hiba a következő sornál: '" + Wide(line) + L"'\n'" +
                      Wide(k.name) + L"' értékének " + std::to_wstring(k.min) + L" és " +
                      std::to_wstring(k.max) + L" közé kell esnie.");
        }
        // A key given twice keeps the value of its later line.
        config.SetNumber(key, n);
        break;
      }
      case NetKeyType::Text:
        config.SetText(key, value);
        break;
    }
  }
  return config;
}

int ParseSockAddr(std::string_view text, sockaddr_in* address, uint16_t default_port,
                  std::string* lookup_failure) {
  if (lookup_failure) lookup_failure->clear();
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  // Stands only when the text has no colon; "host:" replaces it with port 0.
  address->sin_port = htons(default_port);
  std::string_view host = text;
  bool port_too_large = false;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    uint32_t port = 0;
    for (char c : text.substr(colon + 1)) {
      if (c < '0' || c > '9') break;
      // Must run before port is capped on the next line, which would hide the overflow. For
      // "70000" port reaches 7000, then 70000 sets the flag and 65535 is stored. The cap also
      // keeps port * 10 + 9 within 32 bits however many digits follow.
      port_too_large = port_too_large || port * 10 + (c - '0') > 65535;
      port = std::min<uint32_t>(port * 10 + (c - '0'), 65535);
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
  }
  // Said to the caller, which logs it: the address is used as read (an empty
  // host is no address at all, a port above 65535 is 65535), and an operator
  // would otherwise learn of it only from the refusals that follow.
  if (lookup_failure && port_too_large) *lookup_failure = "port above 65535, 65535 used";
  // Replaces the port message when both apply. An empty text without a colon gets no message.
  if (lookup_failure && host.empty() && text.find(':') != std::string_view::npos)
    *lookup_failure = "no host name before the port";
  // "any" is a word of its own: "anyhost" is a host name.
  if (host.size() == 3 && strncasecmp(host.data(), "any", 3) == 0) {
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    return 1;
  }
  address->sin_addr.s_addr = htonl(INADDR_NONE);
  if (host.empty()) return 1;
  if (host.size() > 255) {
    if (lookup_failure) *lookup_failure = "name longer than 255 bytes";
    return 1;
  }
  // host is a view into the caller's text with no terminator of its own, and the C functions below
  // need one.
  const std::string name(host);
  in_addr dotted{};
  // A dotted address is settled here without asking the resolver.
  if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
    address->sin_addr = dotted;
    return 1;
  }
  addrinfo hints{};
  // Restricting the answer to IPv4 is what permits the cast to sockaddr_in below.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (lookup == 0 && found) {
    // Takes the first answer and copies only its address, so the port parsed above stays.
    address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  } else if (lookup_failure) {
    *lookup_failure = lookup != 0 ? gai_strerror(lookup) : "no address";
  }
  if (found) freeaddrinfo(found);
  return 1;
}

std::string SockAddrText(const sockaddr_in& address, int protocol) {
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  std::string text = dotted;
  // Port 0 is left out of the text altogether.
  if (uint16_t port = ntohs(address.sin_port)) text += ":" + std::to_string(port);
  if (protocol != -1) {
    const char* name = protocol == 1 ? "ipx" : protocol == 2 ? "udp" : protocol == 3 ? "tcp" : "unknown";
    text += "/";
    text += name;
  }
  if (text.rfind("0.0.0.0:0", 0) == 0) return "any";
  if (text.rfind("0.0.0.0", 0) == 0) text.replace(0, 7, "any");
  return text;
}

const char* StrChr(const char* text, char ch) {
  // strchr would find the terminator for '\0' and return its address, so that case is answered
  // here.
  if (!text || ch == '\0') return nullptr;
  return std::strchr(text, ch);
}

int NetworkStartup() {
  static const int started = 1;
  return started;
}

}  // namespace qn
