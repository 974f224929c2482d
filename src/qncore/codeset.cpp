// The single-byte character codes of the runtime and their conversions to and
// from wide text.
#include "qncore/codeset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "qncore/internal_code_table.h"

namespace qn {
namespace {

// Code page 1250, bytes 0x80 to 0xFF (below 0x80 every byte is ASCII).
constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 0x98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // 0xA8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // 0xF8
};

// ISO 8859-2, bytes 0xA0 to 0xFF; 0xA0 is the middle dot, not the no-break space.
constexpr std::array<char16_t, 96> kLatin2High = {
    0x00B7, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,  // 0xA0
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,  // 0xA8
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,  // 0xB0
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,  // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // 0xF8
};

// Code page 852, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp852High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,  // 0x80
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,  // 0x88
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,  // 0x90
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,  // 0xA0
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,  // 0xB0
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,  // 0xD0
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,  // 0xE0
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,  // 0xE8
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,  // 0xF8
};

// CWI: the bytes from 0x80 that have a character.
struct CwiRow {
  uint8_t byte;
  char16_t ch;
};
// No byte and no character occurs twice here, so the table reads the same both ways, and none of
// its characters is 0, which lets CwiChar return 0 for a byte without a row.
constexpr CwiRow kCwi[] = {
    {0x93, 0x0151}, {0xA7, 0x0150}, {0xA3, 0x00FA}, {0x97, 0x00DA}, {0x96, 0x0171},
    {0x98, 0x0170}, {0xA2, 0x00F3}, {0x95, 0x00D3}, {0x81, 0x00FC}, {0x9A, 0x00DC},
    {0x94, 0x00F6}, {0x99, 0x00D6}, {0xA1, 0x00ED}, {0x8D, 0x00CD}, {0xA0, 0x00E1},
    {0x8F, 0x00C1}, {0x82, 0x00E9}, {0x90, 0x00C9}, {0xAB, 0x2015}, {0xFE, 0x00A0},
    {0x84, 0x00E4},
};

// CWI to code page 1250: a byte found in the first list (first match) becomes
// the byte at the same place of the second.
constexpr uint8_t kCwi1250From[30] = {
    0xC4, 0x8F, 0xA0, 0x90, 0x82, 0x8D, 0xA1, 0x95, 0xA2, 0x99,
    0x94, 0xA7, 0x93, 0x97, 0xA3, 0x9A, 0x81, 0x98, 0x96, 0x84,
    0xFE, 0x83, 0x85, 0x8E, 0x86, 0x8A, 0x88, 0x89, 0x8C, 0x8B,
};
// Several sources share a target (0xA0 and 0x85 both give 0xE1), so the change cannot be undone.
// Some targets are sources too: 0xC4 gives 0x97, and a second run over the same text would turn
// that into 0xDA.
constexpr uint8_t kCwi1250To[30] = {
    0x97, 0xC1, 0xE1, 0xC9, 0xE9, 0xCD, 0xED, 0xD3, 0xF3, 0xD6,
    0xF6, 0xD5, 0xF5, 0xDA, 0xFA, 0xDC, 0xFC, 0xDB, 0xFB, 0xE4,
    0xA0, 0xE2, 0xE1, 0xC4, 0xE3, 0xE9, 0xEC, 0xEB, 0xEE, 0xEE,
};

// The argument must be below 256, since the table is indexed without a check. Being constexpr lets
// the case tables be built from it at compile time.
constexpr char32_t Cp1250Char(unsigned b) { return b < 0x80 ? b : kCp1250High[b - 0x80]; }

// Lower-case form of the Latin letters code page 1250 can hold (Basic Latin,
// Latin-1 and Latin Extended-A); every other character is its own.
constexpr char32_t LatinLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  // U+00D7, the multiplication sign, sits among the capitals and has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // In these ranges the capital is the even code and its small letter the next odd one: 0x104
  // gives 0x105, and 0x105 stays.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : c + 1;
  // Here the parity is the other way round, with the capital on the odd code: 0x141 gives 0x142,
  // and 0x17D gives 0x17E.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  return c;
}

// The mirror of LatinLower with the same ranges and parities, so the two must be changed together.
// U+00DF lies below the 0xE0 range and comes back unchanged.
constexpr char32_t LatinUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // U+00F7, the division sign, is the caseless gap among the small letters.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0xFF) return 0x178;
  return c;
}

