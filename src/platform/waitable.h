// Things a thread can wait for, and one wait over several of them with a time-out.
//
// Every waitable object has a lock of its own: its signalled state is read and
// changed only under that lock, and each waiting thread registers itself with
// every object it waits for. A wait over several objects holds all their locks
// (taken in address order) while it looks at them, so it sees one moment of all
// of them; it then sleeps on a wake-up of its own, which a state change of any of
// its objects fires. Setting one object therefore never contends with waits and
// changes of unrelated objects, and no wake-up is lost between the test and the
// sleep.
//
// Time-outs are real time (the steady clock), not the settable tick of tick.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace qn::port {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;     // a time-out that never runs out
inline constexpr uint32_t kWaitObject0 = 0;           // first object of the list fired
inline constexpr uint32_t kWaitTimeout = 258;         // the time ran out
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;   // the wait could not be made
inline constexpr size_t kMaxWaitObjects = 64;         // longest list a wait accepts

namespace detail {
struct Waiter;
class LockedList;
}  // namespace detail

// Base of everything that can be waited for; subclasses define when it is signalled.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // Waits until this object is signalled: kWaitObject0, or kWaitTimeout.
  uint32_t Wait(uint32_t milliseconds);

 protected:
  Waitable() = default;

  // Whether a wait on this object would be satisfied now. Called under the object's lock.
  virtual bool IsSignalledLocked() const = 0;
  // A wait was satisfied by this object (an auto-reset event clears itself here).
  // Called under the object's lock.
  virtual void OnWaitSatisfiedLocked() {}

  // Runs change() under the object's lock, then, when the object is signalled,
  // wakes the threads waiting for it so that they look at it again.
  template <class F>
  void ChangeState(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    if (!waiters_.empty() && IsSignalledLocked()) WakeWaitersLocked();
  }

 private:
  friend uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t milliseconds);
  friend class detail::LockedList;

  void WakeWaitersLocked();

  std::mutex mutex_;
  std::vector<detail::Waiter*> waiters_;  // guarded by mutex_
};

// Waits until one of the objects is signalled. Returns kWaitObject0 + i for the
// first signalled object in list order (earliest wins when several are), having
// consumed its signal when it is an auto-reset kind; kWaitTimeout when the time ran
// out; kWaitFailed for an empty list, a null entry or more than kMaxWaitObjects.
// A time-out of 0 only tests; kInfinite never runs out.
uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t milliseconds);
uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t milliseconds);

}  // namespace qn::port
