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
  TTimerEntry entry{last_tick_ + delay, argument, packet, ++serial_, now + delay};
  auto [it, inserted] = map_.try_emplace(key, entry);
  if (!inserted) {
    Unindex(it);
    it->second = entry;
  }
  by_deadline_.insert(Slot{entry.due, key});
  return it->second;
}

void CTcpTimerTable::Insert(uint32_t key, const TTimerEntry& entry) {
  auto [it, inserted] = map_.try_emplace(key, entry);
  if (!inserted) {
    Unindex(it);
    it->second = entry;
  }
  by_deadline_.insert(Slot{entry.due, key});
}

const TTimerEntry* CTcpTimerTable::Find(uint32_t key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

bool CTcpTimerTable::Erase(uint32_t key) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  Unindex(it);
  map_.erase(it);
  return true;
}

void CTcpTimerTable::Drop(uint16_t id, uint32_t kinds) {
  for (uint32_t kind = 1; kind <= 0x80; kind <<= 1)
    if (kinds & kind) Erase(Key(kind, id));
}

bool CTcpTimerTable::DropNaming(uint16_t id, uint32_t kinds, const uint8_t* packet) {
  bool dropped = false;
  for (uint32_t kind = 1; kind <= 0x80; kind <<= 1) {
    if (!(kinds & kind)) continue;
    auto it = map_.find(Key(kind, id));
    if (it == map_.end() || it->second.packet != packet) continue;
    Unindex(it);
    map_.erase(it);
    dropped = true;
  }
  return dropped;
}

std::vector<std::pair<uint32_t, uint64_t>> CTcpTimerTable::Due() {
  const uint64_t now = Now();
  std::vector<std::pair<uint32_t, uint64_t>> due;
  for (auto it = by_deadline_.begin(); it != by_deadline_.end() && it->first < now; ++it)
    due.emplace_back(it->second, map_.find(it->second)->second.serial);
  std::sort(due.begin(), due.end());
  return due;
}

CTcpTimerTable::Map CTcpTimerTable::TakeAll() {
  Map all;
  all.swap(map_);
  by_deadline_.clear();
  return all;
}

void CTcpTimerTable::Clear() {
  map_.clear();
  by_deadline_.clear();
}

}  // namespace qn
