// The road of every event: building it for an object, posting it to the event
// window from any thread, delivering it on the primary thread, and running the
// object's handler there or, for a synchronous send, on the calling thread.
//
// A queued event holds no reference to its target: at delivery the target must
// still be registered, still accept events and still carry the object number the
// event was built with, or the event is dropped (and an answer's packet freed by
// the dispatch filter).
#pragma once

#include <cstdint>
#include <functional>

namespace qn {

struct TObject;
struct _tevent_;

// Posts (command, a1..a5) to the object: 1 posted, -1 not posted (event released).
int PutMessage(TObject* object, uint16_t command, uintptr_t a1 = 0, uintptr_t a2 = 0,
               uintptr_t a3 = 0, uintptr_t a4 = 0, uintptr_t a5 = 0);
// Posts a filled event whose reference the caller holds: 1 posted (the reference
// travels with the message), -1 not posted (the caller still holds it).
int PutEvent(_tevent_* event);
// Runs the object's handler at once on the calling thread; the handler's result,
// -1 when no event record could be had, 0 when the object does not accept events.
int Message(TObject* object, uint16_t command, uintptr_t a1 = 0, uintptr_t a2 = 0,
            uintptr_t a3 = 0, uintptr_t a4 = 0, uintptr_t a5 = 0);
// As Message, but returns the executed event (the caller releases it), or null.
_tevent_* MessageEx(TObject* object, uint16_t command, uintptr_t a1 = 0, uintptr_t a2 = 0,
                    uintptr_t a3 = 0, uintptr_t a4 = 0, uintptr_t a5 = 0);

// Delivers a posted event on the primary thread and releases the reference that
// travelled with it; returns 0.
int Dispatch(void* window, uintptr_t wparam, _tevent_* event);
// ExecuteEvent and the heap check; a failed record-layer check that ends only the
// current event ends the call quietly, every other exception goes on outwards.
void ExecuteEventGuarded(TObject* object, _tevent_* event);
// Runs the hooks, the filter chain and the handler, and contains the handler's
// exceptions of the library's and the standard kinds (logged at level 1).
void ExecuteEvent(TObject* object, _tevent_* event);
void DeliverToHandler(TObject* object, _tevent_* event);
// The outermost event being executed on this thread, or null.
_tevent_* GetCurrentEvent();

// Per-object filters run before the handler; a filter that answers 0 stops the event.
using ObjectFilter = int (*)(TObject* object, _tevent_* event, void* context);
int AddObjectFilter(TObject* object, ObjectFilter filter, void* context);
int RemoveObjectFilter(TObject* object, ObjectFilter filter);
int RemoveObjectFilters(TObject* object);
int RunObjectFilters(TObject* object, _tevent_* event);

// Names for the event trace, installed by the server connection; without them
// the trace shows a1 in hexadecimal and "<unknown>" for the kind.
using PacketNameHook = const char* (*)(uint16_t code);
using ObjectTypeNameHook = const char* (*)(uint32_t kind);
void SetEventNameHooks(PacketNameHook packet_name, ObjectTypeNameHook object_type_name);

// Writes the event trace line (level 5 only); command 66 is never written.
void LogEvent(const wchar_t* tag, _tevent_* event, bool posted);
// The writer of the "EVENTS" channel.
int EventsLog(uint32_t flags, const wchar_t* format, ...);

// The process's current core object: the run frame sets it with an atomic
// exchange once the core object exists. Posting marks events for it, and a
// handler's exception that cannot be reported ends the run through it.
TObject* ExchangeCurrentCoreObject(TObject* core);
TObject* GetCurrentCoreObject();

// The ladder-logging switch: on at start; every standard catch ladder reads it
// before it logs, and the core object turns it off when a signal arrives.
bool LadderLoggingOn();
void SetLadderLogging(bool on);

// Runs body inside the standard catch ladder, logging what it catches on the
// "EVENTS" channel; nothing propagates. True when body returned normally.
bool RunEventLadder(const std::function<void()>& body);

}  // namespace qn
