// Value bytes of the typed record fields: bounded reads from record-buffer
// bytes and little-endian stores.
#include "memrec/field_bytes.h"

#include <cstring>

#include "memrec/memrec.h"
#include "memrec/memrec_errors.h"

namespace qn {

namespace {

// The first `count` bytes; a value shorter than its class needs does not fit
// the field (a record of another shape than the field's kind says).
const uint8_t* Need(ByteView b, size_t count) {
  // A longer value passes, and the fixed-size readers ignore the surplus: an int32_t read from 6
  // bytes uses the first 4.
  if (b.size() < count) throw bad_field_type();
  return b.data();
}

}  // namespace

void ValueFromBytes(ByteView b, int8_t& v) { v = static_cast<int8_t>(*Need(b, 1)); }
void ValueFromBytes(ByteView b, uint8_t& v) { v = *Need(b, 1); }
void ValueFromBytes(ByteView b, int16_t& v) { v = static_cast<int16_t>(LoadU16(Need(b, 2))); }
void ValueFromBytes(ByteView b, uint16_t& v) { v = LoadU16(Need(b, 2)); }
void ValueFromBytes(ByteView b, int32_t& v) { v = static_cast<int32_t>(LoadU32(Need(b, 4))); }
void ValueFromBytes(ByteView b, uint32_t& v) { v = LoadU32(Need(b, 4)); }

void ValueFromBytes(ByteView b, float& v) {
  // Moved as a bit pattern, not converted as a number, so the float gets exactly the stored bits.
  const uint32_t bits = LoadU32(Need(b, 4));
  std::memcpy(&v, &bits, sizeof v);
}

void ValueFromBytes(ByteView b, CDateVal& v) {
  const CDateVal d(static_cast<int32_t>(LoadU32(Need(b, 4))));
  // Checked on a local first, so v keeps its old value when Check throws.
  d.Check();
  v = d;
}

void ValueFromBytes(ByteView b, CDref& v) {
  Dref d;
  std::memcpy(d.bytes, Need(b, sizeof d.bytes), sizeof d.bytes);
  v.Assign(&d);
}

void ValueFromBytes(ByteView b, std::string& v) {
  const auto* p = reinterpret_cast<const char*>(b.data());
  // An empty value is valid here, so Need is not called; the test on p keeps a null pointer from
  // strnlen. Bytes "ab", NUL, "c" give "ab".
  v.assign(p, p ? strnlen(p, b.size()) : 0);
}

void ValueFromBytes(ByteView b, CCoded& v) { v.Set(*Need(b, 1)); }
void ValueFromBytes(ByteView b, CAttr& v) { v.Set(LoadU16(Need(b, 2))); }
// One byte is the minimum, so an empty value throws bad_field_type; otherwise the full length is
// passed on.
void ValueFromBytes(ByteView b, CBinaryFld& v) { v.Assign(Need(b, 1), b.size()); }
void ValueFromBytes(ByteView b, MemRec& v) { v.ReadSubRecord(Need(b, 1), b.size()); }

// The stores get no size, so the caller must provide kValueBytes<T> bytes at out. Here -1 is
// stored as 0xFF.
void ValueToBytes(int8_t v, uint8_t* out) { StoreU8(out, static_cast<uint8_t>(v)); }
void ValueToBytes(uint8_t v, uint8_t* out) { StoreU8(out, v); }
void ValueToBytes(int16_t v, uint8_t* out) { StoreU16(out, static_cast<uint16_t>(v)); }
void ValueToBytes(uint16_t v, uint8_t* out) { StoreU16(out, v); }
void ValueToBytes(int32_t v, uint8_t* out) { StoreU32(out, static_cast<uint32_t>(v)); }
void ValueToBytes(uint32_t v, uint8_t* out) { StoreU32(out, v); }

void ValueToBytes(float v, uint8_t* out) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F.
  StoreU32(out, bits);
}

void ValueToBytes(const CDateVal& v, uint8_t* out) { StoreU32(out, static_cast<uint32_t>(v.day)); }
// The null flag is not among these six bytes, so it does not survive a round trip.
void ValueToBytes(const CDref& v, uint8_t* out) { std::memcpy(out, v.raw().bytes, 6); }
void ValueToBytes(const CCoded& v, uint8_t* out) { StoreU8(out, v.value()); }
void ValueToBytes(const CAttr& v, uint8_t* out) { StoreU16(out, v.value()); }

}  // namespace qn
