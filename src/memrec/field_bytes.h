// Conversions between the values of typed record fields and their bytes in a
// record buffer (little-endian). Reading is bounded by the bytes given: a
// fixed-size value needs all of its bytes (bad_field_type otherwise), a text
// ends at its NUL or at the end of the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/dref.h"
#include "memrec/values.h"
#include "qncore/bytes.h"

namespace qn {

class MemRec;

// The bytes of one value of a fixed-size class; 0 for the variable classes.
template <class T>
inline constexpr size_t kValueBytes = std::is_arithmetic_v<T> ? sizeof(T) : 0;
template <> inline constexpr size_t kValueBytes<CDateVal> = 4;
template <> inline constexpr size_t kValueBytes<CDref> = 6;
template <> inline constexpr size_t kValueBytes<CCoded> = 1;
template <> inline constexpr size_t kValueBytes<CAttr> = 2;

void ValueFromBytes(ByteView b, int8_t& v);
void ValueFromBytes(ByteView b, uint8_t& v);
void ValueFromBytes(ByteView b, int16_t& v);
void ValueFromBytes(ByteView b, uint16_t& v);
void ValueFromBytes(ByteView b, int32_t& v);
void ValueFromBytes(ByteView b, uint32_t& v);
// The four bytes as an IEEE single (so a value written back keeps them).
void ValueFromBytes(ByteView b, float& v);
// The day number, then CDateVal::Check (bad_date_value).
void ValueFromBytes(ByteView b, CDateVal& v);
// The six bytes, null flag cleared.
void ValueFromBytes(ByteView b, CDref& v);
// The bytes up to the first NUL.
void ValueFromBytes(ByteView b, std::string& v_internal);
// The first byte through CCoded::Set.
void ValueFromBytes(ByteView b, CCoded& v);
// Two bytes through CAttr::Set.
void ValueFromBytes(ByteView b, CAttr& v);
// All the bytes.
void ValueFromBytes(ByteView b, CBinaryFld& v);
// A sub-record occurrence (MemRec::ReadSubRecord).
void ValueFromBytes(ByteView b, MemRec& v);

// Stores a fixed-size value into kValueBytes<T> bytes at out.
void ValueToBytes(int8_t v, uint8_t* out);
void ValueToBytes(uint8_t v, uint8_t* out);
void ValueToBytes(int16_t v, uint8_t* out);
void ValueToBytes(uint16_t v, uint8_t* out);
void ValueToBytes(int32_t v, uint8_t* out);
void ValueToBytes(uint32_t v, uint8_t* out);
void ValueToBytes(float v, uint8_t* out);
void ValueToBytes(const CDateVal& v, uint8_t* out);
void ValueToBytes(const CDref& v, uint8_t* out);
void ValueToBytes(const CCoded& v, uint8_t* out);
void ValueToBytes(const CAttr& v, uint8_t* out);

}  // namespace qn
