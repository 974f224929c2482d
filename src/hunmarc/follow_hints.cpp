// The process-wide memory of what reference rows decided.
#include "hunmarc/follow_hints.h"

namespace qn {

CFollowHints& CFollowHints::Instance() {
  static CFollowHints hints;
  return hints;
}

uint64_t CFollowHints::Key(const TFillRule* row, uint8_t record_type, uint8_t ref_type) {
  uint64_t k = reinterpret_cast<uintptr_t>(row);
  k ^= (uint64_t{record_type} << 8 | ref_type) * 0x9E3779B97F4A7C15ull;
  k ^= k >> 29;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 32;
  return k | 1ull << 62;  // never 0 once shifted: an empty slot stays recognisable
}

bool CFollowHints::MayFollow(const TFillRule* row, uint8_t record_type, uint8_t ref_type) const {
  const uint64_t key = Key(row, record_type, ref_type);
  const uint64_t slot = slots_[key % kSlots].load(std::memory_order_relaxed);
  if (slot >> 1 != (key & (~0ull >> 1))) return true;  // nothing known about this key
  return (slot & 1) != 0;
}

void CFollowHints::Note(const TFillRule* row, uint8_t record_type, uint8_t ref_type,
                        bool followed) {
  const uint64_t key = Key(row, record_type, ref_type);
  const uint64_t value = (key & (~0ull >> 1)) << 1 | (followed ? 1 : 0);
  std::atomic<uint64_t>& slot = slots_[key % kSlots];
  if (slot.load(std::memory_order_relaxed) != value) slot.store(value, std::memory_order_relaxed);
}

}  // namespace qn
