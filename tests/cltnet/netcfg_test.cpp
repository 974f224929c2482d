// The network configuration file and socket address texts.
#include "cltnet/netcfg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qn {
namespace {

// Writes the text to a temporary file and reads it as the network file.
std::optional<TNetworkConfig> ReadText(const std::string& text, std::wstring* error) {
  // mkstemp replaces the six X characters in place, so the path has to be a writable array; the
  // same buffer then names the file for the read and the unlink.
  char path[] = "/tmp/qnz-netcfg-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
  close(fd);
  auto config = ReadNetworkConfig(path, error);
  // The parsed result is already held in config, so the file can go. The EXPECT checks above do
  // not return early, so a failed one still reaches this cleanup.
  unlink(path);
  return config;
}

TEST(NetworkConfig, DefaultsAndKeyMatching) {
  std::wstring error;
  auto c = ReadText(
      "# comment\n"
      "\n"
      "ServerTcp=10.0.0.1:2000\n"
      "network = tcpip\r\n"
      "mtu = 0x5DC\n"
      "Loglevel=0\n"
      "TcpNoDelay = whatever\n"
      "clientipx = abc\n"
      "clientip = def   \n",
      &error);
  // An ASSERT rather than an EXPECT, because the lines below dereference the optional and must not
  // run when it is empty.
  ASSERT_TRUE(c) << std::string(error.begin(), error.end());
  EXPECT_EQ(c->Text(kNetServerTcp), "10.0.0.1:2000");
  EXPECT_EQ(c->Text(kNetNetwork), "tcp");  // cut to the key's length
  // Hexadecimal is accepted: 0x5DC is 5*256 + 13*16 + 12 = 1500, the largest mtu allowed.
  EXPECT_EQ(c->Number(5), 1500u);
  EXPECT_EQ(c->Number(14), 0u);
  EXPECT_EQ(c->Text(1), "abc");  // "clientipx" is tried before "clientip"
  // The blanks after "def" in the input are dropped from the value.
  EXPECT_EQ(c->Text(3), "def");
  // Neither this key nor the shutdown timeout appears in the input, so both checks see defaults.
  EXPECT_EQ(c->Text(kNetClientTcp), "any");
  EXPECT_EQ(c->Number(kNetShutdownTimeout), 3000u);

  auto d = ReadText("servertcp   =   10.0.0.1:2000   \n", &error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Text(kNetServerTcp), "10.0.0.1:2000");
}

// A UTF-8 byte order mark before the first line is not part of its key.
TEST(NetworkConfig, AByteOrderMarkIsSkipped) {
  std::wstring error;
  auto c = ReadText("\xEF\xBB\xBFServerTcp=10.0.0.2:2000\r\nmtu=600\r\n", &error);
  ASSERT_TRUE(c) << std::string(error.begin(), error.end());
  EXPECT_EQ(c->Text(kNetServerTcp), "10.0.0.2:2000");
  EXPECT_EQ(c->Number(5), 600u);
}

// Two message shapes are pinned down. A line that cannot be understood is reported with its
// 1-based number and its text without leading blanks; a value out of range is reported with the
// line and the permitted limits, but no number. The 20-digit mtu exceeds 64 bits and must still
// give the range message instead of wrapping into a valid value.
TEST(NetworkConfig, Errors) {
  struct Case { const char* text; const wchar_t* message; };
  const Case cases[] = {
      {"  # not a comment\n", L"Konfig file hiba a következő sornál (1): '# not a comment'\n"},
      {"mtu=1500\nbogus=1\n", L"Konfig file hiba a következő sornál (2): 'bogus=1'\n"},
      {"TcpNoDelay\n", L"Konfig file hiba a következő sornál (1): 'TcpNoDelay'\n"},
      {"mtu=599\n", L"Konfig file hiba a következő sornál: 'mtu=599'\n'mtu' értékének 600 és 1500 közé kell esnie."},
      {"mtu=1501\n", L"Konfig file hiba a következő sornál: 'mtu=1501'\n'mtu' értékének 600 és 1500 közé kell esnie."},
      {"TcpLastPort=80\n", L"Konfig file hiba a következő sornál: 'TcpLastPort=80'\n'TcpLastPort' értékének 1024 és 65535 közé kell esnie."},
      {"mtu=99999999999999999999\n", L"Konfig file hiba a következő sornál: 'mtu=99999999999999999999'\n'mtu' értékének 600 és 1500 közé kell esnie."},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a message from the previous case cannot satisfy this one.
    std::wstring error;
    EXPECT_FALSE(ReadText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
  std::wstring error;
  // Called directly because ReadText creates its file, which would never exercise a missing one.
  EXPECT_FALSE(ReadNetworkConfig("/nonexistent/network.cfg", &error));
  EXPECT_EQ(error, L"A '/nonexistent/network.cfg' konfigurációs állomány nem található\n");
}

// Joins address and port into one string, so a single comparison covers both. The parse is
// expected to return 1 even for names that do not resolve.
std::string Parsed(const char* text, uint16_t default_port) {
  sockaddr_in a;
  EXPECT_EQ(ParseSockAddr(text, &a, default_port), 1);
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, dotted, sizeof dotted);
  return std::string(dotted) + " " + std::to_string(ntohs(a.sin_port));
}

TEST(SockAddr, Parse) {
  EXPECT_EQ(Parsed("any", 11345), "0.0.0.0 11345");
  EXPECT_EQ(Parsed("ANY:5000", 11345), "0.0.0.0 5000");
  EXPECT_EQ(Parsed("10.1.2.3", 11345), "10.1.2.3 11345");
  // A port that is not a number becomes 0; the default applies only when no port is given.
  EXPECT_EQ(Parsed("127.0.0.1:abc", 11345), "127.0.0.1 0");
  EXPECT_EQ(Parsed("localhost:7", 0), "127.0.0.1 7");
  EXPECT_EQ(Parsed("nosuchhost.invalid:7", 0), "255.255.255.255 7");
  // "any" is matched as a word, not as a prefix of a host name.
  EXPECT_EQ(Parsed("anyhost.invalid", 0), "255.255.255.255 0");
  // Host names longer than 31 characters keep their port.
  std::string long_name(40, 'h');
  // The host is 40 + 8 = 48 characters long, and the default is 0, so 11345 can only come from the
  // text.
  EXPECT_EQ(Parsed((long_name + ".invalid:11345").c_str(), 0), "255.255.255.255 11345");
}

TEST(SockAddr, ANameThatCannotBeResolvedGivesTheReason) {
  struct Case {
    std::string text;
    bool failed;
  };
  const Case cases[] = {
      {"localhost:7", false},          {"10.1.2.3:7", false}, {"any:7", false},
      {"", false},                     {"nosuchhost.invalid:7", true},
      {std::string(300, 'h') + ":7", true},
      // Read as it stands all the same, and said: no host (an IPv6 address
      // is cut at its first colon), and a port past 65535.
      {":7", true},                    {"::1", true},         {"127.0.0.1:99999", true},
      {"127.0.0.1:65535", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    sockaddr_in a;
    // Preset so that a successful parse has to clear the string; otherwise "localhost:7" would
    // count as failed.
    std::string failure = "stale";
    // The return value is 1 for good and bad texts alike, so only the failure string tells them
    // apart.
    EXPECT_EQ(ParseSockAddr(c.text, &a, 0, &failure), 1);
    EXPECT_EQ(c.failed, !failure.empty()) << failure;
  }
}

TEST(SockAddr, Text) {
  // Zeroed so that the address starts as "any" and the port as 0, which the text leaves out.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  EXPECT_EQ(SockAddrText(a, 3), "any/tcp");
  a.sin_port = htons(5000);
  EXPECT_EQ(SockAddrText(a, 3), "any:5000/tcp");
  inet_pton(AF_INET, "192.168.1.5", &a.sin_addr);
  a.sin_port = htons(11345);
  // The second argument picks the suffix: 3 gives "/tcp", 1 gives "/ipx", an unlisted 9 gives
  // "/unknown", and -1 gives none.
  EXPECT_EQ(SockAddrText(a, -1), "192.168.1.5:11345");
  EXPECT_EQ(SockAddrText(a, 1), "192.168.1.5:11345/ipx");
  EXPECT_EQ(SockAddrText(a, 9), "192.168.1.5:11345/unknown");
}

TEST(NetworkStartup, AnswersTheSameEveryTime) {
  EXPECT_NE(NetworkStartup(), 0);
  EXPECT_EQ(NetworkStartup(), NetworkStartup());
  const char* text = "abc";
  EXPECT_EQ(StrChr(text, 'c'), text + 2);
  EXPECT_EQ(StrChr(text, 'x'), nullptr);
  EXPECT_EQ(StrChr(text, '\0'), nullptr);  // the terminator is never found
}

}  // namespace
}  // namespace qn
