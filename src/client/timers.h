// One-shot timers: an event prepared for an object and stored with a deadline.
// Once the deadline has passed, RunTimers posts the event, and it reaches the
// object's handler on the primary thread like any posted event. Deadlines are
// 32-bit millisecond ticks (platform/tick.h) compared across the wrap.
#pragma once

#include <cstdint>
#include <map>

#include "platform/critical_section.h"

namespace qn {

struct TObject;
struct _tevent_;

// The process's table of armed timers.
class CTimerObject {
 public:
  explicit CTimerObject(bool kill_all_on_destroy = true);
  CTimerObject(const CTimerObject&) = delete;
  CTimerObject& operator=(const CTimerObject&) = delete;
  virtual ~CTimerObject();

  // Arms a timer that owns the event's reference; returns its id (odd, never 0).
  uint32_t Add(uint32_t milliseconds, _tevent_* event);
  // Cancels a timer and releases its event: 1 found, 0 not found.
  int Kill(uint32_t id);
  // Takes every due timer out of the table and posts its event.
  void FireDue();
  // Releases the events of all timers.
  void KillAll();
  // Cancels every timer whose event is for the object.
  void KillObjectTimers(TObject* object);
  size_t size();

 private:
  struct Entry {
    uint32_t id;
    uint32_t deadline;
    _tevent_* event;
  };

  port::CriticalSection lock_;
  uint32_t next_id_ = 1;  // guarded by lock_
  std::map<uint32_t, Entry> timers_;
  bool kill_all_on_destroy_;
};

// The process's table; null after ShutdownEvents destroyed it.
CTimerObject* GetTimerTable();
// Destroys the table (its destructor kills every timer) and clears the pointer.
void DestroyTimerTable();

// Arms a timer that posts (command, a1..a5) to the object after `milliseconds`;
// the timer id, or 0 when no timer was armed (the object is not registered, no
// event could be had, or there is no table).
uint32_t PutTimedMessage(TObject* object, uint32_t milliseconds, uint16_t command,
                         uintptr_t a1 = 0, uintptr_t a2 = 0, uintptr_t a3 = 0,
                         uintptr_t a4 = 0, uintptr_t a5 = 0);
// 1 when the timer was armed and is now cancelled, 0 otherwise.
int KillTimedMessage(uint32_t id);
// Posts the events of all due timers (the communication thread's scan).
void RunTimers();
// Cancels every timer whose event targets the object.
void KillObjectTimers(TObject* object);

}  // namespace qn
