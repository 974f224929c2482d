// Posting, sending, delivering and executing events.
#include "client/events.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "client/catch_ladder.h"
#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/linmod.h"
#include "client/log.h"
#include "client/objects.h"
#include "platform/critical_section.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "qncore/failed_check.h"
#include "qncore/format.h"
#include "qncore/qnheap.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

// One link of an object's filter chain. The function alone identifies it, so one function cannot
// sit twice in a chain with two contexts.
struct FilterEntry {
  ObjectFilter filter;
  void* context;
};

// The chains are keyed by the bare object address and hold no reference to the object. A chain
// stays until it is removed, so a new object at the same address would inherit it unless
// RemoveObjectFilters ran in between.
struct FilterMap {
  port::CriticalSection lock;
  std::map<TObject*, std::vector<FilterEntry>> chains;
};

FilterMap& Filters() {
  static FilterMap map;
  return map;
}

// These are atomic because any posting or sending thread reads them. LogEvent loads each hook once
// into a local, so its null test and its call see the same pointer.
std::atomic<PacketNameHook> g_packet_name{nullptr};
std::atomic<TObject*> g_core_object{nullptr};
std::atomic<int> g_ladder_logging{1};
std::atomic<ObjectTypeNameHook> g_object_type_name{nullptr};

// The printable name of a command in square brackets.
std::string CommandText(uint16_t command) {
  // Zeroed first, so the result is an empty string if FormatCommand writes nothing.
  char buffer[32] = {};
  FormatCommand(command, buffer, sizeof(buffer));
  return buffer;
}

// Low 32 bits of an address, for the trace formats that print objects with %x.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The enabled test comes first, so a disabled level costs no formatting. In these wide formats %s
// takes a wide string and %S a narrow one.
int EventsLog(uint32_t flags, const wchar_t* format, ...) {
  if (!LogWriterEnabled(flags)) return 0;
  va_list args;
  va_start(args, format);
  LogChannelV(kLogChannelEvents, L"EVENTS", flags, format, args);
  va_end(args);
  return 0;
}

// Hands back the previous core object. The pointer is kept without a reference, so it does not
// keep the object alive.
TObject* ExchangeCurrentCoreObject(TObject* core) { return g_core_object.exchange(core); }
TObject* GetCurrentCoreObject() { return g_core_object.load(); }
bool LadderLoggingOn() { return g_ladder_logging.load() != 0; }
void SetLadderLogging(bool on) { g_ladder_logging.store(on ? 1 : 0); }

void SetEventNameHooks(PacketNameHook packet_name, ObjectTypeNameHook object_type_name) {
  g_packet_name = packet_name;
  g_object_type_name = object_type_name;
}

// The level is tested before any text is built, which keeps the trace cheap on the event path when
// it is off. A null target is shown as kind 0 and module -1.
void LogEvent(const wchar_t* tag, _tevent_* event, bool posted) {
  if (!event || event->command == cmAskCommStat || !LogLevelEnabled(5)) return;
  std::string argument;
  PacketNameHook packet_name = g_packet_name;
  // For these two answer commands a1 carries a packet code, of which the low 16 bits go to the
  // hook. The hook must not return null, because its result initialises a std::string.
  if ((event->command == cmRefused || event->command == cmServiced) && packet_name)
    argument = packet_name(static_cast<uint16_t>(event->a1));
  else
    argument = FormatStr("%x", static_cast<unsigned>(event->a1));
  const std::string command = CommandText(event->command);
  TObject* target = event->target;
  const uint32_t kind = target ? target->kind : 0;
  ObjectTypeNameHook type_name = g_object_type_name;
  const char* kind_name = type_name ? type_name(kind) : "<unknown>";
  const int module = target ? static_cast<int>(target->module) : -1;
  EventsLog(5, L"%s: event:%p %S [%S %x %x %x %x] target:%p [%S/%d] %s\n", tag, event,
            command.c_str(), argument.c_str(), static_cast<unsigned>(event->a2),
            static_cast<unsigned>(event->a3), static_cast<unsigned>(event->a4),
            static_cast<unsigned>(event->a5), target, kind_name, module,
            posted ? L"posted" : L"sent");
}

