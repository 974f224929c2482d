// The per-object wait locks, the waiter's own wake-up and the multi-object wait.
#include "platform/waitable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/spin_gate.h"

namespace qn::port {

namespace detail {

// One waiting thread; registered with every object of its wait. A state change
// of any of them sets `fired` under the waiter's own lock and wakes the thread.
// Lock order: an object's lock before a waiter's, never the other way round.
// A waker that fired the waiter counts itself in `pending` until its notify is
// done; the waiter stays (and so its condition variable) until that count is 0.
// `fired` is changed only under the waiter's lock; a spinning waiter reads it
// without the lock.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> fired{false};
  std::atomic<int> pending{0};
};

// Each thread waits with a waiter of its own for its whole life. A waker may
// still be inside its notify when the wait it woke has returned (a wake-up on
// another processor takes tens of microseconds, and the woken thread often
// runs before it is done); the thread's next wait takes that late notify for a
// spurious wake-up and sleeps on, as its state says. So a wait need not wait
// for the wakes still being delivered; only the thread's end does, before the
// waiter goes.
struct ThreadWaiter {
  Waiter waiter;
  ThreadWaiter() = default;
  ThreadWaiter(const ThreadWaiter&) = delete;
  ThreadWaiter& operator=(const ThreadWaiter&) = delete;
  ~ThreadWaiter() {
    while (waiter.pending.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
};

// Holds the locks of a list of objects for its scope: each distinct object once,
// in address order, so that two waits over the same objects cannot deadlock.
class LockedList {
 public:
  explicit LockedList(std::span<Waitable* const> objects) : count_(objects.size()) {
    std::copy(objects.begin(), objects.end(), distinct_.begin());
    if (count_ > 1) {
      std::sort(distinct_.begin(), distinct_.begin() + count_);
      count_ = static_cast<size_t>(std::unique(distinct_.begin(), distinct_.begin() + count_) -
                                   distinct_.begin());
    }
  }
  LockedList(const LockedList&) = delete;
  LockedList& operator=(const LockedList&) = delete;
  ~LockedList() {
    if (held_) Unlock();
  }

  void Lock() {
    for (size_t i = 0; i < count_; ++i) distinct_[i]->mutex_.lock();
    held_ = true;
  }
  void Unlock() {
    for (size_t i = count_; i-- > 0;) distinct_[i]->mutex_.unlock();
    held_ = false;
  }
  // Only with the locks held.
  void Register(Waiter* waiter) {
    for (size_t i = 0; i < count_; ++i) distinct_[i]->waiters_.push_back(waiter);
  }
  void Unregister(Waiter* waiter) {
    for (size_t i = 0; i < count_; ++i) {
      auto& list = distinct_[i]->waiters_;
      auto it = std::find(list.begin(), list.end(), waiter);
      if (it != list.end()) {
        *it = list.back();  // the order of the waiters does not matter
        list.pop_back();
      }
    }
  }

 private:
  std::array<Waitable*, kMaxWaitObjects> distinct_{};
  size_t count_;
  bool held_ = false;
};

void PendingWakes::Add(Waiter* waiter) {
  waiter->pending.fetch_add(1, std::memory_order_relaxed);
  if (count_ < kFew)
    few_[count_++] = waiter;
  else
    more_.push_back(waiter);
}

void PendingWakes::Deliver() {
  auto wake = [](Waiter* waiter) {
    waiter->cv.notify_one();
    waiter->pending.fetch_sub(1, std::memory_order_release);
  };
  for (size_t i = 0; i < count_; ++i) wake(few_[i]);
  for (Waiter* waiter : more_) wake(waiter);
  count_ = 0;
  more_.clear();
}

namespace {
thread_local PendingWakes* t_deferred = nullptr;  // this thread's DeferWakes scope
thread_local uint32_t t_spin_us = 0;              // this thread's WaitSpin scope
thread_local ThreadWaiter t_waiter;               // this thread's waiter
}  // namespace

}  // namespace detail

WaitSpin::WaitSpin(uint32_t microseconds) : outer_(detail::t_spin_us) {
  detail::t_spin_us = microseconds;
}

WaitSpin::~WaitSpin() { detail::t_spin_us = outer_; }

DeferWakes::DeferWakes() : outer_(detail::t_deferred) { detail::t_deferred = &wakes_; }

DeferWakes::~DeferWakes() {
  detail::t_deferred = outer_;
  wakes_.Deliver();
}

Waitable::~Waitable() {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(waiters_.empty() && "a waitable destroyed while threads wait for it");
}

void Waitable::FireWaitersLocked(detail::PendingWakes& wakes) {
  // A waiter unregisters only under this object's lock, which is held here, and
  // belongs to its thread, which ends only once the wakes counted in its
  // `pending` are delivered, so every waiter queued here stays alive until its
  // wake is delivered.
  detail::PendingWakes& queue = detail::t_deferred ? *detail::t_deferred : wakes;
  for (detail::Waiter* waiter : waiters_) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(waiter->mutex);
      wake = !waiter->fired.load(std::memory_order_relaxed);
      waiter->fired.store(true, std::memory_order_release);
    }
    if (wake) queue.Add(waiter);
  }
}

