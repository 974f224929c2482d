// For the address table's tests: waiting until the table's waits are under way.
#pragma once

#include <chrono>
#include <thread>

#include "client/netaddr.h"

namespace qn::test {

// Waits (for at most 10 s) until the given number of calls wait for a slot.
inline bool WaitersBecome(int count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (AddressWaitCountsForTesting().waiting != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qn::test