// Takes a reference of its own for the length of the call: once the message is posted, the primary
// thread may run the event and release the travelling reference before this function returns.
int PutEvent(_tevent_* event) {
  if (!HasEventWindow()) {
    EventsLog(1, L"PutEvent() failed: message window not found\n");
    return -1;
  }
  if (!AddEventRef(event)) {
    EventsLog(5, L"PutEvent() failed: event:%p is not valid\n", event);
    return -1;
  }
  TObject* object = event->target;
  int result = -1;
  if (!AddObjectRef(object, kObjectAcceptsEvents)) {
    EventsLog(5, L"PostMessage: object:%p is not valid, command:%u\n", object,
              static_cast<unsigned>(event->command));
  } else {
    // The marks and the trace line must come before the post, since the primary thread may already
    // be executing the event afterwards.
    if (object == GetCurrentCoreObject()) event->flags |= kEventForCore;
    if (object->kind == otManager) event->flags |= kEventForManager;
    LogEvent(L"PutEvent", event, true);
    // Catches an event that was filled for an earlier object at this address: built for number 7,
    // it is refused when the object there now has number 9.
    if (event->target_number != static_cast<uint32_t>(object->number)) {
      EventsLog(5, L"PutEvent() failed: ONUM %d != %d obj:%x\n",
                static_cast<int>(event->target_number), object->number, Low32(object));
    } else if (PostDeliverMessage(object, event)) {
      result = 1;
    } else {
      EventsLog(5, L"PostMessage() pobj:%p event:%u failed with error code %u\n", object,
                static_cast<unsigned>(event->command), static_cast<unsigned>(LastPostError()));
    }
    // From here the queued message has only the bare object pointer, which is why Dispatch checks
    // the object again.
    ReleaseObject(object);
  }
  ReleaseEvent(event);
  return result;
}

// The object reference is held from before its number is copied until PutEvent is done, so the
// number stored in the event belongs to the object being posted to.
int PutMessage(TObject* object, uint16_t command, uintptr_t a1, uintptr_t a2, uintptr_t a3,
               uintptr_t a4, uintptr_t a5) {
  _tevent_* event = GetEventSocket();
  if (!event) return -1;
  if (!AddObjectRef(object, kObjectAcceptsEvents)) {
    ReleaseEvent(event);
    return -1;
  }
  SetEventFields(event, object, command, a1, a2, a3, a4, a5);
  event->target_number = static_cast<uint32_t>(object->number);
  const int result = PutEvent(event) > 0 ? 1 : -1;
  ReleaseObject(object);
  // A failed PutEvent leaves the reference from GetEventSocket with its caller, so it is given
  // back here. After a success it belongs to the message and must not be touched.
  if (result != 1) ReleaseEvent(event);
  return result;
}

int Message(TObject* object, uint16_t command, uintptr_t a1, uintptr_t a2, uintptr_t a3,
            uintptr_t a4, uintptr_t a5) {
  _tevent_* event = GetEventSocket();
  if (!event) return -1;
  const bool held = AddObjectRef(object, kObjectAcceptsEvents);
  if (held) {
    SetEventFields(event, object, command, a1, a2, a3, a4, a5);
    LogEvent(L"Message", event, false);
    ExecuteEventGuarded(object, event);
  } else {
    EventsLog(5, L"Message: object:%p is not valid, command:%S\n", object,
              CommandText(command).c_str());
  }
  // Read before the release, because the record may be reused once its last reference is gone.
  const int result = event->result;
  ReleaseEvent(event);
  if (held) ReleaseObject(object);
  return result;
}

