// The read of a client's requests one whole request at a time: what follows a
// request stays in the connection, a request that comes in parts is returned
// once whole, and a close, an error and the size limit end the read as YAZ's
// own read ends it.
#include "dbclient/qnz3950/request_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/odr.h>
#include <yaz/proto.h>
#include <yaz/tcpip.h>
#include <yaz/xmalloc.h>

#include <string>

#include "dbclient/qnz3950/association_registry.h"
#include "support/apdu_bytes.h"

namespace qn {
namespace {

// An Init request as a client encodes it, its implementation name `name_bytes` long.
std::string EncodedInit(size_t name_bytes) {
  ODR odr = odr_createmem(ODR_ENCODE);
  Z_APDU* apdu = zget_APDU(odr, Z_APDU_initRequest);
  const std::string name(name_bytes, 'n');
  apdu->u.initRequest->implementationName = odr_strdup(odr, name.c_str());
  const std::string bytes = test::EncodedApdu(odr, apdu);
  odr_destroy(odr);
  return bytes;
}

// A non-blocking YAZ connection on one end of a local stream, the client on the other.
class RequestReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
    link_ = cs_createbysocket(fds_[0], tcpip_type, 0, PROTO_Z3950);
    ASSERT_NE(nullptr, link_);
    // As the server's connections are.
    ASSERT_EQ(0, fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK));
  }
  void TearDown() override {
    ForgetPartialRequest();
    xfree(buf_);
    if (link_) cs_close(link_);  // closes fds_[0]
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fds_[1], bytes.data(), bytes.size(), 0));
  }
  int Read() { return ReadOneRequest(link_, &buf_, &bufsize_); }
  std::string Got(int length) const { return std::string(buf_, static_cast<size_t>(length)); }
  // What waits in the connection, not taken.
  size_t Waiting() {
    char scratch[65536];
    const ssize_t n = recv(fds_[0], scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  int fds_[2] = {-1, -1};
  COMSTACK link_ = nullptr;
  char* buf_ = nullptr;
  int bufsize_ = 0;
};

TEST_F(RequestReaderTest, WhatFollowsARequestStaysInTheConnection) {
  const std::string first = EncodedInit(10);
  const std::string http = "GET /Default?version=1.1&operation=explain HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string second = EncodedInit(3000);
  ASSERT_FALSE(first.empty());
  Send(first + http + second);
  for (const std::string* request : {&first, &http, &second}) {
    const size_t after = Waiting() - request->size();
    const int length = Read();
    ASSERT_EQ(static_cast<int>(request->size()), length);
    EXPECT_EQ(*request, Got(length));
    EXPECT_EQ('\0', buf_[length]);
    EXPECT_EQ(after, Waiting());
  }
  EXPECT_EQ(1, Read());  // nothing more: not whole yet
  EXPECT_TRUE(cs_want_read(link_));
}

TEST_F(RequestReaderTest, ARequestInPartsIsReturnedOnceWhole) {
  const std::string request = EncodedInit(20000);  // several reads of 4 KiB
  ASSERT_GT(request.size(), 20000u);
  const size_t cuts[] = {1, 3000, 9000, request.size()};
  size_t sent = 0;
  for (size_t cut : cuts) {
    Send(request.substr(sent, cut - sent));
    sent = cut;
    const int result = Read();
    if (cut < request.size()) {
      EXPECT_EQ(1, result) << cut;
      EXPECT_TRUE(cs_want_read(link_));
      EXPECT_EQ(0u, Waiting()) << "what came is taken";
    } else {
      ASSERT_EQ(static_cast<int>(request.size()), result);
      EXPECT_EQ(request, Got(result));
    }
  }
}

TEST_F(RequestReaderTest, AClientThatClosesMidRequestHasThePartThatCameReturned) {
  const std::string request = EncodedInit(5000);
  // A close in the middle of a request: the part that came.
  Send(request.substr(0, 100));
  EXPECT_EQ(1, Read());
  ASSERT_EQ(0, shutdown(fds_[1], SHUT_WR));
  EXPECT_EQ(100, Read());
  EXPECT_EQ(request.substr(0, 100), Got(100));
  // Then nothing pending: closed.
  EXPECT_EQ(0, Read());
}

TEST_F(RequestReaderTest, ARequestThatTheStopCutShortIsNotDelivered) {
  // At a stop the server shuts its associations' connections itself: the part
  // of a request that had come was handed to YAZ's decoder, which logged a
  // malformed request and its dump for a client that had sent nothing wrong.
  const std::string request = EncodedInit(5000);
  Send(request.substr(0, 100));
  EXPECT_EQ(1, Read());
  AssociationRegistry::Get().BeginStop();
  ASSERT_EQ(0, shutdown(fds_[1], SHUT_WR));
  EXPECT_EQ(0, Read());
  AssociationRegistry::Get().Restart();
}

TEST_F(RequestReaderTest, ARequestBeyondTheSizeLimitIsAnError) {
  cs_set_max_recv_bytes(link_, 4096);
  Send(EncodedInit(5000));
  EXPECT_EQ(-1, Read());
  EXPECT_EQ(CSBUFSIZE, cs_errno(link_));
}

}  // namespace
}  // namespace qn
