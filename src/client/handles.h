// Small owner classes over the OS layer's waitable events: a handle holder
// that can be waited for, an event (manual or auto reset), a manual-reset
// event, and the two-state event `CDoubleEventImpl`, whose set and reset states
// can each be waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/waitable.h"

namespace qn {

// An empty base that forbids copying.
class noncopiable {
 protected:
  noncopiable() = default;
  ~noncopiable() = default;
  noncopiable(const noncopiable&) = delete;
  noncopiable& operator=(const noncopiable&) = delete;
};

template <class H>
class CHandleT;

// Holds one waitable object of the OS layer (the analogue of a Win32 handle).
template <>
class CHandleT<void*> : noncopiable {
 public:
  CHandleT() = default;
  virtual ~CHandleT() { close(); }

  // Closes the object held so far and takes the new one.
  void attach(std::unique_ptr<port::Waitable> handle) {
    close();
    handle_ = std::move(handle);
    owns_ = is_valid() ? 1 : 0;
  }
  // Frees the object; the holder is then invalid.
  void close() {
    handle_.reset();
    owns_ = 0;
  }
  bool is_valid() const { return handle_ != nullptr; }
  // The object, for a wait over several (WaitAny); null when invalid.
  port::Waitable* handle() const { return handle_.get(); }

  // Waits for the object: 0 when it is signalled, 258 when the time ran out
  // (port::kInfinite waits without limit). Throws runtime_exception when the
  // holder is invalid or the wait fails.
  uint32_t wait(uint32_t milliseconds);

 protected:
  std::unique_ptr<port::Waitable> handle_;
  uint32_t owns_ = 0;
};

// An event; set and reset throw runtime_exception when it is invalid.
class CEvent : public CHandleT<void*> {
 public:
  CEvent(bool manual_reset, bool initially_signalled);
  ~CEvent() override = default;

  void set();
  void reset();

 private:
  port::Event* event() const;
};

// An event that stays signalled until it is reset.
class CManualResetEvent : public CEvent {
 public:
  explicit CManualResetEvent(bool initially_signalled = false) : CEvent(true, initially_signalled) {}
  ~CManualResetEvent() override = default;
};

// A two-state flag: exactly one of its two events is signalled, so either
// state can be waited for. Starts in the reset state.
class CDoubleEventImpl : public CManualResetEvent {
 public:
  CDoubleEventImpl();
  ~CDoubleEventImpl() override = default;

  void set();
  void reset();
  // 0 when in that state (at once or within the time), 258 otherwise.
  uint32_t wait_set(uint32_t milliseconds) { return CManualResetEvent::wait(milliseconds); }
  uint32_t wait_reset(uint32_t milliseconds) { return reset_event_.wait(milliseconds); }
  // The state now, without a wait: what wait_set(0) tells, read from a flag.
  bool is_set() const { return state_.load(std::memory_order_acquire); }

 private:
  CManualResetEvent reset_event_;
  port::CriticalSection lock_;
  std::atomic<bool> state_{false};  // changed with the events, under lock_
};

}  // namespace qn