_tevent_* MessageEx(TObject* object, uint16_t command, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                    uintptr_t a4, uintptr_t a5) {
  if (!AddObjectRef(object, kObjectAcceptsEvents)) {
    EventsLog(5, L"MessageEx: object:%p is not valid, command:%u\n", object,
              static_cast<unsigned>(command));
    return nullptr;
  }
  _tevent_* event = GetEventSocket();
  if (!event) {
    EventsLog(5, L"MessageEx: object:%p is not valid, command:%u\n", object,
              static_cast<unsigned>(command));
    ReleaseObject(object);
    return nullptr;
  }
  SetEventFields(event, object, command, a1, a2, a3, a4, a5);
  LogEvent(L"Message", event, false);
  ExecuteEventGuarded(object, event);
  // The returned event still names the object as its target but does not keep it alive.
  ReleaseObject(object);
  return event;
}

int Dispatch(void* /*window*/, uintptr_t /*wparam*/, _tevent_* event) {
  if (!AddEventRef(event)) return 0;
  bool delivered = false;
  int pass = 1;
  int killed = 0;
  TObject* object = event->target;
  DispatchFilter filter = GetDispatchFilter();
  // The filter sees the event before the target is checked, so it also runs for events whose
  // object has gone. A zero answer skips delivery.
  if (filter) pass = filter(event, &killed, nullptr);
  if (pass) {
    if (AddObjectRef(object, kObjectAcceptsEvents)) {
      if (static_cast<uint32_t>(object->number) == event->target_number) {
        LogEvent(L"Dispatch", event, true);
        ExecuteEventGuarded(object, event);
        killed = 0;
        delivered = true;
      }
      ReleaseObject(object);
    }
  }
  if (!delivered) {
    EventsLog(5, L"Posted message not handled pobj:%08x event:%08x command:%S killed:%u\n",
              Low32(object), Low32(event), CommandText(event->command).c_str(),
              static_cast<unsigned>(killed));
    // An answer that reaches nobody still owns its packet: the filter frees it.
    if (killed == 1 && filter && (event->command == cmRefused || event->command == cmServiced)) {
      filter(nullptr, nullptr, reinterpret_cast<void*>(event->a4));
      event->a4 = 0;
    }
  }
  // Counting from the one reference PutMessage obtained: PutEvent adds and drops its own, Dispatch
  // adds one to make two, ExecuteEvent adds and drops a third, and these two releases bring the
  // count to zero.
  ReleaseEvent(event);  // the reference that travelled with the message
  ReleaseEvent(event);
  return 0;
}

// The heap check runs only when ExecuteEvent returns normally; an exception skips it.
void ExecuteEventGuarded(TObject* object, _tevent_* event) {
  try {
    EventGuardScope inside_event;
    ExecuteEvent(object, event);
    HeapCheck(nullptr);
  } catch (const EventCheckAbort&) {
    // A failed record-layer check of the kind that ends only the current event.
  }
}

// Works in two layers: the inner try contains what the handler throws, the outer one catches a
// standard exception raised while that failure is being reported, such as an allocation failure
// during formatting.
void ExecuteEvent(TObject* object, _tevent_* event) {
  try {
    AddEventRef(event);
    // Handlers may send further events synchronously. Only the outermost call sets and clears the
    // slot, so a nested event leaves GetCurrentEvent unchanged.
    const bool outermost = GetThreadSlot(kSlotCurrentEvent) == 0;
    if (outermost) SetThreadSlot(kSlotCurrentEvent, reinterpret_cast<uintptr_t>(event), 0);
    // A destructor does the clean-up, so the slot and the reference are also restored when an
    // exception leaves this block. It has run before the outer catch clauses start.
    struct Restore {
      bool outermost;
      _tevent_* event;
      ~Restore() {
        if (outermost) SetThreadSlot(kSlotCurrentEvent, 0, 0);
        ReleaseEvent(event);
      }
    } restore{outermost, event};

    // The catch clause only copies the text; formatting and logging wait until the handler's
    // exception is finished with. Break and signal exceptions leave the flag false and end the
    // event without a log line.
    bool have_text = false;
    std::string text;
    try {
      DeliverToHandler(object, event);
    } catch (const break_exception&) {
    } catch (const signal_exception&) {
    } catch (const EventCheckAbort&) {
      throw;  // for the event guard
    } catch (const std::exception& e) {
      // quenrel_exception and its network and runtime kinds, allocation
      // failures, logic errors and every other standard exception.
      text = e.what();
      have_text = true;
    }
    if (have_text) {
      // Converted once, on first use. This is a narrow format, so here %s takes narrow strings.
      static const std::string format = WStrToLatin2(L"Az üzenet kivételt váltott ki: %s (%s)");
      std::string line = FormatStr(format.c_str(), text.c_str(), CommandText(event->command).c_str());
      if (line.size() > 255) line.resize(255);
      EventsLog(1, L"%S\n", line.c_str());
    }
  } catch (const EventCheckAbort&) {
    throw;
  } catch (const std::exception& e) {
    EventsLog(1, L"Exiting due to unhandled exception (%S)\n", e.what());
    TObject* core = GetCurrentCoreObject();
    // The -5 wraps to a large unsigned value and gives -5 again when cast back to a signed type.
    // If there is no core object or the post fails, the process exits with the same code.
    if (core && PutMessage(core, cmSignal, 2, static_cast<uintptr_t>(-5)) == 1) return;
    EventsLog(1, L"Fatal error, terminating.\n");
    std::exit(-5);
  }
}