// Scans the whole code page and gives the lowest matching byte, or -1 when the character has none.
// The full scan costs nothing at run time, because the one use is in building the compile-time
// tables.
constexpr int Cp1250ByteOf(char32_t c) {
  for (unsigned b = 0; b < 256; ++b)
    if (Cp1250Char(b) == c) return static_cast<int>(b);
  return -1;
}

// Separate bits, so that one byte of `kind` can hold several classes and one mask can test for a
// union such as letter or digit.
enum : uint8_t { kLower = 1, kUpper = 2, kDigit = 4, kSpace = 8 };

struct CaseTables {
  std::array<uint8_t, 256> lower{};
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> kind{};
};

// The case tables are derived from the code page and the Unicode case pairs, so
// that a byte maps only to a byte whose character is its case partner.
constexpr CaseTables MakeCaseTables() {
  CaseTables t;
  for (unsigned b = 0; b < 256; ++b) {
    char32_t c = Cp1250Char(b);
    // For byte 0xA5 (U+0104) the lower form is U+0105, which the code page holds at 0xB9, so
    // lower[0xA5] becomes 0xB9.
    int lo = Cp1250ByteOf(LatinLower(c));
    int up = Cp1250ByteOf(LatinUpper(c));
    // When the partner has no byte in the code page, the byte maps to itself, so each entry is
    // usable without a check.
    t.lower[b] = static_cast<uint8_t>(lo >= 0 ? lo : b);
    t.upper[b] = static_cast<uint8_t>(up >= 0 ? up : b);
    uint8_t k = 0;
    // U+00DF and U+00B5 count as small letters although LatinUpper leaves them alone, so a byte
    // can be lower case and still be unchanged by Cp1250ToUpper.
    if (LatinUpper(c) != c || c == 0xDF || c == 0xB5) k |= kLower;
    if (LatinLower(c) != c) k |= kUpper;
    if (c >= '0' && c <= '9') k |= kDigit;
    // The no-break space (0xA0) counts as a space along with the ASCII blank and the controls 0x09
    // to 0x0D.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0) k |= kSpace;
    t.kind[b] = k;
  }
  return t;
}

// Computed at compile time and constant, so it needs no start-up order and can be read from any
// thread without a lock.
constexpr CaseTables kCase = MakeCaseTables();

// Reverse lookup of a 128-entry high half: a linear scan is enough for these
// short tables and keeps them the only source of truth.
template <size_t N>
int FindHigh(const std::array<char16_t, N>& table, char32_t ch, unsigned first_byte) {
  // The first match wins, and its index plus first_byte is the byte: U+0104 at index 1 of the
  // Latin-2 table gives 0xA1.
  for (size_t i = 0; i < N; ++i)
    if (table[i] == ch) return static_cast<int>(first_byte + i);
  return -1;
}

// A negative length means the text is NUL-terminated. Otherwise the length is an upper bound and a
// NUL inside it still ends the text: "ab", NUL, "cd" with length 5 counts 2.
size_t InputLength(const char* in, ptrdiff_t in_len) {
  if (in_len < 0) return std::strlen(in);
  const void* nul = std::memchr(in, 0, static_cast<size_t>(in_len));
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - in) : static_cast<size_t>(in_len);
}

size_t InputLength(const wchar_t* in, ptrdiff_t in_len) {
  // The bound is tested before the character is read, so text without a NUL is not read past
  // in_len.
  size_t n = 0;
  while ((in_len < 0 || n < static_cast<size_t>(in_len)) && in[n] != 0) ++n;
  return n;
}

}  // namespace

// Every byte has a result: places the code page leaves unassigned, such as 0x81, map to the
// control character of the same value and convert back to the same byte.
wchar_t Cp1250ByteToWide(uint8_t byte) { return static_cast<wchar_t>(Cp1250Char(byte)); }

int WideToCp1250Byte(wchar_t ch) {
  // wchar_t is signed on some platforms; a negative value must not pass for ASCII, so it goes on
  // to the table search and ends as -1.
  if (ch >= 0 && ch < 0x80) return static_cast<int>(ch);
  return FindHigh(kCp1250High, static_cast<char32_t>(ch), 0x80);
}

// Converts one character per byte and carries NULs through, unlike Latin2ToWStr, which stops at
// the first one.
std::wstring Cp1250ToWide(std::string_view text_cp1250) {
  std::wstring out;
  out.reserve(text_cp1250.size());
  for (char c : text_cp1250) out.push_back(Cp1250ByteToWide(static_cast<uint8_t>(c)));
  return out;
}

