// The association thread's connection and its count of answers not written:
// YAZ's calls reach the program's create_association and destroy_association,
// a watched connection counts the answers made until each is written whole,
// keeps its peer's address once the peer has reset it, and the wait for a
// connection that takes nothing ends in its shutdown.
#include "dbclient/qnz3950/association_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/backend.h>
#include <yaz/proto.h>
#include <yaz/tcpip.h>
#include <yaz/zgdu.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/event_test_util.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/request_reader.h"
#include "dbclient/qnz3950/unread_answers.h"
#include "support/watched_pair.h"

namespace qn {
namespace {

// Both ends of a local stream connection, the first as a YAZ connection.
class ConnectionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
    link_ = cs_createbysocket(fds_[0], tcpip_type, 1, PROTO_Z3950);
    ASSERT_NE(nullptr, link_);
  }
  void TearDown() override {
    ForgetConnection();
    if (link_) cs_close(link_);  // closes fds_[0]
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  COMSTACK link_ = nullptr;
};

TEST(AssociationConnection, YazsCallsReachTheProgramsDefinitions) {
  // YAZ's server library is loaded in a program that runs the server.
  ASSERT_NE(nullptr, statserv_getcontrol());
  EXPECT_TRUE(AssociationConnectionActive());
  EXPECT_TRUE(UnreadAnswersBoundActive());
}

TEST_F(ConnectionPair, APlainConnectionIsReadOneRequestAtATimeAndATlsOneIsNot) {
  WatchConnection(link_);
  EXPECT_EQ(&ReadOneRequest, link_->f_get);
  ForgetConnection();
  // A connection under TLS reads through its session: its read stays YAZ's.
  COMSTACK tls = cs_createbysocket(fds_[1], tcpip_type, 1, PROTO_Z3950);
  ASSERT_NE(nullptr, tls);
  const auto own_read = tls->f_get;
  tls->type = ssl_type;
  WatchConnection(tls);
  EXPECT_EQ(own_read, tls->f_get);
  ForgetConnection();
  tls->type = tcpip_type;
  cs_close(tls);  // closes fds_[1]
  fds_[1] = -1;
}

TEST_F(ConnectionPair, AnswersCountUntilWrittenWhole) {
  NoteAnswerMade(nullptr);  // no connection watched: not counted
  EXPECT_EQ(0, AnswersNotWritten());
  WatchConnection(link_);
  EXPECT_EQ(fds_[0], AssociationSocket());
  NoteAnswerMade(nullptr);
  NoteAnswerMade(nullptr);
  EXPECT_EQ(2, AnswersNotWritten());
  const unsigned writes = AnswerWrites();
  char answer[] = "answer";
  EXPECT_EQ(0, cs_put(link_, answer, 6));
  EXPECT_EQ(1, AnswersNotWritten());
  EXPECT_EQ(writes + 1, AnswerWrites());
  char got[16] = {};
  EXPECT_EQ(6, read(fds_[1], got, sizeof got));
  EXPECT_EQ(0, cs_put(link_, answer, 6));
  EXPECT_EQ(0, cs_put(link_, answer, 6));  // more writes than answers: none below 0
  EXPECT_EQ(0, AnswersNotWritten());
  ForgetConnection();
  EXPECT_EQ(-1, AssociationSocket());
}

// After its answers are written the association thread looks for the next
// request, unless the answer ends the connection (it would only delay the
// close), or its client was slow to send the request before.
TEST(AssociationConnection, TheLookForTheNextRequestWaitsForNoAnswerThatEndsTheConnection) {
  ODR odr = odr_createmem(ODR_ENCODE);
  auto z3950 = [&](int which) {
    Z_GDU* gdu = static_cast<Z_GDU*>(odr_malloc(odr, sizeof(Z_GDU)));
    gdu->which = Z_GDU_Z3950;
    gdu->u.z3950 = zget_APDU(odr, which);
    return gdu;
  };
  Z_GDU* refused = z3950(Z_APDU_initResponse);
  *refused->u.z3950->u.initResponse->result = 0;
  auto http = [&](const char* connection) {
    Z_GDU* gdu = z_get_HTTP_Response(odr, 200);
    z_HTTP_header_add(odr, &gdu->u.HTTP_Response->headers, "Connection", connection);
    return gdu;
  };
  const struct {
    const char* what;
    Z_GDU* answer;
    bool looks;
  } cases[] = {
      {"search answer", z3950(Z_APDU_searchResponse), true},
      {"accepted Init", z3950(Z_APDU_initResponse), true},
      {"refused Init", refused, false},
      {"Close", z3950(Z_APDU_close), false},
      {"HTTP keep-alive", http("Keep-Alive"), true},
      {"HTTP close", http("close"), false},
      {"HTTP CLOSE", http("CLOSE"), false},
  };
  char bytes[] = "answer";
  char got[16];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WatchedPair pair;
    ASSERT_TRUE(pair.ok());
    NoteAnswerMade(c.answer);
    EXPECT_FALSE(LooksForNextRequest());  // its answer is not written yet
    EXPECT_EQ(0, cs_put(pair.link(), bytes, 6));
    EXPECT_EQ(6, read(pair.peer(), got, sizeof got));
    EXPECT_EQ(c.looks, LooksForNextRequest());
  }

