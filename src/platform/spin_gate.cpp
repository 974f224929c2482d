// The process-wide gate of the looping waits: its closing time and the losses
// that close it.
#include "platform/spin_gate.h"

#include <atomic>

namespace qn::port {

namespace {
// The gate's closing time in clock ticks; the loops of every thread read it,
// and an order between the reads and the close is not needed.
std::atomic<SpinClock::rep> g_closed_until{SpinClock::time_point::min().time_since_epoch().count()};

SpinLosses& ProcessLosses() {
  static SpinLosses* losses = new SpinLosses;  // used by every thread until the end
  return *losses;
}
}  // namespace

bool SpinsOpen(SpinClock::time_point now) {
  return now.time_since_epoch().count() >= g_closed_until.load(std::memory_order_relaxed);
}

bool SpinLosses::Take(SpinClock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool thick = count_ == static_cast<int>(earlier_.size()) && now >= earlier_.front() &&
                     now - earlier_.front() < kSpinLossWindow;
  for (size_t i = 1; i < earlier_.size(); ++i) earlier_[i - 1] = earlier_[i];
  earlier_.back() = now;
  if (count_ < static_cast<int>(earlier_.size())) ++count_;
  return thick;
}

bool SpinWatch::Kept(SpinClock::time_point now) {
  const SpinClock::duration gap = now - last_;
  last_ = now;
  if (gap < kSpinLostGap) return true;
  if (ProcessLosses().Take(now)) {
    g_closed_until.store((now + kSpinClosedFor).time_since_epoch().count(),
                         std::memory_order_relaxed);
  }
  return false;
}

}  // namespace qn::port