std::string WideToCp1250(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    int b = WideToCp1250Byte(ch);
    // A character without a byte becomes a question mark, so the result has as many bytes as the
    // input has wide units. The Latin-2 writers drop such characters instead.
    out.push_back(b >= 0 ? static_cast<char>(b) : '?');
  }
  return out;
}

uint8_t Cp1250ToLower(uint8_t byte) { return kCase.lower[byte]; }
uint8_t Cp1250ToUpper(uint8_t byte) { return kCase.upper[byte]; }
bool Cp1250IsLower(uint8_t byte) { return kCase.kind[byte] & kLower; }
bool Cp1250IsUpper(uint8_t byte) { return kCase.kind[byte] & kUpper; }
// Built from the two case bits, so U+00DF and U+00B5 are letters here too.
bool Cp1250IsAlpha(uint8_t byte) { return kCase.kind[byte] & (kLower | kUpper); }
bool Cp1250IsDigit(uint8_t byte) { return kCase.kind[byte] & kDigit; }
bool Cp1250IsAlnum(uint8_t byte) { return kCase.kind[byte] & (kLower | kUpper | kDigit); }
bool Cp1250IsSpace(uint8_t byte) { return kCase.kind[byte] & kSpace; }

wchar_t Latin2ByteToWide(uint8_t byte) {
  // Bytes below 0xA0, the controls 0x80 to 0x9F included, stand for the character of the same
  // value; the table begins at 0xA0.
  return byte < 0xA0 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kLatin2High[byte - 0xA0]);
}

// Returns -1 for a character the code set lacks. The no-break space U+00A0 is one of them, because
// the table gives byte 0xA0 to U+00B7.
int WideToLatin2Byte(wchar_t ch) {
  if (ch >= 0 && ch < 0xA0) return static_cast<int>(ch);
  return FindHigh(kLatin2High, static_cast<char32_t>(ch), 0xA0);
}

size_t Latin2ToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len) {
  // With a null pointer or no room even for the terminator, nothing is written, so the caller's
  // buffer is not terminated in that case.
  if (!out || !in || out_size == 0) return 0;
  size_t n = InputLength(in, in_len);
  size_t w = 0;
  // Keeps one unit free for the NUL: with out_size 5, a text of 10 bytes is cut to 4 characters.
  // The result does not tell that the text was cut.
  for (size_t i = 0; i < n && w + 1 < out_size; ++i)
    out[w++] = Latin2ByteToWide(static_cast<uint8_t>(in[i]));
  out[w] = 0;
  return w;
}

size_t WideToLatin2Buf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len) {
  if (!out || !in || out_size == 0) return 0;
  size_t n = InputLength(in, in_len);
  size_t w = 0;
  for (size_t i = 0; i < n && w + 1 < out_size; ++i) {
    int b = WideToLatin2Byte(in[i]);
    // A character without a byte is left out, so the count returned can be smaller than the input
    // length even when the buffer was large enough.
    if (b >= 0) out[w++] = static_cast<char>(b);
  }
  out[w] = 0;
  return w;
}

size_t Latin2ToWide(wchar_t* out, size_t out_size, const char* in) {
  return Latin2ToWideBuf(out, out_size, in, -1);
}

size_t WideToLatin2(char* out, size_t out_size, const wchar_t* in) {
  return WideToLatin2Buf(out, out_size, in, -1);
}

std::wstring Latin2ToWStr(std::string_view text_latin2) {
  std::wstring out;
  out.reserve(text_latin2.size());
  for (char c : text_latin2) {
    // The string form ends at the first NUL as the buffer forms do, even when the view goes on
    // after it.
    if (c == 0) break;
    out.push_back(Latin2ByteToWide(static_cast<uint8_t>(c)));
  }
  return out;
}

// Characters without a Latin-2 byte vanish without a mark. Utf8ToLatin2 and InternalToLatin2 both
// end here and so lose them in the same way.
std::string WStrToLatin2(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    if (ch == 0) break;
    int b = WideToLatin2Byte(ch);
    if (b >= 0) out.push_back(static_cast<char>(b));
  }
  return out;
}

