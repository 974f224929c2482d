// The process's table of network addresses: 127 slots with reuse counters and
// the addresses each object holds, under one lock. A slot's owner and address
// are also atomics, so that the check of every answer's address (whether the
// object holds it) reads its slot without the lock.
#include "client/netaddr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "client/log.h"
#include "platform/critical_section.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogAllowed, kLogChannelAllowed, L"ALLOWED")

constexpr unsigned kSlots = 127;
constexpr uint16_t kSlotMask = 0x7F;

struct Slot {
  // Written under the table's lock: the address first, then the owner.
  std::atomic<TObject*> owner{nullptr};
  std::atomic<uint16_t> last_address{0};
};

struct NetAddressTable {
  port::CriticalSection lock;
  Slot slots[kSlots];
  std::map<TObject*, std::set<uint16_t>> holdings;
  NetAddressReleaseHook release_hook = nullptr;
  uintptr_t hook_parameter = 0;
  // Counts the addresses given back; waiters for a free slot sleep on it.
  std::atomic<uint64_t> released{0};
  std::mutex release_lock;
  std::condition_variable release_signal;
  // For tests: the waits under way, and their looks after a wake-up.
  std::atomic<int> waiting{0};
  std::atomic<uint64_t> looks{0};
};

NetAddressTable& Table() {
  static NetAddressTable table;
  return table;
}

// The longest wait for a free slot that tests allow; none by default.
std::atomic<uint32_t> g_wait_bound{UINT32_MAX};

// Takes the lowest free slot for the object; kNoNetAddress when none is free
// or memory has run out. The caller holds the table's lock. The look stops at
// the lowest free slot; the free slots are counted only for the log line, when
// it is written.
uint16_t TakeSlotLocked(NetAddressTable& t, TObject* object, bool log_exhausted,
                        bool* slot_free = nullptr) {
  const bool count_free = LogWriterEnabled(5);
  int free_count = 0;
  int first_free = -1;
  for (unsigned i = 0; i < kSlots; ++i) {
    if (t.slots[i].owner) continue;
    ++free_count;
    if (first_free < 0) first_free = static_cast<int>(i);
    if (!count_free) break;
  }
  if (slot_free) *slot_free = first_free >= 0;
  if (first_free < 0) {
    if (log_exhausted) LogAllowed(1, L"Out of free network addresses.\n");
    return kNoNetAddress;
  }
  Slot& slot = t.slots[first_free];
  const auto address =
      static_cast<uint16_t>(((slot.last_address.load() & ~kSlotMask) + 128) | first_free);
  // The holding is recorded before the slot is claimed: when memory has run
  // out the take fails whole, and no slot is left owned without its holding.
  try {
    t.holdings[object].insert(address);
  } catch (const std::bad_alloc&) {
    auto it = t.holdings.find(object);
    if (it != t.holdings.end() && it->second.empty()) t.holdings.erase(it);
    LogAllowed(1, L"CheckIntoServer: no memory for the address of object:%p\n", object);
    return kNoNetAddress;
  }
  slot.last_address.store(address, std::memory_order_release);
  slot.owner.store(object, std::memory_order_release);
  LogAllowed(5, L"CheckIntoServer: object:%p address:0x%04x free:%d\n", object, address,
             free_count);
  return address;
}

}  // namespace

uint16_t CheckIntoServer(TObject* object) {
  NetAddressTable& t = Table();
  port::CriticalSectionLock lock(t.lock);
  return TakeSlotLocked(t, object, true);
}

