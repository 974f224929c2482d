// What one client on the wire can do to the running program (a child process
// against the simulated Quenrel server): messages YAZ cannot decode, messages
// cut short, strings sent in segments, other information that leaves out
// optional identifiers, a Close for an unknown reason, an HTTP Content-Length
// near 2^31, chunked HTTP requests whose chunks claim more than they hold, a
// Scan asking for 2^31-1 terms (Z39.50 and SRU), a Scan whose start term is
// longer than a request to the server carries, queries nested deeper than a
// Search may be, an SRU client's terms in UTF-8, and a thousand idle
// associations. After each, the process is alive and the next normal client is
// served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <yaz/comstack.h>
#include <yaz/odr.h>
#include <yaz/proto.h>
#include <yaz/zoom.h>

#include <fstream>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/include/qnclient.h"
#include "qncore/codeset.h"
#include "platform/sanitizer.h"
#include "qnsim/query.h"
#include "support/apdu_bytes.h"
#include "support/gateway_fixture.h"
#include "support/zoom_association.h"

namespace qn {
namespace {

constexpr int kWait = test::kGatewayWait;  // the longest any step may take, in ms
constexpr int kTooDeep = 3000;  // levels of query nesting

// A plain TCP connection to the program.
class RawConnection {
 public:
  // receive_buffer: the socket's receive buffer in bytes (0: the system's).
  explicit RawConnection(int port, int receive_buffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // What arrives until the peer closes or nothing came for timeout_ms.
  std::string Read(int timeout_ms) {
    std::string got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return got;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
  }
  // The first bytes of an answer (at most timeout_ms).
  std::string ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Ends both directions: a send still blocked in another thread returns.
  void Shutdown() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  // A send that the peer does not take up within timeout_ms fails.
  void SetSendTimeout(int timeout_ms) {
    const timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  // Ends the client's side of the stream; the answers can still be read.
  void ShutdownWrite() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }
  // Closes with a reset (RST) instead of the orderly end of the stream.
  void Reset() {
    const linger reset{1, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close();
  }

 private:
  int fd_;
  bool connected_ = false;
};

// An SRU GET of /Default?version=1.1&`query` on a connection of its own, and
// all that comes back before the server closes it (empty without a connection).
std::string SruGet(int port, const std::string& query) {
  RawConnection http(port);
  if (!http.connected()) return "";
  http.Send("GET /Default?version=1.1&" + query +
            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return http.Read(kWait);
}

// BER: a tag's bytes, a definite length and the content.
std::string Tlv(const std::string& tag, const std::string& content) {
  std::string length;
  const size_t size = content.size();
  if (size < 128) {
    length.push_back(static_cast<char>(size));
  } else {
    std::string digits;
    for (size_t rest = size; rest; rest >>= 8)
      digits.insert(digits.begin(), static_cast<char>(rest & 0xFF));
    length.push_back(static_cast<char>(0x80 | digits.size()));
    length += digits;
  }
  return tag + length + content;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// An Init request with the given encoding of preferredMessageSize.
std::string InitWithMessageSize(const std::string& message_size_integer) {
  return Tlv("\xB4", Bytes({0x83, 0x02, 0x05, 0xE0}) +            // protocolVersion 1-3
                         Bytes({0x84, 0x02, 0x00, 0xE0}) +        // options search, present, delSet
                         Tlv("\x85", message_size_integer) +      // preferredMessageSize
                         Tlv("\x86", Bytes({0x10, 0x00, 0x00})))  // exceptionalRecordSize
      ;
}

// An Init request that asks for character-set negotiation, with `tail` (further
// elements, encoded) after its sizes.
std::string InitWith(const std::string& tail) {
  return Tlv("\xB4", Bytes({0x83, 0x02, 0x05, 0xE0}) +                // protocolVersion 1-3
                         Bytes({0x84, 0x04, 0x00, 0xFF, 0xFF, 0xC0}) +  // options 0-17
                         Tlv("\x85", Bytes({0x10, 0x00, 0x00})) +       // preferredMessageSize
                         Tlv("\x86", Bytes({0x10, 0x00, 0x00})) + tail);
}

// An implementationName [111] sent in constructed form, its content as given.
std::string SegmentedName(const std::string& content) { return Tlv("\xBF\x6F", content); }

// An otherInformation [201] of one unit.
std::string OtherInfo(const std::string& unit) { return Tlv("\xBF\x81\x49", Tlv("\x30", unit)); }

// A Search request into the set "default" with the given Type-1 query (Bib-1).
std::string SearchRequest(const std::string& rpn) {
  const std::string bib1 = Tlv("\x06", Bytes({0x2A, 0x86, 0x48, 0xCE, 0x13, 0x03, 0x01}));
  const std::string zero(1, '\0');
  return Tlv("\xB6", Tlv("\x8D", zero) + Tlv("\x8E", "\x01") + Tlv("\x8F", zero) +
                         Tlv("\x90", "\xFF") + Tlv("\x91", "default") +
                         Tlv("\xB2", Tlv("\x9F\x69", "Default")) +
                         Tlv("\xBF\x15", Tlv("\xA1", bib1 + rpn)));
}

// A Search request whose Type-1 query nests `depth` AND operators in its left operands.
std::string SearchNested(int depth) {
  const std::string leaf =
      Tlv("\xA0", Tlv("\xBF\x66", Tlv("\xBF\x2C", "") + Tlv("\x9F\x2D", "x")));
  const std::string op_and = Tlv("\xBF\x2E", Bytes({0x80, 0x00}));
  std::string rpn = leaf;
  for (int i = 0; i < depth; ++i) rpn = Tlv("\xA1", rpn + leaf + op_and);
  return SearchRequest(rpn);
}

// A Search request for one term with a two-byte Use attribute.
std::string SearchTerm(int use, const std::string& term) {
  const std::string attribute = Tlv("\x30", Tlv("\x9F\x78", "\x01") +
                                                Tlv("\x9F\x79", Bytes({use >> 8, use & 0xFF})));
  return SearchRequest(
      Tlv("\xA0", Tlv("\xBF\x66", Tlv("\xBF\x2C", attribute) + Tlv("\x9F\x2D", term))));
}

// A message of the kind `which` (Z_APDU_initRequest, ...) as a real client
// encodes it (YAZ's encoder, its defaults).
std::string ClientMessage(int which) {
  ODR odr = odr_createmem(ODR_ENCODE);
  const std::string message = test::EncodedApdu(odr, zget_APDU(odr, which));
  odr_destroy(odr);
  return message;
}

std::string ClientInit() { return ClientMessage(Z_APDU_initRequest); }

// The kind (Z_APDU_initResponse, ...) of the one Z39.50 message that YAZ's
// own decoder reads from the bytes; -1 when it reads none.
int MessageKind(std::string_view bytes) {
  ODR odr = odr_createmem(ODR_DECODE);
  std::vector<char> buffer(bytes.begin(), bytes.end());
  odr_setbuf(odr, buffer.data(), static_cast<int>(buffer.size()), 0);
  Z_APDU* apdu = nullptr;
  const int kind = z_APDU(odr, &apdu, 0, nullptr) && apdu ? apdu->which : -1;
  odr_destroy(odr);
  return kind;
}

// True when YAZ's own decoder reads the bytes as one Z39.50 message.
bool YazDecodes(const std::string& bytes) { return MessageKind(bytes) != -1; }

// The kinds of the whole messages at the start of `bytes`, in order.
std::vector<int> MessageKinds(std::string_view bytes) {
  std::vector<int> kinds;
  for (int length; !bytes.empty() &&
                   (length = cs_complete_auto(bytes.data(), static_cast<int>(bytes.size()))) > 0;) {
    kinds.push_back(MessageKind(bytes.substr(0, static_cast<size_t>(length))));
    bytes.remove_prefix(static_cast<size_t>(length));
  }
  return kinds;
}

class HostileClientTest : public test::GatewayTest {
 protected:
  test::GatewayOptions Options() const override {
    test::GatewayOptions options;
    options.log_level = 4;
    return options;
  }
  void SetUp() override {
    test::GatewayTest::SetUp();
    if (HasFatalFailure()) return;
    const qnsim::QueryResult nadas =
        qnsim::RunQuery(catalogue(), Latin2ToInternal("ALKOTO=\"N\xE1" "das\""));
    ASSERT_TRUE(nadas.ok);
    expected_hits_ = nadas.hits.size();
    ASSERT_GT(expected_hits_, 0u);
  }

  bool Alive() { return !child().Wait(0).has_value(); }

  // A normal client: Init and a search with a known hit count.
  void ExpectServed(const std::string& after) {
    ASSERT_TRUE(Alive()) << "after " << after << ":\n" << Output();
    test::ZoomAssociation client(port());
    int error = 0;
    std::string addinfo;
    const long long hits = client.Search(nullptr, "@attr 1=1003 N\xE1" "das", &error, &addinfo);
    EXPECT_EQ(0, error) << "after " << after << ": " << addinfo << "\n" << Output();
    if (!error) {
      EXPECT_EQ(static_cast<long long>(expected_hits_), hits) << "after " << after;
    }
  }

  size_t expected_hits_ = 0;  // of the normal client's search
};

TEST(HostileMessages, TheBuildersMakeMessagesYazReads) {
  // The hostile cases below differ from these in one place only.
  EXPECT_TRUE(YazDecodes(ClientInit()));
  EXPECT_TRUE(YazDecodes(ClientMessage(Z_APDU_close)));
  EXPECT_TRUE(YazDecodes(InitWithMessageSize(Bytes({0x10, 0x00, 0x00}))));
  EXPECT_TRUE(YazDecodes(SearchNested(2)));
  EXPECT_TRUE(YazDecodes(SearchTerm(1003, "N\xE1" "das")));
  EXPECT_TRUE(YazDecodes(SearchNested(500)));
  // YAZ reads a query some 1000 to 2000 levels deep at most.
  EXPECT_FALSE(YazDecodes(SearchNested(kTooDeep)));
}

TEST_F(HostileClientTest, UndecodableMessagesEndOnlyTheirAssociation) {
  std::mt19937 random(20261219);
  std::string noise;
  for (int i = 0; i < 512; ++i) noise.push_back(static_cast<char>(random() & 0xFF));
  std::string noise_as_pdu = "\x30\x82\x01\xFC" + noise.substr(0, 508);
  const std::string init = InitWithMessageSize(Bytes({0x10, 0x00, 0x00}));
  struct Case {
    const char* name;
    std::string bytes;
    bool then_close;  // close at once instead of waiting for the server to act
  } cases[] = {
      {"30 00", Bytes({0x30, 0x00}), false},
      {"30 00, then close", Bytes({0x30, 0x00}), true},
      {"an Init cut short, then close", init.substr(0, init.size() / 2), true},
      {"one byte of a message, then close", init.substr(0, 1), true},
      {"random bytes", noise, false},
      {"random bytes inside a sequence", noise_as_pdu, false},
      {"a length of 4 GiB", Bytes({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), true},
      {"a length of 5 bytes", Bytes({0x30, 0x85, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00}), true},
      {"an inner length beyond the message", Bytes({0xB4, 0x04, 0x83, 0x7F, 0x05, 0xE0}), false},
      {"an indefinite length never ended", Bytes({0xB4, 0x80, 0x83, 0x02, 0x05, 0xE0}), true},
      {"an unknown message tag", Bytes({0xBF, 0x63, 0x00}), false},
      {"a message tag [0]", Bytes({0xA0, 0x00}), false},
      {"a 9-byte integer", InitWithMessageSize(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), false},
      {"a 16-byte integer", InitWithMessageSize(std::string(16, '\x7F')), false},
      {"an Init, then a query nested deeper than YAZ reads", init + SearchNested(kTooDeep), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawConnection raw(port());
      ASSERT_TRUE(raw.connected());
      raw.Send(c.bytes);
      if (!c.then_close) raw.Read(3000);
    }
    ExpectServed(c.name);
  }
  EXPECT_TRUE(Alive());
  // YAZ's account of the bad messages, its dump included, is in the program's log.
  const std::string output = Output();
  EXPECT_NE(std::string::npos, output.find("yaz: ODR error on incoming PDU")) << output;
  EXPECT_NE(std::string::npos, output.find("yaz: PDU dump:")) << output;
  EXPECT_NE(std::string::npos, output.find("yaz:     0: SEQUENCE")) << output;
}

// Requests YAZ's own code could not take (each of these once ended the process)
// are answered, or end only their association.
TEST_F(HostileClientTest, SegmentedStringsAndAbsentIdentifiersAreTaken) {
  std::string deep_segments;  // one byte of name under 100000 levels of segments
  for (int i = 0; i < 100000; ++i) deep_segments += Bytes({0x24, 0x80});
  deep_segments += Tlv("\x04", "q");
  for (int i = 0; i < 100000; ++i) deep_segments += Bytes({0x00, 0x00});
  std::string deep_sequences;  // no protocol version: a message that does not decode
  for (int i = 0; i < 100000; ++i) deep_sequences += Bytes({0x30, 0x80});
  for (int i = 0; i < 100000; ++i) deep_sequences += Bytes({0x00, 0x00});
  const struct {
    const char* name;
    std::string bytes;
    bool answered;  // by an Init response; else the association ends (a Close at most)
  } cases[] = {
      {"a name in two segments", InitWith(SegmentedName(Tlv("\x04", "qn") + Tlv("\x04", "z!"))),
       true},
      {"a name in no segments", InitWith(SegmentedName("")), true},
      {"a name under 100000 levels of segments", InitWith(SegmentedName(deep_segments)), false},
      {"an EXTERNAL with no direct reference",
       InitWith(OtherInfo(Tlv("\xA4", Bytes({0x02, 0x01, 0x05}) + Tlv("\x81", "A")))), true},
      {"a category with no type",
       InitWith(OtherInfo(Tlv("\xA1", Bytes({0x82, 0x01, 0x01})) + Tlv("\x82", "hello"))), true},
      {"100000 nested sequences where the version belongs", Tlv("\xB4", deep_sequences), false},
      // YAZ's server names the reason from a table of ten by the client's number.
      // The Init is read and answered before the Close.
      {"an Init, then a Close for reason 2^31-1",
       InitWith("") + Tlv("\xBF\x30", Tlv("\x9F\x81\x53", Bytes({0x7F, 0xFF, 0xFF, 0xFF}))),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawConnection raw(port());
      ASSERT_TRUE(raw.connected());
      raw.Send(c.bytes);
      // The Init response comes while the association stays open.
      const std::string answer = c.answered ? raw.ReadSome(kWait) : raw.Read(3000);
      if (c.answered) {
        ASSERT_FALSE(answer.empty()) << Output().substr(0, 2000);
        EXPECT_EQ('\xB5', answer[0]);
      } else {
        EXPECT_TRUE(answer.empty() || answer[0] == '\xBF') << "a Close at most";
      }
    }
    ExpectServed(c.name);
  }
  EXPECT_NE(std::string::npos, Output().find("(the dump shows the first 2048 of the request's"));
}

TEST_F(HostileClientTest, AScanForTwoToTheThirtyFirstTermsIsBounded) {
  {
    test::ZoomAssociation client(port());
    int error = 0;
    const auto terms = client.Scan("@attr 1=1003 n", 2147483647, 1, &error);
    // Either a diagnostic or the terms the gateway serves; never a dropped connection.
    EXPECT_NE(ZOOM_ERROR_CONNECTION_LOST, error) << Output();
    EXPECT_NE(ZOOM_ERROR_DECODE, error);
    if (!error) {
      EXPECT_GT(terms.size(), 0u);
      EXPECT_LE(terms.size(), 1000u);
    }
  }
  ExpectServed("a Z39.50 scan of 2^31-1 terms");
  for (const char* clause : {"scanClause=title%3Db", "x-pScanClause=%40attr+1%3D4+b"}) {
    SCOPED_TRACE(clause);
    const std::string answer =
        SruGet(port(), std::string("operation=scan&") + clause + "&maximumTerms=2147483647");
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer.substr(0, 200);
    ExpectServed(std::string("an SRU scan of 2^31-1 terms with ") + clause);
  }
}

// A Scan without a Use attribute hands its start term to the server's key-list
// request as it came; a term longer than that request carries is refused with
// a diagnostic of its own before anything is sent (it once failed as a packet
// that could not be allocated: diagnostic 14, a log line about memory). A term
// under a Use attribute is cut to 255 bytes and always fits.
TEST_F(HostileClientTest, AScanStartTermLongerThanAKeyListRequestIsRefusedByName) {
  const size_t longest = kExpKeysMaxKeyBytes;  // ASCII is one byte in the server's code too
  // (A request of 1 MiB or more is beyond the largest message YAZ takes: it
  // ends the association, as for any request.)
  const struct {
    const char* name;
    std::string pqf;
    int error;  // the Bib-1 diagnostic, 0 for terms
  } cases[] = {
      {"the longest term that fits", std::string(longest, 'x'), 0},
      {"one byte more", std::string(longest + 1, 'x'), 11},
      {"512 KiB", std::string(512 << 10, 'x'), 11},
      {"512 KiB under a Use attribute", "@attr 1=4 " + std::string(512 << 10, 'x'), 0},
  };
  test::ZoomAssociation client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    client.Scan(c.pqf.c_str(), 5, 1, &error);
    EXPECT_EQ(c.error, error) << Output().substr(Output().size() > 3000 ? Output().size() - 3000 : 0);
    // The same association goes on scanning.
    const auto terms = client.Scan("@attr 1=4 b", 3, 1, &error);
    EXPECT_EQ(0, error);
    EXPECT_EQ(3u, terms.size());
  }
  const std::string output = Output();
  EXPECT_EQ(std::string::npos, output.find("pakli foglal")) << "no allocation was tried";
  EXPECT_NE(std::string::npos, output.find("Scan: a kezdő kifejezés " + std::to_string(longest + 1) +
                                           " bájt")) << output.substr(0, 3000);
  ExpectServed("scans with over-long start terms");
}

// YAZ's server added the Content-Length to the header's length in an int: near
// 2^31 the sum wrapped and the server asked for a 4 GiB buffer, which ended it.
TEST_F(HostileClientTest, AnHttpLengthNearTwoToTheThirtyFirstIsNotAwaitedAsWhole) {
  for (const char* length : {"2147483647", "2147483648", "2147483000"}) {
    SCOPED_TRACE(length);
    {
      RawConnection raw(port());
      ASSERT_TRUE(raw.connected());
      raw.Send(std::string("POST /Default HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n"
                           "Content-Length: ") +
               length + "\r\n\r\n<a/>");
      EXPECT_EQ("", raw.ReadSome(500));  // still waiting for the rest
    }
    ExpectServed(std::string("a Content-Length of ") + length);
  }
}

// YAZ 5.34 read a chunked request's chunk sizes (any letter counted as a hex
// digit) past the end of what had arrived, both where it waited for the
// request and where it joined the chunks.
TEST_F(HostileClientTest, ChunkedRequestsThatClaimMoreThanTheyHoldEndOnlyThemselves) {
  const std::string head =
      "POST /Default HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a letter for a chunk size", head + "O.\r\nTransUUU\r\n\r\nO.\r\n"},
      {"a chunk longer than what follows", head + "1000\r\n<a/>\r\n0\r\n\r\n"},
      {"a GET taken for chunks, then a POST",
       "GET /Default?operation=scan HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "POST /Default HTTP/1.1\r\nContent-Length: 11\r\n\r\n2/0&'arcxm<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawConnection raw(port());
      ASSERT_TRUE(raw.connected());
      raw.Send(c.bytes);
      const std::string answer = raw.ReadSome(1000);
      EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0) << answer.substr(0, 200);
    }
    ExpectServed(c.name);
  }
}

// YAZ's server bounds a request by z39maxrecordsize (1 MiB here) once it has
// taken up the association's first request. Before that the transport's
// limit of 128 MiB held: a client that never ended its first request had all
// of that kept for it, and a few such clients took gigabytes.
TEST_F(HostileClientTest, AFirstRequestPastTheSizeLimitEndsItsConnection) {
  for (const bool http : {false, true}) {
    SCOPED_TRACE(http ? "HTTP" : "BER");
    RawConnection raw(port());
    ASSERT_TRUE(raw.connected());
    raw.SetSendTimeout(kWait);  // a server that stops reading ends the loop, not the test run
    // BER: an Init that declares 300 MB; HTTP: a header that does not end.
    ASSERT_TRUE(
        raw.Send(http ? std::string("GET /Default?x=") : Bytes({0xB4, 0x84, 0x12, 0, 0, 0})));
    const std::string piece(64 * 1024, http ? 'a' : '\0');
    size_t sent = 0;
    while (sent < (64u << 20) && raw.Send(piece)) sent += piece.size();
    // What the connection's buffers hold comes on top of the limit.
    EXPECT_LT(sent, 16u << 20) << "the connection took " << sent << " bytes of one request";
    ExpectServed("a first request past the size limit");
  }
  EXPECT_NE(std::string::npos, Output().find("(z39maxrecordsize)")) << Output();
}

TEST_F(HostileClientTest, AThousandIdleAssociationsLeaveRoomForTheNextClient) {
  const std::string init = ClientInit();

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) {
    auto raw = std::make_unique<RawConnection>(port());
    ASSERT_TRUE(raw->connected()) << i;
    ASSERT_TRUE(raw->Send(init)) << i;
    const std::string answer = raw->ReadSome(kWait);
    // An Init response (tag [21]) that accepts: its result is true.
    ASSERT_FALSE(answer.empty()) << i << "\n" << Output().substr(0, 2000);
    ASSERT_EQ('\xB5', answer[0]) << i;
    ASSERT_EQ(std::string::npos, answer.find(std::string("\x8C\x01\x00", 3))) << i;
    idle.push_back(std::move(raw));
  }
  ExpectServed("1000 idle associations");
  EXPECT_EQ(std::string::npos, Output().find("Out of free network addresses"));
}

// The program run with small thread stacks (256 KiB, from the stack limit it
// starts with), so that a few thousand pipelined requests would reach the end
// of an association thread's stack.
class PipelinedRequestsTest : public HostileClientTest {
 protected:
  void SetUp() override {
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_STACK, &saved));
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_STACK, &small));
    HostileClientTest::SetUp();
    setrlimit(RLIMIT_STACK, &saved);
  }
};

