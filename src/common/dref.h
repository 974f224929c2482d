// The record reference (`Dref`): the six bytes that name a record of the
// library server, in packets, record buffers, field values, exceptions and
// dumps; its null and cleared forms, its text form in both directions ("b1234",
// "iz16777215.0"), and `CDref`, which adds an explicit null flag for the typed
// record objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qncore/bytes.h"

namespace qn {

// Six bytes, little-endian, the same in memory, in record buffers and on the
// wire: bytes 0-2 the record number, byte 3 the record type, bytes 4-5 the
// sub-number. Alignment 1, so it may be copied to and from any byte offset.
struct Dref {
  uint8_t bytes[6];

  static constexpr uint32_t kNoNumber = 0xFFFFFF;

  uint32_t number() const { return LoadU24(bytes); }
  uint8_t type() const { return bytes[3]; }
  uint16_t sub() const { return LoadU16(bytes + 4); }

  void set_number(uint32_t n) { StoreU24(bytes, n); }
  void set_type(uint8_t t) { bytes[3] = t; }
  void set_sub(uint16_t s) { StoreU16(bytes + 4, s); }

  static Dref Make(uint32_t number, uint8_t type, uint16_t sub = 1) {
    Dref d{};
    d.set_number(number);
    d.set_type(type);
    d.set_sub(sub);
    return d;
  }
};
static_assert(sizeof(Dref) == 6 && alignof(Dref) == 1);

// The longest text form ("iz16777215.65535") has 16 characters; a buffer of
// this size holds any text with its NUL.
inline constexpr size_t kDrefTextSize = 26;

// True for an absent pointer, a reference whose number and type are both 0,
// and any reference whose number is 0xFFFFFF.
bool dref_is_null(const Dref* d);
// Record number 0xFFFFFF and sub-number 0, type kept; returns d.
Dref* dref_clear(Dref* d);
// Copies the six bytes when both pointers are present.
void dref_copy(const Dref* src, Dref* dst);
// The six bytes are equal; false when either pointer is absent.
bool dref_equal(const Dref* a, const Dref* b);
// Copies count bytes when both pointers are present and count is not 0.
void CopyBytes(const void* src, void* dst, size_t count);

// The letters of a record type: 0-47 two letters "bv".."aa", 48-73 one letter
// "a".."z", 74-255 two letters "ca".."iz".
std::string DrefTypeLetters(uint8_t type);

// Writes the text form into buf (at most size bytes including the NUL, cut when
// shorter) and returns buf. The text is the type's letters, the record number in
// decimal and, when the sub-number is not 1, "." and the sub-number.
char* FormatDref(const Dref& d, char* buf, size_t size);
// The text form in the calling thread's own buffer, valid until the thread's
// next call.
const char* FormatDrefTemp(const Dref& d);
std::string DrefText(const Dref& d);
std::wstring DrefTextW(const Dref& d);

// Parses the canonical text form at the start of text (characters after it are
// ignored); returns out, or null when text is absent, not a reference, not in
// canonical form, or names a null reference.
Dref* ParseDref(const char* text, Dref* out);
// ParseDref into the calling thread's scratch reference, valid until the
// thread's next call; null when the thread has no data block.
const Dref* ParseDrefTemp(const char* text);

// A Dref with a flag that marks a reference explicitly set to "none".
class CDref {
 public:
  // A cleared reference of record type 255 (FF FF FF FF 00 00).
  CDref() : CDref(static_cast<uint8_t>(255)) {}
  // A cleared reference of the given record type.
  explicit CDref(uint8_t type) : dref_{}, null_(0) {
    dref_.set_type(type);
    dref_clear(&dref_);
  }
  CDref(const Dref& d) : dref_(d), null_(0) {}
  CDref(const CDref&) = default;
  CDref& operator=(const CDref&) = default;

  // The null flag is set, or the six bytes are a null reference.
  bool IsNull() const { return null_ != 0 || dref_is_null(&dref_); }
  // Zeroes the six bytes and sets the null flag.
  void SetNull() {
    dref_ = Dref{};
    null_ = 1;
  }
  bool null_flag() const { return null_ != 0; }
  // A null pointer sets the null flag (SetNull); otherwise the six bytes are
  // copied and the flag cleared.
  void Assign(const Dref* d) {
    if (!d) {
      SetNull();
      return;
    }
    dref_ = *d;
    null_ = 0;
  }
  // 0 when the null flag is set, otherwise the record type (byte 3).
  uint8_t RecType() const { return null_ ? 0 : dref_.type(); }
  // The null flags and the six bytes are equal.
  bool operator==(const CDref& other) const {
    return null_ == other.null_ && dref_equal(&dref_, &other.dref_);
  }

  // The reference; throws std::logic_error "CDref: DREF shouldn't be NULL" when
  // the null flag is set (only the flag is tested).
  const Dref& Get() const;
  Dref& Get();
  // A pointer to the reference, or null when the null flag is set.
  const Dref* GetOrNull() const { return null_ ? nullptr : &dref_; }
  // The six bytes whatever the flag says.
  const Dref& raw() const { return dref_; }
  Dref& raw() { return dref_; }

 private:
  Dref dref_;
  uint8_t null_;
};
static_assert(sizeof(CDref) == 7);

}  // namespace qn
