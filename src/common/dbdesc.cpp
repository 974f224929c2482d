// The database descriptor's lookups, the current-descriptor cell, the
// case-blind internal-code comparison and the calendar day computation.
#include "common/dbdesc.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace qn {

namespace {

// The slot of value v in a table that starts at first and holds count entries;
// -1 when v lies outside.
long Slot(unsigned v, unsigned first, unsigned count) {
  long i = static_cast<long>(v) - static_cast<long>(first);
  if (i < 0 || i >= static_cast<long>(count)) return -1;
  return i;
}

template <class T>
const T* At(const std::optional<std::vector<T>>& table, long i) {
  if (!table || i < 0 || static_cast<size_t>(i) >= table->size()) return nullptr;
  return &(*table)[static_cast<size_t>(i)];
}

const char* NameAt(const std::optional<std::vector<NameSlot>>& table, long i) {
  const NameSlot* slot = At(table, i);
  return slot && *slot ? (*slot)->c_str() : nullptr;
}

// The current descriptor, behind a lock of its own. A thread takes the lock
// only when its snapshot is out of date, so requests do not contend for it.
// (The standard library's atomic shared_ptr of this toolchain ends a load by
// releasing its inner lock with relaxed order, which leaves the load's read
// unordered before the next store: ThreadSanitizer reports it as a race.)
struct DescriptorCell {
  std::mutex lock;
  DbDescriptorPtr descriptor;
};

DescriptorCell& Cell() {
  static DescriptorCell cell;
  return cell;
}

// Counts publications; a thread's snapshot is current while its number matches.
// Starts at 1 so that a thread's first call (number 0) always loads the cell.
std::atomic<uint64_t> g_publications{1};

struct ThreadSnapshot {
  uint64_t publication = 0;
  DbDescriptorPtr descriptor;
};
thread_local ThreadSnapshot t_snapshot;

}  // namespace

bool DbDescriptor::HasRecordType(unsigned type) const {
  return Slot(type, first_record_type, record_type_count) >= 0;
}

uint8_t DbDescriptor::TypeKind(unsigned type) const {
  if ((type & 0xFF) == kNoRecordType) return kNoKind;
  const uint8_t* k = At(type_kinds, Slot(type, first_record_type, record_type_count));
  return k ? *k : kNoKind;
}

const KindDesc* DbDescriptor::KindDescOf(unsigned kind) const {
  if ((kind & 0xFF) == kNoKind) return nullptr;
  const std::optional<KindDesc>* d = At(kind_descs, Slot(kind, first_kind, kind_count));
  return d && *d ? &**d : nullptr;
}

const KindDesc* DbDescriptor::TypeKindDesc(unsigned type) const {
  return KindDescOf(TypeKind(type));
}

const char* DbDescriptor::TypeName(unsigned type) const {
  return NameAt(type_names, Slot(type, first_record_type, record_type_count));
}

const char* DbDescriptor::KindName(unsigned kind) const {
  return NameAt(kind_names, Slot(kind, first_kind, kind_count));
}

const char* DbDescriptor::IndexName(unsigned index_word) const {
  return NameAt(index_names, Slot(index_word & 0x7FFF, first_index, index_count));
}

const IndexRow* DbDescriptor::Index(unsigned index_word) const {
  return At(index_rows, Slot(index_word & 0x7FFF, first_index, index_count));
}

const char* DbDescriptor::FieldName(unsigned kind, unsigned n) const {
  const KindDesc* desc = KindDescOf(kind);
  if (!desc || !desc->HasField(n)) return nullptr;
  const std::optional<std::vector<NameSlot>>* names =
      At(field_names, Slot(kind, first_kind, kind_count));
  if (!names || !*names) return nullptr;
  size_t i = n - desc->first_field;
  if (i >= (*names)->size() || !(**names)[i]) return nullptr;
  return (**names)[i]->c_str();
}

const NameTable* DbDescriptor::CodeTable(unsigned table) const {
  const std::optional<NameTable>* t =
      At(code_tables, Slot(table, first_code_table, code_table_count));
  return t && *t ? &**t : nullptr;
}

const NameTable* DbDescriptor::AttrTable(unsigned table) const {
  const std::optional<NameTable>* t =
      At(attr_tables, Slot(table, first_attr_table, attr_table_count));
  return t && *t ? &**t : nullptr;
}

uint8_t DbDescriptor::LinkTarget(unsigned kind, unsigned field) const {
  for (const LinkEntry& e : links)
    if (e.kind == kind && e.field == field) return e.target;
  return kNoRecordType;
}

