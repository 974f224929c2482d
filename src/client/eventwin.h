// The event window: the primary thread's message queue (platform/message_queue.h)
// into which any thread posts events, the free requests of objects whose last
// reference went on another thread, and the request to end the loop. Only the
// primary thread takes messages from it, so every posted event is handled there,
// one at a time, in posting order. Also the loop in its two modes and the
// orderly end of the whole event system.
#pragma once

#include <cstdint>

namespace qn {

namespace port {
class MessageQueue;
class Waitable;
}  // namespace port

struct TObject;
struct _tevent_;

// Called before an object's handler; non-zero lets the handler run.
using ExecuteHook = int (*)(TObject* object, _tevent_* event);
// Called by Dispatch as filter(event, &killed, null) before delivery (non-zero
// lets the event pass), and as filter(null, null, packet) to free a packet.
using DispatchFilter = int (*)(_tevent_* event, int* killed, void* packet);

// Results of the loop's waiting mode.
inline constexpr int kLoopSignalled = 0;
inline constexpr int kLoopQuit = 258;     // the quit message was met (and posted again)
inline constexpr int kLoopFailed = -1;
inline constexpr int kLoopTimedOut = -2;  // ExecuteMessageLoopFor only

// Stores the hooks and, with a null window, makes the event window (the own
// window); with a window, adopts it. 1 when an event window is held afterwards.
int InitEvents(port::MessageQueue* window, void* reserved, ExecuteHook execute_hook,
               DispatchFilter dispatch_filter);
int InitEvents(port::MessageQueue* window, void* reserved);
// Kills the timers, closes every object, runs the loop up to a quit message of
// its own, forgets the window, kills the timers again, releases the event pool,
// destroys the timer table and clears the hooks.
void ShutdownEvents();

// With a null handle the primary loop: dispatches until the quit message and
// returns its code. With a handle: dispatches while waiting for it; 0 when it is
// signalled, 258 when the quit message was met, -1 on failure. Without an event
// window 0 at once.
int ExecuteMessageLoop(port::Waitable* handle);
// The waiting mode with a time-out: as above, or kLoopTimedOut when the time ran out.
int ExecuteMessageLoopFor(port::Waitable* handle, uint32_t milliseconds);
// Asks the loop to end with the code; 0 (nothing posted) without a window or
// when the post is refused, else 1.
int BreakMessageLoop(int code);
// Asks the primary thread to free an object; 1 posted, 0 not.
int PostFreeObject(TObject* object, uintptr_t flags);
// Posts an event for delivery on the primary thread; false when there is no
// window or the queue refuses it (full).
bool PostDeliverMessage(TObject* object, _tevent_* event);
// Wakes the primary thread when it waits for messages, without a message: it
// is then awake when the answer of a request just sent is posted.
void NudgeEventWindow();
// The reason of the last refused post on this thread (an errno value).
int LastPostError();
// Handles one message of the event window.
intptr_t EventWindowProc(void* window, uint32_t message, uintptr_t wparam, uintptr_t lparam);

bool HasEventWindow();
ExecuteHook GetExecuteHook();
DispatchFilter GetDispatchFilter();
int GetEventMode();
void SetEventMode(int mode);

}  // namespace qn