// The number of whole BER messages at the start of `bytes` with the given first tag byte.
size_t CountMessages(const std::string& bytes, char tag) {
  size_t count = 0;
  size_t at = 0;
  while (at + 2 <= bytes.size() && bytes[at] == tag) {
    size_t length = static_cast<unsigned char>(bytes[at + 1]);
    size_t header = 2;
    if (length & 0x80) {
      const size_t digits = length & 0x7F;
      if (at + 2 + digits > bytes.size()) break;
      length = 0;
      for (size_t i = 0; i < digits; ++i)
        length = (length << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
      header += digits;
    }
    if (at + header + length > bytes.size()) break;
    at += header + length;
    ++count;
  }
  return count;
}

// A memory figure of the process (`field` of its status, "VmHWM:" say) in KiB, or 0.
size_t StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
  return 0;
}

// The process's peak resident memory (VmHWM) in KiB, or 0.
size_t PeakResidentKiB(pid_t pid) { return StatusKiB(pid, "VmHWM:"); }

// Sends an Init as a real client encodes it, then `count` searches at once
// (from a thread of their own, while this one reads), and gives the number of
// search answers that came back.
size_t SendPipelinedSearches(int port, size_t count, const std::string& search) {
  const std::string init = ClientInit();

  RawConnection raw(port);
  if (!raw.connected() || !raw.Send(init)) return 0;
  const std::string accepted = raw.ReadSome(kWait);
  if (accepted.empty() || accepted[0] != '\xB5') return 0;

  std::string requests;
  requests.reserve(search.size() * count);
  for (size_t i = 0; i < count; ++i) requests += search;
  std::thread sender([&] { raw.Send(requests); });
  std::string answers;
  while (CountMessages(answers, '\xB7') < count) {
    const std::string more = raw.ReadSome(kWait);
    if (more.empty()) break;
    answers += more;
  }
  raw.Shutdown();  // answers that stopped coming leave no send waiting
  sender.join();
  return CountMessages(answers, '\xB7');
}

