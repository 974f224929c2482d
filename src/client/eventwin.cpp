// The event window, its three registered messages, the message loop and the
// orderly end of the event system.
#include "client/eventwin.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/evcodes.h"
#include "client/events.h"
#include "client/objects.h"
#include "client/timers.h"
#include "platform/message_queue.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

// Message ids handed out by name, as a registered window message is: the same
// name always gives the same id, and no id collides with the quit message.
uint32_t RegisterEventMessage(const wchar_t* name) {
  static std::mutex lock;
  static std::map<std::wstring, uint32_t> ids;
  std::lock_guard guard(lock);
  auto [it, added] = ids.try_emplace(name, 0xC000u + static_cast<uint32_t>(ids.size()));
  return it->second;
}

// The primary thread hands every answer on to the thread that waits for it,
// often thousands of times a second: between two events it keeps looking for
// this long before it sleeps, so that an answer coming within that time is
// handed on without the wake-up of a sleeping primary thread first.
constexpr uint32_t kLoopSpinMicros = 1000;

struct EventSystem {
  // Guards the window pointer for posting threads; the primary thread's loop
  // reads it without the lock (only the primary thread replaces it).
  std::mutex window_lock;
  port::MessageQueue* window = nullptr;
  std::unique_ptr<port::MessageQueue> own_window;
  std::atomic<uint32_t> deliver_message{0};
  std::atomic<uint32_t> free_object_message{0};
  std::atomic<uint32_t> quit_message{0};
  std::atomic<ExecuteHook> execute_hook{nullptr};
  std::atomic<DispatchFilter> dispatch_filter{nullptr};
  std::atomic<int> event_mode{0};
};

EventSystem& State() {
  static EventSystem state;
  return state;
}

thread_local int t_last_post_error = 0;

bool PostToWindow(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
  EventSystem& s = State();
  std::lock_guard guard(s.window_lock);
  if (!s.window) {
    t_last_post_error = ENOENT;
    return false;
  }
  if (!s.window->Post(id, wparam, lparam)) {
    t_last_post_error = ENOBUFS;  // the queue holds as many messages as it may
    return false;
  }
  return true;
}

void DispatchWindowMessage(const port::Message& message) {
  EventWindowProc(State().window, message.id, message.wparam, message.lparam);
}

// A deliver message that is never delivered: its answer's packet is freed and
// the event's travelling reference released.
void DiscardDeliverMessage(_tevent_* event) {
  if (!event) return;
  DispatchFilter filter = State().dispatch_filter;
  if (filter && event->a4 && (event->command == cmRefused || event->command == cmServiced)) {
    filter(nullptr, nullptr, reinterpret_cast<void*>(event->a4));
    event->a4 = 0;
  }
  char command[32] = {};
  FormatCommand(event->command, command, sizeof(command));
  EventsLog(5, L"Posted message not handled pobj:%08x event:%08x command:%S killed:%u\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(event->target)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)), command, 1u);
  ReleaseEvent(event);
}

// Messages still queued behind the loop's last quit message when the window goes:
// events are dropped with their packets, pending frees are done.
void DrainWindow(port::MessageQueue& window) {
  EventSystem& s = State();
  port::Message message;
  while (window.Peek(message, true)) {
    if (message.id == s.deliver_message)
      DiscardDeliverMessage(reinterpret_cast<_tevent_*>(message.lparam));
    else if (message.id == s.free_object_message)
      FreeObject(reinterpret_cast<TObject*>(message.wparam), message.lparam);
  }
}

}  // namespace

int InitEvents(port::MessageQueue* window, void* reserved, ExecuteHook execute_hook,
               DispatchFilter dispatch_filter) {
  EventSystem& s = State();
  s.execute_hook = execute_hook;
  s.dispatch_filter = dispatch_filter;
  return InitEvents(window, reserved);
}

int InitEvents(port::MessageQueue* window, void* /*reserved*/) {
  EventSystem& s = State();
  std::lock_guard guard(s.window_lock);
  if (!window) {
    s.deliver_message = RegisterEventMessage(L"{EA0BC40D-40E4-48a4-B882-74CBD725574D}");
    s.free_object_message = RegisterEventMessage(L"{F875649C-5852-4c48-A7E2-15D15A8DEC3D}");
    s.quit_message = RegisterEventMessage(L"{3BE1ED39-7C17-447b-A95F-3AD2056013E4}");
    if (!s.own_window) s.own_window = std::make_unique<port::MessageQueue>();
    s.window = s.own_window.get();
  } else {
    s.window = window;
  }
  return s.window ? 1 : 0;
}

