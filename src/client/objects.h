// Objects that receive events, and the registry of every live object.
//
// An object is a record that begins with the TObject head. It lives by reference
// counting and is freed on the primary thread only. The registry knows every live
// object and whether it still accepts events; posting and delivery ask it before
// they touch an object, so an event for an object that has gone is refused
// without reading the freed storage.
#pragma once

#include <cstdint>
#include <vector>

namespace qn {

struct _tevent_;
struct TObject;

// Receives the object's events; reports through the event's result field.
using ObjectHandler = int (*)(TObject* object, _tevent_* event);
using ObjectCallback = void (*)(TObject* object);
// Bind and unbind hooks of InitObjects: hook(module, parameter, 1, object).
using ObjectBindHook = void (*)(uint32_t module, uintptr_t parameter, int mode, TObject* object);

// Object kinds.
enum : uint16_t {
  otText = 4098,
  otButton = 4102,
  otCheck = 4103,
  otRadio = 4104,
  otExpand = 4105,
  otInput = 4106,
  otLabel = 4108,
  otProgram = 4114,
  otEdit = 4116,
  otChoose = 4117,
  otForm = 4118,
  otFill = 4119,
  otObj = 4120,
  otClock = 4122,
  otRepLine = 4124,
  otRepExp = 4125,
  otOutput = 4126,
  otBrowse = 4127,
  otManager = 4135,
};

// The head of every object. Plain data: CreateObject zero-fills the storage.
struct TObject {
  uint32_t creation_flags;  // managers: the high 10 bits of CreateManager's flags
  uint32_t size;            // size passed to CreateObject
  int32_t number;           // 1, 3, 5, ...: never reused within a run
  uint16_t kind;
  uint32_t flags;           // kObjectOwnsStorage
  void* user_data;
  ObjectHandler handler;
  ObjectCallback done;      // called when the object is freed
  ObjectCallback cleanup;   // called when the last reference goes, before the free
  uint32_t module;
  int32_t refs;             // changed only atomically
  uint32_t creating_thread;
};

inline constexpr uint32_t kObjectOwnsStorage = 0x4000;  // CreateObject allocated the storage

// Registry state bits.
inline constexpr uint32_t kObjectRegistered = 1;
inline constexpr uint32_t kObjectAcceptsEvents = 2;

// ReleaseObject's answer for an object that is not registered.
inline constexpr int kObjectNotRegistered = 12345;

// Stores the hooks and their parameters and records the calling thread as the
// primary thread; returns 1.
int InitObjects(ObjectBindHook bind, ObjectBindHook unbind, uintptr_t parameter1,
                uintptr_t parameter2);
// Records the calling thread as the primary thread once more.
void SetPrimaryThread();
// Whether the calling thread is the recorded primary thread.
bool IsMainThread();
// The unbind hook and parameter 2 of InitObjects (managers bind with parameter 2).
ObjectBindHook GetBindHook();
ObjectBindHook GetUnbindHook();
uintptr_t GetBindParameter2();

// A new registered object holding its creator's reference, or null. Without
// storage a zero-filled block of `size` bytes (at least a TObject) is allocated
// and freed with the object; a caller's block is zeroed and never freed here.
TObject* CreateObject(uint32_t module, void* storage, ObjectHandler handler, ObjectCallback done,
                      uint32_t size, uint16_t kind);
// Adds one reference when the object's state bits share a bit with the mask.
bool AddObjectRef(TObject* object, uint32_t mask);
// Drops one reference; returns the remaining count, kObjectNotRegistered when the
// object is not registered. The last reference unregisters the object, runs its
// cleanup callback and frees it on the primary thread (from another thread
// through a free-object message of the event window).
int ReleaseObject(TObject* object);
int ReleaseObjectEx(TObject* object);
// The owner's end of an object: drops the creator's reference. Null for null; the
// object while references remain or when it was not registered; null when this
// was the last reference.
TObject* CloseObject(TObject* object);
// The object's state bits; 0 for null or an unregistered object.
uint32_t IsObjectValid(TObject* object);
// Changes the state bits of a registered object (keeping it registered); false
// when it is not registered.
bool SetObjectState(TObject* object, uint32_t state);
// Closes every registered object once, in the registry's order, then empties the
// registry: an object still held elsewhere leaves it without being freed.
void CloseAllObjects();
// Calls callback(object, argument, state) for every registered object, under the
// registry's shared lock, until it answers 0; the callback must not register,
// release or change the state of an object (the lock is not re-entrant).
void ForEachObject(int (*callback)(TObject* object, void* argument, uint32_t state),
                   void* argument);
// The registered objects, in the registry's order (copied under the lock).
std::vector<TObject*> SnapshotObjects();

// Frees an object whose last reference has gone; primary thread only.
void FreeObject(TObject* object, uintptr_t flags);

}  // namespace qn