TEST_F(PipelinedRequestsTest, ThousandsOfRequestsSentAtOnceAreAllAnswered) {
  // YAZ takes up each queued request from within the answer to the one before.
  EXPECT_EQ(4000u, SendPipelinedSearches(port(), 4000, SearchNested(0)));
  ExpectServed("4000 pipelined searches");
}

TEST_F(HostileClientTest, PipelinedSearchesAreAnsweredAsTheyAreRead) {
  // A search that finds records asks whether the association is still there;
  // YAZ's test read every further request, and each answer was kept until the
  // client stopped sending (4-17 KB each).
  const size_t before = PeakResidentKiB(child().pid());
  ASSERT_GT(before, 0u);
  EXPECT_EQ(30000u, SendPipelinedSearches(port(), 30000, SearchTerm(1003, "N\xE1" "das")));
  // Kept answers came to about 130 MiB; what grows now is the driver's packet
  // timers, about 1.2 KiB for each search of the last 34 seconds.
  const size_t growth = PeakResidentKiB(child().pid()) - before;
  // A sanitizer keeps freed memory for a while.
  if (!port::kSanitizerBuild) {
    EXPECT_LT(growth, 80u * 1024) << growth << " KiB";
  }
  ExpectServed("30000 pipelined searches");
}

// A gateway whose server also answers the word "bigset" with 5000 records.
class UnreadAnswersTest : public HostileClientTest {
 protected:
  test::GatewayOptions Options() const override {
    test::GatewayOptions options = HostileClientTest::Options();
    options.big_set = 5000;
    return options;
  }
};

