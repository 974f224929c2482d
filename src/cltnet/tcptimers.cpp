// The TCP driver's timer table: the map by key and the index by deadline.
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

void CTcpTimerTable::Unindex(const Map::iterator& it) {
  by_deadline_.erase(Slot{it->second.due, it->first});
}

const TTimerEntry& CTcpTimerTable::Arm(uint32_t key, uint8_t* packet, uint16_t argument,
                                       uint32_t delay) {
  const uint64_t now = Now();
  Insert(key, TTimerEntry{last_tick_ + delay, argument, packet, ++serial_, now + delay});
  return map_.find(Swap(key))->second;
}

void CTcpTimerTable::Insert(uint32_t key, const TTimerEntry& entry) {
  // Whatever allocates comes before anything changes, and what follows
  // cannot fail: memory running out leaves the table as it was.
  const uint32_t inner = Swap(key);
  auto it = map_.find(inner);
  if (it != map_.end()) {
    if (it->second.due != entry.due) {
      by_deadline_.insert(Slot{entry.due, inner});
      Unindex(it);
    }
    it->second = entry;
    return;
  }
  const auto slot = by_deadline_.insert(Slot{entry.due, inner}).first;
  try {
    map_.emplace(inner, entry);
  } catch (...) {
    by_deadline_.erase(slot);
    throw;
  }
}

const TTimerEntry* CTcpTimerTable::Find(uint32_t key) const {
  auto it = map_.find(Swap(key));
  return it == map_.end() ? nullptr : &it->second;
}

bool CTcpTimerTable::HasId(uint16_t id) const {
  auto it = map_.lower_bound(static_cast<uint32_t>(id) << 16);
  return it != map_.end() && (it->first >> 16) == id;
}

bool CTcpTimerTable::Contains(uint32_t key) const { return map_.count(Swap(key)) != 0; }

bool CTcpTimerTable::Erase(uint32_t key) {
  auto it = map_.find(Swap(key));
  if (it == map_.end()) return false;
  Unindex(it);
  map_.erase(it);
  return true;
}

template <class Match>
bool CTcpTimerTable::DropIf(uint16_t id, uint32_t kinds, Match match) {
  bool dropped = false;
  const uint32_t first = static_cast<uint32_t>(id) << 16;
  for (auto it = map_.lower_bound(first); it != map_.end() && (it->first >> 16) == id;) {
    const uint32_t kind = it->first & 0xFFFF;
    if (kind <= 0x80 && (kinds & kind) && match(it->second)) {
      Unindex(it);
      it = map_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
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
  std::vector<std::pair<uint32_t, uint64_t>> due;
  for (auto it = by_deadline_.begin(); it != by_deadline_.end() && it->first < now; ++it)
    due.emplace_back(Swap(it->second), map_.find(it->second)->second.serial);
  std::sort(due.begin(), due.end());
  return due;
}

CTcpTimerTable::Map CTcpTimerTable::TakeAll() {
  Map all;
  for (const auto& [inner, entry] : map_) all.emplace(Swap(inner), entry);
  Clear();
  return all;
}

void CTcpTimerTable::Clear() {
  map_.clear();
  by_deadline_.clear();
}

}  // namespace qn
