// Typed field access over a record buffer: one setter (lm_) and one getter (lg_)
// per kind of value, the copy of sub-records in both directions, the structural
// check of a whole record, and the display text of a field value.
//
// Setters give 1 when the record changed (a new field, a new element or a
// different value), -1 when the stored value was already equal (nothing is
// written) and 0 on failure. A type that does not suit the setter stores the
// setter's number in lab_error and raises the record layer's failed check
// (module code 0x4040); when execution goes on the setter gives 0 and the record
// is unchanged. Getters give 0 or null for an absent field.
//
// String arrays travel through this interface as one text in the internal code
// whose elements are separated by the byte 0x0E; inside the record each element
// ends with a NUL instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/dref.h"
#include "common/fld_type.h"
#include "lab/lab_record.h"

namespace qn {

inline constexpr uint8_t kStrArraySeparator = 0x0E;

// Structural check results and the depth to which lr_check_all follows
// sub-records.
inline constexpr int kLabCheckFailed = 113;
inline constexpr int kLabSubrecCopyFailed = 8;
inline constexpr unsigned kLabMaxSubrecDepth = 16;
// lab_check_detail when sub-records nest deeper than kLabMaxSubrecDepth.
inline constexpr uint32_t kLabDetailTooDeep = 11;

// --- Plain setters ---
int lm_byte(LabHandle* h, unsigned n, uint8_t v);          // plain, element size 1
int lm_int_set(LabHandle* h, unsigned n, uint16_t v);      // plain, element size 2
int lm_long(LabHandle* h, unsigned n, uint32_t v);         // plain, element size 4
int lm_dref(LabHandle* h, unsigned n, const Dref* d);      // 0x0A06, d with a record type
int lm_fix_set(LabHandle* h, unsigned n, size_t len, const void* bytes);  // plain fixed
// 0x4100; an absent or empty text deletes the field (1, or -1 when absent).
int lm_cstr(LabHandle* h, unsigned n, const char* text_internal);
// A variable-length field (bit 14) takes len bytes. A repeated field (bit 15)
// takes len bytes as its whole stored value (count and elements).
int lm_vbuff(LabHandle* h, unsigned n, size_t len, const void* bytes);

// --- Occurrence setters (an i at or beyond the count appends one element) ---
int lm_byter(LabHandle* h, unsigned n, unsigned i, uint8_t v);
int lm_intr_set(LabHandle* h, unsigned n, unsigned i, uint16_t v);
int lm_longr(LabHandle* h, unsigned n, unsigned i, uint32_t v);
int lm_drefr(LabHandle* h, unsigned n, unsigned i, const Dref* d);  // 0x8A06
// 0xC100; an absent or empty text deletes occurrence i.
int lm_cstrr(LabHandle* h, unsigned n, unsigned i, const char* text_internal);
// Any repeated field; the bytes must not lie inside the record's own buffer
// (lab_error 32).
int lm_varr(LabHandle* h, unsigned n, unsigned i, size_t len, const void* bytes);
// Replaces a repeated field by count elements of esize bytes each; count 0
// deletes it (1, or -1 when absent).
int lm_fixal_set(LabHandle* h, unsigned n, unsigned count, unsigned esize, const void* bytes);
// 0xC100 from a text with 0x0E separators; a null text gives 0, an empty one
// deletes the field. More than 255 elements are refused (lab_error 4).
int lm_cstra(LabHandle* h, unsigned n, const char* text_internal);
// Stores the body of the source handle's record as occurrence i of sub-record
// field n; a source record without fields deletes occurrence i.
int lm_subr(LabHandle* h, unsigned n, unsigned i, LabHandle* source);

// The offset of element i of a repeated fixed-size field, appending an element
// (or creating the field) when i is at or beyond the count; *appended tells
// which. 0xFFFF on failure.
uint16_t lg_nro(LabHandle* h, unsigned n, unsigned i, unsigned esize, bool* appended);

// --- Getters (0 when absent or of another element size) ---
uint8_t lg_byte(const LabHandle* h, unsigned n);
int16_t lg_int(const LabHandle* h, unsigned n);  // field 0: the record type (255 without buffer)
uint16_t lg_uint(const LabHandle* h, unsigned n);
uint32_t lg_long(const LabHandle* h, unsigned n);
uint8_t lg_byter(const LabHandle* h, unsigned n, unsigned i);
int16_t lg_intr(const LabHandle* h, unsigned n, unsigned i);
uint16_t lg_uintr(const LabHandle* h, unsigned n, unsigned i);
uint32_t lg_longr(const LabHandle* h, unsigned n, unsigned i);
// A thousandths field (0x704) as a number: the value / 1000.
double lg_thousandths(const LabHandle* h, unsigned n);         // signed reading
double lg_uthousandths(const LabHandle* h, unsigned n);        // unsigned reading
// The elements of a 0xC100 field joined by 0x0E; none when absent, of another
// type or empty.
std::optional<std::string> lg_cstra(const LabHandle* h, unsigned n);
// Occurrence i of sub-record field n as a new record in the target handle.
int lg_subr(const LabHandle* h, unsigned n, unsigned i, LabHandle* target);

// The display text of a value in the internal code, written into out (at most
// size bytes with the NUL); value holds the value's bytes (for a repeated type
// its count and elements, for a C string the text with its NUL). mask: an
// optional picture mask. Returns the length written.
size_t lg_text(ByteView value, FldType type, const char* mask, char* out, size_t size);

// --- Structural checks ---

// 0 for a sound record, 113 otherwise with the reason in lab_check_detail:
//  1 record type outside the descriptor (or no descriptor)
//  2 fewer fields than fixed fields
//  3 a value starts at or after the body end, runs past it, starts before the
//    values or before the value in front of it (a body shorter than 3 bytes too)
//  4 a field number outside the field range of its kind
//  5 a plain fixed-size field in the variable area
//  6 a variable-length or repeated field in the fixed area
//  7 a repeated field with a count of 0 (or a count that does not fit)
//  8 fixed-size elements run past the value's end
//  9 an element offset or element start outside the value, or a string-array
//    element not preceded by a NUL
// 10 a string value without its final NUL
int lr_check(const LabHandle* h);
// lr_check, then every sub-record occurrence, recursively (at most
// kLabMaxSubrecDepth levels; deeper gives 113 with detail 11): 0, 113, or 8
// when an occurrence cannot be copied out.
int lr_check_all(const LabHandle* h);

}  // namespace qn
