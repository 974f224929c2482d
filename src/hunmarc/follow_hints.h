// What the reference rows of the rule tables decided last time: for a row,
// the type of the record it runs over and the type of the record a reference
// names, whether the row followed the reference. The conversion reads ahead
// only the references that rows are expected to follow, so that records a
// row's converter turns down (a link written as text, a link to a record of
// another type than the row wants) are not read for nothing.
//
// A hint is only a guess and never changes a conversion: the row's own
// converter still decides, a reference the guess passed over is read when it
// is followed, and one read ahead in vain is freed. The memory is process
// wide, lossy (keys that share a slot forget each other) and lock-free.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qn {

struct TFillRule;

class CFollowHints {
 public:
  static CFollowHints& Instance();

  // False only when the row turned such a reference down the last time it
  // met one; true when it followed it or nothing is known.
  bool MayFollow(const TFillRule* row, uint8_t record_type, uint8_t ref_type) const;
  void Note(const TFillRule* row, uint8_t record_type, uint8_t ref_type, bool followed);

 private:
  static constexpr size_t kSlots = 4096;
  // Each slot holds the key's check bits shifted left by one and the
  // decision in bit 0; 0 is an empty slot.
  static uint64_t Key(const TFillRule* row, uint8_t record_type, uint8_t ref_type);
  std::array<std::atomic<uint64_t>, kSlots> slots_{};
};

}  // namespace qn