  // A client whose request came long after the answer before: no look after
  // the next answer; a new connection looks again.
  {
    test::WatchedPair pair;
    ASSERT_TRUE(pair.ok());
    NoteAnswerMade(cases[0].answer);
    EXPECT_EQ(0, cs_put(pair.link(), bytes, 6));
    EXPECT_EQ(6, read(pair.peer(), got, sizeof got));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    NoteRequestComing();
    EXPECT_FALSE(LooksForNextRequest());
  }
  test::WatchedPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(LooksForNextRequest());
  odr_destroy(odr);
}

TEST_F(ConnectionPair, AConnectionThatTakesNothingIsShutDownAfterTheWait) {
  EXPECT_TRUE(WaitUntilWritable(fds_[0], 1000));
  ASSERT_EQ(0, fcntl(fds_[0], F_SETFL, O_NONBLOCK));
  const std::string block(65536, 'a');
  while (send(fds_[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_FALSE(WaitUntilWritable(fds_[0], 100));
  // The peer reads what was sent, then the end of the connection.
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(fds_[1], buffer, sizeof buffer)) > 0) {
  }
  EXPECT_EQ(0, n);
}

TEST(AssociationConnection, EveryCloseTheServerSendsIsLogged) {
  // The idle time-out, a service the server does not offer and the other
  // closes of the server's own ended an association without a line at any
  // level: an operator could not tell why a client had been dropped.
  const test::LogCapture log;
  const struct {
    int reason;
    const char* text;
    uint32_t level;
    const wchar_t* line;
  } cases[] = {
      {Z_Close_lackOfActivity, nullptr, 2,
       L"lezárva (lackOfActivity): nem jött kérés a z39maxidle ideje alatt"},
      {Z_Close_systemProblem, "Cannot handle Sort APDU", 2,
       L"lezárva (systemProblem): Cannot handle Sort APDU"},
      {Z_Close_protocolError, "Malformed\npackage", 2,
       L"lezárva (protocolError): Malformed\\x0Apackage"},
      {Z_Close_finished, "Association terminated by client", 3,
       L"lezárva (finished): Association terminated by client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    test::LogCapture::Clear();
    ODR odr = odr_createmem(ODR_ENCODE);
    Z_APDU* apdu = zget_APDU(odr, Z_APDU_close);
    *apdu->u.close->closeReason = c.reason;
    apdu->u.close->diagnosticInformation = c.text ? odr_strdup(odr, c.text) : nullptr;
    Z_GDU gdu{};
    gdu.which = Z_GDU_Z3950;
    gdu.u.z3950 = apdu;
    Z_GDU* p = &gdu;
    ASSERT_TRUE(z_GDU(odr, &p, 0, nullptr));
    odr_destroy(odr);
    const std::vector<std::wstring> lines = test::LogCapture::Snapshot();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.level, test::LogCapture::Levels()[0]);
    EXPECT_NE(std::wstring::npos, lines[0].find(c.line)) << lines[0];
  }
}

TEST(AssociationConnection, AConnectionThatEndsWithoutACloseIsLogged) {
  // A client that leaves (or a connection that ends before its Init) gets no
  // Close, and its end left no line at any level. Each case watches a
  // connection of its own: one already watched is not watched again.
  struct Case {
    const char* what;
    bool close_sent;
    bool stopping;
    const wchar_t* line;  // the end's line, or null for none
  };
  const Case cases[] = {
      {"the client left", false, false, L"véget ért, Close nélkül"},
      // The server's Close has logged the end already.
      {"after the server's Close", true, false, nullptr},
      // At a stop the server shuts the connections itself, without a Close:
      // the end is the stop's, not a client's that left.
      {"at a stop", false, true, L"a kilépéskor lezárva"},
  };
  const test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::WatchedPair pair;
    ASSERT_TRUE(pair.ok());
    if (c.close_sent) {
      ODR odr = odr_createmem(ODR_ENCODE);
      Z_GDU gdu{};
      gdu.which = Z_GDU_Z3950;
      gdu.u.z3950 = zget_APDU(odr, Z_APDU_close);
      LogServerClose(&gdu);
      odr_destroy(odr);
    }
    test::LogCapture::Clear();
    if (c.stopping) AssociationRegistry::Get().BeginStop();
    LogConnectionEnd();
    if (c.stopping) AssociationRegistry::Get().Restart();
    const std::vector<std::wstring> lines = test::LogCapture::Snapshot();
    if (!c.line) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(3u, test::LogCapture::Levels()[0]);
      EXPECT_NE(std::wstring::npos, lines[0].find(c.line)) << lines[0];
    }
  }
}

