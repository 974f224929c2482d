// The positions of a hit set's list that a fetch has already read: for each
// known position the item's start values (record references and key), so that
// a record at a known position is fetched without walking the list, and a walk
// to an unknown one goes on from the nearest known position below it instead
// of from the list's first item. The known positions form a few runs of
// consecutive positions, each growing as walks go on past it; a walk that
// reads elsewhere (from the list's first item, to a position below every run)
// starts a run of its own, and the runs read before stay, so that a client
// that goes back and forth between two places of a list pays for each walk
// once. Together the runs hold at most kMaxPerSet items and kMaxKeyBytesPerSet
// bytes of keys (the server chooses the keys' length: a list of long keys
// keeps fewer positions, never more memory): the run used longest ago loses
// its lowest positions first, and the run in use keeps its newest item. The
// cache belongs to one hit set and forgets everything when bound to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "client/include/qnclient.h"

namespace qn {

class KeyPositionCache {
 public:
  // Items one result set keeps at most.
  static constexpr size_t kMaxPerSet = 4096;
  // Key bytes one result set keeps at most (4096 keys of 256 bytes).
  static constexpr size_t kMaxKeyBytesPerSet = size_t{1} << 20;
  // Runs one result set keeps at most; a further run takes the place of the
  // one used longest ago.
  static constexpr size_t kMaxRuns = 4;

  // The list (hit-set number) the positions are of; another list forgets them.
  void BindTo(uint16_t list);
  // The item at the position, or null; a run that has it counts as used.
  const ExpKeyResume* Find(uint32_t position);
  // The known item nearest below the position, or null.
  const ExpKeyResume* NearestBelow(uint32_t position) const;
  // Keeps the item read at the position: beside a run it joins that run (two
  // runs that meet become one), elsewhere it starts a run.
  void Record(uint32_t position, const ExpKeyItem& item);
  // Gives up at least `items` positions and `bytes` bytes of keys (all it
  // holds when that is less): the lowest positions of the runs used longest
  // ago first, as the bound does.
  void Release(size_t items, size_t bytes);
  void Clear();
  size_t size() const { return size_; }
  // The bytes of the keys held.
  size_t key_bytes() const { return key_bytes_; }
  size_t runs() const { return runs_.size(); }

 private:
  struct Run {
    std::deque<ExpKeyResume> items;  // consecutive positions, lowest first
    uint64_t used = 0;               // when it last took or gave an item
    uint32_t first() const { return items.front().position; }
    uint32_t last() const { return items.back().position; }
  };
  Run* RunHolding(uint32_t position);
  void Add(Run& run, uint32_t position, const ExpKeyItem& item, bool at_end);
  // Drops the lowest positions of the runs used longest ago, and runs left
  // empty, until at most `items` positions and `bytes` bytes of keys are
  // left; `keep`'s newest item always stays (keep may be null).
  void ShrinkTo(size_t items, size_t bytes, Run* keep);

  uint16_t list_ = 0xFFFF;
  std::vector<Run> runs_;  // no two overlap or meet
  size_t size_ = 0;
  size_t key_bytes_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace qn
