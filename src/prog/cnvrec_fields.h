// The per-library field map and the field helpers shared by the read and the
// write conversion (internal to the conversion): which main field of a record
// holds each value of a library's sub-record, the holding field of the
// sub-records, keyed element lookup and value copies between records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/dref.h"
#include "lab/lab_record.h"

namespace qn::cnv {

// Columns of the field map.
enum Column : uint8_t { kColLibrary = 0, kCol45 = 1, kCol96 = 2, kCol26 = 3, kColNone = 255 };

// What an element field holds.
enum class Value : uint8_t {
  Key,           // the element's key, a reference
  Single,        // one value (text, number, byte or reference), copied whole
  Subrecs,       // sub-records, element by element
  KeyedSubrecs,  // sub-records keyed by their field 48
  Repeated,      // repeated values, element by element
  Array,         // repeated 6-byte elements, copied whole
};

struct MapRow {
  uint8_t element_field;  // 48 to 63
  Value value;
  uint8_t main[4];        // by column; 0 = no main field
};

inline constexpr unsigned kMapRows = 16;
extern const MapRow kLibFieldMap[kMapRows];

// The rows a record type merges and folds, its column and the first of its
// write codes for sub-record fields (0 when it has none).
struct TypeRows {
  uint8_t type;
  Column column;
  uint16_t rows;  // bit (element field - 48)
  int code_base;
};
// Null for a type without per-library rows.
const TypeRows* RowsOfType(unsigned type);

// The field that holds the per-library elements: 116 for kind '!', 82 for type
// 45, 74 for type 156, 59 otherwise.
unsigned HoldingField(unsigned type, unsigned kind);

// The fields of the shared layer: where its keyed list goes (57 for type 45,
// 66 for 156, 54 for 22, 120 otherwise) and its reference (56 for type 45,
// 65 for 156).
unsigned SharedListField(unsigned type);
unsigned SharedRefField(unsigned type);

// Fields of the library record.
inline constexpr unsigned kModeField = 102;       // 16-bit library mode
inline constexpr unsigned kSharedKeyField = 111;  // key of the shared layer
inline constexpr unsigned kListsKeyField = 117;   // key of the type-203 lists
inline constexpr int16_t kModeShared = 4;
inline constexpr int16_t kModeOwnLists = 5;

// The key of a library's type-203 lists: the library record's own reference
// in mode 5, else its field 117.
std::optional<Dref> ListsKey(const LabHandle* library);

// The key fields of the elements.
inline constexpr unsigned kKeyField = 48;
inline constexpr unsigned kListKeyField = 57;  // elements of a type-203 record

// Reports a failed check of the conversion and returns (execution goes on).
void Fail(uint32_t module_code, uint32_t line, const char* path = "cnvrec");

bool Has(const LabHandle* h, unsigned n);
// A plain reference field; none when absent or not 6 bytes.
std::optional<Dref> FieldDref(const LabHandle* h, unsigned n);
// Sets the converted mark of the header.
void SetMark(LabHandle* h, bool on);
bool Marked(const LabHandle* h);

// Occurrence i of sub-record field n, copied out into `out` and checked: false
// when it cannot be copied or its structure is unsound.
bool ReadElement(const LabHandle* h, unsigned n, unsigned i, LabHandle* out);

enum class Lookup { Found, Missing, Unreadable };
// The first element of sub-record field n whose key field equals key: its
// position (the element count when missing) and, when found, the element.
// `skip_unreadable`: an element that cannot be read raises the failed check
// and the search goes on; otherwise the search ends there with Unreadable (at
// its position) and the caller decides about the check.
Lookup FindKeyed(const LabHandle* h, unsigned n, unsigned key_field, const std::optional<Dref>& key,
                 unsigned* pos, LabHandle* element, bool skip_unreadable);

// Value copies from field s of src into field t of dst. Each gives false when a
// setter failed (the setter has raised its check); an absent source copies
// nothing and gives true.
// The whole stored value; the two fields must be of the same form (repeated,
// variable length, element size), else a failed check.
bool CopyWhole(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t);
// Element i of a repeated source field becomes element first + i of the target
// (appended where the target has fewer).
bool CopyElements(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t, unsigned first);
// Sub-record element i becomes element i of the target (lm_subr: an element
// without fields removes the target's element i). *unreadable tells whether an
// element of the source could not be read (the copy stops there); *stored
// counts the elements that were stored.
bool CopySubrecs(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t, bool* unreadable,
                 unsigned* stored = nullptr);
// Repeated values element by element, sub-records as CopySubrecs, anything
// else whole.
bool CopyAny(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t);
// The elements of a repeated field as byte strings.
std::vector<std::vector<uint8_t>> Elements(const LabHandle* h, unsigned n);
// The record holds fields.
bool HoldsFields(const LabHandle* h);

}  // namespace qn::cnv

namespace qn::cnv {

// --- The contexts the conversion reads ---

// The default context's multi-library flag and document key (null in this
// system).
bool MultiLibrary();
const Dref* DocumentKey();

// --- Type-61 texts (cnvrec_texts.cpp) ---

// The library key of the texts: the document key when set, else the library
// record's reference; none when absent or a null reference.
std::optional<Dref> TextsLibraryKey(const LabHandle* library);
// The read conversion of a type-61 record.
void TextsRead(LabHandle* record, const LabHandle* library);
// Folds the record's texts into the element keyed `key` (made when missing)
// and deletes them from the record; false when the element cannot be filled or
// stored (the record keeps its texts).
bool TextsFold(LabHandle* record, const Dref& key);

}  // namespace qn::cnv
