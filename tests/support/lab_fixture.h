// A small database descriptor for record-buffer tests and fuzzing, with a
// field of every type word, and a writer for raw record buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dbdesc.h"

namespace qn::test {

// Record types of the test descriptor.
inline constexpr uint8_t kBookType = 20;    // kind '5'
inline constexpr uint8_t kSubType = 21;     // kind '7': the sub-records
inline constexpr uint8_t kBareType = 22;    // kind 'X', which has no field table
inline constexpr uint8_t kFirstType = 20;
inline constexpr uint8_t kTypeCount = 3;

// Fields of kind '5' (first field 16), one per type word.
enum BookField : uint8_t {
  fSByte = 16, fUByte, fShort, fUShort, fLong, fULong, fThousandths, fDay, fDref,
  fCode, fAttr, fCStr, fBinary,
  fSByteArr, fUByteArr, fShortArr, fUShortArr, fLongArr, fULongArr, fThousandthsArr,
  fDayArr, fDrefArr, fStrArr, fSubRec,
  fLastBookField = fSubRec,
};
// Fields of kind '7' (first field 16).
enum SubField : uint8_t { sName = 16, sNumber = 17, sNested = 18 };
// Common fields (kind '/', 1 to 15): 1 u32, 2 Dref, 3 C string, 4 day, 5-15 u8.
inline constexpr uint8_t cNumber = 1, cLink = 2, cNote = 3, cDate = 4;

// The type word of a book field.
uint16_t BookFieldType(uint8_t field);

// The test descriptor: types 20 to 22, kinds '/', '5', '7', code table 1
// ("nulla", "egy", "kettő" in ISO-8859-2), attribute table 2.
DbDescriptorPtr LabTestDescriptor();

// A packet holding a record buffer: header (type, CurrSize = body size, Bits
// 0x40 when text is given) + body + text with its NUL. The caller owns it.
uint8_t* MakeRawRecord(uint8_t type, const std::vector<uint8_t>& body,
                       const std::string* text = nullptr, size_t extra_packet_bytes = 0);

}  // namespace qn::test