// A Present of `count` records of the set "default" from `start`, in USMARC,
// with a reference id of `reference_bytes` bytes.
std::string PresentRequest(int start, long long count, size_t reference_bytes) {
  const std::string usmarc = Bytes({0x2A, 0x86, 0x48, 0xCE, 0x13, 0x05, 0x6D, 0x0A});
  std::string count_bytes;  // big-endian, as short as its sign allows
  for (long long rest = count;; rest >>= 8) {
    count_bytes.insert(count_bytes.begin(), static_cast<char>(rest & 0xFF));
    if ((rest >> 7) == 0 || (rest >> 7) == -1) break;
  }
  return Tlv("\xB8", Tlv("\x82", std::string(reference_bytes, 'r')) + Tlv("\x9F\x1F", "default") +
                         Tlv("\x9E", Bytes({start >> 8, start & 0xFF})) +
                         Tlv("\x9D", count_bytes) + Tlv("\x9F\x68", usmarc));
}

// The process's peak virtual memory (VmPeak) in KiB, or 0.
size_t PeakVirtualKiB(pid_t pid) { return StatusKiB(pid, "VmPeak:"); }

TEST_F(HostileClientTest, APresentOfTwoToTheThirtyFirstRecordsIsBounded) {
  // YAZ sized the answer's record array by the count asked for: 16 GiB, which
  // ended the process where it could not be had; where it could, it counted
  // against the answer's size and the first record came back as too large.
  RawConnection raw(port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Send(ClientInit()));
  ASSERT_EQ("\xB5", raw.ReadSome(kWait).substr(0, 1));
  ASSERT_TRUE(raw.Send(SearchTerm(1003, "N\xE1" "das")));
  ASSERT_EQ("\xB7", raw.ReadSome(kWait).substr(0, 1));
  const size_t before = PeakVirtualKiB(child().pid());
  ASSERT_TRUE(raw.Send(PresentRequest(1, 2147483647, 0)));
  std::string answer = raw.ReadSome(kWait);
  ASSERT_FALSE(answer.empty()) << Output();
  EXPECT_EQ('\xB9', answer[0]);
  // Every record of the set, as for any count beyond its end: after the empty
  // reference id comes numberOfRecordsReturned.
  const std::string returned = std::string("\x98\x01", 2) + static_cast<char>(expected_hits_);
  EXPECT_NE(std::string::npos, answer.substr(0, 16).find(returned)) << expected_hits_;
  if (!port::kSanitizerBuild) {
    const size_t growth = PeakVirtualKiB(child().pid()) - before;
    EXPECT_LT(growth, 1024u * 1024) << growth << " KiB";
  }
  raw.Close();
  ExpectServed("a Present of 2^31-1 records");
  // SRU: YAZ limited maximumRecords to the records after startRecord in an int
  // sum that wrapped, then asked for 40 bytes a record (80 GiB).
  for (const char* start : {"1", "2"}) {
    SCOPED_TRACE(start);
    const std::string answer =
        SruGet(port(), std::string("operation=searchRetrieve&x-pquery=%40attr+1%3D4+a&") +
                           "maximumRecords=2147483647&startRecord=" + start);
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer.substr(0, 200);
    EXPECT_NE(std::string::npos, answer.find("recordPosition>")) << answer.substr(0, 3000);
    ExpectServed(std::string("an SRU searchRetrieve of 2^31-1 records from ") + start);
  }
}

