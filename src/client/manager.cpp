// Manager objects: creation, their thread, the queue handler, WaitEventEx, the
// free and AbortManagerObjects.
#include "client/manager.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "client/catch_ladder.h"
#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/log.h"
#include "client/netaddr.h"
#include "client/queue.h"
#include "platform/thread.h"
#include "platform/waitable.h"
#include "qncore/exception.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogManager, kLogChannelManager, L"MANAGER")
QN_LOG_WRITER(LogObjMgr, kLogChannelObjMgr, L"OBJMGR")

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

std::string CommandText(uint16_t command) {
  char buffer[32] = {};
  FormatCommand(command, buffer, sizeof(buffer));
  return buffer;
}

// A thread that waits without a time-out for its manager's next event (the
// answer of a request it sent) looks for it for a short while before it
// sleeps, as long as hardly any other thread waits so: the answer then comes
// without the wake-up of a sleeping thread first. With many requests out at
// once, their threads sleep at once and leave the processors to the work.
class AnswerWaitSpin {
 public:
  explicit AnswerWaitSpin(bool answer_wait)
      : counted_(answer_wait),
        spin_(counted_ && waiting_.fetch_add(1, std::memory_order_relaxed) < kFew ? kMicros : 0) {}
  ~AnswerWaitSpin() {
    if (counted_) waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  AnswerWaitSpin(const AnswerWaitSpin&) = delete;
  AnswerWaitSpin& operator=(const AnswerWaitSpin&) = delete;

 private:
  static constexpr int kFew = 2;            // spins while fewer others wait so
  static constexpr uint32_t kMicros = 300;  // a few server round trips
  static inline std::atomic<int> waiting_{0};
  const bool counted_;
  port::WaitSpin spin_;
};

bool IsAnswer(const _tevent_* event) {
  return event->command == cmRefused || event->command == cmServiced;
}

// Frees the packet of an answer event that nobody will handle.
void FreeAnswerPacket(_tevent_* event) {
  if (!IsAnswer(event) || !event->a4) return;
  if (DispatchFilter filter = GetDispatchFilter()) {
    filter(nullptr, nullptr, reinterpret_cast<void*>(event->a4));
    event->a4 = 0;
  }
}

_tevent_* AsResult(intptr_t code) { return reinterpret_cast<_tevent_*>(code); }

// The manager function inside the standard catch ladder, logging on MANAGER.
void RunManagerFunction(TManager* manager) {
  const LadderLog log = [](uint32_t flags, const wchar_t* line) { LogManager(flags, L"%s", line); };
  RunCatchLadder(log, [manager] {
    if (manager->function) manager->function(manager);
  });
}

}  // namespace

TManager* CreateManager(uint32_t module, uint32_t flags, ManagerFunction function, void* data) {
  auto* manager = reinterpret_cast<TManager*>(
      CreateObject(module, nullptr, TManager_Handler, TManager_Done, sizeof(TManager), otManager));
  if (!manager) return nullptr;
  manager->throw_mode = (flags & kManagerThrow) ? 1 : 0;
  manager->no_thread = (flags & kManagerNoThread) ? 1 : 0;
  manager->creation_flags = flags & kManagerHeadFlags;
  manager->function = function;
  manager->user_data = data;
  manager->cleanup = TManager_Cleanup;
  manager->address = kNoNetAddress;

  bool thread_ref = false;
  const auto fail = [&]() -> TManager* {
    LogManager(1, L"Cannot create manager thread (0x%08x)\n", static_cast<unsigned>(errno));
    if (manager->address != kNoNetAddress) {
      CheckOutServer(manager, manager->address);
      manager->address = kNoNetAddress;
    }
    CloseObject(manager);
    if (thread_ref) ReleaseObject(manager);
    return nullptr;
  };

  if (!(flags & kManagerNoAddress)) {
    manager->address = CheckIntoServer(manager);
    if (manager->address == kNoNetAddress) return fail();
  }
  try {
    manager->queue = std::make_unique<TQueue<_tevent_>>(false, false).release();
  } catch (const std::exception&) {
    manager->queue = nullptr;
  }
  if (!manager->queue) {
    LogManager(1, L"Cannot create manager queue\n");
    return fail();
  }
  if (module) LogManager(5, L"Binding to module %d\n", static_cast<int>(module));
  if (ObjectBindHook bind = GetBindHook()) bind(module, GetBindParameter2(), 1, manager);

  if (manager->no_thread) {
    manager->running = 0;
    return manager;
  }
  thread_ref = AddObjectRef(manager, kObjectRegistered);
  try {
    manager->thread = std::make_unique<port::Thread>().release();
  } catch (const std::exception&) {
    return fail();
  }
  if (!manager->thread->Start([manager] { TManager_Thread(manager); }, true)) return fail();
  manager->thread_id = manager->thread->id();
  if (!(flags & kManagerSuspended)) {
    if (manager->thread->Resume()) std::atomic_ref<int32_t>(manager->running).store(1);
  }
  return manager;
}

