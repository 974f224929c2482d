// A stop that comes while the Z39.50 server is still starting (Ctrl-C in the
// first moments after the program manager exists) still ends the server run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/context.h"
#include "dbclient/qnz3950/ztest.h"
#include "support/zserver.h"

namespace qn {
namespace {

TEST(Z3950EarlyStop, StopDuringStartEndsTheRun) {
  GetClientContext().config["z39listen"] = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  std::atomic<bool> finished{false};
  int result = -100;
  std::thread server([&] {
    result = ztest_main(nullptr, &GetClientContext());
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  StopServer();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(finished.load());
  if (!finished) server.detach();  // keep the failure report instead of a hang
  else server.join();
  EXPECT_EQ(0, result);
}

}  // namespace
}  // namespace qn
