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

// The system's general narrow/wide conversions (the text ends at a NUL).
std::wstring Latin2ToWStr(std::string_view text_latin2);
std::string WStrToLatin2(std::wstring_view text);

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

// UTF-8 to wide text; a byte that begins no valid sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view text_utf8);
// Wide text to UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// UTF-8 to ISO 8859-2 (a character without an ISO 8859-2 byte is dropped) and
// back; each text ends at its first NUL.
std::string Utf8ToLatin2(std::string_view text_utf8);
std::string Latin2ToUtf8(std::string_view text_latin2);
// Decodes one character at the start of text: its value (U+FFFD for a byte that
// begins no valid sequence) and the bytes it takes (0 only for empty text).
size_t DecodeUtf8(std::string_view text, char32_t& ch);
void AppendUtf8(std::string& out, char32_t ch);

// ---------------------------------------------------------------------------
// Code page 852 (wide text goes through it on its way to CWI)
// ---------------------------------------------------------------------------

wchar_t Cp852ByteToWide(uint8_t byte);
// The code page 852 byte of a character, or -1 when there is none.
int WideToCp852Byte(wchar_t ch);

// ---------------------------------------------------------------------------
// The server's internal code (table in qncore/internal_code_table.h)
// ---------------------------------------------------------------------------

// Flags of the internal-to-wide converter.
enum : unsigned {
  kIwLf05 = 0x01,        // 0x05 -> line feed, dropped right after a line feed unless kIwKeepLf05
  kIwFormat = 0x04,      // 0x04 -> FF, 0x05 -> LF, 0x09 -> tab, 0x1F -> LF, 0x21 -> blank
  kIwCrLf = 0x08,        // a carriage return before every line feed
  kIwBulletLf = 0x10,    // U+F0A7 -> line feed
  kIwKeepLf05 = 0x20,    // keep a 0x05 that follows a line feed
  kIwLines = 0x40,       // kIwLf05 | kIwKeepLf05, and 0x05 and 0x1F -> line feed
  kIwDropPrivate = 0x200 // kIwLines, and drop every character from U+F001 up
};

// Flags of the wide-to-internal converter.
enum : unsigned {
  kWiTabLf = 0x02,       // tab -> 0x09, line feed -> 0x1F
  kWiDropCr = 0x08,      // a carriage return is dropped
  kWiBulletLf = 0x10,    // U+F0A7 -> the byte 0x0A
  kWiFormFeed = 0x20,    // form feed -> 0x04
};

// Internal code to wide text; a unit without a character becomes a blank.
size_t InternalToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len,
                         unsigned flags);
// Wide text to internal code (out_size in bytes); a character without an
// internal code is dropped; an escaped pair is written whole or not at all.
size_t WideToInternalBuf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len,
                         unsigned flags);
size_t InternalToWide(wchar_t* out, size_t out_size, const char* in);
size_t WideToInternal(char* out, size_t out_size, const wchar_t* in);

// String forms: InternalToWStr always adds kIwLines, WStrToInternal always adds
// kWiTabLf | kWiDropCr, so that line breaks survive both ways.
std::wstring InternalToWStr(std::string_view text_internal, unsigned flags = 0);
std::wstring InternalStrToWStr(const std::string& text_internal, unsigned flags = 0);
std::string WStrToInternal(std::wstring_view text, unsigned flags = 0);
// ISO 8859-2 and internal code, through wide text.
std::string InternalToLatin2(std::string_view text_internal);
std::string Latin2ToInternal(std::string_view text_latin2);

// Copies internal-code text for display into out (size bytes): keeps the shown
// part of a 0x0F shown 0x10 hidden 0x11 group, drops the invisible escaped
// marks and the other control bytes; always terminated; returns the bytes
// written before the NUL.
size_t CopyDisplayText(char* out, size_t size, std::string_view text_internal);

// ---------------------------------------------------------------------------
// CWI
// ---------------------------------------------------------------------------

enum : unsigned {
  kCwiKeepUnmapped = 0x80,   // a byte without a row is its own character
  kCwiSkipUnmapped = 0x100,  // a byte without a row is skipped and counted
};

// CWI to wide text. Bytes below 0x80 are ASCII. A byte without a row ends the
// conversion unless a flag says otherwise. Returns the number of skipped bytes
// under kCwiSkipUnmapped, else the number of input bytes consumed; with a null
// output and out_size 0, the bytes a conversion needs (2 * length + 2).
size_t CwiToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len,
                    unsigned flags);
// Wide text to CWI: a character code page 852 lacks becomes '?', one it has but
// CWI lacks becomes '.'. Returns the bytes written before the NUL; with a null
// output and out_size 0, the bytes a conversion needs.
size_t WideToCwiBuf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len,
                    unsigned flags);
size_t CwiToWide(wchar_t* out, size_t out_size, const char* in);
size_t WideToCwi(char* out, size_t out_size, const wchar_t* in);
// Internal code to CWI through wide text (out_size bytes); 0 when the work
// buffer cannot be had.
size_t InternalToCwi(char* out, size_t out_size, const char* in);

// Converts CWI text to code page 1250 in place, up to its first NUL; bytes
// without a pair stay.
void CwiToWin1250(char* text);
void CwiToWin1250(std::string& text);

}  // namespace qn
