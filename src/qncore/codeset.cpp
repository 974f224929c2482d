// The single-byte character codes of the runtime and their conversions to and
// from wide text.
#include "qncore/codeset.h"

#include <array>
#include <cstring>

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

constexpr char32_t Cp1250Char(unsigned b) { return b < 0x80 ? b : kCp1250High[b - 0x80]; }

// Lower-case form of the Latin letters code page 1250 can hold (Basic Latin,
// Latin-1 and Latin Extended-A); every other character is its own.
constexpr char32_t LatinLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : c + 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  return c;
}

constexpr char32_t LatinUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0xFF) return 0x178;
  return c;
}

constexpr int Cp1250ByteOf(char32_t c) {
  for (unsigned b = 0; b < 256; ++b)
    if (Cp1250Char(b) == c) return static_cast<int>(b);
  return -1;
}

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
    int lo = Cp1250ByteOf(LatinLower(c));
    int up = Cp1250ByteOf(LatinUpper(c));
    t.lower[b] = static_cast<uint8_t>(lo >= 0 ? lo : b);
    t.upper[b] = static_cast<uint8_t>(up >= 0 ? up : b);
    uint8_t k = 0;
    if (LatinUpper(c) != c || c == 0xDF || c == 0xB5) k |= kLower;
    if (LatinLower(c) != c) k |= kUpper;
    if (c >= '0' && c <= '9') k |= kDigit;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0) k |= kSpace;
    t.kind[b] = k;
  }
  return t;
}

constexpr CaseTables kCase = MakeCaseTables();

// Reverse lookup of a 128-entry high half: a linear scan is enough for these
// short tables and keeps them the only source of truth.
template <size_t N>
int FindHigh(const std::array<char16_t, N>& table, char32_t ch, unsigned first_byte) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == ch) return static_cast<int>(first_byte + i);
  return -1;
}

size_t InputLength(const char* in, ptrdiff_t in_len) {
  if (in_len < 0) return std::strlen(in);
  const void* nul = std::memchr(in, 0, static_cast<size_t>(in_len));
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - in) : static_cast<size_t>(in_len);
}

size_t InputLength(const wchar_t* in, ptrdiff_t in_len) {
  size_t n = 0;
  while ((in_len < 0 || n < static_cast<size_t>(in_len)) && in[n] != 0) ++n;
  return n;
}

}  // namespace

wchar_t Cp1250ByteToWide(uint8_t byte) { return static_cast<wchar_t>(Cp1250Char(byte)); }

int WideToCp1250Byte(wchar_t ch) {
  if (ch >= 0 && ch < 0x80) return static_cast<int>(ch);
  return FindHigh(kCp1250High, static_cast<char32_t>(ch), 0x80);
}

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
    out.push_back(b >= 0 ? static_cast<char>(b) : '?');
  }
  return out;
}

uint8_t Cp1250ToLower(uint8_t byte) { return kCase.lower[byte]; }
uint8_t Cp1250ToUpper(uint8_t byte) { return kCase.upper[byte]; }
bool Cp1250IsLower(uint8_t byte) { return kCase.kind[byte] & kLower; }
bool Cp1250IsUpper(uint8_t byte) { return kCase.kind[byte] & kUpper; }
bool Cp1250IsAlpha(uint8_t byte) { return kCase.kind[byte] & (kLower | kUpper); }
bool Cp1250IsDigit(uint8_t byte) { return kCase.kind[byte] & kDigit; }
bool Cp1250IsAlnum(uint8_t byte) { return kCase.kind[byte] & (kLower | kUpper | kDigit); }
bool Cp1250IsSpace(uint8_t byte) { return kCase.kind[byte] & kSpace; }

wchar_t Latin2ByteToWide(uint8_t byte) {
  return byte < 0xA0 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kLatin2High[byte - 0xA0]);
}

int WideToLatin2Byte(wchar_t ch) {
  if (ch >= 0 && ch < 0xA0) return static_cast<int>(ch);
  return FindHigh(kLatin2High, static_cast<char32_t>(ch), 0xA0);
}

size_t Latin2ToWideBuf(wchar_t* out, size_t out_size, const char* in, ptrdiff_t in_len) {
  if (!out || !in || out_size == 0) return 0;
  size_t n = InputLength(in, in_len);
  size_t w = 0;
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
    if (c == 0) break;
    out.push_back(Latin2ByteToWide(static_cast<uint8_t>(c)));
  }
  return out;
}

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

}  // namespace qn
