// The Z39.50 server run in the test process: ztest_main on a thread of its own,
// listening on a free loopback port, stopped with StopServer. YAZ parses its
// argument list only once per process, so a test program runs one server.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace qn::test {

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();
// True once a TCP connection to 127.0.0.1:port succeeds (within timeout_ms).
bool WaitForPort(int port, int timeout_ms);

class InProcessZServer {
 public:
  // Sets the configuration keys (and "z39listen" to the free port) in the
  // program context, then starts the server and waits until it accepts.
  explicit InProcessZServer(const std::map<std::string, std::string>& config = {});
  ~InProcessZServer();
  InProcessZServer(const InProcessZServer&) = delete;
  InProcessZServer& operator=(const InProcessZServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;
  bool started() const { return started_; }
  // StopServer, then waits for ztest_main to return (at most timeout_ms);
  // true when it returned.
  bool Stop(int timeout_ms = 20000);
  // Waits until ztest_main has returned by itself (at most timeout_ms); true
  // when it did. The thread is joined then.
  bool WaitForEnd(int timeout_ms);
  int result() const { return result_; }

 private:
  int port_;
  bool started_ = false;
  bool stopped_ = false;
  int result_ = -100;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace qn::test