void ShutdownEvents() {
  EventSystem& s = State();
  if (CTimerObject* timers = GetTimerTable()) RunEventLadder([&] { timers->KillAll(); });
  CloseAllObjects();
  std::unique_ptr<port::MessageQueue> own;
  port::MessageQueue* window = s.window;
  if (window && window == s.own_window.get()) {
    EventsLog(5, L"ShutdownEvents\n");
    BreakMessageLoop(0);
    window->Run(DispatchWindowMessage);
  }
  {
    std::lock_guard guard(s.window_lock);
    s.window = nullptr;
    own = std::move(s.own_window);
  }
  // From here on every post is refused.
  if (own) DrainWindow(*own);
  own.reset();
  if (CTimerObject* timers = GetTimerTable()) RunEventLadder([&] { timers->KillAll(); });
  ReleaseEventPool();
  DestroyTimerTable();
  s.execute_hook = nullptr;
  s.dispatch_filter = nullptr;
}

int ExecuteMessageLoop(port::Waitable* handle) {
  port::MessageQueue* window = State().window;
  if (!window) return 0;
  port::WaitSpin spin(kLoopSpinMicros);
  if (!handle) return window->Run(DispatchWindowMessage);
  return ExecuteMessageLoopFor(handle, port::kInfinite);
}

int ExecuteMessageLoopFor(port::Waitable* handle, uint32_t milliseconds) {
  port::MessageQueue* window = State().window;
  if (!window) return 0;
  port::WaitSpin spin(kLoopSpinMicros);
  port::Waitable* objects[] = {handle};
  const uint32_t result = window->WaitWhileDispatching(objects, milliseconds, DispatchWindowMessage);
  if (result == port::kWaitObject0) return kLoopSignalled;
  if (result == port::kWaitQuit) return kLoopQuit;
  if (result == port::kWaitTimeout) return kLoopTimedOut;
  EventsLog(1, L"MsgWaitForMultipleObjects: WAIT_FAILED (%d)\n", errno);
  return kLoopFailed;
}

int BreakMessageLoop(int code) {
  EventSystem& s = State();
  const auto wparam = static_cast<uintptr_t>(static_cast<intptr_t>(code));
  if (PostToWindow(s.quit_message, wparam, 0)) return 1;
  // A full queue must not swallow the end of the run: the loop's own quit
  // message is never refused and still comes after everything posted before.
  std::lock_guard guard(s.window_lock);
  if (!s.window) return 0;
  s.window->PostQuit(code);
  return 1;
}

int PostFreeObject(TObject* object, uintptr_t flags) {
  return PostToWindow(State().free_object_message, reinterpret_cast<uintptr_t>(object), flags) ? 1
                                                                                               : 0;
}

bool PostDeliverMessage(TObject* object, _tevent_* event) {
  return PostToWindow(State().deliver_message, reinterpret_cast<uintptr_t>(object),
                      reinterpret_cast<uintptr_t>(event));
}

void NudgeEventWindow() {
  EventSystem& s = State();
  // Never waits: a thread that holds the lock posts to the window, which
  // wakes the primary thread all the same.
  std::unique_lock guard(s.window_lock, std::try_to_lock);
  if (guard.owns_lock() && s.window) s.window->Nudge();
}

int LastPostError() { return t_last_post_error; }

intptr_t EventWindowProc(void* window, uint32_t message, uintptr_t wparam, uintptr_t lparam) {
  EventSystem& s = State();
  if (message == s.deliver_message)
    return Dispatch(window, wparam, reinterpret_cast<_tevent_*>(lparam));
  if (message == s.free_object_message) {
    FreeObject(reinterpret_cast<TObject*>(wparam), lparam);
    return 0;
  }
  if (message == s.quit_message && s.window)
    s.window->PostQuit(static_cast<int>(static_cast<intptr_t>(wparam)));
  return 0;
}

bool HasEventWindow() {
  EventSystem& s = State();
  std::lock_guard guard(s.window_lock);
  return s.window != nullptr;
}

ExecuteHook GetExecuteHook() { return State().execute_hook; }
DispatchFilter GetDispatchFilter() { return State().dispatch_filter; }
int GetEventMode() { return State().event_mode; }
void SetEventMode(int mode) { State().event_mode = mode; }

}  // namespace qn
