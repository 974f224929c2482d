// The in-process Z39.50 server of the integration tests.
#include "support/zserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "client/context.h"
#include "dbclient/qnz3950/ztest.h"

namespace qn::test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int FreeLoopbackPort() {
  // The port is taken below the kernel's ephemeral range: a port from that
  // range (what a bind to port 0 gives) can meanwhile become the local end of
  // some other test's outgoing connection, and the program's bind then fails.
  // Tests running side by side start from different places and never get the
  // same port twice from one process.
  int low = 32768, high = 60999;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(range);
  }
  const int first = 10000;
  const int span = low - first;
  if (span < 1000) {  // no room below the range: the kernel's choice, as before
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
  }
  static std::atomic<int> next{static_cast<int>(
      (static_cast<unsigned>(getpid()) * 7919u +
       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) %
      static_cast<unsigned>(span))};
  for (int tries = 0; tries < span; ++tries) {
    const int port = first + next.fetch_add(1) % span;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

bool WaitForPort(int port, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

InProcessZServer::InProcessZServer(const std::map<std::string, std::string>& config)
    : port_(FreeLoopbackPort()) {
  CClientContext& context = GetClientContext();
  for (const auto& [key, value] : config) context.config[key] = value;
  context.config["z39listen"] = "127.0.0.1:" + std::to_string(port_);
  thread_ = std::thread([this] {
    result_ = ztest_main(nullptr, &GetClientContext());
    finished_.store(true);
  });
  started_ = WaitForPort(port_, 5000);
}

InProcessZServer::~InProcessZServer() { Stop(); }

std::string InProcessZServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool InProcessZServer::WaitForEnd(int timeout_ms) {
  if (stopped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!finished_.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_.join();
  stopped_ = true;
  return true;
}

bool InProcessZServer::Stop(int timeout_ms) {
  if (stopped_) return true;
  StopServer();
  // The thread is joined in any case; the time limit only decides the answer.
  const auto begin = std::chrono::steady_clock::now();
  thread_.join();
  stopped_ = true;
  return std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(timeout_ms);
}

}  // namespace qn::test