bool DbDescriptor::LinkExists(unsigned kind, unsigned field) const {
  for (const LinkEntry& e : links)
    if (e.kind == kind && e.field == field) return true;
  return false;
}

bool DbDescriptor::LinkAllows(unsigned kind, unsigned field, unsigned target,
                              unsigned selector) const {
  bool seen = false;
  for (const LinkEntry& e : links) {
    if (e.kind != kind || e.field != field) continue;
    seen = true;
    if (e.target == target && (selector == 255 || e.selector == 255 || e.selector == selector))
      return true;
  }
  return !seen;
}

// Through the calling thread's snapshot: the shared cell's lock would
// otherwise be taken by every association thread on each request.
DbDescriptorPtr CurrentDbDescriptor() { return CurrentDbDescriptorShared(); }

void SetCurrentDbDescriptor(DbDescriptorPtr descriptor) {
  DbDescriptorPtr replaced;  // freed outside the lock when this was its last owner
  {
    std::lock_guard<std::mutex> guard(Cell().lock);
    replaced = std::exchange(Cell().descriptor, std::move(descriptor));
  }
  // After the store: a thread that sees the new number also sees the new cell.
  g_publications.fetch_add(1, std::memory_order_acq_rel);
}

const DbDescriptor* CurrentDbDescriptorForCall() {
  ThreadSnapshot& snap = t_snapshot;
  const uint64_t publication = g_publications.load(std::memory_order_acquire);
  if (snap.publication != publication) {
    // A publication between these two loads leaves a newer cell under the
    // older number; the next call then loads the cell once more.
    std::lock_guard<std::mutex> guard(Cell().lock);
    snap.descriptor = Cell().descriptor;
    snap.publication = publication;
  }
  return snap.descriptor.get();
}

DbDescriptorPtr CurrentDbDescriptorShared() {
  CurrentDbDescriptorForCall();  // brings the snapshot up to date
  return t_snapshot.descriptor;
}

uint8_t db_type_kind(uint16_t type) {
  const DbDescriptor* d = CurrentDbDescriptorForCall();
  return d ? d->TypeKind(type) : kNoKind;
}

std::shared_ptr<const KindDesc> db_kind_desc(uint16_t kind) {
  DbDescriptorPtr d = CurrentDbDescriptor();
  if (!d) return nullptr;
  const KindDesc* desc = d->KindDescOf(kind);
  if (!desc) return nullptr;
  return std::shared_ptr<const KindDesc>(d, desc);
}

uint8_t db_link_target(uint8_t kind, uint8_t field) {
  const DbDescriptor* d = CurrentDbDescriptorForCall();
  return d ? d->LinkTarget(kind, field) : kNoRecordType;
}

bool db_link_exists(uint8_t kind, uint8_t field) {
  const DbDescriptor* d = CurrentDbDescriptorForCall();
  return d && d->LinkExists(kind, field);
}

bool db_link_allows(uint8_t kind, uint8_t field, uint8_t target, uint8_t selector) {
  const DbDescriptor* d = CurrentDbDescriptorForCall();
  return !d || d->LinkAllows(kind, field, target, selector);
}

int hu_strncmp(const char* a, const char* b, size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y) {
    unsigned d = *x ^ *y;
    if (*x >= 0x54) d &= ~1u;
    if (d != 0) return static_cast<int>(*x) - static_cast<int>(*y);
    if (*x == 0 && *y == 0) return 0;
  }
  return 0;
}

int hu_strcmp(const char* a, const char* b) { return hu_strncmp(a, b, 0xFFFE); }

namespace {
bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

bool date_valid(unsigned y, unsigned m, unsigned d) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  if (d == 31 && (m == 4 || m == 6 || m == 9 || m == 11)) return false;
  if (m == 2 && d > (IsLeap(y) ? 29u : 28u)) return false;
  return true;
}

int32_t date_to_day(unsigned y, unsigned m, unsigned d) {
  if (!date_valid(y, m, d)) return 0;
  // 64-bit arithmetic: a year of up to 2^32 - 1 cannot overflow on the way.
  int64_t c = y / 100, r = y % 100;
  int64_t days = (c * 146097) / 4 + (r * 1461) / 4 - 365;
  if (IsLeap(y) && m <= 2) days -= 1;
  if (m == 2) days += 31;
  else if (m >= 3) days += ((static_cast<int64_t>(m) - 3) * 153 + 2) / 5 + 59;
  days += d;
  if (days > INT32_MAX) return 0;
  return static_cast<int32_t>(days);
}

}  // namespace qn