void TManager_Thread(TManager* manager) {
  SetThreadSlot(kSlotThrow, manager->throw_mode ? 1 : 0, 0);
  RunManagerFunction(manager);
  LogManager(5, L"Manager function executed (%p)\n", manager);
  CloseObject(manager);  // the thread's reference
  ThreadDataControl(3);
}

int TManager_Handler(TObject* object, _tevent_* event) {
  auto* manager = static_cast<TManager*>(object);
  if (!manager || !event || !manager->queue) {
    LogManager(1, L"Invalid arguments for manager event handler pobj:%p pevent:%p\n", object,
               event);
  } else if (!AddEventRef(event)) {
    LogManager(1, L"Event is not valid pobj:%p pevent:%p\n", object, event);
  } else {
    bool queued = false;
    try {
      queued = manager->queue->put(event);
    } catch (const std::exception&) {
      queued = false;
    }
    if (queued) return 1;
    ReleaseEvent(event);  // the reference taken for the queue
  }
  // Nobody will handle an event that was not queued: its answer's packet is freed here.
  if (event) FreeAnswerPacket(event);
  LogManager(1, L"Queue operation failed pobj:%p command:%u pevent:%p\n", object,
             event ? static_cast<unsigned>(event->command) : 0u, event);
  return 0;
}

void TManager_Cleanup(TObject* object) {
  auto* manager = static_cast<TManager*>(object);
  const int running = std::atomic_ref<int32_t>(manager->running).load();
  LogManager(5, L"TManager_Cleanup(%p) running:%d\n", manager, running);
  if (running && manager->queue) {
    LogManager(5, L"TManager_Cleanup(%p) breaking message loop\n", manager);
    manager->queue->put(nullptr);
  }
}

void TManager_Done(TObject* object) {
  auto* manager = static_cast<TManager*>(object);
  LogManager(5, L"TManager_Done(%p) running:%d\n", manager,
             std::atomic_ref<int32_t>(manager->running).load());
  std::unique_ptr<port::Thread> thread(manager->thread);
  manager->thread = nullptr;
  if (std::atomic_ref<int32_t>(manager->running).exchange(0) == 1 && thread) {
    LogManager(5, L"Waiting for end thread %p\n", thread.get());
    const uint32_t wait = thread->finished().Wait(port::kInfinite);
    LogManager(5, L"pthread_join(%p): err:%d status:%d\n", thread.get(), static_cast<int>(wait), 0);
  }
  if (thread && thread->suspended()) manager->function = nullptr;  // never resumed: run nothing
  thread.reset();  // joins; a thread left suspended is resumed and returns at once
  if (manager->address != kNoNetAddress) {
    CheckOutServer(manager, manager->address);
    manager->address = kNoNetAddress;
  }
  if (ObjectBindHook unbind = GetUnbindHook())
    unbind(manager->module, GetBindParameter2(), 1, manager);
  if (std::unique_ptr<TQueue<_tevent_>> queue{manager->queue}) {
    manager->queue = nullptr;
    _tevent_* event = nullptr;
    for (;;) {
      const int got = queue->get(event, 0, nullptr, true);
      if (got == 1) continue;  // a break marker
      if (got != 0) break;
      FreeAnswerPacket(event);
      LogManager(5, L"TManager_Done(%p) Dropping event [%S]\n", manager,
                 CommandText(event->command).c_str());
      ReleaseEvent(event);
    }
  }
  if (manager->current) {
    ReleaseEvent(manager->current);
    manager->current = nullptr;
  }
}

