// The object registry: creation, reference counting, and the free on the primary thread.
//
// The registry is read far more often than it changes (every event takes and
// gives back a reference to its target), so it is guarded by a reader-writer
// lock: looking an object up, taking a reference and giving back one that is not
// the last share it; only registering, the last release and state changes take it
// alone. Reference counts are atomic, so readers may change them side by side;
// a count reaches zero only under the exclusive lock, so no reader can take a
// reference to an object that is being taken out.
#include "client/objects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>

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
  // Not re-entrant: nothing that runs under it calls back into the registry.
  std::shared_mutex lock;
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
  std::unique_lock lock(r.lock);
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
    std::unique_lock lock(r.lock);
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
  std::shared_lock lock(r.lock);
  auto it = r.objects.find(object);
  if (it == r.objects.end() || (it->second & mask) == 0) return false;
  std::atomic_ref<int32_t>(object->refs).fetch_add(1);
  return true;
}

int ReleaseObjectEx(TObject* object) {
  Registry& r = TheRegistry();
  if (!object) return kObjectNotRegistered;
  {
    // A reference that is not the last one goes under the shared lock.
    std::shared_lock lock(r.lock);
    if (r.objects.find(object) == r.objects.end()) return kObjectNotRegistered;
    std::atomic_ref<int32_t> refs(object->refs);
    int32_t current = refs.load();
    while (current > 1) {
      if (refs.compare_exchange_weak(current, current - 1)) return current - 1;
    }
  }
  int remaining;
  {
    std::unique_lock lock(r.lock);
    auto it = r.objects.find(object);
    if (it == r.objects.end()) return kObjectNotRegistered;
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
  std::shared_lock lock(r.lock);
  auto it = r.objects.find(object);
  return it == r.objects.end() ? 0 : it->second;
}

bool SetObjectState(TObject* object, uint32_t state) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.lock);
  auto it = r.objects.find(object);
  if (it == r.objects.end()) return false;
  it->second = state | kObjectRegistered;
  return true;
}

std::vector<TObject*> SnapshotObjects() {
  Registry& r = TheRegistry();
  std::vector<TObject*> copy;
  std::shared_lock lock(r.lock);
  copy.reserve(r.objects.size());
  for (const auto& [object, state] : r.objects) copy.push_back(object);
  return copy;
}

void CloseAllObjects() {
  for (TObject* object : SnapshotObjects()) CloseObject(object);
  Registry& r = TheRegistry();
  std::vector<TObject*> left;
  {
    std::unique_lock lock(r.lock);
    for (const auto& [object, state] : r.objects) left.push_back(object);
    r.objects.clear();
  }
  for (TObject* object : left) RemoveObjectFilters(object);
}

void ForEachObject(int (*callback)(TObject* object, void* argument, uint32_t state),
                   void* argument) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.lock);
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
