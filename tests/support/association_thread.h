// Runs a piece of work on a thread of its own, as an association does, with a
// database context and the throw mode set for that thread, while the calling
// thread runs the primary loop that delivers the answers it waits for. An
// exception out of the work, or work that does not end in time, is a test
// failure.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "client/context.h"
#include "client/linmod.h"
#include "cltnet/netcore_test_util.h"

namespace qn::test {

inline void RunOnAssociationThread(const std::function<void()>& work, DbContext* context,
                                   bool throw_mode, int milliseconds) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
    SetThreadDbContext(context);
    try {
      work();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
    }
    SetThreadDbContext(nullptr);
    SetThreadSlot(kSlotThrow, 0, 0);
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, milliseconds));
  t.join();
}

}  // namespace qn::test
