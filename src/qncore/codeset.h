// The single-byte character codes of the runtime and their conversions to and
// from wide text: code page 1250 (with its case mapping and classification, in
// place of a ".1250" runtime locale, which Linux does not have), ISO 8859-2
// (the system's narrow text), CWI (the Hungarian DOS code of older server texts)
// and the server's internal code. Every conversion between two of these codes
// goes through wide text. All tables are constant; every function may run on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// ---------------------------------------------------------------------------
// Code page 1250
// ---------------------------------------------------------------------------

// The character of one code page 1250 byte. The five bytes the code page leaves
// undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to the C1 control of the same
// value, so that every byte has a character and converts back to itself.
wchar_t Cp1250ByteToWide(uint8_t byte);

// The code page 1250 byte of a character, or -1 when the code page lacks it.
int WideToCp1250Byte(wchar_t ch);

// Code page 1250 text to wide text; every byte has a character.
std::wstring Cp1250ToWide(std::string_view text_cp1250);

// Wide text to code page 1250; a character the code page lacks becomes '?'.
std::string WideToCp1250(std::wstring_view text);

// Case mapping and classification of code page 1250 bytes: these are what the
// runtime's case-insensitive functions use for narrow text.
uint8_t Cp1250ToLower(uint8_t byte);
uint8_t Cp1250ToUpper(uint8_t byte);
bool Cp1250IsLower(uint8_t byte);  // lower-case letters, and ß and µ
bool Cp1250IsUpper(uint8_t byte);
bool Cp1250IsAlpha(uint8_t byte);
bool Cp1250IsDigit(uint8_t byte);  // '0' to '9' only
bool Cp1250IsAlnum(uint8_t byte);
bool Cp1250IsSpace(uint8_t byte);  // tab, LF, VT, FF, CR, blank, no-break space

// ---------------------------------------------------------------------------
// ISO 8859-2 (the system's narrow text)
// ---------------------------------------------------------------------------
// Bytes below 0xA0 are their own character; 0xA0 to 0xFF follow the standard
// except that 0xA0 is U+00B7 (middle dot) and back: the no-break space has no
// ISO 8859-2 byte here.

// The character of one ISO 8859-2 byte.
wchar_t Latin2ByteToWide(uint8_t byte);

// The ISO 8859-2 byte of a character, or -1 when there is none.
int WideToLatin2Byte(wchar_t ch);

// Buffer converters. They write at most out_size units including the
// terminating NUL, always end the output with NUL when out_size > 0, cut the
// text when the buffer is full and return the number of units before the NUL.
// The input ends at its first NUL or after in_len units; in_len -1 means at the
// NUL only. A null input or output or an out_size of 0 gives 0 and writes
// nothing.
size_t Latin2ToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len);
// A character without an ISO 8859-2 byte is dropped.
size_t WideToLatin2Buf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len);

// NUL-terminated forms.
size_t Latin2ToWide(wchar_t* out, size_t out_size, const char* in);
size_t WideToLatin2(char* out, size_t out_size, const wchar_t* in);

// The system's general narrow/wide conversions.
std::wstring Latin2ToWStr(std::string_view text_latin2);
std::string WStrToLatin2(std::wstring_view text);

}  // namespace qn