namespace {

// A letter and a combining accent that together are one ISO-8859-2 letter
// (Unicode's canonical decomposition of each accented letter of the code
// set), sorted by letter and accent.
struct Composition {
  char16_t letter, accent, composed;
};
// The letters are plain ASCII ones and none of the composed letters appears in the first column,
// so a letter can take one accent at most. A new row must keep the order, which the binary search
// relies on.
constexpr Composition kLatin2Compositions[] = {
    {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0302, 0x00C2}, {0x0041, 0x0306, 0x0102}, {0x0041, 0x0308, 0x00C4},
    {0x0041, 0x0328, 0x0104}, {0x0043, 0x0301, 0x0106}, {0x0043, 0x030C, 0x010C}, {0x0043, 0x0327, 0x00C7},
    {0x0044, 0x030C, 0x010E}, {0x0045, 0x0301, 0x00C9}, {0x0045, 0x0308, 0x00CB}, {0x0045, 0x030C, 0x011A},
    {0x0045, 0x0328, 0x0118}, {0x0049, 0x0301, 0x00CD}, {0x0049, 0x0302, 0x00CE}, {0x004C, 0x0301, 0x0139},
    {0x004C, 0x030C, 0x013D}, {0x004E, 0x0301, 0x0143}, {0x004E, 0x030C, 0x0147}, {0x004F, 0x0301, 0x00D3},
    {0x004F, 0x0302, 0x00D4}, {0x004F, 0x0308, 0x00D6}, {0x004F, 0x030B, 0x0150}, {0x0052, 0x0301, 0x0154},
    {0x0052, 0x030C, 0x0158}, {0x0053, 0x0301, 0x015A}, {0x0053, 0x030C, 0x0160}, {0x0053, 0x0327, 0x015E},
    {0x0054, 0x030C, 0x0164}, {0x0054, 0x0327, 0x0162}, {0x0055, 0x0301, 0x00DA}, {0x0055, 0x0308, 0x00DC},
    {0x0055, 0x030A, 0x016E}, {0x0055, 0x030B, 0x0170}, {0x0059, 0x0301, 0x00DD}, {0x005A, 0x0301, 0x0179},
    {0x005A, 0x0307, 0x017B}, {0x005A, 0x030C, 0x017D}, {0x0061, 0x0301, 0x00E1}, {0x0061, 0x0302, 0x00E2},
    {0x0061, 0x0306, 0x0103}, {0x0061, 0x0308, 0x00E4}, {0x0061, 0x0328, 0x0105}, {0x0063, 0x0301, 0x0107},
    {0x0063, 0x030C, 0x010D}, {0x0063, 0x0327, 0x00E7}, {0x0064, 0x030C, 0x010F}, {0x0065, 0x0301, 0x00E9},
    {0x0065, 0x0308, 0x00EB}, {0x0065, 0x030C, 0x011B}, {0x0065, 0x0328, 0x0119}, {0x0069, 0x0301, 0x00ED},
    {0x0069, 0x0302, 0x00EE}, {0x006C, 0x0301, 0x013A}, {0x006C, 0x030C, 0x013E}, {0x006E, 0x0301, 0x0144},
    {0x006E, 0x030C, 0x0148}, {0x006F, 0x0301, 0x00F3}, {0x006F, 0x0302, 0x00F4}, {0x006F, 0x0308, 0x00F6},
    {0x006F, 0x030B, 0x0151}, {0x0072, 0x0301, 0x0155}, {0x0072, 0x030C, 0x0159}, {0x0073, 0x0301, 0x015B},
    {0x0073, 0x030C, 0x0161}, {0x0073, 0x0327, 0x015F}, {0x0074, 0x030C, 0x0165}, {0x0074, 0x0327, 0x0163},
    {0x0075, 0x0301, 0x00FA}, {0x0075, 0x0308, 0x00FC}, {0x0075, 0x030A, 0x016F}, {0x0075, 0x030B, 0x0171},
    {0x0079, 0x0301, 0x00FD}, {0x007A, 0x0301, 0x017A}, {0x007A, 0x0307, 0x017C}, {0x007A, 0x030C, 0x017E},
};

// Joins each letter and the combining accent after it that make an ISO-8859-2
// letter: text in the decomposed form (some systems send it so) keeps its
// accented letters, where the accent alone has no byte and was dropped.
void ComposeLatin2Letters(std::wstring& text) {
  // The text is packed in place: `out` is the write position and never passes the read position
  // `i`, so no unread character is overwritten.
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // An accent at the very start has no letter before it and is kept as it is.
    if (out > 0 && c >= 0x0300 && c <= 0x036F) {
      // The letter is taken from the text already written, not from text[i - 1], because earlier
      // joins may have moved the write position back.
      const auto letter = static_cast<char16_t>(text[out - 1]);
      const auto accent = static_cast<char16_t>(c);
      const Composition* end = std::end(kLatin2Compositions);
      // The search gives the first row not below the pair, which may be a different pair or the
      // end of the table, so the test after it has to compare both parts.
      const Composition* found = std::lower_bound(
          std::begin(kLatin2Compositions), end, Composition{letter, accent, 0},
          [](const Composition& a, const Composition& b) {
            return a.letter != b.letter ? a.letter < b.letter : a.accent < b.accent;
          });
      // (A character beyond U+FFFF is no letter of the table, whatever its low bits.)
      if (found != end && found->letter == letter && found->accent == accent &&
          static_cast<uint32_t>(text[out - 1]) == letter) {
        // The composed letter replaces the one written before, and skipping the store below drops
        // the accent: "e", U+0301, "x" becomes U+00E9, "x", and the length falls from 3 to 2.
        text[out - 1] = static_cast<wchar_t>(found->composed);
        continue;
      }
    }
    text[out++] = c;
  }
  // Cuts off the tail left behind by the joins.
  text.resize(out);
}

}  // namespace

