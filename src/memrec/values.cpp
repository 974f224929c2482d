// The coded, attribute, binary and date values of the typed record fields.
#include "memrec/values.h"

#include <cstring>
#include <new>

#include "memrec/memrec_errors.h"

namespace qn {

namespace {

// The table with number `low` of a descriptor's code or attribute tables, as a
// pointer that keeps the descriptor alive; null when the number lies outside
// the declared range. A declared table the module left out is an empty one.
std::shared_ptr<const NameTable> FindTable(bool attr, unsigned low, bool* in_range) {
  *in_range = false;
  DbDescriptorPtr desc = CurrentDbDescriptor();
  if (!desc) return nullptr;
  const auto& tables = attr ? desc->attr_tables : desc->code_tables;
  const unsigned first = attr ? desc->first_attr_table : desc->first_code_table;
  const unsigned count = attr ? desc->attr_table_count : desc->code_table_count;
  // Testing low < first before subtracting keeps the unsigned difference from wrapping. With first
  // 10 and count 5, table 14 gives 4 and passes, while 15 gives 5 and is refused.
  if (!tables || count == 0 || low < first || low - first >= count) return nullptr;
  *in_range = true;
  const NameTable* table = attr ? desc->AttrTable(low) : desc->CodeTable(low);
  static const NameTable kEmpty;
  // The aliasing constructor points at the table but shares ownership of the whole descriptor, so
  // a bound value keeps the names alive.
  return table ? std::shared_ptr<const NameTable>(desc, table)
               : std::shared_ptr<const NameTable>(desc, &kEmpty);
}

}  // namespace

// --- CCoded ---

CCoded::CCoded(FldType w, uint8_t v) : value_(v) {
  // With no table named there is no count to check against, so any v is kept as it is.
  if (w == 0 || w == kFtCodeClass) return;
  // The OR lets a caller pass a bare table number: 0x05 becomes 0x2105. A word of another class,
  // such as 0x2205, becomes 0x2305 and Bind refuses it.
  Bind(static_cast<FldType>(w | kFtCodeClass));
  if (v >= count_) throw bad_coded_value();
}

// Both checks come before the first member is written, so a throw leaves the old binding whole.
// The value already held is not compared with the new table's count.
void CCoded::Bind(FldType w) {
  if ((w >> 8) != (kFtCodeClass >> 8)) throw bad_coded_field();
  bool in_range = false;
  std::shared_ptr<const NameTable> table = FindTable(false, w & 0xFF, &in_range);
  if (!in_range) throw bad_coded_field();
  table_word_ = w;
  names_ = std::move(table);
  // Capped because count_ has 16 bits: 65536 names would otherwise wrap to a count of 0.
  count_ = static_cast<uint16_t>(names_->size() > 0xFFFF ? 0xFFFF : names_->size());
}

void CCoded::Set(uint8_t v) {
  if (!bound() || v >= count_) throw bad_coded_value();
  value_ = v;
}

CCoded& CCoded::operator=(const CCoded& other) {
  if (this == &other) return *this;
  // An unbound target takes on any binding; a bound one accepts only its own table word, so even
  // an unbound source is refused.
  if (table_word_ != 0 && other.table_word_ != table_word_) throw bad_coded_value();
  value_ = other.value_;
  table_word_ = other.table_word_;
  count_ = other.count_;
  names_ = other.names_;
  return *this;
}

bool CCoded::operator==(const CCoded& other) const {
  return table_word_ == other.table_word_ && value_ == other.value_;
}

const char* CCoded::Name(unsigned i) const {
  if (!names_ || i >= names_->size()) return nullptr;
  // The pointer leads into the shared table, so it is good only while something still holds the
  // descriptor.
  return (*names_)[i].c_str();
}

// --- CAttr ---

CAttr::CAttr(FldType w, uint16_t v) : value_(v) {
  if (w == 0 || w == kFtAttrClass) return;
  Bind(static_cast<FldType>(w | kFtAttrClass));
  if (v >= limit_) throw bad_attr_value();
}

void CAttr::Bind(FldType w) {
  if ((w >> 8) != (kFtAttrClass >> 8)) throw bad_attr_field();
  bool in_range = false;
  std::shared_ptr<const NameTable> table = FindTable(true, w & 0xFF, &in_range);
  if (!in_range) throw bad_attr_field();
  table_word_ = w;
  names_ = std::move(table);
  const size_t k = names_->size();
  // One bit per name: 3 names give limit 8, so values 0 to 7 pass. An empty table gives 0, which
  // refuses even the value 0.
  limit_ = k == 0 ? 0 : k >= 16 ? 0x10000u : (1u << k);
}

void CAttr::Set(uint16_t v) {
  if (!bound() || v >= limit_) throw bad_attr_value();
  value_ = v;
}

CAttr& CAttr::operator=(const CAttr& other) {
  if (this == &other) return *this;
  if (table_word_ != 0 && other.table_word_ != table_word_) throw bad_attr_field();
  value_ = other.value_;
  table_word_ = other.table_word_;
  limit_ = other.limit_;
  names_ = other.names_;
  return *this;
}

bool CAttr::operator==(const CAttr& other) const {
  return table_word_ == other.table_word_ && value_ == other.value_;
}

const char* CAttr::Name(unsigned i) const {
  if (!names_ || i >= names_->size()) return nullptr;
  return (*names_)[i].c_str();
}

// --- CBinaryFld ---

CBinaryFld::CBinaryFld(const uint8_t* bytes, size_t len) {
  if (bytes) Assign(bytes, len);
}

// An empty source may hand over a null pointer, which Assign turns into an empty value.
CBinaryFld::CBinaryFld(const CBinaryFld& other) { Assign(other.data(), other.length()); }

CBinaryFld& CBinaryFld::operator=(const CBinaryFld& other) {
  if (this != &other) Assign(other.data(), other.length());
  return *this;
}

bool CBinaryFld::operator==(const CBinaryFld& other) const {
  // Empty values may hold no block or a block with just the NUL; this test makes them equal and
  // keeps null pointers from memcmp.
  if (length_ == 0 && other.length_ == 0) return true;
  return length_ == other.length_ && std::memcmp(data_.get(), other.data_.get(), length_) == 0;
}

void CBinaryFld::Assign(const uint8_t* bytes, size_t len) {
  if (!bytes) {
    Free();
    return;
  }
  // The copy is made before the old block goes, so that bytes may point into
  // this value's own block.
  std::unique_ptr<uint8_t[]> block;
  try {
    // The bound lets both the length and the length plus its NUL fit in 32 bits.
    if (len > 0xFFFFFFFEu) throw std::bad_alloc();
    block.reset(new uint8_t[len + 1]);
  } catch (...) {
    Free();
    throw;
  }
  if (len) std::memcpy(block.get(), bytes, len);
  block[len] = 0;
  data_ = std::move(block);
  length_ = static_cast<uint32_t>(len);
}

void CBinaryFld::Free() {
  data_.reset();
  length_ = 0;
}

// --- CDateVal ---

void CDateVal::Check() const {
  // Only the lower bound is tested: 364513 passes, 364512 throws, and so does a
  // default-constructed value with day 0.
  if (day < kFirstRecordDay) throw bad_date_value();
}

}  // namespace qn
