// The TCP driver's timer table: the hash table by key and the heap by deadline.
#include "cltnet/tcptimers.h"

#include <algorithm>

#include "platform/tick.h"

namespace qn {

uint64_t CTcpTimerTable::Now() {
  const uint32_t tick = port::TickCount();
  if (!started_) {
    started_ = true;
  } else {
    // A signed step: a tick set back (tests) moves the line back as well.
    now_ += static_cast<int64_t>(port::TickDiff(tick, last_tick_));
  }
  last_tick_ = tick;
  return now_;
}

void CTcpTimerTable::MakeRoom(std::vector<Slot>& slots) {
  // Doubling, so that making room one slot at a time stays amortised O(1).
  if (slots.size() == slots.capacity()) slots.reserve(std::max<size_t>(64, 2 * slots.capacity()));
}

namespace {
// The one bit of a kind the mask keeps, or 0 for kinds it does not.
uint8_t MaskBit(uint32_t kind) {
  return kind != 0 && kind <= 0x80 && (kind & (kind - 1)) == 0 ? static_cast<uint8_t>(kind) : 0;
}
}  // namespace

bool CTcpTimerTable::MayHold(uint32_t key) const {
  const uint8_t bit = MaskBit(KindOf(key));
  return bit == 0 || (KindsOf(IdOf(key)) & bit) != 0;
}

void CTcpTimerTable::Forget(uint32_t key) { KindsOf(IdOf(key)) &= ~MaskBit(KindOf(key)); }

bool CTcpTimerTable::Live(const Slot& slot) const {
  auto it = map_.find(slot.key);
  return it != map_.end() && it->second.serial == slot.serial;
}

void CTcpTimerTable::CompactIfStale() {
  // Every live timer has exactly one live slot, so the heap holds map_.size()
  // live slots and the rest are stale.
  if (heap_.size() < 64 || heap_.size() <= 2 * map_.size()) return;
  std::erase_if(heap_, [this](const Slot& slot) { return !Live(slot); });
  std::make_heap(heap_.begin(), heap_.end(), Later);
}

const TTimerEntry& CTcpTimerTable::Arm(uint32_t key, uint8_t* packet, uint16_t argument,
                                       uint32_t delay) {
  const uint64_t now = Now();
  Insert(key, TTimerEntry{last_tick_ + delay, argument, packet, ++serial_, now + delay, delay});
  return map_.find(key)->second;
}

void CTcpTimerTable::Insert(uint32_t key, const TTimerEntry& entry) {
  // Whatever allocates comes before anything changes, and what follows
  // cannot fail: memory running out leaves the table as it was.
  CompactIfStale();
  MakeRoom(heap_);
  // A replaced entry's slot turns stale: its serial no longer matches.
  map_.insert_or_assign(key, entry);
  KindsOf(IdOf(key)) |= MaskBit(KindOf(key));
  heap_.push_back(Slot{entry.due, entry.serial, key});
  std::push_heap(heap_.begin(), heap_.end(), Later);
}

const TTimerEntry* CTcpTimerTable::Find(uint32_t key) const {
  if (!MayHold(key)) return nullptr;
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

bool CTcpTimerTable::Contains(uint32_t key) const { return MayHold(key) && map_.count(key) != 0; }

bool CTcpTimerTable::Erase(uint32_t key) {
  if (!MayHold(key) || map_.erase(key) == 0) return false;
  Forget(key);
  CompactIfStale();
  return true;
}

template <class Match>
bool CTcpTimerTable::DropIf(uint16_t id, uint32_t kinds, Match match) {
  bool dropped = false;
  // Only the kinds armed for the id are looked up.
  const uint32_t armed = kinds & KindsOf(id);
  for (uint32_t kind = 1; kind <= 0x80; kind <<= 1) {
    if (!(armed & kind)) continue;
    auto it = map_.find(Key(kind, id));
    if (it == map_.end() || !match(it->second)) continue;
    map_.erase(it);
    Forget(Key(kind, id));
    dropped = true;
  }
  if (dropped) CompactIfStale();
  return dropped;
}

void CTcpTimerTable::Drop(uint16_t id, uint32_t kinds) {
  DropIf(id, kinds, [](const TTimerEntry&) { return true; });
}

bool CTcpTimerTable::DropNaming(uint16_t id, uint32_t kinds, const uint8_t* packet) {
  return DropIf(id, kinds, [packet](const TTimerEntry& e) { return e.packet == packet; });
}

std::vector<std::pair<uint32_t, uint64_t>> CTcpTimerTable::Due() {
  const uint64_t now = Now();
  // The due slots come off the top and the live ones go back, as the timers
  // stay in the table until the driver drops or re-arms them. Room for each
  // slot is made before it leaves the heap, and the heap keeps its capacity,
  // so that memory running out loses no timer.
  std::vector<Slot> live;
  while (!heap_.empty() && heap_.front().due < now) {
    MakeRoom(live);
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    const Slot slot = heap_.back();
    heap_.pop_back();
    if (Live(slot)) live.push_back(slot);
  }
  for (const Slot& slot : live) {
    heap_.push_back(slot);
    std::push_heap(heap_.begin(), heap_.end(), Later);
  }
  std::vector<std::pair<uint32_t, uint64_t>> due;
  due.reserve(live.size());
  for (const Slot& slot : live) due.emplace_back(slot.key, slot.serial);
  std::sort(due.begin(), due.end());
  // An entry put back with Insert after it was taken out can have two slots.
  due.erase(std::unique(due.begin(), due.end()), due.end());
  return due;
}

CTcpTimerTable::Map CTcpTimerTable::TakeAll() {
  Map all(map_.begin(), map_.end());
  Clear();
  return all;
}

void CTcpTimerTable::Clear() {
  map_.clear();
  heap_.clear();
  std::fill(kinds_.begin(), kinds_.end(), uint8_t{0});
}

}  // namespace qn
