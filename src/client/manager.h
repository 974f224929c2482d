// Manager objects: objects with an event queue, a network address and, unless
// told otherwise, a thread of their own that runs a manager function. Their
// events are not handled where they are delivered: the delivering thread only
// queues them, and one consumer takes them out with WaitEventEx. This is how a
// thread asks the server something and waits for the answer on its own thread.
#pragma once

#include <cstdint>

#include "client/objects.h"

namespace qn {

template <class T>
class TQueue;

namespace port {
class Thread;
}  // namespace port

struct TManager;
using ManagerFunction = void (*)(TManager* manager);

// Creation flags of CreateManager; the high 10 bits land in the head's creation flags.
inline constexpr uint32_t kManagerSuspended = 0x80000000;  // leave the thread suspended
inline constexpr uint32_t kManagerThrow = 0x40000000;      // throw mode
inline constexpr uint32_t kManagerNoThread = 0x20000000;   // no thread of its own
inline constexpr uint32_t kManagerNoAddress = 0x10000000;  // no network address
inline constexpr uint32_t kManagerHeadFlags = 0xFFC00000;

// The TObject head followed by the manager's own fields. Plain data, zero-filled
// by CreateObject; the queue and the thread are owned through their pointers and
// freed by TManager_Done.
struct TManager : TObject {
  TQueue<_tevent_>* queue;
  port::Thread* thread;
  _tevent_* current;           // the event last taken; its reference is the manager's
  uint32_t thread_id;
  ManagerFunction function;
  uint16_t address;            // 0xFFFF when none
  int32_t running;             // 1 from the resume until TManager_Done waited for the end
  int32_t throw_mode;
  int32_t no_thread;
  int32_t exempt;              // set atomically; AbortManagerObjects passes such managers by
  int32_t consumers;           // WaitEventEx calls in progress, changed atomically
};

// A new manager (the caller holds the creator's reference), or null.
TManager* CreateManager(uint32_t module, uint32_t flags, ManagerFunction function, void* data);

// WaitEventEx's answers beside an event.
inline constexpr intptr_t kWaitNoEvent = 0;
inline constexpr intptr_t kWaitTimedOut = -1;  // the time ran out
inline constexpr intptr_t kWaitEmpty = -2;     // only looked, and the queue is empty

// The next event of the manager's queue: -1 waits without limit, 0 only looks
// (the event stays queued). Returns the event, which stays valid until the next
// call on this manager, or kWaitTimedOut, kWaitEmpty or kWaitNoEvent as a pointer
// value (read with WaitCode). In throw mode no event throws break_exception, and
// cmSignal taken off the primary thread throws signal_exception.
_tevent_* WaitEventEx(TManager* manager, int32_t milliseconds);
_tevent_* WaitEvent(TManager* manager);
_tevent_* WaitEventFor(TManager* manager, int32_t milliseconds);
inline intptr_t WaitCode(const _tevent_* result) { return reinterpret_cast<intptr_t>(result); }
inline bool IsWaitEvent(const _tevent_* result) { return WaitCode(result) > 0; }

// Waits until the manager's thread has ended; at once when it has none or the
// caller is that thread.
void JoinManagerThread(TManager* manager);
// Signals every manager that is not exempt (cmSignal with a1 = reason); one that
// cannot be signalled, or every one for reason 0, is broken: it stops accepting
// events and its consumer's wait ends without an event. Its owner's reference
// stays with the owner. 1 when at least one manager was signalled.
int AbortManagerObjects(int reason);
// Marks the manager exempt from AbortManagerObjects (its thread does this at start).
void SetManagerExempt(TManager* manager, bool exempt);

int TManager_Handler(TObject* object, _tevent_* event);
void TManager_Cleanup(TObject* object);
void TManager_Done(TObject* object);
void TManager_Thread(TManager* manager);

}  // namespace qn
