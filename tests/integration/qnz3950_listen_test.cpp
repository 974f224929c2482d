// A listen address the program cannot bind ends the run with the start-up
// failure code (3), and the log says why in the system's words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/zserver.h"

namespace qn {
namespace {

// Both tests write a configuration, let the program run until it ends by itself, then check its
// exit status and search its output. One makes the listen address fail by occupying the port
// first, the other by giving a host name that has no address.
constexpr int kWait = 15000;
constexpr int kExitStartupFailed = 3;

TEST(ProgramListen, AnAddressInUseEndsTheRunWithTheStartupFailureCode) {
  // Another listener holds the port.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero from the initialisation, so the system assigns a free one; getsockname
  // below reads it back.
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(holder, 1));
  socklen_t size = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);

  test::ProgramFolder folder;
  folder.Write("qnz3950.cfg", "servertcp=127.0.0.1:1\nz39listen=127.0.0.1:" + std::to_string(port) +
                                  "\nz39auth=0\nloglevel=4\nlogfile=stderr\n");
  test::ChildProcess child(folder.program(), {}, folder.path() + "/output.txt");
  const std::optional<int> status = child.Wait(kWait);
  // The holder stays open until the child has ended, or the program could bind the port. Closing
  // it before the assertions keeps a failed one from leaking the socket.
  close(holder);
  ASSERT_TRUE(status.has_value()) << child.Output();
  EXPECT_EQ(kExitStartupFailed, *status) << child.Output();
  const std::string output = child.Output();
  // The expected words come from this process's own strerror, so they match only if the child
  // words the error in the same language.
  EXPECT_NE(std::string::npos, output.find(std::strerror(EADDRINUSE))) << output;
  EXPECT_NE(std::string::npos, output.find("127.0.0.1:" + std::to_string(port))) << output;
  // The run's end is told as a failure, not as an orderly exit.
  EXPECT_EQ(std::string::npos, output.find("A program kilépett.")) << output;
  // The number in brackets repeats the exit status, 3.
  EXPECT_NE(std::string::npos, output.find("QuenrelClient kilépett (3)")) << output;
}

TEST(ProgramListen, AHostThatDoesNotResolveEndsTheRunWithTheStartupFailureCode) {
  test::ProgramFolder folder;
  // The .invalid top-level domain is reserved and has no hosts, so the lookup fails on any
  // properly set up network.
  folder.Write("qnz3950.cfg",
               "servertcp=127.0.0.1:1\nz39listen=no-such-host.invalid:2100\n"
               "z39auth=0\nloglevel=4\nlogfile=stderr\n");
  test::ChildProcess child(folder.program(), {}, folder.path() + "/output.txt");
  const std::optional<int> status = child.Wait(kWait);
  ASSERT_TRUE(status.has_value()) << child.Output();
  EXPECT_EQ(kExitStartupFailed, *status) << child.Output();
  // Only the configured address is looked for, because the wording of resolver errors differs
  // between systems.
  EXPECT_NE(std::string::npos, child.Output().find("no-such-host.invalid:2100")) << child.Output();
}

}  // namespace
}  // namespace qn
