// The positions of a hit set's list that a fetch has already read: for each
// known position the item's start values (record references and key), so that
// a record at a known position is fetched without walking the list, and a walk
// to an unknown one goes on from the nearest known position below it instead
// of from the list's first item. The known positions form one run that slides
// forward and holds at most kMaxPerSet items and kMaxKeyBytesPerSet bytes of
// keys (the server chooses the keys' length: a list of long keys keeps fewer
// positions, never more memory); the cache belongs to one hit set and forgets
// everything when bound to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "client/include/qnclient.h"

namespace qn {

class KeyPositionCache {
 public:
  // Items one result set keeps at most.
  static constexpr size_t kMaxPerSet = 4096;
  // Key bytes one result set keeps at most (4096 keys of 256 bytes); the run
  // always keeps its newest item.
  static constexpr size_t kMaxKeyBytesPerSet = size_t{1} << 20;

  // The list (hit-set number) the positions are of; another list forgets them.
  void BindTo(uint16_t list);
  // The item at the position, or null.
  const ExpKeyResume* Find(uint32_t position) const;
  // The known item nearest below the position, or null.
  const ExpKeyResume* NearestBelow(uint32_t position) const;
  // Keeps the item read at the position. Only a position that joins the known
  // run is kept beside it; any other starts a new run. A full run drops its
  // lowest positions.
  void Record(uint32_t position, const ExpKeyItem& item);
  void Clear();
  size_t size() const { return items_.size(); }
  // The bytes of the keys held.
  size_t key_bytes() const { return key_bytes_; }

 private:
  uint32_t first() const { return items_.empty() ? 0 : items_.front().position; }
  uint32_t last() const { return items_.empty() ? 0 : items_.back().position; }

  uint16_t list_ = 0xFFFF;
  std::deque<ExpKeyResume> items_;  // consecutive positions, lowest first
  size_t key_bytes_ = 0;
};

}  // namespace qn
