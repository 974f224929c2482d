// The database descriptor: what the library server's database holds (record
// types and their kinds, the fields of each kind with their type words and
// names, code and attribute tables, indexes, reference links), the one
// process-wide current descriptor, and the lookups over it.
//
// The server sends the descriptor inside a module image; the loader
// (common/dbdesc_loader.h) decodes that image into the native DbDescriptor
// below, which owns all of its tables. A descriptor is immutable once it is
// published. Readers take a snapshot with CurrentDbDescriptor(): the snapshot
// (and every pointer obtained from it) stays valid while the reader holds it,
// even when another thread publishes a new descriptor meanwhile.
//
// The internal-code comparison and the calendar day computation live here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qn {

// No record type / no kind.
inline constexpr uint8_t kNoRecordType = 255;
inline constexpr uint8_t kNoKind = 255;
// No such field: the type word of a field that the kind does not have.
inline constexpr uint16_t kNoFldType = 0xFFFF;
// Record kind '/' describes the fields 1 to 15 that every kind shares.
inline constexpr uint8_t kCommonKind = '/';
// Field type word of an index whose keys are record references.
inline constexpr uint16_t kDrefIndexKeyType = 0x0A06;

// The fields of one record kind: field n (n >= first_field) has the type word
// field_types[n - first_field] when that position is below field_count.
struct KindDesc {
  uint8_t first_field = 0;
  uint16_t field_count = 0;
  std::vector<uint16_t> field_types;  // field_count words

  // The type word at field number n of this kind's own range; kNoFldType when
  // n lies outside it. (Fields 0 to 15 have extra rules, see common/fld_type.)
  // Inline: every field lookup of a record read comes here.
  uint16_t TypeAt(unsigned n) const {
    if (!HasField(n) || n - first_field >= field_types.size()) return kNoFldType;
    return field_types[n - first_field];
  }
  // True when n lies in first_field .. first_field + field_count - 1.
  bool HasField(unsigned n) const { return n >= first_field && n - first_field < field_count; }
};

// One row of the index table.
struct IndexRow {
  uint16_t key_type = 0;  // field type word of the index's keys (kDrefIndexKeyType: references)
  uint8_t flags = 0;      // bit 0x04 is read by the key requests
};

// One link entry: the reference field `field` of records of kind `kind`
// points to records of type `target`; `selector` 255 means any selector.
struct LinkEntry {
  uint8_t kind = 0;
  uint8_t selector = 255;
  uint8_t field = 0;
  uint8_t target = 0;
};

// A slot of a name array: std::nullopt where the module holds a null pointer.
using NameSlot = std::optional<std::string>;
// A code or attribute table: the value names in order (ISO-8859-2 text); a
// coded value is the position of its name in the list.
using NameTable = std::vector<std::string>;

// The decoded descriptor. Every table is std::nullopt when the module does
// not carry it (a null table pointer); a present table holds exactly as many
// entries as its count says (the loader and the test builder ensure it).
struct DbDescriptor {
  std::string name;       // at most 9 characters
  uint16_t version = 0;   // at least 200 once loaded from a 32-bit module

  uint8_t record_type_count = 0;
  uint8_t first_record_type = 0;
  uint16_t index_count = 0;
  uint8_t first_index = 0;
  uint8_t kind_count = 0;
  uint8_t first_kind = 0;
  uint8_t code_table_count = 0;
  uint8_t first_code_table = 0;
  uint8_t attr_table_count = 0;
  uint8_t first_attr_table = 0;

  // By record type - first_record_type.
  std::optional<std::vector<NameSlot>> type_names;
  std::optional<std::vector<uint8_t>> type_kinds;
  // By index number - first_index.
  std::optional<std::vector<NameSlot>> index_names;
  std::optional<std::vector<IndexRow>> index_rows;
  // By kind - first_kind.
  std::optional<std::vector<NameSlot>> kind_names;
  std::optional<std::vector<std::optional<KindDesc>>> kind_descs;
  // By kind - first_kind, then by field number - the kind's first field
  // number (as many names as the kind has fields).
  std::optional<std::vector<std::optional<std::vector<NameSlot>>>> field_names;
  // By table number - first_code_table / first_attr_table.
  std::optional<std::vector<std::optional<NameTable>>> code_tables;
  std::optional<std::vector<std::optional<NameTable>>> attr_tables;
  // The link table in its order (empty when the module carries none).
  std::vector<LinkEntry> links;