std::string Utf8ToLatin2(std::string_view text_utf8) {
  // The text is cut at its first NUL; without one, find gives npos and substr keeps everything.
  // Malformed bytes become U+FFFD, which has no Latin-2 byte and is dropped at the last step.
  std::wstring wide = Utf8ToWide(text_utf8.substr(0, text_utf8.find('\0')));
  ComposeLatin2Letters(wide);
  return WStrToLatin2(wide);
}

std::string Latin2ToUtf8(std::string_view text_latin2) {
  return WideToUtf8(Latin2ToWStr(text_latin2));
}

// Decodes the first character into ch and returns the bytes it took. Empty text gives 0 and leaves
// ch untouched; any malformed start gives U+FFFD and 1, so a caller that removes the returned
// count always moves on.
size_t DecodeUtf8(std::string_view text, char32_t& ch) {
  if (text.empty()) return 0;
  uint8_t b = static_cast<uint8_t>(text[0]);
  // Set beforehand so that each of the failing returns below reports the replacement character.
  ch = 0xFFFD;
  if (b < 0x80) {
    ch = b;
    return 1;
  }
  // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a character and get length
  // 0. Starting at 0xC2 already shuts out the overlong two-byte forms.
  size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  // A sequence cut off by the end of the text is taken byte by byte: 0xE2 0x82 alone gives two
  // replacement characters.
  if (len == 0 || text.size() < len) return 1;
  // Keeps the value bits of the lead byte; each continuation byte then adds six. For 0xE2 0x82
  // 0xAC the value goes 0x2, 0x82, 0x20AC.
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    uint8_t cont = static_cast<uint8_t>(text[k]);
    if ((cont & 0xC0) != 0x80) return 1;
    c = (c << 6) | (cont & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return 1;
  ch = c;
  return len;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogates and values beyond U+10FFFF have no UTF-8 form; replacing them here keeps the output
  // well formed, in line with what DecodeUtf8 accepts.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+0151 gives 0xC0 | 5 and 0x80 | 0x11, that is 0xC5 0x91.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    // The result is at least 1 while text remains, which is what ends the loop. NULs are ordinary
    // characters here, so a caller that wants to stop at one must cut the text first.
    size_t n = DecodeUtf8(text, c);
    out.push_back(static_cast<wchar_t>(c));
    text.remove_prefix(n);
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) AppendUtf8(out, static_cast<char32_t>(ch));
  return out;
}

wchar_t Cp852ByteToWide(uint8_t byte) {
  return byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kCp852High[byte - 0x80]);
}

// WideToCwiBuf also uses this lookup, to decide which characters it may write at all.
int WideToCp852Byte(wchar_t ch) {
  if (ch >= 0 && ch < 0x80) return static_cast<int>(ch);
  return FindHigh(kCp852High, static_cast<char32_t>(ch), 0x80);
}

// ---------------------------------------------------------------------------
// Internal code
// ---------------------------------------------------------------------------

