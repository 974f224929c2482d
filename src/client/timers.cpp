// The one-shot timer table and its entry points.
#include "client/timers.h"

#include <atomic>
#include <memory>
#include <vector>

#include "client/eventwin.h"
#include "client/events.h"
#include "client/objects.h"
#include "platform/tick.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

// Made during static initialisation; ShutdownEvents destroys it.
std::unique_ptr<CTimerObject> g_table_owner = std::make_unique<CTimerObject>(true);
// Declared after the owner because its initialiser reads the owner's pointer; the entry points
// load this copy and never touch the owner.
std::atomic<CTimerObject*> g_table{g_table_owner.get()};

// An entry is due once the tick has moved past its deadline.
bool IsDue(uint32_t now, uint32_t deadline) { return port::TickDiff(now, deadline) > 0; }

}  // namespace

CTimerObject::CTimerObject(bool kill_all_on_destroy) : kill_all_on_destroy_(kill_all_on_destroy) {}

CTimerObject::~CTimerObject() {
  if (kill_all_on_destroy_) KillAll();
}

uint32_t CTimerObject::Add(uint32_t milliseconds, _tevent_* event) {
  port::CriticalSectionLock lock(lock_);
  const uint32_t id = next_id_;
  // Steps of 2 from 1 keep ids odd even across the wrap (0xFFFFFFFF + 2 gives 1), so 0 stays free
  // to mean that no timer was armed.
  next_id_ += 2;
  timers_.emplace(id, Entry{id, port::TickCount() + milliseconds, event});
  return id;
}

int CTimerObject::Kill(uint32_t id) {
  port::CriticalSectionLock lock(lock_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return 0;
  ReleaseEvent(it->second.event);
  timers_.erase(it);
  return 1;
}

// Works in two phases: due entries move to a local list under the lock, then their events are
// posted with the lock released, so posting never holds up a thread that arms or kills timers.
// With a deadline of 1000, tick 1000 leaves the entry in place and tick 1001 takes it.
void CTimerObject::FireDue() {
  std::vector<Entry> due;
  {
    port::CriticalSectionLock lock(lock_);
    const uint32_t now = port::TickCount();
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (IsDue(now, it->second.deadline)) {
        due.push_back(it->second);
        // From here the local list holds the event's reference, and Kill with this id returns 0.
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A result of 0 or less leaves the reference here, so it is released.
  for (const Entry& entry : due)
    if (PutEvent(entry.event) <= 0) ReleaseEvent(entry.event);
}

void CTimerObject::KillAll() {
  port::CriticalSectionLock lock(lock_);
  for (auto& [id, entry] : timers_) ReleaseEvent(entry.event);
  timers_.clear();
}

void CTimerObject::KillObjectTimers(TObject* object) {
  port::CriticalSectionLock lock(lock_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    // Only the pointer is compared; the object itself is not read.
    if (it->second.event->target == object) {
      ReleaseEvent(it->second.event);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t CTimerObject::size() {
  port::CriticalSectionLock lock(lock_);
  return timers_.size();
}

CTimerObject* GetTimerTable() { return g_table.load(); }

void DestroyTimerTable() {
  // Cleared before the destructor runs, so calls that load the pointer from now on find no table.
  g_table.store(nullptr);
  g_table_owner.reset();
}

uint32_t PutTimedMessage(TObject* object, uint32_t milliseconds, uint16_t command, uintptr_t a1,
                         uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5) {
  CTimerObject* table = GetTimerTable();
  // Any registry state will do; the reference only keeps the object readable here.
  if (!table || !AddObjectRef(object, kObjectRegistered | kObjectAcceptsEvents)) return 0;
  // Read while the reference is held, since the object may be gone once it is released.
  const auto number = static_cast<uint32_t>(object->number);
  ReleaseObject(object);
  _tevent_* event = GetEventSocket();
  if (!event) return 0;
  SetEventFields(event, object, command, a1, a2, a3, a4, a5);
  event->target_number = number;
  uint32_t id = 0;
  // If Add does not complete, the table has not taken the event and it is released here.
  if (!RunEventLadder([&] { id = table->Add(milliseconds, event); })) {
    ReleaseEvent(event);
    return 0;
  }
  return id;
}

int KillTimedMessage(uint32_t id) {
  CTimerObject* table = GetTimerTable();
  if (!table) return 0;
  int result = 0;
  RunEventLadder([&] { result = table->Kill(id); });
  return result;
}

void RunTimers() {
  if (CTimerObject* table = GetTimerTable()) RunEventLadder([&] { table->FireDue(); });
}

void KillObjectTimers(TObject* object) {
  if (CTimerObject* table = GetTimerTable())
    RunEventLadder([&] { table->KillObjectTimers(object); });
}

}  // namespace qn