TEST_F(HostileClientTest, QueriesNestedDeeperThanASearchMayBeAreRefused) {
  // Z39.50: YAZ's decoder reads the query; the translation refuses it with 6
  // before it takes the thread's stack or reaches the server.
  ASSERT_TRUE(YazDecodes(SearchNested(1001)));
  RawConnection raw(port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Send(ClientInit()));
  ASSERT_EQ("\xB5", raw.ReadSome(kWait).substr(0, 1));
  ASSERT_TRUE(raw.Send(SearchNested(1001)));
  const std::string answer = raw.ReadSome(kWait);
  ASSERT_EQ("\xB7", answer.substr(0, 1)) << Output();
  EXPECT_NE(std::string::npos, answer.find("Nesting:1000")) << Output();
  raw.Close();
  ExpectServed("a Z39.50 query nested 1001 levels deep");
  // SRU: YAZ's PQF parser recursed once a level; 150 000 levels, which one
  // request holds, took the whole stack and the process ("@or", so that the
  // request stays within z39maxrecordsize).
  std::string pqf;
  for (int i = 0; i < 150000; ++i) pqf += "@or+";
  for (int i = 0; i <= 150000; ++i) pqf += "a+";
  const std::string sru =
      SruGet(port(), "operation=searchRetrieve&maximumRecords=0&x-pquery=" + pqf);
  EXPECT_EQ(0u, sru.rfind("HTTP/1.1 200", 0)) << sru.substr(0, 200);
  EXPECT_NE(std::string::npos, sru.find("info:srw/diagnostic/1/11")) << sru.substr(0, 1000);
  ExpectServed("an SRU query nested 150 000 levels deep");
}