size_t InternalToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len,
                         unsigned flags) {
  if (!out || !in || out_size == 0) return 0;
  // The order of these two lines matters: dropping private characters turns on line handling,
  // which in turn turns on both 0x05 flags.
  if (flags & kIwDropPrivate) flags |= kIwLines;
  if (flags & kIwLines) flags |= kIwLf05 | kIwKeepLf05;
  const size_t n = InputLength(in, in_len);
  size_t w = 0;
  size_t i = 0;
  while (i < n && w + 1 < out_size) {
    unsigned code = static_cast<uint8_t>(in[i]);
    if (code == kInternalEscape) {
      if (i + 1 >= n) break;  // an escape cut off from its second byte ends the text
      // An escape pair becomes a code from 0x100 up, so it cannot be confused with a single byte:
      // the escape followed by 0x41 is code 0x141.
      code = 0x100 + static_cast<uint8_t>(in[i + 1]);
      i += 2;
    } else {
      ++i;
    }
    wchar_t ch;
    if ((flags & kIwFormat) && (code == 0x04 || code == 0x05 || code == 0x09 || code == 0x1F ||
                                code == 0x21)) {
      // With kIwFormat these codes are decided here, ahead of the line flags and the code table;
      // 0x05 and 0x1F both become line feeds.
      ch = code == 0x04 ? L'\f' : code == 0x09 ? L'\t' : code == 0x21 ? L' ' : L'\n';
    } else if ((flags & kIwLines) && (code == 0x05 || code == 0x1F)) {
      ch = L'\n';
    } else if ((flags & kIwLf05) && code == 0x05) {
      // Reached only without kIwLines, whose branch takes 0x05 earlier. Unless kIwKeepLf05 is set,
      // a 0x05 straight after a written line feed adds no second one.
      if (!(flags & kIwKeepLf05) && w > 0 && out[w - 1] == L'\n') continue;
      ch = L'\n';
    } else {
      ch = InternalCodeChar(code);
      // A code without a character becomes a blank, so no 0 is written that would end the text
      // early.
      if (ch == 0) ch = L' ';
    }
    // Must come before the next test, which would drop 0xF0A7 as a character from 0xF001 up.
    if ((flags & kIwBulletLf) && ch == 0xF0A7) ch = L'\n';
    if ((flags & kIwDropPrivate) && ch >= 0xF001) continue;
    // The carriage return is written only if the line feed and the NUL still fit after it. With
    // out_size 4 there is room at w = 1; at w = 2 the line feed goes out alone.
    if (ch == L'\n' && (flags & kIwCrLf) && w + 2 < out_size) out[w++] = L'\r';
    out[w++] = ch;
  }
  out[w] = 0;
  return w;
}

size_t WideToInternalBuf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len,
                         unsigned flags) {
  if (!out || !in || out_size == 0) return 0;
  const size_t n = InputLength(in, in_len);
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    wchar_t ch = in[i];
    if (ch == L'\r') {
      if (i + 1 >= n) break;  // a carriage return at the end ends the text
      // Without kWiDropCr a carriage return inside the text is looked up in the code table like
      // any other character.
      if (flags & kWiDropCr) continue;
    }
    unsigned code;
    if ((flags & kWiTabLf) && ch == L'\t')
      code = 0x09;
    else if ((flags & kWiTabLf) && ch == L'\n')
      code = 0x1F;
    else if ((flags & kWiFormFeed) && ch == L'\f')
      code = 0x04;
    else if ((flags & kWiBulletLf) && ch == 0xF0A7)
      code = 0x0A;
    else
      code = InternalCodeOf(ch);
    // Code 0 means that the character has no internal code; it is left out without a mark.
    if (code == 0) continue;
    if (code >= 0x100) {
      // A pair needs two bytes and the NUL. The copy stops here rather than leave a lone escape,
      // which InternalToWideBuf would read together with whatever follows.
      if (w + 2 >= out_size) break;
      out[w++] = static_cast<char>(kInternalEscape);
      // The low byte is enough, because the reader adds 0x100 again: code 0x141 is stored as the
      // escape and 0x41.
      out[w++] = static_cast<char>(code & 0xFF);
    } else {
      if (w + 1 >= out_size) break;
      out[w++] = static_cast<char>(code);
    }
  }
  out[w] = 0;
  return w;
}

size_t InternalToWide(wchar_t* out, size_t out_size, const char* in) {
  return InternalToWideBuf(out, out_size, in, -1, 0);
}

size_t WideToInternal(char* out, size_t out_size, const wchar_t* in) {
  return WideToInternalBuf(out, out_size, in, -1, 0);
}

