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

  // Fails when the body is shorter than its three fixed bytes.
  static std::optional<LabLayout> Read(ByteView body);
};

// Field number at list position p; nullopt when unreadable.
std::optional<unsigned> lab_field_at(ByteView body, const LabLayout& l, unsigned p);
// Table entry j (body offset of list position f + 1 + j); 0xFFFF when unreadable.
uint16_t lab_entry(ByteView body, unsigned j);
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
