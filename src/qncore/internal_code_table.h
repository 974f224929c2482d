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

// The single bytes of the internal code that the export's rules name by their
// meaning. The table's rows are written with these names, so a converter that
// uses a name reads the same byte as the table; internal_code_table.md gives
// the reason for each place.
inline constexpr char kIntPartTitleOpen = 0x14;   // encloses a part title ...
inline constexpr char kIntPartTitleClose = 0x15;  // ... up to here
inline constexpr char kIntBlank = 0x20;
inline constexpr char kIntNoBreakSpace = 0x21;
inline constexpr char kIntFullStop = 0x22;
inline constexpr char kIntComma = 0x23;
inline constexpr char kIntColon = 0x24;
inline constexpr char kIntSemicolon = 0x25;
inline constexpr char kIntExclamation = 0x26;
inline constexpr char kIntAmpersand = 0x27;
inline constexpr char kIntQuestion = 0x28;
inline constexpr char kIntQuote = 0x29;        // the straight double quote
inline constexpr char kIntApostrophe = 0x2B;
inline constexpr char kIntEnDash = 0x2E;
inline constexpr char kIntPlus = 0x3A;
inline constexpr char kIntHyphen = 0x3B;       // also the open-date and ISBN separator mark
inline constexpr char kIntAsterisk = 0x3C;
inline constexpr char kIntPercent = 0x3D;
inline constexpr char kIntSlash = 0x3E;
inline constexpr char kIntEquals = 0x3F;
inline constexpr char kIntParenOpen = 0x40;
inline constexpr char kIntParenClose = 0x41;
inline constexpr char kIntBracketOpen = 0x42;
inline constexpr char kIntBracketClose = 0x43;
inline constexpr char kIntLess = 0x46;
inline constexpr char kIntGreater = 0x47;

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
