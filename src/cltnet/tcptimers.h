// The TCP driver's timer table: timers keyed by kind << 16 | packet id, with
// an index by deadline beside the map, so that arming, dropping, finding a
// packet's timers and collecting the due timers cost a logarithmic step per
// timer touched, never a walk over the whole table. Inside, the map is
// ordered by id first, so that the timers of one id lie side by side and
// dropping them is one search; the due timers are still handed out in the
// order of their keys.
//
// Deadlines are kept twice: as the 32-bit tick the timer is due at, and on a
// 64-bit time line that the table extends from the 32-bit tick by signed steps,
// so that the deadline index stays ordered across the tick's wrap. A timer is
// due when its deadline is strictly earlier than now, as TickDiff tells it.
//
// The table takes no lock: the driver calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qn {

struct TTimerEntry {
  uint32_t deadline = 0;   // the tick at which the timer is due
  uint16_t argument = 0;   // the reply timer keeps the packet's address here
  uint8_t* packet = nullptr;  // owned by keep and resend timers; only named by refused timers
  uint64_t serial = 0;     // tells a re-armed entry from the one a scan collected
  uint64_t due = 0;        // the deadline on the table's 64-bit time line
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
  // Whether any timer of `id` is armed.
  bool HasId(uint16_t id) const;
  bool Contains(uint32_t key) const;
  // Removes the timer; true when there was one.
  bool Erase(uint32_t key);
  // Removes the timers of `id` whose kinds are among the bits of `kinds` (1 to 0x80).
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
  bool empty() const { return map_.empty(); }

 private:
  using Slot = std::pair<uint64_t, uint32_t>;  // (due, inner key)

  // Keys of the inner map: id << 16 | kind (the halves swapped), both ways.
  static uint32_t Swap(uint32_t key) { return key << 16 | key >> 16; }

  // The 64-bit time line at the present tick.
  uint64_t Now();
  void Unindex(const Map::iterator& it);
  // Removes the timers of `id` of the kinds in `kinds` that `match` accepts.
  template <class Match>
  bool DropIf(uint16_t id, uint32_t kinds, Match match);

  Map map_;  // by inner key
  std::set<Slot> by_deadline_;
  uint64_t serial_ = 0;
  // Starts far from 0 so that ticks set backwards by a test stay above it.
  uint64_t now_ = uint64_t{1} << 40;
  uint32_t last_tick_ = 0;
  bool started_ = false;
};

}  // namespace qn
