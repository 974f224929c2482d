// MemRec: a record of the library server in object form. It holds one typed
// field object (IField) per field number that its record kind declares in the
// current database descriptor: the common kind '/' gives fields 1 to 15, the
// record's own kind the rest. It reads itself from a record buffer, writes
// itself into a new one, compares, copies and prints itself.
//
// Failures are thrown (memrec/memrec_errors.h, std::bad_alloc, std::logic_error);
// nothing here returns an error code. Coded and attribute fields are bound to
// the descriptor that was current when the fields were built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/dbdesc.h"
#include "common/dref.h"
#include "common/fld_type.h"
#include "memrec/ifield.h"

namespace qn {

struct LabHandle;

class MemRec {
 public:
  struct Entry {
    FldType type;                  // the type word the kind schema gave
    std::unique_ptr<IField> field;  // created from that word
  };
  using FieldMap = std::map<uint16_t, Entry>;

  // No fields, kind 255, then SetRecType(type).
  explicit MemRec(uint8_t type = kNoRecordType);
  // No fields, kind 255, then Read(h).
  explicit MemRec(const LabHandle& h);
  // The kind, the reference and a clone of every field.
  MemRec(const MemRec& other);
  MemRec& operator=(const MemRec& other);
  virtual ~MemRec();

  // Same kind and equal fields under the same numbers; references are not
  // compared.
  bool operator==(const MemRec& other) const;

  // The field factory: a new field of the class of type word w;
  // bad_field_type for a word no class has.
  virtual std::unique_ptr<IField> CreateField(FldType w);
  // Destroys a field (nothing for null).
  virtual void DeleteField(std::unique_ptr<IField> field);
  // A copy of the field of number n.
  virtual std::unique_ptr<IField> CloneField(uint16_t n, const IField& field);

  // reference := the cleared reference of type t; kind := the type's kind.
  // For a known kind the fields are rebuilt from the schemas of kind '/' and
  // of the kind; for kind 255 the fields stay as they are.
  void SetRecType(uint8_t t);
  void DeleteAllFields();
  // Clears the modified flag of field n, or of every field for 0.
  void ResetModified(uint16_t n = 0);
  CDref GetDref() const { return dref_; }
  uint8_t kind() const { return kind_; }
  const FieldMap& fields() const { return fields_; }
  // The field of number n, null when the record has none.
  IField* Field(uint16_t n);
  const IField* Field(uint16_t n) const;

  // Fills the object from the record held by h. An object of a known kind
  // reads only records of that kind (bad_memrec_rectype otherwise) into its
  // existing fields and keeps the cleared reference of the record's type; an
  // empty object of kind 255 takes the record's type, fields and reference.
  void Read(const LabHandle& h);
  // Replaces h's record by a new one of the object's type and reference
  // holding every field that has a value; true when any field was written.
  // A null-flagged reference throws std::logic_error.
  bool Write(LabHandle& h) const;
  // Fills this object (an element of a sub-record field) from the bytes of one
  // sub-record occurrence: a record body without header.
  void ReadSubRecord(const uint8_t* bytes, size_t len);

  // The indented dump: the reference's text (when not null), then one line
  // per field that has a value or was changed.
  std::wstring ToText(int indent) const;
  // The field's name from the descriptor (kind '/' for numbers below 16);
  // empty when it has none.
  std::wstring FieldName(uint16_t n) const;

 private:
  void AddFields(const KindDesc& schema);

  FieldMap fields_;
  uint8_t kind_ = kNoKind;
  CDref dref_;
};

}  // namespace qn