// The hook, the filters and the handler run in that order, and a refusal at one stage skips all
// later ones. An object without a handler simply ignores the event.
void DeliverToHandler(TObject* object, _tevent_* event) {
  int pass = 1;
  // PutEvent sets this mark for targets of kind otManager; such events bypass the execute hook but
  // still go through the filters.
  if (!(event->flags & kEventForManager)) {
    if (ExecuteHook hook = GetExecuteHook()) pass = hook(object, event);
  }
  if (pass && RunObjectFilters(object, event) == 1 && object->handler)
    object->handler(object, event);
}

_tevent_* GetCurrentEvent() {
  return reinterpret_cast<_tevent_*>(GetThreadSlot(kSlotCurrentEvent));
}

int AddObjectFilter(TObject* object, ObjectFilter filter, void* context) {
  FilterMap& f = Filters();
  port::CriticalSectionLock lock(f.lock);
  auto& chain = f.chains[object];
  // Adding a function that is already in the chain counts as success but keeps the first context;
  // the new one is ignored.
  for (const FilterEntry& entry : chain)
    if (entry.filter == filter) return 1;
  chain.push_back({filter, context});
  return 1;
}

int RemoveObjectFilter(TObject* object, ObjectFilter filter) {
  FilterMap& f = Filters();
  port::CriticalSectionLock lock(f.lock);
  auto it = f.chains.find(object);
  if (it == f.chains.end()) return 0;
  auto& chain = it->second;
  auto entry = std::find_if(chain.begin(), chain.end(),
                            [&](const FilterEntry& e) { return e.filter == filter; });
  if (entry == chain.end()) return 0;
  chain.erase(entry);
  // Empty chains are dropped, so the map holds entries only for objects that have filters.
  if (chain.empty()) f.chains.erase(it);
  return 1;
}

int RemoveObjectFilters(TObject* object) {
  FilterMap& f = Filters();
  port::CriticalSectionLock lock(f.lock);
  return f.chains.erase(object) ? 1 : 0;
}

// Runs the filters in the order they were added and stops at the first zero. An object without a
// chain passes.
int RunObjectFilters(TObject* object, _tevent_* event) {
  std::vector<FilterEntry> chain;
  {
    FilterMap& f = Filters();
    port::CriticalSectionLock lock(f.lock);
    auto it = f.chains.find(object);
    if (it == f.chains.end()) return 1;
    // The chain is copied so that filters run without the lock and may change the chain
    // themselves. A filter removed meanwhile can still be called from the copy, so its context
    // must outlive such a run.
    chain = it->second;
  }
  for (const FilterEntry& entry : chain)
    if (!entry.filter(object, event, entry.context)) return 0;
  return 1;
}

bool RunEventLadder(const std::function<void()>& body) {
  // The line is passed as an argument, not as the format, so a percent sign in an exception's text
  // is printed as it is.
  const LadderLog log = [](uint32_t flags, const wchar_t* line) { EventsLog(flags, L"%s", line); };
  return RunCatchLadder(log, body) == kLadderOk;
}

}  // namespace qn
