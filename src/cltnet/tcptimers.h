// The TCP driver's timer table: timers keyed by kind << 16 | packet id. The
// entries live in a hash table, so that arming, finding and dropping a timer
// is one hash step. Beside it each packet id has the bits of the kinds armed
// for it, so that dropping a packet's timers looks up only the kinds it has,
// and asking for a kind it does not have costs no hash step at all: both are
// done for every packet sent and received, mostly for kinds not armed.
// A binary heap orders the deadlines, so that collecting the due
// timers looks only at those; the due timers are handed out in the order of
// their keys. The heap forgets lazily: a timer that is dropped or armed again
// leaves its old heap slot behind, recognised by its serial when it comes to
// the top, and the heap is rebuilt from the live timers once it holds more
// stale slots than live ones, so that it stays within twice the table.
//
// Deadlines are kept twice: as the 32-bit tick the timer is due at, and on a
// 64-bit time line that the table extends from the 32-bit tick by signed steps,
// so that the deadline order holds across the tick's wrap. A timer is due when
// its deadline is strictly earlier than now, as TickDiff tells it.
//
// The table takes no lock: the driver calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qn {

struct TTimerEntry {
  uint32_t deadline = 0;   // the tick at which the timer is due
  uint16_t argument = 0;   // the reply timer keeps the packet's address here
  uint8_t* packet = nullptr;  // owned by keep and resend timers; only named by refused timers
  uint64_t serial = 0;     // tells a re-armed entry from the one a scan collected
  uint64_t due = 0;        // the deadline on the table's 64-bit time line
  uint32_t delay = 0;      // the time it was armed for (ms)
};

class CTcpTimerTable {
 public:
  using Map = std::map<uint32_t, TTimerEntry>;  // by key (kind << 16 | id)

  static uint32_t Key(uint32_t kind, uint16_t id) { return kind << 16 | id; }
  static uint32_t KindOf(uint32_t key) { return key >> 16; }
  static uint16_t IdOf(uint32_t key) { return static_cast<uint16_t>(key); }

  // Arms the timer `key`, due `delay` ms after now; an entry with the same key
  // is replaced. Returns the new entry. Arm and Insert change nothing when
  // they throw (std::bad_alloc); the removals never throw.
  const TTimerEntry& Arm(uint32_t key, uint8_t* packet, uint16_t argument, uint32_t delay);
  // Puts back an entry taken out of another table (it keeps its deadline).
  void Insert(uint32_t key, const TTimerEntry& entry);

  const TTimerEntry* Find(uint32_t key) const;
  bool Contains(uint32_t key) const;
  // Removes the timer; true when there was one.
  bool Erase(uint32_t key);
  // Removes the timers of `id` whose kinds are among the bits of `kinds` (1 to 0x80;
  // every kind is one bit).
  void Drop(uint16_t id, uint32_t kinds);
  // Removes every timer of `id`, of the kinds in `kinds`, that names `packet`;
  // true when one did.
  bool DropNaming(uint16_t id, uint32_t kinds, const uint8_t* packet);

  // The timers due now (deadline strictly earlier), as (key, serial), in key
  // order; they stay in the table. Reads the tick once.
  std::vector<std::pair<uint32_t, uint64_t>> Due();

  // Hands over every entry, by key, and leaves the table empty.
  Map TakeAll();
  void Clear();
  size_t size() const { return map_.size(); }
  // The deadline heap's slots, live and stale (for tests of its bound).
  size_t slots() const { return heap_.size(); }
  bool empty() const { return map_.empty(); }

 private:
  // A heap slot: the deadline on the 64-bit time line, the key and the serial
  // of the arming it was made for.
  struct Slot {
    uint64_t due;
    uint64_t serial;
    uint32_t key;
  };
  // Orders the heap with the earliest deadline on top.
  static bool Later(const Slot& a, const Slot& b) { return a.due > b.due; }

  // The 64-bit time line at the present tick.
  uint64_t Now();
  // Room for one more slot, made before anything changes (it may throw).
  static void MakeRoom(std::vector<Slot>& slots);
  // True while the slot stands for the timer's present arming.
  bool Live(const Slot& slot) const;
  // Rebuilds the heap from the live timers once the stale slots outnumber them.
  void CompactIfStale();
  // Removes the timers of `id` of the kinds in `kinds` that `match` accepts.
  template <class Match>
  bool DropIf(uint16_t id, uint32_t kinds, Match match);

  // The kinds bits armed for `id`; a kind that is not one of the low eight
  // bits (the driver uses none) is looked up in the hash table every time.
  uint8_t& KindsOf(uint16_t id) { return kinds_[id]; }
  uint8_t KindsOf(uint16_t id) const { return kinds_[id]; }
  // Whether the hash table may hold `key`: false only when its bit says no.
  bool MayHold(uint32_t key) const;
  void Forget(uint32_t key);  // clears the key's bit after its entry went

  std::unordered_map<uint32_t, TTimerEntry> map_;  // by key
  std::vector<uint8_t> kinds_ = std::vector<uint8_t>(0x10000);  // by packet id
  std::vector<Slot> heap_;  // by deadline, with stale slots
  uint64_t serial_ = 0;
  // Starts far from 0 so that ticks set backwards by a test stay above it.
  uint64_t now_ = uint64_t{1} << 40;
  uint32_t last_tick_ = 0;
  bool started_ = false;
};

}  // namespace qn
