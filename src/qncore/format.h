// printf-style formatting into new narrow and wide strings, and integers as
// padded decimal text.
//
// Formats are read the way the system's formats are written, not the way the
// C library reads them:
//   - in a narrow format `%s` takes narrow text (const char*) and `%S` wide
//     text (const wchar_t*); in a wide format `%s` takes wide text and `%S`
//     narrow text. `%c` / `%C` work the same way for single characters.
//     `%hs`/`%hc` always take narrow, `%ls`/`%ws`/`%lc` always wide.
//     Narrow text meets wide text through code page 1250.
//   - integer length modifiers: none = int, `h` short, `hh` char, `l` a 32-bit
//     long (the formats come from a system whose long has 32 bits: pass int or
//     unsigned for `%ld`/`%lu`), `ll`/`I64` 64 bits, `I32` 32 bits, `z`/`I`/`t`
//     size_t or ptrdiff_t, `j` intmax_t; `L` long double for floats.
//   - conversions d i u x X o c C s S p f F e E g G a A and `%%`; flags
//     - + blank # 0, width and precision, also given as `*`. `%p` prints the
//     address as upper-case hexadecimal digits, 16 of them.
//   - a NULL text argument prints "(null)".
//   - `%n` and unknown conversions are not formatted: that conversion and the
//     rest of the format are copied as they stand and no further argument is
//     read.
// Text from clients or the server must always be an argument, never a format.
//
// All of them throw std::bad_alloc when memory runs out and fail in no other way.
#pragma once

#include <cstdarg>
#include <string>

namespace qn {

std::string FormatStr(const char* format, ...);
std::string FormatStrV(const char* format, va_list args);
void FormatStrV(std::string& out, const char* format, va_list args);

std::wstring FormatWStr(const wchar_t* format, ...);
std::wstring FormatWStrV(const wchar_t* format, va_list args);
void FormatWStrV(std::wstring& out, const wchar_t* format, va_list args);

// `value` in decimal, right-aligned in `width` and padded with zeros
// ("%0*d") or blanks ("%*d"); at most 15 characters, longer text is cut.
std::string IntToStr(int value, int width, bool zero_pad);
std::wstring IntToWStr(int value, int width, bool zero_pad);

}  // namespace qn
