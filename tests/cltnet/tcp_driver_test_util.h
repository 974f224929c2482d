// Helpers of the TCP driver's tests: start-up data (the server's address as
// the test sets it, any client address, no packet filter) and a log of what
// the driver reported, as text, that a test can wait on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cltnet/exttcp.h"

namespace qn::test {

class TcpInitData : public ITcpDriverInitData {
 public:
  std::string server;
  std::string client = "any";
  uint32_t GetFlags() override { return 0; }
  TObject* GetCoreObject() override { return nullptr; }
  const char* GetDriverType() override { return "tcp"; }
  void Release() override {}
  void* GetPacketFilter() override { return nullptr; }
  const char* GetServerAddress() override { return server.c_str(); }
  const char* GetClientAddress() override { return client.c_str(); }
};

// The reports in the order they came, from any thread.
class ReportLog {
 public:
  void Add(std::string report) {
    std::lock_guard lock(mu_);
    reports_.push_back(std::move(report));
    cv_.notify_all();
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // Sorted: one timer scan reports in key order.
  std::vector<std::string> sorted() {
    std::vector<std::string> out = reports();
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits (at most 3 s) until there are n reports.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(3), [&] { return reports_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

}  // namespace qn::test
