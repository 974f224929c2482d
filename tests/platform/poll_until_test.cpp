// Polling without sleeping until a descriptor is ready or the time is up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"

namespace qn::port {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PollUntil, EndsWithTheTimeOrWithAReadyDescriptor) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  pollfd fds[1] = {{wake.fd(), POLLIN, 0}};

  EXPECT_EQ(PollUntil(fds, Clock::now() + std::chrono::milliseconds(2)), 0);
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1)), 0);  // looks once

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    wake.Signal();
  });
  EXPECT_EQ(PollUntil(fds, Clock::now() + std::chrono::seconds(60)), 1);
  EXPECT_TRUE(fds[0].revents & POLLIN);
  signaller.join();

  // Ready already: found on the first look even when the time is up.
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1)), 1);
  wake.Drain();
  EXPECT_EQ(PollUntil(fds, Clock::now()), 0);
}

}  // namespace
}  // namespace qn::port
