// The process-wide event pool and the reference counting of event records.
#include "qncore/teventpool.h"

#include <cstring>
#include <memory>

#include "client/linmod.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using EventPool = TMallocAllocatorImpl<_tevent_, _tevent_*>;

constexpr uint32_t kPoolRecords = 256;

enum class PoolState { NotMade, Alive, Released };

// The pool is made by the first event of the run on the primary thread, before
// other threads start, and released by the orderly end after they have stopped;
// the state is still atomic so that a late release on another thread reads it safely.
std::atomic<EventPool*> g_pool{nullptr};  // the pool, read without the lock

// Owns the pool. At process end it clears g_pool before the pool goes, so that a
// late release (a timer table destroyed after it) frees its record instead.
struct PoolOwner {
  std::unique_ptr<EventPool> pool;
  ~PoolOwner() { g_pool.store(nullptr); }
};

std::mutex g_make_lock;
PoolOwner g_pool_owner;                  // guarded by g_make_lock
PoolState g_state = PoolState::NotMade;  // guarded by g_make_lock

}  // namespace

TAllocator<_tevent_*>* GetEventPool() {
  if (EventPool* pool = g_pool.load(std::memory_order_acquire)) return pool;
  std::lock_guard lock(g_make_lock);
  if (g_state != PoolState::NotMade) return g_pool.load();
  g_pool_owner.pool = std::make_unique<EventPool>();
  g_pool_owner.pool->preallocate(kPoolRecords);
  g_pool.store(g_pool_owner.pool.get(), std::memory_order_release);
  g_state = PoolState::Alive;
  return g_pool_owner.pool.get();
}

void ReleaseEventPool() {
  std::lock_guard lock(g_make_lock);
  if (!g_pool_owner.pool) return;
  g_state = PoolState::Released;
  g_pool.store(nullptr, std::memory_order_release);
  g_pool_owner.pool->clear();
  g_pool_owner.pool.reset();
}

_tevent_* GetEventSocket() {
  TAllocator<_tevent_*>* pool = GetEventPool();
  if (!pool) return nullptr;
  _tevent_* event = pool->allocate();
  if (!event) {
    if (GetThreadSlot(1))
      throw quenrel_exception(201, 0, "qncore/teventpool", 203, false);
    return nullptr;
  }
  std::memset(static_cast<void*>(event), 0, sizeof(*event));
  event->refs = 1;
  return event;
}

int AddEventRef(_tevent_* event) {
  if (!event) return 0;
  std::atomic_ref<int32_t>(event->refs).fetch_add(1);
  return 1;
}

int ReleaseEvent(_tevent_* event) {
  if (!event) return 0;
  TAllocator<_tevent_*>* pool = g_pool.load(std::memory_order_acquire);
  if (!pool) {
    // The pool is gone (the end of the run) or was never made: a record still in
    // use is freed by its last release instead of being lost.
    if (std::atomic_ref<int32_t>(event->refs).fetch_sub(1) == 1) std::free(event);
    return 0;
  }
  if (std::atomic_ref<int32_t>(event->refs).fetch_sub(1) == 1) pool->Release(event);
  return 1;
}

}  // namespace qn
