// Waitable events: manual-reset (stays signalled until reset) and auto-reset
// (a satisfied wait clears it, so one Set releases one waiter).
#pragma once

#include "platform/waitable.h"

namespace qn::port {

enum class ResetMode { Manual, Auto };

// An event object that threads set, reset and wait for, alone or with WaitAny.
class Event : public Waitable {
 public:
  explicit Event(ResetMode mode, bool initially_signalled = false);

  void Set();    // signals the event and wakes its waiters
  void Reset();  // makes it unsignalled
  ResetMode mode() const { return mode_; }

 protected:
  bool IsSignalledLocked() const override { return signalled_; }
  void OnWaitSatisfiedLocked() override;

 private:
  const ResetMode mode_;
  bool signalled_;  // guarded by the object's wait lock
};

// An event that stays signalled until it is reset.
class ManualResetEvent : public Event {
 public:
  explicit ManualResetEvent(bool initially_signalled = false)
      : Event(ResetMode::Manual, initially_signalled) {}
};

// An event that one satisfied wait resets.
class AutoResetEvent : public Event {
 public:
  explicit AutoResetEvent(bool initially_signalled = false)
      : Event(ResetMode::Auto, initially_signalled) {}
};

}  // namespace qn::port