std::wstring InternalToWStr(std::string_view text_internal, unsigned flags) {
  // Line handling is always on in the string form, so 0x05 and 0x1F come out as line feeds
  // whatever flags the caller gives.
  flags |= kIwLines;
  // One unit per input byte at most, two with a carriage return before each line feed.
  std::vector<wchar_t> work((text_internal.size() + 1) * ((flags & kIwCrLf) ? 2 : 1));
  size_t n = InternalToWideBuf(work.data(), work.size(), text_internal.data(),
                               static_cast<ptrdiff_t>(text_internal.size()), flags);
  // Built from the count, not up to a NUL. An empty view gives a count of 0 and an empty string.
  return std::wstring(work.data(), n);
}

std::wstring InternalStrToWStr(const std::string& text_internal, unsigned flags) {
  return InternalToWStr(text_internal, flags);
}

std::string WStrToInternal(std::wstring_view text, unsigned flags) {
  // Tabs and line feeds always become 0x09 and 0x1F here, and a carriage return before a line feed
  // disappears, so CR LF ends as a single 0x1F.
  flags |= kWiTabLf | kWiDropCr;
  // Each character takes two bytes at most, and the extra two leave room for the NUL, so the
  // conversion cannot be cut short for lack of space.
  std::vector<char> work(2 * text.size() + 2);
  size_t n = WideToInternalBuf(work.data(), work.size(), text.data(),
                               static_cast<ptrdiff_t>(text.size()), flags);
  return std::string(work.data(), n);
}

// Goes through wide text; line codes become line feeds, and characters without a Latin-2 byte are
// lost on the way.
std::string InternalToLatin2(std::string_view text_internal) {
  return WStrToLatin2(InternalToWStr(text_internal));
}

std::string Latin2ToInternal(std::string_view text_latin2) {
  return WStrToInternal(Latin2ToWStr(text_latin2));
}

size_t CopyDisplayText(char* out, size_t size, std::string_view text) {
  if (!out || size <= 1) {
    if (out && size == 1) out[0] = 0;
    return 0;
  }
  size_t w = 0;
  size_t i = 0;
  const size_t n = InputLength(text.data(), static_cast<ptrdiff_t>(text.size()));
  // Room for one byte and the NUL; the escape branch, which writes two bytes, makes its own test.
  while (i < n && w + 2 <= size) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == 0x0F) {
      // 0x0F shown 0x10 hidden 0x11: the shown part only.
      size_t end = i + 1;
      while (end < n && text[end] != 0x10 && text[end] != 0x11) ++end;
      // The search starts at `end`, so a group without a hidden part, where `end` is already at
      // the 0x11, closes there.
      size_t close = end;
      while (close < n && text[close] != 0x11) ++close;
      if (close >= n) break;  // a group without its 0x11 ends the copy
      // The shown part is copied byte for byte, without the filters below. The bytes 0x0F, "ab",
      // 0x10, "x", 0x11, "c" give "abc".
      for (size_t k = i + 1; k < end && w + 2 <= size; ++k) out[w++] = text[k];
      i = close + 1;
    } else if (b == kInternalEscape) {
      if (i + 1 >= n) break;
      uint8_t c = static_cast<uint8_t>(text[i + 1]);
      // Pairs with these second bytes are left out of the copy; other pairs are kept whole.
      if ((c >= 0x28 && c <= 0x30) || c == 0x3B || c == 0x3C) {
        i += 2;
        continue;
      }
      // Stops instead of splitting a pair: its two bytes and the NUL need 3 free places.
      if (w + 3 > size) break;
      out[w++] = text[i];
      out[w++] = text[i + 1];
      i += 2;
    } else {
      // Control bytes up to 0x1F are dropped, among them a 0x10 or 0x11 outside a group. The
      // comparison is on the unsigned value, so bytes from 0x80 stay.
      if (b > 0x1F) out[w++] = text[i];
      ++i;
    }
  }
  out[w] = 0;
  return w;
}

// ---------------------------------------------------------------------------
// CWI
// ---------------------------------------------------------------------------

namespace {

wchar_t CwiChar(uint8_t byte) {
  for (const CwiRow& r : kCwi)
    if (r.byte == byte) return static_cast<wchar_t>(r.ch);
  return 0;
}

int CwiByteOf(wchar_t ch) {
  for (const CwiRow& r : kCwi)
    if (static_cast<wchar_t>(r.ch) == ch) return r.byte;
  return -1;
}

}  // namespace

