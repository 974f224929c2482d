// A locked queue of pointers that is its own wake-up event (`TQueue`), and a
// queue that orders its items by priority (`TPriorityQueue`, the TCP driver's
// send queue). A queue holds pointers and owns none of them. A null entry is a
// break marker: putting one wakes the consumer, and `get` reports it with a
// result of its own.
//
// The wake-up event is level-triggered: it stays signalled while entries
// remain and is reset when the queue is empty (unless the queue is auto-reset),
// so several threads may wait on one queue; one of them may then find it empty.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <list>

#include "client/handles.h"
#include "cltnet/packet.h"
#include "platform/critical_section.h"
#include "platform/waitable.h"

namespace qn {

namespace queue_internal {
// Logs an exception that a process_item visitor raised (channel "EVENTS").
void LogVisitorException(const char* what);
}  // namespace queue_internal

template <class T>
class TQueue : public CEvent {
 public:
  // Results of get.
  enum : int {
    kTaken = 0,     // an entry was taken (or only looked at)
    kBreak = 1,     // the first entry is a break marker
    kTimedOut = 2,  // the time ran out
    kSecond = 3,    // the second event was signalled
    kFailed = 4,    // the wait failed or a standard exception was raised
    kEmpty = 5,     // the queue is empty
  };

  // A visitor for process: returns kRemoveItem to take the item out of the
  // queue and kStopWalk to end the walk (or both).
  class process_item {
   public:
    enum : int { kRemoveItem = 1, kStopWalk = 2 };
    virtual ~process_item() = default;
    virtual int operator()(T* item) = 0;
  };

  // rethrow: get and put rethrow a standard exception instead of reporting it.
  // auto_reset: the wake-up event is an auto-reset event.
  TQueue(bool rethrow, bool auto_reset)
      : CEvent(!auto_reset, false), rethrow_(rethrow ? 1 : 0), auto_reset_(auto_reset ? 1 : 0) {}
  ~TQueue() override = default;  // the entries stay with their owners

  // Appends the item. Takes no lock and signals nothing: put and process call
  // it under the lock.
  virtual void push(T* item) { entries_.push_back(item); }

  // Waits (unless milliseconds is 0; port::kInfinite waits without limit) for
  // the queue's event or, when given, the second event, the queue winning
  // when both are signalled; then takes the first entry (or, without remove,
  // only looks at it). out is null unless an entry was found.
  virtual int get(T*& out, uint32_t milliseconds, port::Waitable* second, bool remove) {
    out = nullptr;
    int result = kEmpty;
    try {
      if (milliseconds != 0) {
        port::Waitable* self = handle();
        uint32_t r = second ? port::WaitAny({self, second}, milliseconds)
                            : port::WaitAny({self}, milliseconds);
        if (r == port::kWaitObject0 + 1) return kSecond;
        if (r == port::kWaitTimeout) return kTimedOut;
        if (r != port::kWaitObject0) return kFailed;
      }
      port::DeferWakes defer;  // a waiter woken here finds lock_ free
      port::CriticalSectionLock hold(lock_);
      if (!entries_.empty()) {
        out = entries_.front();
        result = out ? kTaken : kBreak;
        if (remove) entries_.pop_front();
      }
      UpdateSignalLocked();
    } catch (const std::exception&) {
      if (rethrow_) throw;
      return kFailed;
    }
    return result;
  }

  // Queues the item (through the virtual push) and signals the event; false
  // when a standard exception was raised (rethrown with rethrow set).
  virtual bool put(T* item) {
    try {
      port::DeferWakes defer;  // the consumer is woken once lock_ is let go
      port::CriticalSectionLock hold(lock_);
      push(item);
      if (wakes_) set();
      return true;
    } catch (const std::exception&) {
      if (rethrow_) throw;
      return false;
    }
  }

  // get with an unlimited wait, no second event, removing.
  int wait_get(T*& out) { return get(out, port::kInfinite, nullptr, true); }

  size_t size() {
    port::CriticalSectionLock hold(lock_);
    return entries_.size();
  }

  // Runs the visitor over the entries under the lock, passing break markers
  // over. The kept items go back in their order (a priority queue re-sorts
  // them), and any number of break markers become one marker at the end. A
  // standard exception from the visitor is logged and swallowed; nothing is
  // lost either way.
  void process(process_item& visitor) {
    port::CriticalSectionLock hold(lock_);
    std::list<T*> work;
    work.swap(entries_);
    auto restore = [&] {
      bool had_marker = false;
      for (T* item : work) {
        if (item)
          push(item);
        else
          had_marker = true;
      }
      if (had_marker) push(nullptr);
      UpdateSignalLocked();
    };
    try {
      for (auto it = work.begin(); it != work.end();) {
        if (!*it) {
          ++it;
          continue;
        }
        int flags = visitor(*it);
        if (flags & process_item::kRemoveItem)
          it = work.erase(it);
        else
          ++it;
        if (flags & process_item::kStopWalk) break;
      }
    } catch (const std::exception& e) {
      queue_internal::LogVisitorException(e.what());
    } catch (...) {
      restore();
      throw;
    }
    try {
      restore();
    } catch (const std::exception& e) {
      queue_internal::LogVisitorException(e.what());
    }
  }

 protected:
  // Signals the event while entries remain; resets it when the queue is empty,
  // unless it is auto-reset (a satisfied wait has already reset it).
  void UpdateSignalLocked() {
    if (!wakes_) return;
    if (!entries_.empty())
      set();
    else if (!auto_reset_)
      reset();
  }

  std::list<T*> entries_;  // guarded by lock_; null entries are break markers
  port::CriticalSection lock_;
  uint8_t rethrow_;
  uint8_t auto_reset_;
  // False for a queue that no thread waits on: its event is never touched,
  // which spares every put and get an operation on a waitable.
  bool wakes_ = true;
};

// A queue whose push orders items by Priority()(item), higher first: an item
// goes in front of the first entry that is a break marker or has a lower
// priority, so equal priorities keep their order of arrival and items queued
// after a break marker still leave before it. A marker is always appended.
// Built with rethrow on and auto-reset off; `wakes` false builds a queue whose
// event is never signalled, for a consumer that polls it (the TCP driver's
// network thread is woken by a wake-up of its own).
//
// Pushing keeps the entries as items in falling priority followed by markers
// only, so the place is found from the back: behind the last item of the same
// or a higher priority. A packet of the common priority joins a long queue in
// one step instead of a walk over everything queued before it.
template <class T, class Priority>
class TPriorityQueue : public TQueue<T> {
 public:
  explicit TPriorityQueue(bool wakes = true) : TQueue<T>(true, false) { this->wakes_ = wakes; }
  ~TPriorityQueue() override = default;

  void push(T* item) override {
    auto& entries = this->entries_;
    if (!item) {
      entries.push_back(nullptr);
      return;
    }
    Priority priority;
    const int own = priority(item);
    auto at = entries.end();
    while (at != entries.begin()) {
      auto before = std::prev(at);
      if (*before && priority(*before) >= own) break;
      at = before;
    }
    entries.insert(at, item);
  }
};

// A packet's send priority: bits 0 and 1 of its header's flags word.
struct PacketPriority {
  int operator()(const uint8_t* payload) const { return PacketFlags(payload) & 3; }
};

// The TCP driver's send queue: packets (by payload pointer) in priority order.
using TPacketQueue = TPriorityQueue<uint8_t, PacketPriority>;

}  // namespace qn
