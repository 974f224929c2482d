// The known positions of one hit set's list.
#include "dbclient/qnz3950/key_positions.h"

#include <algorithm>

namespace qn {

namespace {

ExpKeyResume FromItem(uint32_t position, const ExpKeyItem& item) {
  ExpKeyResume known;
  known.position = position;
  known.dref = item.dref;
  known.drefk = item.drefk;
  known.key.assign(item.key);
  return known;
}

}  // namespace

void KeyPositionCache::BindTo(uint16_t list) {
  if (list == list_) return;
  Clear();
  list_ = list;
}

KeyPositionCache::Run* KeyPositionCache::RunHolding(uint32_t position) {
  for (Run& run : runs_)
    if (position >= run.first() && position <= run.last()) return &run;
  return nullptr;
}

const ExpKeyResume* KeyPositionCache::Find(uint32_t position) {
  Run* run = RunHolding(position);
  if (!run) return nullptr;
  run->used = ++clock_;
  return &run->items[position - run->first()];
}

const ExpKeyResume* KeyPositionCache::NearestBelow(uint32_t position) const {
  const ExpKeyResume* nearest = nullptr;
  for (const Run& run : runs_) {
    if (position <= run.first()) continue;
    const ExpKeyResume* below =
        position > run.last() ? &run.items.back() : &run.items[position - 1 - run.first()];
    if (!nearest || below->position > nearest->position) nearest = below;
  }
  return nearest;
}

void KeyPositionCache::Add(Run& run, uint32_t position, const ExpKeyItem& item, bool at_end) {
  if (at_end)
    run.items.push_back(FromItem(position, item));
  else
    run.items.push_front(FromItem(position, item));
  ++size_;
  key_bytes_ += item.key.size();
  run.used = ++clock_;
}

void KeyPositionCache::Record(uint32_t position, const ExpKeyItem& item) {
  if (position == 0 || RunHolding(position)) return;
  Run* after = nullptr;   // the run that ends just below the position
  Run* before = nullptr;  // the run that begins just above it
  for (Run& run : runs_) {
    if (run.last() + 1 == position) after = &run;
    if (position + 1 == run.first()) before = &run;
  }
  Run* joined = nullptr;
  if (after) {
    Add(*after, position, item, true);
    joined = after;
    if (before) {
      // The two runs meet: the one above moves into the one below.
      for (ExpKeyResume& moved : before->items) after->items.push_back(std::move(moved));
      before->items.clear();
    }
  } else if (before) {
    Add(*before, position, item, false);
    joined = before;
  } else {
    if (runs_.size() >= kMaxRuns) {
      auto oldest = std::min_element(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) {
        return a.used < b.used;
      });
      for (const ExpKeyResume& gone : oldest->items) key_bytes_ -= gone.key.size();
      size_ -= oldest->items.size();
      runs_.erase(oldest);
    }
    runs_.emplace_back();
    joined = &runs_.back();
    Add(*joined, position, item, true);
  }
  ShrinkTo(kMaxPerSet, kMaxKeyBytesPerSet, joined);
}

void KeyPositionCache::Release(size_t items, size_t bytes) {
  ShrinkTo(size_ > items ? size_ - items : 0, key_bytes_ > bytes ? key_bytes_ - bytes : 0,
           nullptr);
}

void KeyPositionCache::ShrinkTo(size_t items, size_t bytes, Run* keep) {
  while (size_ > items || key_bytes_ > bytes) {
    // The run used longest ago gives up its lowest position; the run in use
    // only once the others are gone, and never its newest item.
    Run* victim = nullptr;
    for (Run& run : runs_)
      if (&run != keep && !run.items.empty() && (!victim || run.used < victim->used)) victim = &run;
    if (!victim && keep && keep->items.size() > 1) victim = keep;
    if (!victim) break;
    key_bytes_ -= victim->items.front().key.size();
    --size_;
    victim->items.pop_front();
  }
  // A run's address is not kept across calls, so the empty ones can go now.
  runs_.erase(std::remove_if(runs_.begin(), runs_.end(),
                             [](const Run& run) { return run.items.empty(); }),
              runs_.end());
}

void KeyPositionCache::Clear() {
  runs_.clear();
  size_ = 0;
  key_bytes_ = 0;
}

}  // namespace qn
