// The server's internal character code: the one table that says which wide
// character each internal code unit stands for. The converters of the runtime
// (internal code <-> wide text), of the record layer (internal code <-> ISO 8859-2,
// code page 852, ISO2, UTF-8, ANSEL), the HunMARC export and the simulated
// server all read it from here. internal_code_table.md beside this file tells
// how the table was completed.
//
// A unit is either a single byte b (unit b) or the escape 0x03 followed by a
// second byte c (unit 0x100 + c). Letters lie from 0x54 on in sorting order, the
// lower-case form on an even unit and its capital on the next odd one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

inline constexpr uint8_t kInternalEscape = 0x03;
inline constexpr unsigned kInternalCodeUnits = 512;
inline constexpr unsigned kInternalFirstLetter = 0x54;

// The wide character of a unit (0 to 511); 0 when the unit has no character.
wchar_t InternalCodeChar(unsigned unit);

// The unit of a wide character: a byte, or 0x100 + c for the pair 0x03 c;
// 0 when the character has no internal code. The exact inverse of the table.
unsigned InternalCodeOf(wchar_t ch);

// What a Latin letter unit is made of, for converters that must approximate it
// (a code without the letter) or spell it as base letter plus combining mark
// (ANSEL). base is the ASCII letter in the unit's own case, 0 when the letter
// has none (Cyrillic, Greek, þ, ŋ ...); mark is the Unicode combining mark
// (U+0300 to U+036F) when the letter is the base plus that one mark, else 0.
struct InternalLetter {
  char base = 0;
  wchar_t mark = 0;
};
InternalLetter InternalLetterOf(unsigned unit);

}  // namespace qn
