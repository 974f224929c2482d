// The server's internal character code table (see internal_code_table.md for
// the rules it follows and how its free places were filled).
#include "qncore/internal_code_table.h"

#include <algorithm>
#include <array>

namespace qn {
namespace {

// Combining marks, for the letters that are a base letter plus one mark.
constexpr char16_t kGrave = 0x0300, kAcute = 0x0301, kCirc = 0x0302, kTilde = 0x0303,
                   kMacron = 0x0304, kBreve = 0x0306, kDot = 0x0307, kDiaer = 0x0308,
                   kRing = 0x030A, kDAcute = 0x030B, kCaron = 0x030C, kCedilla = 0x0327,
                   kOgonek = 0x0328;

struct Single {
  uint16_t unit;
  char16_t ch;
};

// A lower-case letter on an even unit and its capital on the next one.
struct LetterPair {
  uint16_t unit;
  char16_t lower;
  char16_t upper;
  char base;  // lower-case ASCII base letter, 0 when none
  char16_t mark;
};

// 0x06 to 0x1F (not 0x0A): the server's formatting codes, in the private-use area.
constexpr Single kFormatting[] = {
    {0x06, 0xF0C4}, {0x07, 0xF0A3}, {0x08, 0xF0A4}, {0x09, 0xF0A5}, {0x0B, 0xF0A6},
    {0x0C, 0xF0A9}, {0x0D, 0xF0AA}, {0x0E, 0xF0A8}, {0x0F, 0xF0DC}, {0x10, 0xF0DB},
    {0x11, 0xF0DE}, {0x12, 0xF0AB}, {0x13, 0xF0AC}, {0x14, 0xF0AD}, {0x15, 0xF0AE},
    {0x16, 0xF0AF}, {0x17, 0xF0B0}, {0x18, 0xF0B1}, {0x19, 0xF0B2}, {0x1A, 0xF0B3},
    {0x1B, 0xF0B4}, {0x1C, 0xF0B5}, {0x1D, 0xF0B6}, {0x1E, 0xF0FD}, {0x1F, 0xF0A7},
};

// 0x20 to 0x4D: blank, punctuation, digits and signs in the server's sort order.
// 0x21 is the server's no-break space; wide text shows it as the middle dot,
// which is also what the system's ISO 8859-2 byte 0xA0 stands for.
constexpr uint16_t U(char b) { return static_cast<uint8_t>(b); }
constexpr Single kPunctuation[] = {
    {U(kIntBlank), 0x0020},      {U(kIntNoBreakSpace), 0x00B7}, {U(kIntFullStop), '.'},
    {U(kIntComma), ','},         {U(kIntColon), ':'},           {U(kIntSemicolon), ';'},
    {U(kIntExclamation), '!'},   {U(kIntAmpersand), '&'},       {U(kIntQuestion), '?'},
    {U(kIntQuote), '"'},         {0x2A, 0x201D},                {U(kIntApostrophe), '\''},
    {0x2C, 0x201C},              {0x2D, 0x201E},                {U(kIntEnDash), 0x2013},
    {0x2F, 0x2014},              {0x30, '0'},    {0x31, '1'},    {0x32, '2'},    {0x33, '3'},
    {0x34, '4'},    {0x35, '5'},    {0x36, '6'},    {0x37, '7'},    {0x38, '8'},
    {0x39, '9'},                 {U(kIntPlus), '+'},            {U(kIntHyphen), '-'},
    {U(kIntAsterisk), '*'},      {U(kIntPercent), '%'},         {U(kIntSlash), '/'},
    {U(kIntEquals), '='},        {U(kIntParenOpen), '('},       {U(kIntParenClose), ')'},
    {U(kIntBracketOpen), '['},   {U(kIntBracketClose), ']'},    {0x44, '{'},
    {0x45, '}'},                 {U(kIntLess), '<'},            {U(kIntGreater), '>'},
    {0x48, 0x00AB}, {0x49, 0x00BB}, {0x4A, 0x00A7}, {0x4B, 0x00B0}, {0x4C, '`'},
    {0x4D, 0x20AC},
};

// 0x54 to 0xFF: the Latin letters in Hungarian sorting order, accented forms
// after their base letter.
constexpr LetterPair kLetters[] = {
    {0x54, 'a', 'A', 'a', 0},           {0x56, 0xE1, 0xC1, 'a', kAcute},
    {0x58, 0xE0, 0xC0, 'a', kGrave},    {0x5A, 0xE2, 0xC2, 'a', kCirc},
    {0x5C, 0xE4, 0xC4, 'a', kDiaer},    {0x5E, 0xE3, 0xC3, 'a', kTilde},
    {0x60, 0xE5, 0xC5, 'a', kRing},     {0x62, 0x103, 0x102, 'a', kBreve},
    {0x64, 0x105, 0x104, 'a', kOgonek}, {0x66, 0xE6, 0xC6, 'a', 0},
    {0x68, 'b', 'B', 'b', 0},           {0x6A, 'c', 'C', 'c', 0},
    {0x6C, 0x107, 0x106, 'c', kAcute},  {0x6E, 0x10D, 0x10C, 'c', kCaron},
    {0x70, 0xE7, 0xC7, 'c', kCedilla},  {0x72, 'd', 'D', 'd', 0},
    {0x74, 0x10F, 0x10E, 'd', kCaron},  {0x76, 0x111, 0x110, 'd', 0},
    {0x78, 'e', 'E', 'e', 0},           {0x7A, 0xE9, 0xC9, 'e', kAcute},
    {0x7C, 0xE8, 0xC8, 'e', kGrave},    {0x7E, 0xEA, 0xCA, 'e', kCirc},
    {0x80, 0xEB, 0xCB, 'e', kDiaer},    {0x82, 0x11B, 0x11A, 'e', kCaron},
    {0x84, 0x119, 0x118, 'e', kOgonek}, {0x86, 'f', 'F', 'f', 0},
    {0x88, 'g', 'G', 'g', 0},           {0x8A, 0x11F, 0x11E, 'g', kBreve},
    {0x8C, 'h', 'H', 'h', 0},           {0x8E, 'i', 'I', 'i', 0},
    {0x90, 0xED, 0xCD, 'i', kAcute},    {0x92, 0xEC, 0xCC, 'i', kGrave},
    {0x94, 0xEE, 0xCE, 'i', kCirc},     {0x96, 0xEF, 0xCF, 'i', kDiaer},
    {0x98, 'j', 'J', 'j', 0},           {0x9A, 'k', 'K', 'k', 0},
    {0x9C, 'l', 'L', 'l', 0},           {0x9E, 0x13A, 0x139, 'l', kAcute},
    {0xA0, 0x13E, 0x13D, 'l', kCaron},  {0xA2, 0x13C, 0x13B, 'l', kCedilla},
    {0xA4, 0x142, 0x141, 'l', 0},       {0xA6, 'm', 'M', 'm', 0},
    {0xA8, 'n', 'N', 'n', 0},           {0xAA, 0x144, 0x143, 'n', kAcute},
    {0xAC, 0x148, 0x147, 'n', kCaron},  {0xAE, 0xF1, 0xD1, 'n', kTilde},
    {0xB0, 'o', 'O', 'o', 0},           {0xB2, 0xF3, 0xD3, 'o', kAcute},
    {0xB4, 0xF2, 0xD2, 'o', kGrave},    {0xB6, 0xF4, 0xD4, 'o', kCirc},
    {0xB8, 0xF5, 0xD5, 'o', kTilde},    {0xBA, 0xF6, 0xD6, 'o', kDiaer},
    {0xBC, 0x151, 0x150, 'o', kDAcute}, {0xBE, 0x14D, 0x14C, 'o', kMacron},
    {0xC0, 0x153, 0x152, 'o', 0},       {0xC2, 'p', 'P', 'p', 0},
    {0xC4, 'q', 'Q', 'q', 0},           {0xC6, 'r', 'R', 'r', 0},
    {0xC8, 0x155, 0x154, 'r', kAcute},  {0xCA, 0x159, 0x158, 'r', kCaron},
    {0xCC, 's', 'S', 's', 0},           {0xCE, 0x15B, 0x15A, 's', kAcute},
    {0xD0, 0x161, 0x160, 's', kCaron},  {0xD2, 0x15F, 0x15E, 's', kCedilla},
    {0xD4, 0xDF, 0x1E9E, 's', 0},       {0xD6, 't', 'T', 't', 0},
    {0xD8, 0x165, 0x164, 't', kCaron},  {0xDA, 0x163, 0x162, 't', kCedilla},
    {0xDC, 'u', 'U', 'u', 0},           {0xDE, 0xFA, 0xDA, 'u', kAcute},
    {0xE0, 0xF9, 0xD9, 'u', kGrave},    {0xE2, 0xFB, 0xDB, 'u', kCirc},
    {0xE4, 0xFC, 0xDC, 'u', kDiaer},    {0xE6, 0x171, 0x170, 'u', kDAcute},
    {0xE8, 0x16F, 0x16E, 'u', kRing},   {0xEA, 0x16B, 0x16A, 'u', kMacron},
    {0xEC, 'v', 'V', 'v', 0},           {0xEE, 'w', 'W', 'w', 0},
    {0xF0, 'x', 'X', 'x', 0},           {0xF2, 'y', 'Y', 'y', 0},
    {0xF4, 0xFD, 0xDD, 'y', kAcute},    {0xF6, 0xFF, 0x178, 'y', kDiaer},
    {0xF8, 'z', 'Z', 'z', 0},           {0xFA, 0x17A, 0x179, 'z', kAcute},
    {0xFC, 0x17E, 0x17D, 'z', kCaron},  {0xFE, 0x17C, 0x17B, 'z', kDot},
};

// 0x03 0x20 to 0x03 0x5F: further signs, invisible marks and the few Latin
// letters without a single byte.
constexpr Single kEscapedSigns[] = {
    {0x120, 0x00B1}, {0x121, 0x00F7}, {0x122, 0x00D7}, {0x123, 0x00A4}, {0x124, 0x00A8},
    {0x125, 0x00B4}, {0x126, 0x00B8}, {0x127, 0x02C7},
    // 0x28 to 0x30, 0x3B and 0x3C are invisible: display copies drop them.
    {0x128, 0x00AD}, {0x129, 0x200B}, {0x12A, 0x200C}, {0x12B, 0x200D}, {0x12C, 0x200E},
    {0x12D, 0x200F}, {0x12E, 0x2060}, {0x12F, 0x034F}, {0x130, 0xFEFF},
    {0x131, 0x02D8}, {0x132, 0x02DB}, {0x133, '#'},    {0x134, '$'},    {0x135, '@'},
    {0x136, '\\'},   {0x137, '^'},    {0x138, '_'},    {0x139, '|'},    {0x13A, '~'},
    {0x13B, 0x0098}, {0x13C, 0x009C},  // start and end of a part that does not sort
    {0x13D, 0x02DD}, {0x13E, 0x02D9}, {0x13F, 0x00A9}, {0x140, 0x00AE}, {0x141, 0x2122},
    {0x142, 0x2026}, {0x143, 0x2022}, {0x144, 0x2030}, {0x145, 0x00A3}, {0x146, 0x00A5},
    {0x147, 0x00A2}, {0x148, 0x00AC}, {0x149, 0x00A6}, {0x14A, 0x00B5}, {0x14B, 0x00B6},
    {0x14C, 0x2018}, {0x14D, 0x2019}, {0x14E, 0x201A}, {0x14F, 0x2020}, {0x150, 0x2021},
    {0x151, 0x2039}, {0x152, 0x203A}, {0x153, 0x00BF},
    {0x15C, 0x00A1}, {0x15D, 0x00B9}, {0x15E, 0x00B2}, {0x15F, 0x00B3},
};

constexpr LetterPair kEscapedLetters[] = {
    {0x154, 0xF8, 0xD8, 'o', 0},
    {0x156, 0xF0, 0xD0, 'd', 0},
    {0x158, 0xFE, 0xDE, 0, 0},
    {0x15A, 0x14B, 0x14A, 0, 0},
};

// Russian, lower case before capital, in alphabetical order (ё after е).
constexpr char16_t kCyrillicLower[33] = {
    0x430, 0x431, 0x432, 0x433, 0x434, 0x435, 0x451, 0x436, 0x437, 0x438, 0x439,
    0x43A, 0x43B, 0x43C, 0x43D, 0x43E, 0x43F, 0x440, 0x441, 0x442, 0x443, 0x444,
    0x445, 0x446, 0x447, 0x448, 0x449, 0x44A, 0x44B, 0x44C, 0x44D, 0x44E, 0x44F,
};

struct Table {
  std::array<char16_t, kInternalCodeUnits> ch{};
  std::array<InternalLetter, kInternalCodeUnits> letter{};
};

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

constexpr void PutPair(Table& t, const LetterPair& p) {
  t.ch[p.unit] = p.lower;
  t.ch[p.unit + 1] = p.upper;
  t.letter[p.unit] = {p.base, static_cast<wchar_t>(p.mark)};
  t.letter[p.unit + 1] = {AsciiUpper(p.base), static_cast<wchar_t>(p.mark)};
}

constexpr Table MakeTable() {
  Table t;
  for (const Single& s : kFormatting) t.ch[s.unit] = s.ch;
  for (const Single& s : kPunctuation) t.ch[s.unit] = s.ch;
  for (const LetterPair& p : kLetters) PutPair(t, p);
  for (const Single& s : kEscapedSigns) t.ch[s.unit] = s.ch;
  for (const LetterPair& p : kEscapedLetters) PutPair(t, p);
  // 0x03 0x60 to 0x03 0xA1: Cyrillic; 0x03 0xB0 to 0x03 0xDF: Greek (the 24
  // letters, without the final sigma); 0x03 0xE0 to 0x03 0xFA: Hebrew.
  for (unsigned i = 0; i < 33; ++i) {
    char16_t lower = kCyrillicLower[i];
    t.ch[0x160 + 2 * i] = lower;
    t.ch[0x161 + 2 * i] = lower == 0x451 ? char16_t{0x401} : static_cast<char16_t>(lower - 0x20);
  }
  unsigned g = 0;
  for (char16_t lower = 0x3B1; lower <= 0x3C9; ++lower) {
    if (lower == 0x3C2) continue;  // final sigma
    t.ch[0x1B0 + 2 * g] = lower;
    t.ch[0x1B1 + 2 * g] = static_cast<char16_t>(lower - 0x20);
    ++g;
  }
  for (unsigned i = 0; i <= 0x1A; ++i) t.ch[0x1E0 + i] = static_cast<char16_t>(0x5D0 + i);
  return t;
}

constexpr Table kTable = MakeTable();

// Reverse index: the table's (character, unit) pairs sorted by character.
struct ReverseEntry {
  char16_t ch;
  uint16_t unit;
};

constexpr unsigned CountChars() {
  unsigned n = 0;
  for (char16_t c : kTable.ch) n += c != 0;
  return n;
}

constexpr unsigned kCharCount = CountChars();

constexpr std::array<ReverseEntry, kCharCount> MakeReverse() {
  std::array<ReverseEntry, kCharCount> r{};
  unsigned n = 0;
  for (unsigned u = 0; u < kInternalCodeUnits; ++u)
    if (kTable.ch[u] != 0) r[n++] = {kTable.ch[u], static_cast<uint16_t>(u)};
  std::sort(r.begin(), r.end(), [](const ReverseEntry& a, const ReverseEntry& b) { return a.ch < b.ch; });
  return r;
}

constexpr std::array<ReverseEntry, kCharCount> kReverse = MakeReverse();

constexpr bool ReverseIsExact() {
  for (unsigned i = 1; i < kCharCount; ++i)
    if (kReverse[i - 1].ch == kReverse[i].ch) return false;
  return true;
}
static_assert(ReverseIsExact(), "two internal code units hold the same character");

// The units of the characters below 0x180 (ASCII, Latin-1 and Latin Extended-A,
// where the query texts and most record text lie) by character, 0 for none:
// one step instead of the search of the reverse index for every character.
constexpr unsigned kDirectChars = 0x180;

constexpr std::array<uint16_t, kDirectChars> MakeDirect() {
  std::array<uint16_t, kDirectChars> d{};
  for (const ReverseEntry& r : kReverse)
    if (r.ch < kDirectChars) d[r.ch] = r.unit;
  return d;
}

constexpr std::array<uint16_t, kDirectChars> kDirect = MakeDirect();

}  // namespace

wchar_t InternalCodeChar(unsigned unit) {
  return unit < kInternalCodeUnits ? static_cast<wchar_t>(kTable.ch[unit]) : 0;
}

unsigned InternalCodeOf(wchar_t ch) {
  if (ch <= 0 || ch > 0xFFFF) return 0;
  if (static_cast<unsigned>(ch) < kDirectChars) return kDirect[static_cast<unsigned>(ch)];
  unsigned lo = 0, hi = kCharCount;
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    if (kReverse[mid].ch < static_cast<char16_t>(ch))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kCharCount && kReverse[lo].ch == static_cast<char16_t>(ch) ? kReverse[lo].unit : 0;
}

InternalLetter InternalLetterOf(unsigned unit) {
  return unit < kInternalCodeUnits ? kTable.letter[unit] : InternalLetter{};
}

}  // namespace qn
