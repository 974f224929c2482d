// The decoded layout of a record body, shared by the lab modules (internal):
// the field counts, where the offset table, the field-number list and the
// values begin, and the checked moves that open and close room in a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "lab/lab_record.h"

namespace qn {

struct LabLayout {
  unsigned n = 0;       // FldNum
  unsigned f = 0;       // FixNum
  unsigned k = 0;       // offset-table entries
  size_t list = 0;      // body offset of the field-number list
  size_t values = 0;    // body offset of the first value
  size_t size = 0;      // CurrSize (cut at the packet's end)

  // Fails when the body is shorter than its three fixed bytes. Inline, as the
  // helpers below: every field lookup reads them.
  static std::optional<LabLayout> Read(ByteView body) {
    if (body.size() < kLabEmptyBody) return std::nullopt;
    static_assert(kLabFldNumOff < kLabEmptyBody && kLabFixNumOff < kLabEmptyBody);
    LabLayout l;
    l.n = LoadU8(body.data() + kLabFldNumOff);  // inside: checked above
    l.f = LoadU8(body.data() + kLabFixNumOff);
    l.k = l.n > l.f ? l.n - l.f - 1 : 0;
    l.list = kLabTableOff + 2 * size_t{l.k};
    l.values = l.list + l.n;
    l.size = body.size();
    return l;
  }
};

// Field number at list position p; nullopt when unreadable.
inline std::optional<unsigned> lab_field_at(ByteView body, const LabLayout& l, unsigned p) {
  if (p >= l.n) return std::nullopt;
  auto v = body.U8(l.list + p);
  if (!v) return std::nullopt;
  return *v;
}
// Table entry j (body offset of list position f + 1 + j); 0xFFFF when unreadable.
inline uint16_t lab_entry(ByteView body, unsigned j) {
  return body.U16(kLabTableOff + 2 * size_t{j}).value_or(kLabNone);
}
void lab_set_entry(MutableByteView body, unsigned j, uint16_t v);
// Adds delta to the table entries of list positions after p.
void lab_shift_entries_after(MutableByteView body, const LabLayout& l, unsigned p, int delta);

// A range of body bytes to open or close.
struct LabGap {
  size_t at;
  size_t size;
};

// Makes sure the buffer holds `body_and_text` bytes after its header, growing
// it to a multiple of 64 bytes; false (record unchanged) when the packet limit
// or memory does not allow it.
bool lab_reserve(LabHandle* h, size_t body_and_text);
// Opens zeroed gaps (given in ascending order of body offset; offsets are those
// before any gap opens) and grows CurrSize by their total; the RecStr moves
// with the last region, once. False, with the record unchanged, without room.
bool lab_open(LabHandle* h, std::initializer_list<LabGap> gaps);
// Closes ranges (ascending, not overlapping, inside the body) and shrinks
// CurrSize by their total; the RecStr moves with the last region, once.
bool lab_close(LabHandle* h, std::initializer_list<LabGap> cuts);

}  // namespace qn