  // --- Lookups; pointers stay valid as long as this descriptor lives. ---

  // True when type lies in first_record_type .. first + count - 1.
  bool HasRecordType(unsigned type) const;
  // Kind of a record type; kNoKind when the type's low byte is 255, the type
  // lies outside the descriptor or the type-kinds table is absent.
  uint8_t TypeKind(unsigned type) const;
  // The KindDesc of a kind; null when the kind is outside the descriptor, the
  // table is absent or its slot is null.
  const KindDesc* KindDescOf(unsigned kind) const;
  // KindDescOf(TypeKind(type)).
  const KindDesc* TypeKindDesc(unsigned type) const;
  // Names; null when absent.
  const char* TypeName(unsigned type) const;
  const char* KindName(unsigned kind) const;
  // index_word: the low 15 bits are the index number.
  const char* IndexName(unsigned index_word) const;
  const IndexRow* Index(unsigned index_word) const;
  // Name of field n in the kind's own name array (n - the kind's first field
  // number); null when the kind, its KindDesc or its names are absent or n is
  // outside the kind's range. No rule for the common fields is applied here.
  const char* FieldName(unsigned kind, unsigned n) const;
  // The table of a code field of type word 0x21nn (table = nn) or an attribute
  // field of type word 0x22nn; null when absent.
  const NameTable* CodeTable(unsigned table) const;
  const NameTable* AttrTable(unsigned table) const;
  // Link table questions (see the free functions below).
  uint8_t LinkTarget(unsigned kind, unsigned field) const;
  bool LinkExists(unsigned kind, unsigned field) const;
  bool LinkAllows(unsigned kind, unsigned field, unsigned target, unsigned selector) const;
};

using DbDescriptorPtr = std::shared_ptr<const DbDescriptor>;

// The current descriptor: a snapshot of the process-wide cell, null while none
// is loaded. Safe from any thread; taken from the calling thread's snapshot
// (see CurrentDbDescriptorForCall), so it costs no lock.
DbDescriptorPtr CurrentDbDescriptor();
// Publishes a descriptor (null clears the cell). Readers holding the previous
// one keep it alive until they drop it.
void SetCurrentDbDescriptor(DbDescriptorPtr descriptor);
// The current descriptor for a lookup that ends inside one call, without a
// reference-count change per lookup: each thread holds a snapshot of its own
// and takes a fresh one only after a new descriptor was published. The pointer
// stays valid until the same thread calls this function again (a descriptor
// published meanwhile does not free it); never keep it beyond the call that
// looked it up. Null while none is loaded.
const DbDescriptor* CurrentDbDescriptorForCall();
// The descriptor CurrentDbDescriptorForCall names, as an owning pointer: a
// reference-count increment on the calling thread's snapshot instead of a
// load through the shared cell's lock.
DbDescriptorPtr CurrentDbDescriptorShared();

// --- Lookups over the current descriptor (each looks it up afresh). ---

uint8_t db_type_kind(uint16_t type);
// The KindDesc of a kind in the current descriptor; the returned pointer keeps
// that whole descriptor alive. Null when there is none.
std::shared_ptr<const KindDesc> db_kind_desc(uint16_t kind);
// The target type of the first link entry for (kind, field); 255 when none.
uint8_t db_link_target(uint8_t kind, uint8_t field);
bool db_link_exists(uint8_t kind, uint8_t field);
// True when an entry for (kind, field) names target with a matching selector
// (either side 255 matches any), or when the field has no entries at all.
bool db_link_allows(uint8_t kind, uint8_t field, uint8_t target, uint8_t selector);

// --- Internal-code comparison that ignores letter case. ---

// 0 when the first n bytes (or both strings up to their NUL) are equal, else the
// difference of the first unequal bytes; letters (codes 0x54 and above) compare
// without bit 0.
int hu_strncmp(const char* a, const char* b, size_t n);
int hu_strcmp(const char* a, const char* b);

// --- Calendar days: day 1 is 1 January of year 1 (proleptic Gregorian). ---

bool date_valid(unsigned year, unsigned month, unsigned day);
// The day number of a date; 0 for an invalid date (and for a date whose day
// number does not fit 32 bits).
int32_t date_to_day(unsigned year, unsigned month, unsigned day);

}  // namespace qn
