// The value classes of the typed record fields that need more than a plain
// number or string: a coded value bound to one of the descriptor's code tables
// (CCoded), a set of flag bits named by one of its attribute tables (CAttr), an
// owned block of bytes (CBinaryFld) and a day number with a lower bound
// (CDateVal). Record references are CDref (common/dref.h).
//
// A bound coded or attribute value shares ownership of the descriptor its
// table belongs to, so its names stay readable even when a new descriptor is
// published meanwhile; values built from one descriptor still must not be
// mixed with records of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/dbdesc.h"
#include "common/fld_type.h"

namespace qn {

class CCoded {
 public:
  // value := v, unbound; a type word other than 0 and 0x2100 binds the value
  // to the table of (w | 0x2100) (bad_coded_field), then a value not below the
  // table's count throws bad_coded_value.
  explicit CCoded(FldType w = 0, uint8_t v = 0);
  CCoded(const CCoded&) = default;
  // Bound to another table: bad_coded_value, this value unchanged; otherwise
  // the binding and the value are copied.
  CCoded& operator=(const CCoded& other);
  // Same table word and same value.
  bool operator==(const CCoded& other) const;

  // Binds to the code table of type word w (high byte 0x21, low byte the table
  // number); bad_coded_field, the value unchanged, when there is no such table.
  void Bind(FldType w);
  // value := v when bound and v is below the count; otherwise bad_coded_value.
  void Set(uint8_t v);

  uint8_t value() const { return value_; }
  FldType table_word() const { return table_word_; }
  uint16_t count() const { return count_; }
  bool bound() const { return table_word_ != 0 && names_ != nullptr; }
  // The name of code i (ISO-8859-2), null when unbound or out of the table.
  const char* Name(unsigned i) const;

 private:
  uint8_t value_ = 0;
  FldType table_word_ = 0;
  uint16_t count_ = 0;
  std::shared_ptr<const NameTable> names_;
};

class CAttr {
 public:
  // value := v, unbound; a type word other than 0 and 0x2200 binds the value
  // to the table of (w | 0x2200) (bad_attr_field), then a value not below the
  // limit throws bad_attr_value.
  explicit CAttr(FldType w = 0, uint16_t v = 0);
  CAttr(const CAttr&) = default;
  // Bound to another table: bad_attr_field, this value unchanged; otherwise
  // the binding and the value are copied.
  CAttr& operator=(const CAttr& other);
  bool operator==(const CAttr& other) const;

  // Binds to the attribute table of type word w (high byte 0x22); the limit
  // becomes 2 to the power of the table's name count (0 for an empty table).
  // A table of 16 or more names allows every 16-bit value (limit 0x10000).
  void Bind(FldType w);
  // value := v when bound and v is below the limit; otherwise bad_attr_value.
  void Set(uint16_t v);

  uint16_t value() const { return value_; }
  FldType table_word() const { return table_word_; }
  uint32_t limit() const { return limit_; }
  bool bound() const { return table_word_ != 0 && names_ != nullptr; }
  // The name of bit i (ISO-8859-2), null when unbound or out of the table.
  const char* Name(unsigned i) const;

 private:
  uint16_t value_ = 0;
  FldType table_word_ = 0;
  uint32_t limit_ = 0;
  std::shared_ptr<const NameTable> names_;
};

class CBinaryFld {
 public:
  CBinaryFld() = default;
  // Empty; then Assign(bytes, len) when bytes is not null.
  CBinaryFld(const uint8_t* bytes, size_t len);
  CBinaryFld(const CBinaryFld& other);
  CBinaryFld& operator=(const CBinaryFld& other);
  // Both empty, or the same length and the same bytes.
  bool operator==(const CBinaryFld& other) const;

  // A copy of len bytes followed by a NUL byte; a null pointer leaves the value
  // empty. When the block cannot be had, std::bad_alloc with the value empty.
  void Assign(const uint8_t* bytes, size_t len);
  void Free();

  // The bytes (with a NUL after them), null when empty.
  const uint8_t* data() const { return data_.get(); }
  uint32_t length() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_ = 0;
};

// The day number of 1 January 999: no date of a record lies before it.
inline constexpr int32_t kFirstRecordDay = 364513;

struct CDateVal {
  int32_t day = 0;

  CDateVal() = default;
  explicit CDateVal(int32_t d) : day(d) {}
  bool operator==(const CDateVal& other) const { return day == other.day; }
  // bad_date_value for a day before kFirstRecordDay.
  void Check() const;
};

}  // namespace qn