uint16_t CheckIntoServerWithin(TObject* object, uint32_t milliseconds) {
  NetAddressTable& t = Table();
  milliseconds = std::min(milliseconds, g_wait_bound.load(std::memory_order_relaxed));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Counts this call among the waits (for the tests) from its first wait on.
  struct WaitCount {
    std::atomic<int>& waiting;
    bool counted = false;
    void Begin() {
      if (!counted) waiting.fetch_add(1);
      counted = true;
    }
    ~WaitCount() {
      if (counted) waiting.fetch_sub(1);
    }
  } count{t.waiting};
  for (;;) {
    uint64_t seen = 0;
    bool last = false;
    bool slot_free = false;
    {
      port::CriticalSectionLock lock(t.lock);
      last = std::chrono::steady_clock::now() >= deadline;
      const uint16_t address = TakeSlotLocked(t, object, last, &slot_free);
      if (address != kNoNetAddress) return address;
      seen = t.released.load();
    }
    // A take that failed with a slot free (memory ran out) passes the wake-up
    // it may have been given on, so that no waiter sleeps beside a free slot.
    if (slot_free) t.release_signal.notify_one();
    if (last) return kNoNetAddress;
    count.Begin();
    {
      std::unique_lock<std::mutex> wait(t.release_lock);
      t.release_signal.wait_until(wait, deadline, [&] { return t.released.load() != seen; });
    }
    t.looks.fetch_add(1);
  }
}

void CheckOutServer(TObject* object, uint16_t address) {
  if (!object || address == kNoNetAddress) return;
  LogAllowed(5, L"CheckOutServer: object:%p address:0x%04x\n", object, address);
  NetAddressTable& t = Table();
  {
    port::CriticalSectionLock lock(t.lock);
    const unsigned index = address & kSlotMask;
    // Only the slot's current address is given back: an older one of the same
    // slot, returned late, must not free the address the object holds now.
    if (index >= kSlots || t.slots[index].owner != object ||
        t.slots[index].last_address != address) {
      LogAllowed(1, L"CheckOutServer: object:%p is not owning the requested address:%04x\n",
                 object, address);
      return;
    }
    t.slots[index].owner.store(nullptr, std::memory_order_release);
    {
      std::lock_guard<std::mutex> wake(t.release_lock);
      t.released.fetch_add(1);
    }
    auto it = t.holdings.find(object);
    if (it != t.holdings.end()) {
      it->second.erase(address);
      if (it->second.empty()) t.holdings.erase(it);
      if (t.release_hook) t.release_hook(address, t.hook_parameter);
    }
  }
  // One slot came free: one waiter is woken for it, once the table's lock is
  // let go. A waiter woken for a slot always looks for it, and takes it unless
  // a caller that did not wait was first; woken all at once, every waiter
  // would contend for the table's lock at each return to take the one slot.
  t.release_signal.notify_one();
}

TObject* GetObjectByAddress(uint16_t address) {
  const unsigned index = address & kSlotMask;
  if (index >= kSlots) return nullptr;
  NetAddressTable& t = Table();
  port::CriticalSectionLock lock(t.lock);
  const Slot& slot = t.slots[index];
  return slot.last_address.load() == address ? slot.owner.load() : nullptr;
}

int IsAddressAllowed(TObject* object, uint16_t address) {
  NetAddressTable& t = Table();
  if (address != 0) {
    // The object holds the address exactly when it owns the address's slot
    // and the slot's current address is this one.
    const unsigned index = address & kSlotMask;
    if (!object || index >= kSlots) return 0;
    const Slot& slot = t.slots[index];
    if (slot.owner.load(std::memory_order_acquire) != object) return 0;
    return slot.last_address.load(std::memory_order_acquire) == address ? 1 : 0;
  }
  port::CriticalSectionLock lock(t.lock);
  auto it = t.holdings.find(object);
  if (it == t.holdings.end()) return 0;
  if (address == 0) return 1;
  return it->second.count(address) ? 1 : 0;
}

void SetNetAddressReleaseHook(NetAddressReleaseHook hook, uintptr_t parameter) {
  NetAddressTable& t = Table();
  port::CriticalSectionLock lock(t.lock);
  t.release_hook = hook;
  t.hook_parameter = parameter;
}

uint32_t SetAddressWaitBoundForTesting(uint32_t milliseconds) {
  return g_wait_bound.exchange(milliseconds);
}

AddressWaitCounts AddressWaitCountsForTesting() {
  NetAddressTable& t = Table();
  return {t.waiting.load(), t.looks.load()};
}

}  // namespace qn
