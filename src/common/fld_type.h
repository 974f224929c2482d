// Field types, field paths and day numbers.
//
// What a record field holds is told by its 16-bit type word (FldType), which the
// database descriptor gives for each field number of each record kind: bit 15
// repeated, bit 14 variable length, bit 13 coded, bits 14-8 the value class and
// bits 7-0 the element size (for coded types the table number, for sub-records
// the record type of the sub-records). 0xFFFF: no such field.
//
// Fields 1 to 15 are common to every record and are typed by record kind '/';
// fields 16 and above by the record's own kind; field 0 is the record type.
//
// A field path names a field inside nested sub-records; a day number counts days
// of the proleptic Gregorian calendar from 1 January of year 1 (day 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/dbdesc.h"
#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

struct LabHandle;

using FldType = uint16_t;

inline constexpr FldType kFtNone = 0xFFFF;
inline constexpr FldType kFtRepeated = 0x8000;
inline constexpr FldType kFtVariable = 0x4000;
inline constexpr FldType kFtCoded = 0x2000;

// The type words in use.
inline constexpr FldType kFtSByte = 0x101;
inline constexpr FldType kFtUByte = 0x201;
inline constexpr FldType kFtShort = 0x302;
inline constexpr FldType kFtUShort = 0x402;
inline constexpr FldType kFtLong = 0x504;
inline constexpr FldType kFtULong = 0x604;
inline constexpr FldType kFtThousandths = 0x704;
inline constexpr FldType kFtDay = 0x904;
inline constexpr FldType kFtDref = 0xA06;
inline constexpr FldType kFtCodeClass = 0x2100;    // | code table number
inline constexpr FldType kFtAttrClass = 0x2200;    // | attribute table number
inline constexpr FldType kFtCStr = 0x4100;
inline constexpr FldType kFtBinary = 0x4200;
inline constexpr FldType kFtStrArray = 0xC100;
inline constexpr FldType kFtDrefArray = 0x8A06;
inline constexpr FldType kFtSubRecClass = 0xD000;  // | record type of the sub-records

// The type of field 0, the record type itself.
inline constexpr FldType kFtRecordTypeField = kFtShort;

// The highest common field number (kind '/').
inline constexpr unsigned kLastCommonField = 15;

inline bool ft_is_repeated(FldType t) { return (t & kFtRepeated) != 0; }
inline bool ft_is_variable(FldType t) { return (t & kFtVariable) != 0; }
inline bool ft_is_coded(FldType t) { return (t & kFtCoded) != 0; }
// The value class: the high byte without bit 15.
inline unsigned ft_class(FldType t) { return (t >> 8) & 0x7F; }
// A plain fixed-size field: neither repeated nor variable length. These, and
// only these, live in a record's fixed area.
inline bool ft_is_fixed(FldType t) { return (t & (kFtRepeated | kFtVariable)) == 0; }
// A sub-record field (0xD0nn) and the record type nn of its sub-records.
inline bool ft_is_subrec(FldType t) { return (t & 0xFF00) == kFtSubRecClass; }
inline uint8_t ft_subrec_type(FldType t) { return static_cast<uint8_t>(t); }
// The element size: the low byte, except for coded types, whose elements are 2
// bytes in class 0x22 and 1 byte otherwise.
inline unsigned ft_elem_size(FldType t) {
  if (ft_is_coded(t)) return ft_class(t) == 0x22 ? 2u : 1u;
  return t & 0xFF;
}

// --- Type and name lookups over the current descriptor ---

// The type word of field n for a kind descriptor: 0x302 for field 0; 0xFFFF
// without a kind descriptor; fields above 15 from the kind's own words, fields 1
// to 15 from kind '/' (a descriptor without kind '/' raises the check exception
// of module "common/fld_type" and gives 0xFFFF); 0xFFFF outside the ranges.
FldType desc_fld_type(const KindDesc* kind_desc, unsigned n);
// desc_fld_type with kind '/' taken from the given descriptor snapshot.
FldType desc_fld_type_in(const DbDescriptor* desc, const KindDesc* kind_desc, unsigned n);
// desc_fld_type with the kind descriptor of a record kind.
FldType kind_fld_type(unsigned kind, unsigned n);
// The type word of field n in the handle's record, through its kind descriptor;
// 0xFFFF without a handle.
FldType lr_fld_type(const LabHandle* h, unsigned n);

// The field's name (ISO-8859-2) from the descriptor's field-name table of the
// kind (kind '/' for numbers below 16); none when the descriptor has no name
// tables, the kind is outside it, the number is outside the kind's field range
// or the kind has no name table.
std::optional<std::string> kind_fld_name(unsigned kind, unsigned n);

// A kind's first field number and field count; 0xFFFF for a kind the current
// descriptor lacks.
uint16_t kind_first_fld(unsigned kind);
uint16_t kind_fld_count(unsigned kind);
// Whether field n lies in the range of its kind (kind '/' for n up to 15).
bool kind_has_fld(unsigned kind, unsigned n);

// --- Field paths ---

inline constexpr unsigned kFieldPathMaxDepth = 5;
inline constexpr size_t kFieldPathSize = 23;

// Occurrence values of a path step besides n >= 0.
inline constexpr int16_t kOccLast = -1;
inline constexpr int16_t kOccNew = -2;
inline constexpr int16_t kOccAll = -3;

// A field inside nested sub-records: step 0 names a field of the record, every
// later step a field of the sub-record occurrence the step before chose.
struct FieldPath {
  Dref dref{};
  uint16_t depth = 0;  // 0 to 5
  uint8_t field[kFieldPathMaxDepth] = {};
  int16_t occurrence[kFieldPathMaxDepth] = {};
};

// The 23-byte wire form: Dref, u16 depth, 5 field numbers, 5 signed u16
// occurrences. Load fails when fewer than 23 bytes are there or the depth is
// above 5.
std::optional<FieldPath> LoadFieldPath(ByteView bytes);
bool StoreFieldPath(const FieldPath& path, MutableByteView out);

// The type word of the path's last step; 0 for depth 0 (and 0xFFFF when a
// field along the way does not exist).
FldType path_fld_type(const FieldPath& path);
// The reference's text, then for each step "." and the field's name in upper
// case, with "[occurrence]" after every step but the last and after the last
// when its field is repeated ("all", "new", "last" or the number). A field the
// descriptor has no name for prints as "#" and its number.
std::wstring FieldPathToText(const FieldPath& path);

// --- Day numbers ---

// Room for the text of any 32-bit day number ("%4.4u%02u%02u": the year may
// have up to 8 digits) with its NUL.
inline constexpr size_t kDayTextSize = 16;

struct CalendarDate {
  uint32_t year;
  unsigned month;
  unsigned day;
};

// The date of a day number; day 0 gives year 1, month 1, day 0.
CalendarDate day_to_date(uint32_t day);
// Writes yyyymmdd ("%4.4u%02u%02u" of the date) into buf, never more than size
// bytes with the NUL (cut when shorter), and returns buf. A size of at least 9
// holds every date up to year 9999, kDayTextSize every day number.
char* day_to_text(uint32_t day, char* buf, size_t size);
std::string DayText(uint32_t day);
// day_to_text into the calling thread's day-text buffer, valid until the
// thread's next call; null when the thread has no data block.
const char* day_to_text_tmp(uint32_t day);

}  // namespace qn
