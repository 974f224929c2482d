// TField: the implementation of IField for every field class, as a template
// over the value type T, the class type word W and the repeated flag R; the 24
// instantiations the record kinds use; the field cast that checks a field's
// class before it is used as a particular instantiation.
//
// A scalar field (R = 0) holds one value and a present flag; a repeated field
// (R = 1) holds an array in occurrence order and is present when the array is
// not empty. The type word a field stores is the one it was built with: for the
// coded, attribute and sub-record classes it carries the table number or the
// sub-records' record type in its low byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/dref.h"
#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "memrec/field_bytes.h"
#include "memrec/ifield.h"
#include "memrec/inline_buffer.h"
#include "memrec/memrec.h"
#include "memrec/memrec_errors.h"
#include "memrec/memrec_text.h"
#include "memrec/values.h"

namespace qn {

// The value a field of type word w starts with, is cleared to, and gives each
// element before it is read: 0, the empty text or value, the cleared reference
// of type 255, day 0; a coded (attribute) value 0 bound to the table of w; a
// sub-record of the record type in w's low byte. Binding and range errors of
// the coded and attribute classes are thrown.
template <class T>
T DefaultValue(FldType w) {
  if constexpr (std::is_same_v<T, CCoded>) {
    return CCoded(static_cast<FldType>(w | kFtCodeClass), 0);
  } else if constexpr (std::is_same_v<T, CAttr>) {
    return CAttr(static_cast<FldType>(w | kFtAttrClass), 0);
  } else if constexpr (std::is_same_v<T, MemRec>) {
    return MemRec(ft_subrec_type(w));
  } else {
    return T{};
  }
}

template <class B, class T, FldType W, int R>
class TField;

// The checked cast: the target class's word W and the field's type word A
// must both have the high byte 0xD0, 0x22 or 0x21, or be equal
// (bad_field_cast otherwise); a null field throws null_field_cast.
template <class Target>
const Target* field_cast(const IField* field) {
  if (!field) throw null_field_cast(ReadableTypeName(typeid(Target)));
  const FldType w = Target::kClassWord;
  const FldType a = field->Type();
  const unsigned wh = w >> 8, ah = a >> 8;
  const bool same_class = (wh == ah && (wh == 0xD0 || wh == 0x22 || wh == 0x21)) || w == a;
  // The type word alone does not prove the class: a field may have been built
  // with any word, so the object itself is checked as well.
  const Target* target = same_class ? dynamic_cast<const Target*>(field) : nullptr;
  if (!target) throw bad_field_cast(ReadableTypeName(typeid(Target)));
  return target;
}

template <class Target>
Target* field_cast(IField* field) {
  return const_cast<Target*>(field_cast<Target>(static_cast<const IField*>(field)));
}

// --- Scalar form ---

template <class B, class T, FldType W>
class TField<B, T, W, 0> final : public B {
 public:
  using value_type = T;
  static constexpr FldType kClassWord = W;

  explicit TField(FldType w) : type_(w), value_(DefaultValue<T>(w)) {}
  TField(const TField&) = default;
  TField& operator=(const TField&) = delete;

  FldType Type() const override { return type_; }
  int Count() const override { return present_ ? 1 : 0; }
  bool IsModified() const override { return modified_ != 0; }
  bool TakeModified() override {
    const bool m = modified_ != 0;
    modified_ = 0;
    return m;
  }
  void Clear() override {
    if constexpr (std::is_same_v<T, CCoded> || std::is_same_v<T, CAttr>) {
      // The default is bound to the field's own table, whatever table an
      // assigned value brought; the copy constructor rebinds without checks.
      T fresh = DefaultValue<T>(type_);
      std::destroy_at(&value_);
      std::construct_at(&value_, fresh);
    } else {
      value_ = DefaultValue<T>(type_);
    }
    modified_ = (modified_ || present_) ? 1 : 0;
    present_ = 0;
  }
  bool Equals(const IField& other) const override {
    if (Type() != other.Type()) return false;
    const TField& o = *field_cast<TField>(&other);
    if (!present_ && !o.present_) return true;
    if (!present_ || !o.present_) return false;
    return value_ == o.value_;
  }
  void Read(const LabHandle& h, uint16_t n) override {
    const uint8_t* p = lg_ptr(&h, n);
    const unsigned len = lg_len(&h, n);
    if (p && len) {
      ValueFromBytes(ByteView(p, len), value_);
      present_ = 1;
    } else {
      present_ = 0;
    }
    modified_ = 0;
  }
  void Write(LabHandle& h, uint16_t n) const override {
    if (!present_) {
      ld_(&h, n);
    } else if constexpr (std::is_same_v<T, std::string>) {
      lm_vbuff(&h, n, value_.size() + 1, value_.c_str());
    } else if constexpr (std::is_same_v<T, CBinaryFld>) {
      lm_vbuff(&h, n, value_.length(), value_.data());
    } else {
      uint8_t bytes[kValueBytes<T>];
      ValueToBytes(value_, bytes);
      lm_fix_set(&h, n, sizeof bytes, bytes);
    }
  }
  std::wstring ToText(int) const override { return present_ ? FormatValue(value_) : std::wstring(); }
  std::unique_ptr<IField> Clone() const override { return std::make_unique<TField>(*this); }
  IField& Assign(const IField& other) override {
    const TField& o = *field_cast<TField>(&other);
    if (&o == this) return *this;
    value_ = o.value_;
    present_ = o.present_;
    modified_ = o.modified_;
    return *this;
  }

  bool present() const { return present_ != 0; }
  const T& value() const { return value_; }
  // Gives the field the value v: present and modified. (A coded or attribute
  // value bound to another table is refused as its assignment refuses it.)
  void SetValue(const T& v) {
    value_ = v;
    present_ = 1;
    modified_ = 1;
  }

