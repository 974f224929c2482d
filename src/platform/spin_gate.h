// Whether a wait may look for its work in a loop before it sleeps. The looks pay
// only while the looking thread keeps its processor. When other work keeps the
// processors busy, a looking thread is preempted, and the work it waits for
// then waits for a processor for milliseconds, where a sleep and a wake-up
// would have cost microseconds: a sleeping thread that is woken gets a
// processor ahead of busy work, a looking one does not. A loop that finds it
// lost its processor (a gap between two of its clock reads) ends its looks;
// when such losses come thick, the gate closes for the whole process for a
// while, and waits sleep at once until it opens.
#pragma once

#include <array>
#include <chrono>
#include <mutex>

namespace qn::port {

using SpinClock = std::chrono::steady_clock;

// A gap at least this long between two clock reads of one loop means that its
// thread lost its processor to other work for a time slice. A look and a yield
// take a few microseconds; a yield to another thread of this process, or a
// hypervisor's pause, mostly less than a millisecond; a busy processor's time
// slice more.
inline constexpr SpinClock::duration kSpinLostGap = std::chrono::milliseconds(2);
// This many losses within the window close the gate. Where other work keeps
// the processors busy, a looping thread loses its processor some thirty times
// a second; a gap as long comes a few times a second, if at all, on a machine
// busy only with this program.
inline constexpr int kSpinLossesToClose = 2;
inline constexpr SpinClock::duration kSpinLossWindow = std::chrono::milliseconds(100);
// How long the gate stays closed: a while, as the busy work that closed it
// mostly goes on.
inline constexpr SpinClock::duration kSpinClosedFor = std::chrono::seconds(1);

// Whether looping waits may look at `now`.
bool SpinsOpen(SpinClock::time_point now);

// The recent losses of looping waits.
class SpinLosses {
 public:
  // Takes a loss at `now`: true when it and the kSpinLossesToClose - 1 before
  // it lie within kSpinLossWindow.
  bool Take(SpinClock::time_point now);

 private:
  std::mutex mutex_;
  std::array<SpinClock::time_point, kSpinLossesToClose - 1> earlier_{};  // oldest first
  int count_ = 0;
};

// Follows the clock reads of one looping wait.
class SpinWatch {
 public:
  explicit SpinWatch(SpinClock::time_point start) : last_(start) {}

  // Takes the loop's next clock read: false when the time since the last read
  // shows that the thread lost its processor; the loop then ends its looks,
  // and the loss counts towards closing the gate.
  bool Kept(SpinClock::time_point now);

 private:
  SpinClock::time_point last_;
};

}  // namespace qn::port
