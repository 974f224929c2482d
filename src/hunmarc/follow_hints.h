// What the rows of the rule tables decided last time: whether a reference
// row followed a reference (by the type of the record the row runs over and
// the type of the record the reference names), and which table a sub-record
// row's converter chose (by the record's type). The conversion reads ahead
// only the references that rows are expected to follow, so that records a
// row's converter turns down (a link written as text, a link to a record of
// another type than the row wants) are not read for nothing, and it reads
// ahead the references of a sub-record together with those of its record.
//
// A hint is only a guess and never changes a conversion: the rows' own
// converters still decide, a reference the guess passed over is read when it
// is followed, and one read ahead in vain is freed. The memory is process
// wide, lossy (keys that share a slot forget each other) and lock-free.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qn {

struct TFillRule;

class CFollowHints {
 public:
  static CFollowHints& Instance();

  // False only when the row turned such a reference down the last time it
  // met one; true when it followed it or nothing is known.
  bool MayFollow(const TFillRule* row, uint8_t record_type, uint8_t ref_type) const;
  void Note(const TFillRule* row, uint8_t record_type, uint8_t ref_type, bool followed);
  // The table the sub-record row chose the last time it ran over a record of
  // that type; none when nothing is known.
  std::optional<uint16_t> TableOf(const TFillRule* row, uint8_t record_type) const;
  void NoteTable(const TFillRule* row, uint8_t record_type, uint16_t number);

 private:
  static constexpr size_t kSlots = 16384;
  // A slot holds the key's high bits and, in the low bits, the value; an
  // empty slot (0) matches no key.
  static constexpr int kValueBits = 17;
  static constexpr uint16_t kTableKey = 0x100;  // beside the 256 reference types
  static uint64_t Key(const TFillRule* row, uint8_t record_type, uint16_t what);
  std::optional<uint32_t> Load(uint64_t key) const;
  void Store(uint64_t key, uint32_t value);

  std::array<std::atomic<uint64_t>, kSlots> slots_{};
};

}  // namespace qn