 private:
  FldType type_;
  uint8_t present_ = 0;
  T value_;
  uint8_t modified_ = 0;
};

// --- Repeated form ---

template <class B, class T, FldType W>
class TField<B, T, W, 1> final : public B {
 public:
  using value_type = T;
  static constexpr FldType kClassWord = W;

  explicit TField(FldType w) : type_(w) {}
  TField(const TField&) = default;
  TField& operator=(const TField&) = delete;

  FldType Type() const override { return type_; }
  int Count() const override { return static_cast<int>(array_.size()); }
  bool IsModified() const override { return modified_ != 0; }
  bool TakeModified() override {
    const bool m = modified_ != 0;
    modified_ = 0;
    return m;
  }
  void Clear() override {
    modified_ = array_.empty() ? 0 : 1;
    array_.clear();
  }
  bool Equals(const IField& other) const override {
    if (Type() != other.Type()) return false;
    const TField& o = *field_cast<TField>(&other);
    return array_ == o.array_;
  }
  void Read(const LabHandle& h, uint16_t n) override {
    const unsigned c = lg_count(&h, n);
    array_.resize(c);
    for (unsigned i = 0; i < c; ++i) {
      array_[i] = DefaultValue<T>(type_);
      unsigned len = 0;
      const uint8_t* p = lg_elemlen(&h, n, i, &len);
      if (p && len) ValueFromBytes(ByteView(p, len), array_[i]);
    }
    modified_ = 0;
  }
  void Write(LabHandle& h, uint16_t n) const override {
    if constexpr (std::is_same_v<T, std::string>) {
      for (size_t i = 0; i < array_.size(); ++i)
        lm_varr(&h, n, static_cast<unsigned>(i), array_[i].size() + 1, array_[i].c_str());
    } else if constexpr (std::is_same_v<T, MemRec>) {
      unsigned occurrence = 0;
      for (const MemRec& element : array_) {
        LabHandle sub;
        if (element.Write(sub)) {
          ByteView body = rec_body(static_cast<const uint8_t*>(sub.buffer));
          lm_varr(&h, n, occurrence++, body.size(), body.data());
        }
        lr_free(&sub);
      }
    } else {
      constexpr unsigned esize = kValueBytes<T>;
      TInlineBuffer<256> bytes(static_cast<uint32_t>(array_.size() * esize));
      for (size_t i = 0; i < array_.size(); ++i) ValueToBytes(array_[i], bytes.Data() + i * esize);
      lm_fixal_set(&h, n, static_cast<unsigned>(array_.size()), esize, bytes.Data());
    }
  }
  std::wstring ToText(int index) const override {
    if (index != -1) {
      if (index < 0 || static_cast<size_t>(index) >= array_.size()) return std::wstring();
      return FormatValue(array_[static_cast<size_t>(index)]);
    }
    if constexpr (std::is_same_v<T, MemRec>) {
      return SubRecordsText(array_);
    } else {
      std::wstring text;
      for (const T& element : array_) {
        const std::wstring e = FormatValue(element);
        if (!text.empty() && !e.empty()) text += L" ; ";
        text += e;
      }
      return text;
    }
  }
  std::unique_ptr<IField> Clone() const override { return std::make_unique<TField>(*this); }
  IField& Assign(const IField& other) override {
    const TField& o = *field_cast<TField>(&other);
    if (&o == this) return *this;
    array_ = o.array_;
    type_ = o.type_;
    modified_ = o.modified_;
    return *this;
  }

  const std::vector<T>& elements() const { return array_; }
  // Replaces the elements; the field counts as modified.
  void SetElements(std::vector<T> elements) {
    array_ = std::move(elements);
    modified_ = 1;
  }

 private:
  std::vector<T> array_;
  FldType type_;
  uint8_t modified_ = 0;
};

// --- The instantiations ---

using TFieldSByte = TField<IField, int8_t, 0x0101, 0>;
using TFieldUByte = TField<IField, uint8_t, 0x0201, 0>;
using TFieldShort = TField<IField, int16_t, 0x0302, 0>;
using TFieldUShort = TField<IField, uint16_t, 0x0402, 0>;
using TFieldLong = TField<IField, int32_t, 0x0504, 0>;
using TFieldULong = TField<IField, uint32_t, 0x0604, 0>;
using TFieldFloat = TField<IField, float, 0x0704, 0>;
using TFieldDate = TField<IField, CDateVal, 0x0904, 0>;
using TFieldDref = TField<IField, CDref, 0x0A06, 0>;
using TFieldCoded = TField<IField, CCoded, 0x2100, 0>;
using TFieldAttr = TField<IField, CAttr, 0x2200, 0>;
using TFieldCStr = TField<IField, std::string, 0x4100, 0>;
using TFieldBinary = TField<IField, CBinaryFld, 0x4200, 0>;
using TFieldSByteArr = TField<IField, int8_t, 0x8101, 1>;
using TFieldUByteArr = TField<IField, uint8_t, 0x8201, 1>;
using TFieldShortArr = TField<IField, int16_t, 0x8302, 1>;
using TFieldUShortArr = TField<IField, uint16_t, 0x8402, 1>;
using TFieldLongArr = TField<IField, int32_t, 0x8504, 1>;
using TFieldULongArr = TField<IField, uint32_t, 0x8604, 1>;
using TFieldFloatArr = TField<IField, float, 0x8704, 1>;
using TFieldDateArr = TField<IField, CDateVal, 0x8904, 1>;
using TFieldDrefArr = TField<IField, CDref, 0x8A06, 1>;
using TFieldCStrArr = TField<IField, std::string, 0xC100, 1>;
using TFieldSubRec = TField<IField, MemRec, 0xD000, 1>;

}  // namespace qn