// An SRU client's terms are UTF-8 and its answers are XML in UTF-8: the search
// for N\xE1das in UTF-8 found nothing, and the scan's terms came back as
// ISO-8859-2 bytes inside a document that says it is UTF-8.
TEST_F(HostileClientTest, SruTermsTravelInUtf8) {
  const std::string search = SruGet(
      port(), "operation=searchRetrieve&maximumRecords=0&x-pquery=%40attr+1%3D1003+N%C3%A1das");
  EXPECT_NE(std::string::npos,
            search.find("<zs:numberOfRecords>" + std::to_string(expected_hits_) + "<"))
      << search.substr(0, 1500);
  const std::string scan =
      SruGet(port(), "operation=scan&maximumTerms=30&x-pScanClause=%40attr+1%3D1003+n%C3%A1");
  EXPECT_NE(std::string::npos, scan.find("<zs:value>n\xC3\xA1" "das</zs:value>"))
      << scan.substr(0, 1500);
  EXPECT_EQ(std::string::npos, scan.find("n\xE1" "das")) << scan.substr(0, 1500);
}

// An SRU client's stylesheet is written into the answer's xml-stylesheet
// instruction as it came: one holding "?>" ended the instruction, and what
// followed it stood in the answer as markup of the client's choosing (a link
// to the server could so put a script into a reader's browser). Every kind of
// SRU request names one.
TEST_F(HostileClientTest, AnSruStylesheetCannotEndItsInstruction) {
  const std::string stylesheet = "x%3Fa%3D1%26b%3D%22%3F%3E%3Cinjected%2F%3E%3C%3Fy";
  const std::string requests[] = {
      "operation=searchRetrieve&maximumRecords=0&x-pquery=%40attr+1%3D4+a",
      "operation=scan&maximumTerms=3&x-pScanClause=%40attr+1%3D4+a",
      "operation=explain",
      "operation=none",
  };
  for (const std::string& request : requests) {
    const std::string answer = SruGet(port(), request + "&stylesheet=" + stylesheet);
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << request << "\n" << answer.substr(0, 300);
    EXPECT_EQ(std::string::npos, answer.find("<injected/>")) << request << "\n" << answer;
    // The address keeps what a browser makes of it; only the characters that
    // may not stand in an address unescaped are escaped.
    EXPECT_NE(std::string::npos,
              answer.find("<?xml-stylesheet type=\"text/xsl\" "
                          "href=\"x?a=1&b=%22?%3E%3Cinjected/%3E%3C?y\"?>"))
        << request << "\n" << answer.substr(0, 600);
  }
  // The same over SOAP (SRW), where the stylesheet is an element of the request.
  const std::string soap =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><SRW:searchRetrieveRequest xmlns:SRW=\"http://www.loc.gov/zing/srw/\">"
      "<SRW:version>1.1</SRW:version><SRW:query>a</SRW:query>"
      "<SRW:maximumRecords>0</SRW:maximumRecords>"
      "<SRW:stylesheet>x?&gt;&lt;injected/&gt;&lt;?y</SRW:stylesheet>"
      "</SRW:searchRetrieveRequest></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  {
    RawConnection http(port());
    ASSERT_TRUE(http.connected());
    http.Send("POST /Default HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n"
              "Connection: close\r\nContent-Length: " + std::to_string(soap.size()) +
              "\r\n\r\n" + soap);
    const std::string answer = http.Read(kWait);
    EXPECT_EQ(std::string::npos, answer.find("<injected/>")) << answer;
    EXPECT_NE(std::string::npos, answer.find("href=\"x?%3E%3Cinjected/%3E%3C?y\"?>"))
        << answer.substr(0, 600);
  }
  const std::string search = SruGet(
      port(), "operation=searchRetrieve&maximumRecords=0&x-pquery=%40attr+1%3D4+a&"
              "stylesheet=%2Fsru.xsl");
  EXPECT_NE(std::string::npos, search.find("href=\"/sru.xsl\"?>")) << search.substr(0, 600);
  EXPECT_NE(std::string::npos, search.find("<zs:numberOfRecords>")) << search.substr(0, 600);
  ExpectServed("SRU requests with a stylesheet that ends the instruction");
}

