// The object registry: creation, reference counting, and the free on the primary thread.
#include "client/objects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "client/eventwin.h"
#include "client/events.h"
#include "client/log.h"
#include "client/timers.h"
#include "platform/critical_section.h"
#include "platform/thread.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogObjMgr, kLogChannelObjMgr, L"OBJMGR")

struct Registry {
  port::CriticalSection lock;
  std::map<TObject*, uint32_t> objects;  // address -> state bits, guarded by lock
  std::atomic<uint32_t> primary_thread{0};
  ObjectBindHook bind = nullptr;
  ObjectBindHook unbind = nullptr;
  uintptr_t parameter1 = 0;
  uintptr_t parameter2 = 0;
  std::atomic<int32_t> next_number{1};
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

int InitObjects(ObjectBindHook bind, ObjectBindHook unbind, uintptr_t parameter1,
                uintptr_t parameter2) {
  Registry& r = TheRegistry();
  port::CriticalSectionLock lock(r.lock);
  r.bind = bind;
  r.unbind = unbind;
  r.parameter1 = parameter1;
  r.parameter2 = parameter2;
  r.primary_thread = port::CurrentThreadId();
  return 1;
}

void SetPrimaryThread() { TheRegistry().primary_thread = port::CurrentThreadId(); }

bool IsMainThread() { return TheRegistry().primary_thread == port::CurrentThreadId(); }

ObjectBindHook GetBindHook() { return TheRegistry().bind; }
ObjectBindHook GetUnbindHook() { return TheRegistry().unbind; }
uintptr_t GetBindParameter2() { return TheRegistry().parameter2; }

TObject* CreateObject(uint32_t module, void* storage, ObjectHandler handler, ObjectCallback done,
                      uint32_t size, uint16_t kind) {
  Registry& r = TheRegistry();
  bool allocated = false;
  if (!storage) {
    storage = std::calloc(1, size < sizeof(TObject) ? sizeof(TObject) : size);
    if (!storage) return nullptr;
    allocated = true;
  } else if (size < sizeof(TObject)) {
    return nullptr;
  }
  std::memset(storage, 0, allocated && size < sizeof(TObject) ? sizeof(TObject) : size);
  auto* object = static_cast<TObject*>(storage);
  object->size = size;
  object->kind = kind;
  object->module = module;
  object->number = r.next_number.fetch_add(2);
  object->handler = handler;
  object->done = done;
  object->creating_thread = port::CurrentThreadId();
  object->refs = 1;
  if (allocated) object->flags |= kObjectOwnsStorage;

  ObjectBindHook bind = nullptr;
  uintptr_t parameter = 0;
  try {
    port::CriticalSectionLock lock(r.lock);
    r.objects[object] = kObjectRegistered | kObjectAcceptsEvents;
    std::atomic_ref<int32_t>(object->refs).fetch_add(1);
    bind = r.bind;
    parameter = r.parameter1;
  } catch (const std::exception&) {
    if (allocated) std::free(storage);
    return nullptr;
  }
  if (bind) bind(module, parameter, 1, object);
  ReleaseObjectEx(object);
  return object;
}

bool AddObjectRef(TObject* object, uint32_t mask) {
  if (!object) return false;
  Registry& r = TheRegistry();
  port::CriticalSectionLock lock(r.lock);
  auto it = r.objects.find(object);
  if (it == r.objects.end() || (it->second & mask) == 0) return false;
  std::atomic_ref<int32_t>(object->refs).fetch_add(1);
  return true;
}

int ReleaseObjectEx(TObject* object) {
  Registry& r = TheRegistry();
  int remaining;
  {
    port::CriticalSectionLock lock(r.lock);
    auto it = r.objects.find(object);
    if (!object || it == r.objects.end()) return kObjectNotRegistered;
    remaining = std::atomic_ref<int32_t>(object->refs).fetch_sub(1) - 1;
    if (remaining != 0) return remaining;
    RemoveObjectFilters(object);
    r.objects.erase(it);
  }
  if (object->cleanup) object->cleanup(object);
  if (IsMainThread()) {
    FreeObject(object, 0);
  } else if (PostFreeObject(object, 0) <= 0) {
    LogObjMgr(1, L"Cannot post the free of object:%p, it stays allocated\n", object);
  }
  return 0;
}

int ReleaseObject(TObject* object) { return ReleaseObjectEx(object); }

TObject* CloseObject(TObject* object) {
  if (!object) return nullptr;
  int remaining = ReleaseObjectEx(object);
  return remaining == 0 ? nullptr : object;
}

uint32_t IsObjectValid(TObject* object) {
  if (!object) return 0;
  Registry& r = TheRegistry();
  port::CriticalSectionLock lock(r.lock);
  auto it = r.objects.find(object);
  return it == r.objects.end() ? 0 : it->second;
}

bool SetObjectState(TObject* object, uint32_t state) {
  Registry& r = TheRegistry();
  port::CriticalSectionLock lock(r.lock);
  auto it = r.objects.find(object);
  if (it == r.objects.end()) return false;
  it->second = state | kObjectRegistered;
  return true;
}

std::vector<TObject*> SnapshotObjects() {
  Registry& r = TheRegistry();
  std::vector<TObject*> copy;
  port::CriticalSectionLock lock(r.lock);
  copy.reserve(r.objects.size());
  for (const auto& [object, state] : r.objects) copy.push_back(object);
  return copy;
}

void CloseAllObjects() {
  for (TObject* object : SnapshotObjects()) CloseObject(object);
  Registry& r = TheRegistry();
  std::vector<TObject*> left;
  {
    port::CriticalSectionLock lock(r.lock);
    for (const auto& [object, state] : r.objects) left.push_back(object);
    r.objects.clear();
  }
  for (TObject* object : left) RemoveObjectFilters(object);
}

void ForEachObject(int (*callback)(TObject* object, void* argument, uint32_t state),
                   void* argument) {
  Registry& r = TheRegistry();
  port::CriticalSectionLock lock(r.lock);
  for (const auto& [object, state] : r.objects)
    if (!callback(object, argument, state)) break;
}

void FreeObject(TObject* object, uintptr_t /*flags*/) {
  if (!object) return;
  KillObjectTimers(object);
  if (object->done) object->done(object);
  if (ObjectBindHook unbind = TheRegistry().unbind)
    unbind(object->module, TheRegistry().parameter1, 1, object);
  if (object->flags & kObjectOwnsStorage) std::free(object);
}

}  // namespace qn
