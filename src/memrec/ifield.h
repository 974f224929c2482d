// IField: the interface of one typed field of a record object (MemRec). Each
// field knows its type word, its values and whether it was changed since it
// was last read; it reads itself from and writes itself into a record buffer,
// compares, copies and prints itself. The implementations are the TField
// instantiations of memrec/tfield.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/fld_type.h"

namespace qn {

struct LabHandle;

class IField {
 public:
  // The type word given at construction.
  virtual FldType Type() const = 0;
  // 1 or 0 for a scalar field (present or not), the element count of a
  // repeated one.
  virtual int Count() const = 0;
  virtual bool IsModified() const = 0;
  // The modified flag, which is cleared.
  virtual bool TakeModified() = 0;
  // No value any more; a field that had one counts as modified.
  virtual void Clear() = 0;
  // Same type word and equal values; bad_field_cast for a field of another
  // class under the same type word.
  virtual bool Equals(const IField& other) const = 0;
  // Takes the value(s) of field n from the record in h (none when absent);
  // clears the modified flag. Value errors of the record (a date out of
  // range, a code outside its table, ...) are thrown.
  virtual void Read(const LabHandle& h, uint16_t n) = 0;
  // Stores the value(s) as field n of the record in h; an absent scalar field
  // is deleted from the record.
  virtual void Write(LabHandle& h, uint16_t n) const = 0;
  // The value text; index -1 gives every element of a repeated field.
  virtual std::wstring ToText(int index) const = 0;
  virtual ~IField() = default;
  // A copy owned by the caller.
  virtual std::unique_ptr<IField> Clone() const = 0;
  // Copies the other field's value(s) and flags into this one (the classes
  // must match: bad_field_cast otherwise).
  virtual IField& Assign(const IField& other) = 0;

 protected:
  IField() = default;
  IField(const IField&) = default;
  IField& operator=(const IField&) = default;
};

}  // namespace qn
