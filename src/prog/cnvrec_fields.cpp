// The per-library field map and the field helpers of the record conversion.
#include "prog/cnvrec_fields.h"

#include <vector>

#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "prog/cnvrec.h"

namespace qn::cnv {

namespace {

// Holds the tables that tie fields 48 to 63 of a library's element to a record's main fields, and
// the helpers with which the read and write conversions find elements and copy values. The record
// type picks a TypeRows entry; its bits select rows of kLibFieldMap and its column selects the
// main field in each. FindKeyed then locates the element in the holding field, and the copy
// functions carry values either way between record and element. The helpers share no state:
// results come back as return values or through the caller's pointers.
constexpr uint16_t Bit(unsigned f) { return static_cast<uint16_t>(1u << (f - kKeyField)); }
// Bits({53, 55, 56}) gives 0x20 | 0x80 | 0x100 = 0x1A0. Fields must lie in 48 to 63 to fit the
// 16-bit mask.
constexpr uint16_t Bits(std::initializer_list<unsigned> fields) {
  uint16_t b = 0;
  for (unsigned f : fields) b = static_cast<uint16_t>(b | Bit(f));
  return b;
}

// OwnFold starts at code_base + 1 and adds 2 per selected sub-record row. Type 156 has base 8, so
// rows 53, 55, 56 and 62 get 9/10, 11/12, 13/14 and 15/16; another such row would run into type
// 22's codes. An entry without rows still lets OwnFold go on to StoreElement.
constexpr TypeRows kTypeRows[] = {
    {45, kCol45, Bits({49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}), 0},
    {156, kCol96, Bits({53, 54, 55, 56, 57, 58, 60, 61, 62}), 8},
    {22, kCol26, Bits({53, 55, 56, 62}), 16},
    {40, kColLibrary, Bits({53, 55, 56}), 24},
    {201, kColLibrary, Bits({53, 55, 56, 62}), 30},
    {200, kColLibrary, 0, 0},
};

// The same form of stored value: repeated and variable-length bits, and for
// fixed-size elements the element size.
bool SameForm(FldType a, FldType b) {
  // Without this test two kFtNone types would match each other.
  if (a == kFtNone || b == kFtNone) return false;
  if ((a & (kFtRepeated | kFtVariable)) != (b & (kFtRepeated | kFtVariable))) return false;
  return ft_is_variable(a) || ft_elem_size(a) == ft_elem_size(b);
}

}  // namespace

// Row order matters, because OwnFold numbers its failure codes while walking it. For type 22
// (column 3), row 53 maps to main field 53 and row 55 to 54.
const MapRow kLibFieldMap[kMapRows] = {
    {48, Value::Key, {0, 0, 0, 0}},
    {49, Value::Single, {0, 47, 0, 0}},
    {50, Value::Single, {0, 28, 0, 0}},
    {51, Value::Single, {0, 50, 0, 0}},
    {52, Value::Single, {0, 52, 0, 0}},
    {53, Value::Subrecs, {119, 54, 60, 53}},
    {54, Value::Single, {0, 56, 65, 0}},
    {55, Value::KeyedSubrecs, {120, 57, 66, 54}},
    {56, Value::Subrecs, {121, 58, 67, 55}},
    {57, Value::Single, {0, 59, 61, 0}},
    {58, Value::Single, {0, 60, 68, 0}},
    {59, Value::Repeated, {0, 61, 0, 0}},
    {60, Value::Single, {0, 62, 69, 0}},
    {61, Value::Repeated, {0, 63, 70, 0}},
    {62, Value::Subrecs, {122, 66, 73, 56}},
    {63, Value::Array, {0, 106, 0, 0}},
};

const TypeRows* RowsOfType(unsigned type) {
  for (const auto& r : kTypeRows)
    if (r.type == type) return &r;
  return nullptr;
}

// The kind outranks the type: a kind '!' record of type 45 uses 116, not 82.
unsigned HoldingField(unsigned type, unsigned kind) {
  if (kind == kCnvKindLibrary) return 116;
  if (type == 45) return 82;
  if (type == 156) return 74;
  return 59;
}

unsigned SharedListField(unsigned type) {
  switch (type) {
    case 45: return 57;
    case 156: return 66;
    case 22: return 54;
    default: return 120;
  }
}

unsigned SharedRefField(unsigned type) { return type == 45 ? 56 : 65; }

std::optional<Dref> ListsKey(const LabHandle* library) {
  if (lg_int(library, kModeField) == kModeOwnLists) return lr_dref(library);
  return FieldDref(library, kListsKeyField);
}

void Fail(uint32_t module_code, uint32_t line, const char* path) {
  lab_check_failed(0, module_code, line, path);
}

bool Has(const LabHandle* h, unsigned n) { return lg_index(h, n) >= 0; }

std::optional<Dref> FieldDref(const LabHandle* h, unsigned n) {
  unsigned len = 0;
  const uint8_t* p = lg_elemlen(h, n, 0, &len);
  // The length alone is not enough, since element 0 of a repeated field could also be 6 bytes
  // long.
  if (!p || len != sizeof(Dref) || ft_is_repeated(lr_fld_type(h, n))) return std::nullopt;
  Dref d;
  CopyBytes(p, d.bytes, sizeof d.bytes);
  return d;
}

void SetMark(LabHandle* h, bool on) {
  if (!h || !h->buffer) return;
  const uint16_t bits = rec_bits(h->buffer);
  rec_set_bits(h->buffer, on ? bits | kLabBitConverted : bits & ~kLabBitConverted);
}

// cnvrec_write folds a marked record even when no per-library main field is left in it, so values
// deleted after the read also leave the library's element.
bool Marked(const LabHandle* h) {
  return h && h->buffer && (rec_bits(h->buffer) & kLabBitConverted) != 0;
}

bool ReadElement(const LabHandle* h, unsigned n, unsigned i, LabHandle* out) {
  return lg_subr(h, n, i, out) == 1 && lr_check(out) == 0;
}

Lookup FindKeyed(const LabHandle* h, unsigned n, unsigned key_field, const std::optional<Dref>& key,
                 unsigned* pos, LabHandle* element, bool skip_unreadable) {
  const unsigned count = lg_count(h, n);
  for (unsigned i = 0; i < count; ++i) {
    LabHandle e;
    if (!ReadElement(h, n, i, &e)) {
      if (skip_unreadable) {
        Fail(kCnvModuleCode, __LINE__);
        continue;
      }
      *pos = i;
      return Lookup::Unreadable;
    }
    const auto k = FieldDref(&e, key_field);
    // An absent key matches nothing, not even an element that lacks its key field.
    if (key && k && dref_equal(&*k, &*key)) {
      *pos = i;
      if (element) *element = std::move(e);
      return Lookup::Found;
    }
  }
  *pos = count;
  // The count includes skipped elements: with three, one of them unreadable, the position is 3,
  // where MergeKeyed appends.
  return Lookup::Missing;
}

bool CopyWhole(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t) {
  if (!Has(src, s)) return true;
  const FldType ts = lr_fld_type(src, s);
  const FldType tt = lr_fld_type(dst, t);
  if (!SameForm(ts, tt)) {
    Fail(kCnvModuleCode, __LINE__);
    return false;
  }
  // The bytes are copied out first, so the setter never gets a pointer into src's buffer.
  std::vector<uint8_t> bytes;
  if (ft_is_fixed(ts)) {
    unsigned len = 0;
    const uint8_t* p = lg_elemlen(src, s, 0, &len);
    if (!p) return false;
    bytes.assign(p, p + len);
    return lm_fix_set(dst, t, bytes.size(), bytes.data()) != 0;
  }
  const uint8_t* p = lg_ptr(src, s);
  const unsigned len = lg_len(src, s);
  if (!p) return false;
  bytes.assign(p, p + len);
  return lm_vbuff(dst, t, bytes.size(), bytes.data()) != 0;
}

bool CopyElements(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t, unsigned first) {
  if (!Has(src, s)) return true;
  // Taken once, so appending to the same field cannot lengthen the loop. With first = 0, two
  // source values over five replace elements 0 and 1 and leave the other three.
  const unsigned count = lg_count(src, s);
  for (unsigned i = 0; i < count; ++i) {
    unsigned len = 0;
    const uint8_t* p = lg_elemlen(src, s, i, &len);
    if (!p) return false;
    const std::vector<uint8_t> bytes(p, p + len);  // src may be dst
    if (lm_varr(dst, t, first + i, bytes.size(), bytes.data()) == 0) return false;
  }
  return true;
}

bool CopySubrecs(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t, bool* unreadable,
                 unsigned* stored) {
  // Both outputs are set before any return; MoveRow uses the flag to tell a read failure from a
  // store failure.
  if (unreadable) *unreadable = false;
  if (stored) *stored = 0;
  const unsigned count = lg_count(src, s);
  for (unsigned i = 0; i < count; ++i) {
    LabHandle e;
    if (!ReadElement(src, s, i, &e)) {
      if (unreadable) *unreadable = true;
      return false;
    }
    if (lm_subr(dst, t, i, &e) == 0) return false;
    // Stays valid after a partial copy, so MergeShared can still mark the record.
    if (stored) ++*stored;
  }
  return true;
}

bool CopyAny(const LabHandle* src, unsigned s, LabHandle* dst, unsigned t) {
  const FldType ts = lr_fld_type(src, s);
  // Only this branch runs lr_check on the elements; the other two copy plain bytes.
  if (ft_is_subrec(ts)) return CopySubrecs(src, s, dst, t, nullptr);
  if (ft_is_repeated(ts)) return CopyElements(src, s, dst, t, 0);
  return CopyWhole(src, s, dst, t);
}

// The result owns its bytes, so KeepListedValues can delete from field 61 while comparing.
std::vector<std::vector<uint8_t>> Elements(const LabHandle* h, unsigned n) {
  std::vector<std::vector<uint8_t>> out;
  const unsigned count = lg_count(h, n);
  for (unsigned i = 0; i < count; ++i) {
    unsigned len = 0;
    const uint8_t* p = lg_elemlen(h, n, i, &len);
    if (p) out.emplace_back(p, p + len);
  }
  return out;
}

bool HoldsFields(const LabHandle* h) {
  ByteView body = lab_body(h);
  // An unreadable count is taken as 0, which makes StoreElement remove the found element instead
  // of storing.
  return body.U8(kLabFldNumOff).value_or(0) != 0;
}

}  // namespace qn::cnv