void Waitable::Nudge() {
  detail::PendingWakes wakes;  // delivered after the lock below is let go
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waiters_.empty()) FireWaitersLocked(wakes);
}

uint32_t Waitable::Wait(uint32_t milliseconds) {
  Waitable* self = this;
  return WaitAny(std::span<Waitable* const>(&self, 1), milliseconds);
}

uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t milliseconds) {
  return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), milliseconds);
}

uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t milliseconds) {
  if (objects.empty() || objects.size() > kMaxWaitObjects) return kWaitFailed;
  for (Waitable* object : objects)
    if (object == nullptr) return kWaitFailed;

  using Clock = std::chrono::steady_clock;
  // Read before the first look, so that the time-out counts from the call;
  // a wait of 0 ms only looks and needs no clock.
  const Clock::time_point deadline =
      milliseconds == kInfinite || milliseconds == 0
          ? Clock::time_point::max()
          : Clock::now() + std::chrono::milliseconds(milliseconds);

  // Only with every object's lock held: the first signalled object in list order.
  auto take_first_signalled = [&]() -> uint32_t {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignalledLocked()) {
        objects[i]->OnWaitSatisfiedLocked();
        return kWaitObject0 + static_cast<uint32_t>(i);
      }
    }
    return kWaitTimeout;
  };

  detail::LockedList locks(objects);
  locks.Lock();
  uint32_t result = take_first_signalled();
  if (result != kWaitTimeout || milliseconds == 0) return result;

  // Registered while the objects are still locked: a change after the look
  // above finds this waiter and fires it.
  detail::Waiter& waiter = detail::t_waiter.waiter;
  {
    // Nothing fires it between two waits: no object has it registered.
    std::lock_guard<std::mutex> lock(waiter.mutex);
    waiter.fired.store(false, std::memory_order_relaxed);
  }
  locks.Register(&waiter);
  for (;;) {
    locks.Unlock();
    const Clock::time_point start = detail::t_spin_us != 0 ? Clock::now() : Clock::time_point();
    if (detail::t_spin_us != 0 && SpinsOpen(start)) {
      // Looks, without a lock, whether a state change fires the waiter within
      // the spin time; the wait below then finds it fired and does not sleep.
      // The processor is offered to other runnable threads now and then, so
      // that the looking does not hold up work when processors are scarce; a
      // look that finds its thread lost the processor ends the looking.
      const Clock::time_point until =
          std::min(deadline, start + std::chrono::microseconds(detail::t_spin_us));
      SpinWatch watch(start);
      for (uint32_t n = 1; !waiter.fired.load(std::memory_order_acquire); ++n) {
        if (n % 64 != 0) continue;
        const Clock::time_point now = Clock::now();
        if (now >= until || !watch.Kept(now)) break;
        std::this_thread::yield();
      }
      // A thread that lost its processor while it looked may find the waiter
      // fired once it runs again: that gap counts as a loss too.
      watch.Kept(Clock::now());
    }
    bool timed_out = false;
    {
      std::unique_lock<std::mutex> lock(waiter.mutex);
      if (milliseconds == kInfinite) {
        waiter.cv.wait(lock, [&] { return waiter.fired.load(std::memory_order_relaxed); });
      } else {
        timed_out = !waiter.cv.wait_until(
            lock, deadline, [&] { return waiter.fired.load(std::memory_order_relaxed); });
      }
    }
    locks.Lock();
    {
      // Cleared under the objects' locks: a change from now on fires it again.
      std::lock_guard<std::mutex> lock(waiter.mutex);
      waiter.fired.store(false, std::memory_order_relaxed);
    }
    result = take_first_signalled();
    if (result != kWaitTimeout || timed_out) {
      locks.Unregister(&waiter);
      locks.Unlock();
      return result;
    }
  }
}

}  // namespace qn::port
