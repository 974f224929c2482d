// Things a thread can wait for, and one wait over several of them with a time-out.
//
// Every waitable object has a lock of its own: its signalled state is read and
// changed only under that lock, and each waiting thread registers itself with
// every object it waits for. A wait over several objects holds all their locks
// (taken in address order) while it looks at them, so it sees one moment of all
// of them; it then sleeps on a wake-up of its own, which a state change of any of
// its objects fires. Setting one object therefore never contends with waits and
// changes of unrelated objects, and no wake-up is lost between the test and the
// sleep. The sleeping threads are woken after the object's lock is let go, so a
// woken thread does not run straight into the lock of the thread that woke it;
// a `DeferWakes` scope moves the wake-ups further, to its own end.
//
// A thread that is handed work many times a second (the primary thread between
// the events it dispatches) can be told to keep looking for a short while
// before it sleeps (`WaitSpin`): work that comes within that while is taken up
// at once instead of after a wake-up, which costs tens of microseconds when the
// sleeping thread has to be woken on another processor.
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

// Waiters that a state change fired and that are still to be woken. Each one
// counts the wakes pending for it and does not go before they are delivered.
class PendingWakes {
 public:
  PendingWakes() = default;
  PendingWakes(const PendingWakes&) = delete;
  PendingWakes& operator=(const PendingWakes&) = delete;
  ~PendingWakes() { Deliver(); }

  void Add(Waiter* waiter);
  void Deliver();

 private:
  static constexpr size_t kFew = 4;
  Waiter* few_[kFew] = {};
  size_t count_ = 0;
  std::vector<Waiter*> more_;
};
}  // namespace detail

// For its scope, the wake-ups of the waiters that this thread's state changes
// fire are held back and delivered at its end: a change made under a lock of the
// caller's (a queue's lock around a put) then wakes its waiter only once that
// lock is let go. What the waits see is unchanged; only the wake comes later.
class DeferWakes {
 public:
  DeferWakes();
  ~DeferWakes();
  DeferWakes(const DeferWakes&) = delete;
  DeferWakes& operator=(const DeferWakes&) = delete;

 private:
  detail::PendingWakes wakes_;
  detail::PendingWakes* outer_;
};

// For its scope, this thread's waits that would sleep first look for up to
// `microseconds` whether they are fired (never longer than their time-out),
// while the looping waits' gate is open (spin_gate.h): a look that finds its
// thread lost the processor ends the looking. Scopes nest; the innermost holds.
class WaitSpin {
 public:
  explicit WaitSpin(uint32_t microseconds);
  ~WaitSpin();
  WaitSpin(const WaitSpin&) = delete;
  WaitSpin& operator=(const WaitSpin&) = delete;

 private:
  uint32_t outer_;
};

// Base of everything that can be waited for; subclasses define when it is signalled.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // Waits until this object is signalled: kWaitObject0, or kWaitTimeout.
  uint32_t Wait(uint32_t milliseconds);

  // Wakes the threads that wait for this object without changing its state:
  // each looks again, finds what it found before and waits on, first looking
  // for as long as its WaitSpin scope says. A thread that will soon make a
  // sleeping waiter's object signalled can so have its wake-up under way while
  // it prepares the change. Time-outs stay as they were.
  void Nudge();

 protected:
  Waitable() = default;

  // Whether a wait on this object would be satisfied now. Called under the object's lock.
  virtual bool IsSignalledLocked() const = 0;
  // A wait was satisfied by this object (an auto-reset event clears itself here).
  // Called under the object's lock.
  virtual void OnWaitSatisfiedLocked() {}

  // Runs change() under the object's lock, then, when the object is signalled,
  // wakes the threads waiting for it (once the lock is let go, or at the end of
  // this thread's DeferWakes scope) so that they look at it again.
  template <class F>
  void ChangeState(F&& change) {
    detail::PendingWakes wakes;  // delivered after the lock below is let go
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    if (!waiters_.empty() && IsSignalledLocked()) FireWaitersLocked(wakes);
  }

 private:
  friend uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t milliseconds);
  friend class detail::LockedList;

  // Marks every waiter fired and queues its wake-up (in the thread's DeferWakes
  // scope when there is one, otherwise in `wakes`).
  void FireWaitersLocked(detail::PendingWakes& wakes);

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
