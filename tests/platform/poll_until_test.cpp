// Polling without sleeping until a descriptor is ready or the time is up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "platform/socket.h"

namespace qn::port {
namespace {

using Clock = std::chrono::steady_clock;

// PollUntil over a minute while another thread Signals `wake` after 3 ms. The
// poll also ends early, with 0, when this thread loses its processor on a busy
// machine, and looks only once while such losses keep the gate closed (a
// second at most): such a round is drained and run again.
int PollAcrossASignal(std::span<pollfd> fds, WakeEvent& wake, WakeEvent* watch) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up) {
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      wake.Signal();
    });
    const int r = PollUntil(fds, Clock::now() + std::chrono::seconds(60), watch);
    signaller.join();
    if (r != 0) return r;
    wake.Drain();
  }
  return 0;
}

TEST(PollUntil, EndsWithTheTimeOrWithAReadyDescriptor) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  pollfd fds[1] = {{wake.fd(), POLLIN, 0}};

  EXPECT_EQ(PollUntil(fds, Clock::now() + std::chrono::milliseconds(2)), 0);
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1)), 0);  // looks once

  EXPECT_EQ(PollAcrossASignal(fds, wake, nullptr), 1);
  EXPECT_TRUE(fds[0].revents & POLLIN);

  // Ready already: found on the first look even when the time is up.
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1)), 1);
  wake.Drain();
  EXPECT_EQ(PollUntil(fds, Clock::now()), 0);
}

// While PollUntil watches the wake event, a Signal is seen without its
// descriptor being written, and is reported as the descriptor's POLLIN.
TEST(PollUntil, SeesAWatchedSignalWithoutItsDescriptor) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  WakeEvent other;  // a second entry that stays quiet
  ASSERT_EQ(other.Open(), 0);
  pollfd fds[2] = {{other.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};

  EXPECT_EQ(PollAcrossASignal(fds, wake, &wake), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_TRUE(fds[1].revents & POLLIN);
  pollfd look[1] = {{wake.fd(), POLLIN, 0}};
  EXPECT_EQ(Poll(look, 0), 0) << "the watched Signal wrote the descriptor";
  wake.Drain();
  EXPECT_EQ(PollUntil(fds, Clock::now() + std::chrono::milliseconds(1), &wake), 0);

  // A Signal before the watch is written, and found by the poll.
  wake.Signal();
  EXPECT_EQ(Poll(look, 0), 1);
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1), &wake), 1);
  EXPECT_TRUE(fds[1].revents & POLLIN);
  wake.Drain();
  EXPECT_EQ(Poll(look, 0), 0);
}

// Drain empties whatever a poll found readable, also a write whose Signal has
// not returned yet (here the write alone, as a Signal stopped between its
// write and its return leaves it): a descriptor left readable would end every
// later poll at once, and the polling thread would spin without sleeping. A
// readiness that PollUntil made up for a watched Signal is not read, and a
// write after such a watch is still found and emptied by the next round.
TEST(PollUntil, DrainEmptiesWhatThePollFound) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  pollfd look[1] = {{wake.fd(), POLLIN, 0}};
  const uint64_t one = 1;

  ASSERT_EQ(::write(wake.fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  pollfd fds[1] = {{wake.fd(), POLLIN, 0}};
  EXPECT_EQ(Poll(fds, 0), 1);
  wake.Drain();
  EXPECT_EQ(Poll(look, 0), 0) << "a write the event did not see was left readable";

  ASSERT_EQ(::write(wake.fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(PollUntil(fds, Clock::now() - std::chrono::seconds(1), &wake), 1);
  wake.Drain();
  EXPECT_EQ(Poll(look, 0), 0) << "PollUntil found it readable; Drain left it so";

  // A watched Signal is made up, then a write comes after the watch.
  EXPECT_EQ(PollAcrossASignal(fds, wake, &wake), 1);
  ASSERT_EQ(::write(wake.fd(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  wake.Drain();  // of the made-up readiness: nothing read
  EXPECT_EQ(Poll(fds, 0), 1);
  wake.Drain();
  EXPECT_EQ(Poll(look, 0), 0);
}

// A Signal while an earlier one's write is still unread writes nothing more;
// after the Drain the next Signal writes again.
TEST(PollUntil, ASignalWritesOnlyWhatIsNotUnreadYet) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  pollfd look[1] = {{wake.fd(), POLLIN, 0}};
  for (int round = 0; round < 3; ++round) {
    wake.Signal();
    wake.Signal();
    wake.Signal();
    EXPECT_EQ(Poll(look, 0), 1) << "round " << round;
    wake.Drain();
    EXPECT_EQ(Poll(look, 0), 0) << "round " << round;
  }
  WakeEvent counted;
  ASSERT_EQ(counted.Open(), 0);
  counted.Signal();
  counted.Signal();
  uint64_t writes = 0;
  ASSERT_EQ(::read(counted.fd(), &writes, sizeof writes), static_cast<ssize_t>(sizeof writes));
  EXPECT_EQ(writes, 1u);
}

// Work handed over with a Signal is always found: a Signal that writes
// nothing because the last write is unread, racing the Drain that reads it,
// is seen by the look at the work after that Drain, or by the next poll.
TEST(PollUntil, WorkSignalledDuringADrainIsFound) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  constexpr int kItems = 20000;
  std::atomic<int> work{0};
  std::atomic<bool> failed{false};
  std::thread signaller([&] {
    for (int i = 1; i <= kItems && !failed.load(); ++i) {
      work.store(i);
      wake.Signal();
      if (i % 7 == 0) std::this_thread::yield();
    }
  });
  int seen = 0;
  for (int round = 0; seen < kItems; ++round) {
    pollfd fds[1] = {{wake.fd(), POLLIN, 0}};
    int r = PollUntil(fds, Clock::now() + std::chrono::microseconds(round % 3 == 0 ? 0 : 20),
                      &wake);
    if (r == 0) r = Poll(fds, 5000);
    if (r != 1) {
      failed = true;
      ADD_FAILURE() << "item " << work.load() << " was signalled, " << seen << " found";
      break;
    }
    wake.Drain();
    seen = work.load();
  }
  signaller.join();
}

// Signals racing the end of the watch: each one ends either the watching loop
// or the sleeping poll after it, never neither.
TEST(PollUntil, LosesNoSignalAtTheEndOfAWatch) {
  WakeEvent wake;
  ASSERT_EQ(wake.Open(), 0);
  constexpr int kRounds = 3000;
  std::atomic<int> seen{0};
  std::atomic<bool> failed{false};
  std::thread signaller([&] {
    for (int i = 0; i < kRounds && !failed.load(); ++i) {
      while (seen.load() < i && !failed.load()) std::this_thread::yield();
      // Spread the Signals over the watch, its end and the sleep after it.
      for (int spin = (i * 7) % 50; spin > 0; --spin) std::this_thread::yield();
      wake.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    pollfd fds[1] = {{wake.fd(), POLLIN, 0}};
    const auto watch = std::chrono::microseconds((i * 13) % 200);
    int r = PollUntil(fds, Clock::now() + watch, &wake);
    if (r == 0) r = Poll(fds, 5000);
    if (r != 1 || !(fds[0].revents & POLLIN)) {
      failed = true;
      ADD_FAILURE() << "round " << i << ": the Signal was lost";
      break;
    }
    wake.Drain();
    seen.store(i + 1);
  }
  signaller.join();
}

}  // namespace
}  // namespace qn::port