_tevent_* WaitEventEx(TManager* manager, int32_t milliseconds) {
  const uint32_t wait_ms = milliseconds < 0 ? port::kInfinite : static_cast<uint32_t>(milliseconds);
  const bool throw_mode = manager && manager->throw_mode;
  intptr_t code = kWaitNoEvent;
  _tevent_* event = nullptr;

  if (!manager) return AsResult(kWaitNoEvent);
  std::atomic_ref<int32_t> consumers(manager->consumers);
  const int32_t before = consumers.fetch_add(1);
  struct Consumer {
    std::atomic_ref<int32_t>& count;
    ~Consumer() { count.fetch_sub(1); }
  } consumer{consumers};

  bool held = false;
  if (before > 0) {
    LogManager(1, L"Only one consumer allowed for manager pobj:%08x\n", Low32(manager));
  } else if (!(held = AddObjectRef(manager, kObjectAcceptsEvents))) {
    LogManager(5, L"WaitEventEx: object:%x is not valid timeout:%d\n", Low32(manager),
               milliseconds);
  } else if (!manager->no_thread && manager->thread_id != port::CurrentThreadId()) {
    LogManager(1, L"WaitEventEx: object:%x is not attached timeout:%d\n", Low32(manager),
               milliseconds);
  } else if (!manager->queue) {
    LogManager(5, L"WaitEventEx: object:%x has no queue timeout:%d\n", Low32(manager),
               milliseconds);
  } else {
    bool take = true;
    if (milliseconds != 0 && IsMainThread()) {
      // Posted events reach the queue only through the primary thread's loop, so
      // the loop runs while the primary thread waits; a finite time-out holds.
      const int loop = ExecuteMessageLoopFor(manager->queue->handle(), wait_ms);
      if (loop == kLoopTimedOut) {
        code = kWaitTimedOut;
        take = false;
      } else if (loop != kLoopSignalled) {
        LogManager(5, L"WaitEventEx: object:%x ExecuteMessageLoop returned %d\n", Low32(manager),
                   loop);
        take = false;
      }
    }
    if (take) {
      const AnswerWaitSpin spin(milliseconds < 0 && !IsMainThread());
      const int got = milliseconds != 0 ? manager->queue->get(event, wait_ms, nullptr, true)
                                        : manager->queue->get(event, 0, nullptr, false);
      if (got == 0 && event) {
        code = reinterpret_cast<intptr_t>(event);
      } else {
        event = nullptr;
        if (got == 2) code = kWaitTimedOut;
        if (got == 5 && milliseconds == 0) code = kWaitEmpty;
      }
    }
  }

  if (event && milliseconds != 0 && (event->flags & kEventForManager)) {
    if (ExecuteHook hook = GetExecuteHook()) hook(manager, event);
  }
  if (event && milliseconds != 0) {
    // A taken event becomes the current one; the previous one is released.
    _tevent_* previous = manager->current;
    manager->current = event;
    if (previous) ReleaseEvent(previous);
  }
  const bool signal = event && milliseconds != 0 && throw_mode && event->command == cmSignal &&
                      !IsMainThread();
  const int signal_reason = signal ? static_cast<int>(static_cast<intptr_t>(event->a1)) : 0;
  if (held) ReleaseObject(manager);
  if (signal) throw signal_exception(signal_reason);
  if (milliseconds < 0 && (code == kWaitTimedOut || code == kWaitEmpty)) code = kWaitNoEvent;
  if (code == kWaitNoEvent && throw_mode) throw break_exception();
  return AsResult(code);
}

_tevent_* WaitEvent(TManager* manager) { return WaitEventEx(manager, -1); }

_tevent_* WaitEventFor(TManager* manager, int32_t milliseconds) {
  return WaitEventEx(manager, milliseconds);
}

void JoinManagerThread(TManager* manager) {
  if (!AddObjectRef(manager, kObjectRegistered)) return;
  if (!manager->no_thread && manager->thread && manager->thread_id != port::CurrentThreadId())
    manager->thread->finished().Wait(port::kInfinite);
  ReleaseObject(manager);
}

void SetManagerExempt(TManager* manager, bool exempt) {
  std::atomic_ref<int32_t>(manager->exempt).store(exempt ? 1 : 0);
}

int AbortManagerObjects(int reason) {
  LogObjMgr(5, L"AbortManagerObjects(%d)\n", reason);
  int signalled = 0;
  for (TObject* object : SnapshotObjects()) {
    // The copy may name objects that have gone since: hold one before reading it.
    if (!AddObjectRef(object, kObjectRegistered)) continue;
    auto* manager = static_cast<TManager*>(object);
    if (object->kind == otManager && !std::atomic_ref<int32_t>(manager->exempt).load()) {
      if (reason != 0 && PutMessage(object, cmSignal, static_cast<uintptr_t>(reason)) == 1) {
        signalled = 1;
      } else {
        // Broken instead of closed: the owner's reference stays the owner's, the
        // manager refuses further events and a waiting consumer wakes without one.
        SetObjectState(object, kObjectRegistered);
        if (manager->queue) manager->queue->put(nullptr);
      }
    }
    ReleaseObject(object);
  }
  return signalled;
}

}  // namespace qn