size_t CwiToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len,
                    unsigned flags) {
  if (!in) return 0;
  const size_t n = InputLength(in, in_len);
  // A null buffer of size 0 asks for the size to provide: a 3-byte text answers 8. A null buffer
  // with another size gives 0.
  if (!out && out_size == 0) return 2 * n + 2;
  if (!out || out_size == 0) return 0;
  size_t w = 0, i = 0, skipped = 0;
  for (; i < n && w + 1 < out_size; ++i) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    wchar_t ch = b < 0x80 ? static_cast<wchar_t>(b) : CwiChar(b);
    if (ch == 0 && b >= 0x80) {
      // If both flags are set, keeping wins: the byte goes through as the character of the same
      // value and nothing is counted as skipped.
      if (flags & kCwiKeepUnmapped) {
        ch = static_cast<wchar_t>(b);
      } else if (flags & kCwiSkipUnmapped) {
        ++skipped;
        continue;
      } else {
        // With neither flag the conversion ends at the first byte without a character; what came
        // before it is still terminated.
        break;
      }
    }
    out[w++] = ch;
  }
  out[w] = 0;
  // The result is not the length written: it is the number of bytes skipped when skipping was
  // asked for, else the number of bytes consumed. By default "ab", 0x80, "c" gives 2, the index of
  // the byte that stopped it.
  return (flags & kCwiSkipUnmapped) ? skipped : i;
}

size_t WideToCwiBuf(char* out, size_t out_size, const wchar_t* in, ptrdiff_t in_len,
                    unsigned /*flags*/) {
  if (!in) return 0;
  const size_t n = InputLength(in, in_len);
  if (!out && out_size == 0) return n + 1;
  if (!out || out_size == 0) return 0;
  size_t w = 0;
  for (size_t i = 0; i < n && w + 1 < out_size; ++i) {
    // Code page 852 acts as a filter first: a character it lacks becomes a question mark, and one
    // it has but CWI does not becomes a full stop. U+0151 is 0x8B there and goes out as CWI 0x93,
    // while U+010D is 0x9F there and goes out as a full stop.
    int b = WideToCp852Byte(in[i]);
    if (b < 0) {
      b = '?';
    } else if (b >= 0x80) {
      int cwi = CwiByteOf(in[i]);
      b = cwi >= 0 ? cwi : '.';
    }
    out[w++] = static_cast<char>(b);
  }
  out[w] = 0;
  return w;
}

size_t CwiToWide(wchar_t* out, size_t out_size, const char* in) {
  return CwiToWideBuf(out, out_size, in, -1, 0);
}

size_t WideToCwi(char* out, size_t out_size, const wchar_t* in) {
  return WideToCwiBuf(out, out_size, in, -1, 0);
}

size_t InternalToCwi(char* out, size_t out_size, const char* in) {
  if (!out || out_size == 0 || !in) return 0;
  std::vector<wchar_t> work;
  try {
    // As many wide units as the output has bytes are enough, since WideToCwiBuf writes one byte
    // for each unit.
    work.assign(out_size, 0);
  } catch (const std::bad_alloc&) {
    // When memory runs out the result is 0 and the output buffer is left as it was, without a
    // terminator.
    return 0;
  }
  InternalToWideBuf(work.data(), work.size(), in, -1, 0);
  return WideToCwiBuf(out, out_size, work.data(), -1, 0);
}

void CwiToWin1250(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    // The byte is saved before it is replaced, and the scan stops at its first match, so a new
    // value is not converted again. Bytes not in the list stay as they are.
    uint8_t b = static_cast<uint8_t>(*text);
    for (size_t k = 0; k < sizeof kCwi1250From; ++k)
      if (kCwi1250From[k] == b) {
        *text = static_cast<char>(kCwi1250To[k]);
        break;
      }
  }
}

void CwiToWin1250(std::string& text) {
  for (char& c : text) {
    // Stops at the first NUL like the pointer form; what follows it in the string stays
    // unconverted and the length does not change.
    if (c == 0) break;
    uint8_t b = static_cast<uint8_t>(c);
    for (size_t k = 0; k < sizeof kCwi1250From; ++k)
      if (kCwi1250From[k] == b) {
        c = static_cast<char>(kCwi1250To[k]);
        break;
      }
  }
}

}  // namespace qn