// Reads whole answers from `raw` until `expected` have come or none comes
// within the wait; gives how many of them begin with `start`.
size_t ReadWholeAnswers(RawConnection& raw, size_t expected, const std::string& start) {
  size_t answers = 0;
  size_t matching = 0;
  std::string bytes;
  while (answers < expected) {
    const std::string more = raw.ReadSome(kWait);
    if (more.empty()) break;
    bytes += more;
    for (int whole; (whole = cs_complete_auto(bytes.data(), static_cast<int>(bytes.size()))) > 0;) {
      ++answers;
      if (bytes.compare(0, start.size(), start) == 0) ++matching;
      bytes.erase(0, static_cast<size_t>(whole));
    }
  }
  return matching;
}

TEST_F(UnreadAnswersTest, AClientThatReadsNoAnswersHasNoneMadeAheadInMemory) {
  const std::string init = ClientInit();

  RawConnection raw(port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Send(init));
  ASSERT_EQ("\xB5", raw.ReadSome(kWait).substr(0, 1));
  ASSERT_TRUE(raw.Send(SearchTerm(4, "bigset")));
  ASSERT_EQ("\xB7", raw.ReadSome(kWait).substr(0, 1));

  // Six hundred Presents of 10 records (some 20 KB of answer each), sent while
  // none of the answers is read.
  constexpr size_t kPresents = 600;
  std::string presents;
  for (size_t i = 0; i < kPresents; ++i)
    presents += PresentRequest(1 + static_cast<int>(i % 400) * 10, 10, 1000);
  const size_t before = PeakResidentKiB(child().pid());
  std::thread sender([&] { raw.Send(presents); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Answers made ahead were kept until the client read them: all of them
  // (12 MB and more), where now only those of the requests read at once are.
  const size_t growth = PeakResidentKiB(child().pid()) - before;
  if (!port::kSanitizerBuild) {
    EXPECT_LT(growth, 8u * 1024) << growth << " KiB";
  }

  // Then the client reads, and every answer comes: a Present response (its
  // length left open) that begins with the reference id.
  const size_t answered =
      ReadWholeAnswers(raw, kPresents, std::string("\xB9\x80\x82\x82\x03\xE8rrrr", 10));
  raw.Shutdown();  // answers that stopped coming leave no send waiting
  sender.join();
  EXPECT_EQ(kPresents, answered);
  ExpectServed("600 Presents whose answers were not read");
}

TEST_F(UnreadAnswersTest, PresentsSentInOneWriteAreTakenUpOneAtATime) {
  RawConnection raw(port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.Send(ClientInit()));
  ASSERT_EQ("\xB5", raw.ReadSome(kWait).substr(0, 1));
  ASSERT_TRUE(raw.Send(SearchTerm(4, "bigset")));
  ASSERT_EQ("\xB7", raw.ReadSome(kWait).substr(0, 1));

  // 120 Presents of 100 records (some 170 KB of answer each) in 4 KB, one
  // write, none of the answers read. YAZ read them all at once and answered
  // them all into memory: some 20 MB for this one client.
  constexpr size_t kPresents = 120;
  std::string presents;
  for (size_t i = 0; i < kPresents; ++i) presents += PresentRequest(1, 100, 0);
  ASSERT_LE(presents.size(), 4096u);
  const size_t before = PeakResidentKiB(child().pid());
  ASSERT_TRUE(raw.Send(presents));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t growth = PeakResidentKiB(child().pid()) - before;
  if (!port::kSanitizerBuild) {
    EXPECT_LT(growth, 6u * 1024) << growth << " KiB";
  }

  // Then the client reads, and every answer comes, whole.
  EXPECT_EQ(kPresents, ReadWholeAnswers(raw, kPresents, "\xB9"));
  raw.Close();
  ExpectServed("120 Presents of 100 records in one write, read late");
}

TEST_F(HostileClientTest, AnInitAfterTheClientResetIsNoCrash) {
  // YAZ's Init copies the peer's address, which the connection has no more
  // once the client has reset it: an Init behind other requests, then a reset.
  const std::string init = ClientInit();
  std::string requests = init;
  for (int i = 0; i < 20; ++i) requests += PresentRequest(1, 1, 0);
  requests += init;

  for (int round = 0; round < 200; ++round) {
    RawConnection raw(port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(requests));
    if (round % 4) std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 4)));
    raw.Reset();
  }
  ExpectServed("Inits behind a reset");
}

