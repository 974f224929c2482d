// The process-wide memory of what rule rows decided.
#include "hunmarc/follow_hints.h"

namespace qn {

// Keeps one fixed array of atomic words as a cache shared by the whole process. Note and NoteTable
// hash a row's address, a record type and a reference type (or kTableKey) into a key, and store
// the value beside the key's high bits. MayFollow and TableOf rebuild that key and accept a slot
// only if its high bits agree.
CFollowHints& CFollowHints::Instance() {
  static CFollowHints hints;
  return hints;
}

uint64_t CFollowHints::Key(const TFillRule* row, uint8_t record_type, uint16_t what) {
  uint64_t k = reinterpret_cast<uintptr_t>(row);
  k ^= (uint64_t{record_type} << 16 | what) * 0x9E3779B97F4A7C15ull;
  k ^= k >> 29;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 32;
  return k | 1ull << 63;  // high bits never all 0: an empty slot matches nothing
}

std::optional<uint32_t> CFollowHints::Load(uint64_t key) const {
  const uint64_t slot = slots_[key % kSlots].load(std::memory_order_relaxed);
  if (slot >> kValueBits != key >> kValueBits) return std::nullopt;
  return static_cast<uint32_t>(slot & ((1ull << kValueBits) - 1));
}

void CFollowHints::Store(uint64_t key, uint32_t value) {
  // The value must stay below 1 << kValueBits, or it would spill into the key bits; a 16-bit table
  // number fits.
  const uint64_t v = (key >> kValueBits << kValueBits) | value;
  std::atomic<uint64_t>& slot = slots_[key % kSlots];
  // Leaving an equal slot unwritten spares other threads a cache line invalidation.
  if (slot.load(std::memory_order_relaxed) != v) slot.store(v, std::memory_order_relaxed);
}

bool CFollowHints::MayFollow(const TFillRule* row, uint8_t record_type, uint8_t ref_type) const {
  return Load(Key(row, record_type, ref_type)).value_or(1) != 0;
}

void CFollowHints::Note(const TFillRule* row, uint8_t record_type, uint8_t ref_type,
                        bool followed) {
  Store(Key(row, record_type, ref_type), followed ? 1 : 0);
}

std::optional<uint16_t> CFollowHints::TableOf(const TFillRule* row, uint8_t record_type) const {
  const std::optional<uint32_t> v = Load(Key(row, record_type, kTableKey));
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

void CFollowHints::NoteTable(const TFillRule* row, uint8_t record_type, uint16_t number) {
  Store(Key(row, record_type, kTableKey), number);
}

}  // namespace qn