// A loopback TCP connection: the served end as a YAZ connection, and the client's end.
class TcpPair {
 public:
  TcpPair() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    served_ = accept(listener_, nullptr, nullptr);
    if (served_ >= 0) link_ = cs_createbysocket(served_, tcpip_type, 1, PROTO_Z3950);
  }
  ~TcpPair() {
    ForgetConnection();
    if (link_) cs_close(link_);  // closes the served end
    if (client_ >= 0) close(client_);
    close(listener_);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;

  COMSTACK link() const { return link_; }
  int served() const { return served_; }
  // The client resets the connection.
  void ResetByClient() {
    const linger reset{1, 0};
    setsockopt(client_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client_);
    client_ = -1;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int served_ = -1;
  COMSTACK link_ = nullptr;
};

TEST(AssociationConnection, APeerThatResetKeepsItsAddress) {
  TcpPair pair;
  ASSERT_NE(nullptr, pair.link());
  WatchConnection(pair.link());
  const std::string noted = cs_addrstr(pair.link()) ? cs_addrstr(pair.link()) : "";
  EXPECT_EQ(0u, noted.rfind("tcp:", 0)) << noted;

  // The client resets the connection: the transport has no peer any more.
  pair.ResetByClient();
  char byte = 0;
  for (int i = 0; i < 100 && recv(pair.served(), &byte, 1, MSG_DONTWAIT) != -1; ++i) usleep(1000);
  const char* after = cs_addrstr(pair.link());
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(noted, after);
}

// Answers that follow each other go out at once, not after the client's
// acknowledgement of the one before: a client that sent several requests in
// one write acknowledges the first answer only some 40 ms later.
TEST(AssociationConnection, AWatchedTcpConnectionSendsEachAnswerAtOnce) {
  TcpPair pair;
  ASSERT_NE(nullptr, pair.link());
  const auto nodelay = [&] {
    int value = 0;
    socklen_t size = sizeof value;
    EXPECT_EQ(0, getsockopt(pair.served(), IPPROTO_TCP, TCP_NODELAY, &value, &size));
    return value != 0;
  };
  EXPECT_FALSE(nodelay());
  WatchConnection(pair.link());
  EXPECT_TRUE(nodelay());
}

}  // namespace
}  // namespace qn