TEST_F(HostileClientTest, AClientThatEndsItsSideAfterItsRequestsGetsTheirAnswers) {
  // YAZ read the end of the stream along with the requests and dropped their
  // answers; the answers now go out before the next read.
  const std::string init = ClientInit();

  for (int round = 0; round < 10; ++round) {
    RawConnection raw(port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(init + SearchTerm(1003, "N\xE1" "das")));
    raw.ShutdownWrite();
    const std::string answers = raw.Read(kWait);
    ASSERT_FALSE(answers.empty()) << round;
    EXPECT_EQ('\xB5', answers[0]) << round;
    EXPECT_NE(std::string::npos, answers.find('\xB7')) << round;
  }
  ExpectServed("clients that ended their side");
}

TEST_F(HostileClientTest, RequestsLeftUnansweredAtTheServersCloseAreFreed) {
  // When YAZ closes an association itself, it let go of the requests still
  // queued without freeing them: some 16 KB for each of these connections.
  const std::string init = ClientInit();
  std::string searches;
  for (int i = 0; i < 3; ++i) searches += SearchTerm(1003, "N\xE1" "das");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"requests, then a message that does not decode",
       init + searches + Bytes({0xBF, 0x63, 0x00})},
      {"requests, then a Close, then more",
       init + searches + ClientMessage(Z_APDU_close) + searches},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connect = [&](int connections) {
      for (int i = 0; i < connections; ++i) {
        RawConnection raw(port());
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.Send(c.bytes));
        raw.Read(kWait);  // until the server closes
      }
    };
    connect(100);  // the memory a connection needs at all
    const size_t before = PeakResidentKiB(child().pid());
    connect(1000);
    const size_t growth = PeakResidentKiB(child().pid()) - before;
    // 1000 connections kept some 16 MB.
    if (!port::kSanitizerBuild) {
      EXPECT_LT(growth, 4u * 1024) << growth << " KiB";
    }
    ExpectServed(c.name);
  }
}

TEST_F(HostileClientTest, AClosesAnswerReachesAClientThatSentMoreBehindIt) {
  // The requests behind a client's Close stayed unread in the connection, and
  // a connection closed with bytes unread is reset: the answers still on their
  // way (the Close's own, and the one made just before it) were lost.
  const std::string init = ClientInit();
  const std::string search = SearchTerm(1003, "N\xE1" "das");
  const std::string present = PresentRequest(1, 1, 0);
  const std::string close = ClientMessage(Z_APDU_close);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> answers;
  } cases[] = {
      {"search, present, Close, present", search + present + close + present,
       {Z_APDU_searchResponse, Z_APDU_presentResponse, Z_APDU_close}},
      {"search, Close, Close", search + close + close, {Z_APDU_searchResponse, Z_APDU_close}},
      {"Close, then many searches", close + [&] {
         std::string many;
         for (int i = 0; i < 200; ++i) many += search;
         return many;
       }(),
       {Z_APDU_close}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      RawConnection raw(port());
      ASSERT_TRUE(raw.connected());
      // The Init is answered first: the requests then come in one write.
      ASSERT_TRUE(raw.Send(init));
      ASSERT_EQ(std::vector<int>{Z_APDU_initResponse}, MessageKinds(raw.ReadSome(kWait)));
      ASSERT_TRUE(raw.Send(c.bytes));
      EXPECT_EQ(c.answers, MessageKinds(raw.Read(kWait))) << round;
    }
  }
  ExpectServed("Closes with requests behind them");
}

TEST_F(HostileClientTest, AClosesAnswerReachesAClientWhoseNextRequestComesAfterIt) {
  // A client that reads slowly has the answers before a Close still waiting
  // in the server's side of the connection when the server closes it; a
  // request that comes after the close then reset the connection, and the
  // answers waiting were lost. The server now lets them reach the client.
  const std::string search = SearchTerm(1003, "N\xE1" "das");
  std::string requests = search;
  std::vector<int> answers{Z_APDU_searchResponse};
  for (int i = 0; i < 30; ++i) {
    requests += PresentRequest(1, static_cast<long long>(expected_hits_), 0);
    answers.push_back(Z_APDU_presentResponse);
  }
  answers.push_back(Z_APDU_close);
  for (int round = 0; round < 3; ++round) {
    RawConnection raw(port(), 2048);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(ClientInit()));
    ASSERT_EQ(std::vector<int>{Z_APDU_initResponse}, MessageKinds(raw.ReadSome(kWait)));
    ASSERT_TRUE(raw.Send(requests + ClientMessage(Z_APDU_close)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(raw.Send(search));  // after the server's Close
    EXPECT_EQ(answers, MessageKinds(raw.Read(kWait))) << round;
  }
  ExpectServed("a request after the server's Close");
}

}  // namespace
}  // namespace qn
