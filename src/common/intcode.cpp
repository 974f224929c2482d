// The record layer's converters between the internal code and ISO 8859-2, code
// page 852, ISO2, UTF-8 and ANSEL. Their tables are derived once, on first use,
// from the internal-code table and the code pages' own tables, so that every
// converter agrees with the wide-text converters of the runtime.
#include "common/intcode.h"

#include <array>
#include <vector>

#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

constexpr uint8_t kEsc = kInternalEscape;
constexpr unsigned kNbsp = 0x21;        // the server's no-break space
constexpr unsigned kLineFeed = 0x1F;

struct ListEntry {
  uint8_t byte;   // the outside code's byte
  uint16_t unit;  // its internal code unit
};

struct AnselCombo {
  uint8_t mark;   // ANSEL combining mark
  char base;      // lower-case base letter
  uint16_t unit;  // the lower-case result; unit + 1 is the capital
};

struct Tables {
  std::array<uint16_t, 256> forward{};  // ISO 8859-2 byte -> unit, 0 for none
  std::array<uint8_t, kInternalCodeUnits> reverse{};  // unit -> ISO 8859-2 byte, 0 for none
  std::vector<ListEntry> cp852;
  std::vector<ListEntry> iso2;
  std::vector<AnselCombo> ansel_combos;
  std::vector<ListEntry> ansel_letters;
  // The output of each unit, looked up once here instead of searched in the
  // lists above for every character: 0 for none.
  std::array<uint8_t, kInternalCodeUnits> iso2_out{};
  std::array<uint8_t, kInternalCodeUnits> cp852_out{};
  // ANSEL: one byte, or a combining mark then its base letter (mark << 8 |
  // letter); 0 for none.
  std::array<uint16_t, kInternalCodeUnits> ansel_out{};
};

// The combining marks ANSEL writes before a base letter.
struct AnselMark {
  wchar_t mark;
  uint8_t ansel;
};
constexpr AnselMark kAnselMarks[] = {
    {0x0300, 0xE1}, {0x0301, 0xE2}, {0x0302, 0xE3}, {0x0303, 0xE4}, {0x0304, 0xE5},
    {0x0306, 0xE6}, {0x0307, 0xE7}, {0x0308, 0xE8}, {0x030C, 0xE9}, {0x030A, 0xEA},
    {0x030B, 0xEE}, {0x0327, 0xF0}, {0x0328, 0xF1},
};

// ANSEL's letters of their own, as characters.
struct AnselLetter {
  uint8_t ansel;
  wchar_t ch;
};
constexpr AnselLetter kAnselLetters[] = {
    {0xA1, 0x0141}, {0xA2, 0x00D8}, {0xA3, 0x0110}, {0xA5, 0x00C6}, {0xA6, 0x0152},
    {0xB1, 0x0142}, {0xB2, 0x00F8}, {0xB3, 0x0111}, {0xB5, 0x00E6}, {0xB6, 0x0153},
};
// MARC-8's thorn, eth, degree sign, eszett and euro sign: written, so that a
// record does not lose them (ANSEL has no other byte for them), but not read,
// so that the reading, which also weighs a text's code set, stays ANSEL's.
constexpr AnselLetter kMarc8Letters[] = {
    {0xA4, 0x00DE}, {0xB4, 0x00FE}, {0xBA, 0x00F0}, {0xC0, 0x00B0}, {0xC7, 0x00DF}, {0xC8, 0x20AC},
};

// The nearest ISO 8859-2 sign for signs it lacks.
uint8_t NearestSign(wchar_t ch) {
  switch (ch) {
    case 0x201C: case 0x201D: case 0x201E: case 0x00AB: case 0x00BB:
      return '"';
    case 0x2013: case 0x2014:
      return '-';
    case 0x2018: case 0x2019: case 0x201A:
      return '\'';
    default:
      return 0;
  }
}

int FindUnit(const std::vector<ListEntry>& list, unsigned unit) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].unit == unit) return static_cast<int>(i);
  return -1;
}

bool DroppedControl(unsigned unit) {
  return unit == 0x01 || unit == 0x02 || (unit >= 0x04 && unit <= 0x1E);
}

// The ISO 8859-2 byte of a unit; a single-byte letter without one falls back to
// the nearest letter of the same case below it that has one.
uint8_t ReverseWithFallback(const Tables& t, unsigned unit) {
  uint8_t b = t.reverse[unit];
  if (b != 0 || unit <= kInternalFirstLetter || unit >= 0x100) return b;
  for (unsigned v = unit - 2; v >= kInternalFirstLetter; v -= 2) {
    if (t.reverse[v] != 0) return t.reverse[v];
    if (v < kInternalFirstLetter + 2) break;
  }
  return 0;
}

// The per-unit outputs of ISO2, code page 852 and ANSEL, from the lists.
void MakeUnitOutputs(Tables& t) {
  for (unsigned unit = 0; unit < kInternalCodeUnits; ++unit) {
    if (DroppedControl(unit)) continue;
    int i = unit != 0x23 && unit != 0x2B && unit != 0x3C ? FindUnit(t.iso2, unit) : -1;
    t.iso2_out[unit] = i >= 0 ? t.iso2[i].byte : ReverseWithFallback(t, unit);

    i = unit > 0x20 ? FindUnit(t.cp852, unit) : -1;
    if (i >= 0) {
      t.cp852_out[unit] = t.cp852[i].byte;
    } else {
      uint8_t b = ReverseWithFallback(t, unit);
      t.cp852_out[unit] = b < 0x80 ? b : 0;
    }

    i = FindUnit(t.ansel_letters, unit);
    if (i >= 0) {
      t.ansel_out[unit] = t.ansel_letters[i].byte;
      continue;
    }
    bool combined = false;
    for (const AnselCombo& c : t.ansel_combos) {
      if (unit == c.unit || unit == c.unit + 1u) {
        const auto base = static_cast<uint8_t>(unit == c.unit ? c.base : c.base - 0x20);
        t.ansel_out[unit] = static_cast<uint16_t>(c.mark << 8 | base);
        combined = true;
        break;
      }
    }
    if (combined) continue;
    // Otherwise MARC-8's byte, or the ISO 8859-2 byte when it is ASCII: ANSEL
    // reads the bytes above ASCII as other characters.
    uint8_t b = t.reverse[unit];
    t.ansel_out[unit] = b < 0x80 ? b : 0;
    for (const AnselLetter& l : kMarc8Letters)
      if (InternalCodeOf(l.ch) == unit) t.ansel_out[unit] = l.ansel;
  }
}

Tables MakeTables() {
  Tables t;
  // ISO 8859-2 both ways. Tab, line feed, 0x04 and 0x05 are the only control
  // bytes with a meaning: the line feed is the internal 0x1F.
  for (unsigned b = 0x20; b < 0x100; ++b) {
    if (b >= 0x7F && b < 0xA0) continue;
    t.forward[b] = static_cast<uint16_t>(InternalCodeOf(Latin2ByteToWide(static_cast<uint8_t>(b))));
  }
  t.forward[0x04] = 0x04;
  t.forward[0x05] = 0x05;
  t.forward[0x09] = 0x09;
  t.forward['\n'] = kLineFeed;
  for (unsigned b = 0; b < 0x100; ++b)
    if (t.forward[b] != 0) t.reverse[t.forward[b]] = static_cast<uint8_t>(b);
  for (unsigned u = 0x20; u < kInternalCodeUnits; ++u) {
    if (t.reverse[u] != 0) continue;
    wchar_t ch = InternalCodeChar(u);
    if (ch == 0) continue;
    InternalLetter letter = InternalLetterOf(u);
    t.reverse[u] = letter.base ? static_cast<uint8_t>(letter.base) : NearestSign(ch);
  }

  // Code page 852: every byte from 0x80 whose character has an internal code,
  // the formatting codes 0x12 to 0x15 as themselves, and the no-break space
  // (0xFF) as the server's.
  for (unsigned b = 0x12; b <= 0x15; ++b) t.cp852.push_back({static_cast<uint8_t>(b), static_cast<uint16_t>(b)});
  for (unsigned b = 0x80; b < 0xFF; ++b) {
    unsigned u = InternalCodeOf(Cp852ByteToWide(static_cast<uint8_t>(b)));
    if (u != 0) t.cp852.push_back({static_cast<uint8_t>(b), static_cast<uint16_t>(u)});
  }
  t.cp852.push_back({0xFF, kNbsp});

  // ISO2: the formatting codes 0x12 to 0x15, the ISO 8859-2 upper half, and
  // 0x96 for the en dash.
  for (unsigned b = 0x12; b <= 0x15; ++b) t.iso2.push_back({static_cast<uint8_t>(b), static_cast<uint16_t>(b)});
  for (unsigned b = 0xA0; b < 0x100; ++b)
    if (t.forward[b] != 0) t.iso2.push_back({static_cast<uint8_t>(b), t.forward[b]});
  t.iso2.push_back({0x96, static_cast<uint16_t>(InternalCodeOf(0x2013))});

  // ANSEL: a combination for every lower-case letter that is a base letter plus
  // one mark ANSEL has; the letters of its own.
  for (unsigned u = kInternalFirstLetter; u < kInternalCodeUnits; u += 2) {
    InternalLetter letter = InternalLetterOf(u);
    if (!letter.base || !letter.mark) continue;
    for (const AnselMark& m : kAnselMarks)
      if (m.mark == letter.mark) t.ansel_combos.push_back({m.ansel, letter.base, static_cast<uint16_t>(u)});
  }
  for (const AnselLetter& l : kAnselLetters) {
    unsigned u = InternalCodeOf(l.ch);
    if (u != 0) t.ansel_letters.push_back({l.ansel, static_cast<uint16_t>(u)});
  }
  MakeUnitOutputs(t);
  return t;
}

const Tables& T() {
  static const Tables tables = MakeTables();
  return tables;
}

// The source up to its first NUL.
std::string_view UpToNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

void PutUnit(std::string& out, unsigned unit) {
  if (unit >= 0x100) {
    out.push_back(static_cast<char>(kEsc));
    out.push_back(static_cast<char>(unit & 0xFF));
  } else if (unit != 0) {
    out.push_back(static_cast<char>(unit));
  }
}

// Walks internal-code text unit by unit; an escape at the end ends it.
template <typename F>
void ForEachUnit(std::string_view text, F&& f) {
  text = UpToNul(text);
  for (size_t i = 0; i < text.size();) {
    unsigned unit = static_cast<uint8_t>(text[i]);
    if (unit == kEsc) {
      if (i + 1 >= text.size()) return;
      unit = 0x100 + static_cast<uint8_t>(text[i + 1]);
      i += 2;
    } else {
      ++i;
    }
    f(unit);
  }
}

int FindByte(const std::vector<ListEntry>& list, uint8_t byte) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].byte == byte) return static_cast<int>(i);
  return -1;
}

bool IsAsciiLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

}  // namespace

std::string ext_to_int(std::string_view text_latin2) {
  std::string out;
  for (char c : UpToNul(text_latin2)) PutUnit(out, T().forward[static_cast<uint8_t>(c)]);
  return out;
}

std::string int_to_ext(std::string_view text_internal) {
  std::string out;
  ForEachUnit(text_internal, [&](unsigned unit) {
    if (uint8_t b = T().reverse[unit]) out.push_back(static_cast<char>(b));
  });
  return out;
}

std::string int_to_ext(std::string_view text_internal, size_t size) {
  std::string out = int_to_ext(text_internal);
  if (size == 0) return {};
  if (out.size() > size - 1) out.resize(size - 1);
  return out;
}

int cp852_to_int(std::string_view text_cp852, std::string& out) {
  out.clear();
  int count = 0;
  for (char c : UpToNul(text_cp852)) {
    uint8_t b = static_cast<uint8_t>(c);
    int i = FindByte(T().cp852, b);
    if (i >= 0) {
      PutUnit(out, T().cp852[i].unit);
      ++count;
    } else if (b < 0x80) {
      PutUnit(out, T().forward[b]);
    }
    // Other bytes from 0x80 (the box-drawing signs) have no character here.
  }
  return count;
}

namespace {

// One output byte at most per unit: written in place, then cut to length.
std::string BytePerUnit(std::string_view text_internal,
                        const std::array<uint8_t, kInternalCodeUnits>& bytes) {
  std::string out(text_internal.size(), '\0');
  size_t n = 0;
  ForEachUnit(text_internal, [&](unsigned unit) {
    if (uint8_t b = bytes[unit]) out[n++] = static_cast<char>(b);
  });
  out.resize(n);
  return out;
}

}  // namespace

std::string int_to_cp852(std::string_view text_internal) {
  return BytePerUnit(text_internal, T().cp852_out);
}

int iso2_to_int(std::string_view text_iso2, std::string& out) {
  out.clear();
  int count = 0;
  bool unmapped = false;
  for (char c : UpToNul(text_iso2)) {
    uint8_t b = static_cast<uint8_t>(c);
    int i = FindByte(T().iso2, b);
    if (i >= 0) {
      PutUnit(out, T().iso2[i].unit);
      ++count;
    } else if (b >= 0x80) {
      out.push_back(c);  // kept as it is; the result says the text is not ISO2
      unmapped = true;
    } else {
      PutUnit(out, T().forward[b]);
    }
  }
  return unmapped ? -1 : count;
}

std::string int_to_iso2(std::string_view text_internal) {
  return BytePerUnit(text_internal, T().iso2_out);
}

int utf8_to_int(std::string_view text_utf8, std::string& out) {
  out.clear();
  int count = 0;
  std::string_view s = UpToNul(text_utf8);
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      PutUnit(out, T().forward[b]);
      ++i;
      continue;
    }
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0) {  // not a lead byte
      out.push_back(0x3C);
      ++i;
      continue;
    }
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      uint8_t cont = static_cast<uint8_t>(s[i + k]);
      if ((cont & 0xC0) != 0x80) break;
      c = (c << 6) | (cont & 0x3F);
    }
    if (k < len) {  // a broken sequence: its bytes are dropped, the next byte is read anew
      i += k;
      continue;
    }
    i += len;
    unsigned unit = c == 0x00A0 ? kNbsp : c <= 0xFFFF ? InternalCodeOf(static_cast<wchar_t>(c)) : 0;
    if (unit != 0) {
      PutUnit(out, unit);
      ++count;
    }
  }
  return count;
}

std::string int_to_utf8(std::string_view text_internal) {
  std::string out;
  out.reserve(text_internal.size() + text_internal.size() / 4);
  ForEachUnit(text_internal, [&](unsigned unit) {
    if (DroppedControl(unit)) return;
    if (unit == kNbsp) {
      AppendUtf8(out, 0x00A0);
      return;
    }
    wchar_t ch = InternalCodeChar(unit);
    if (unit >= 0x20 && ch != 0) {
      AppendUtf8(out, static_cast<char32_t>(ch));
      return;
    }
    uint8_t b = T().reverse[unit];  // the line feed
    if (b != 0 && b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      out.push_back('*');
  });
  return out;
}

int ansel_to_int(std::string_view text_ansel, std::string& out) {
  out.clear();
  int count = 0;
  bool unmapped = false;
  std::string_view s = UpToNul(text_ansel);
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b >= 0xE0 && b <= 0xFB && i + 1 < s.size() && IsAsciiLetter(static_cast<uint8_t>(s[i + 1]))) {
      char letter = s[i + 1];
      for (const AnselCombo& c : T().ansel_combos) {
        if (c.mark != b) continue;
        if (letter == c.base || letter == c.base - 0x20) {
          PutUnit(out, letter == c.base ? c.unit : c.unit + 1u);
          ++count;
          ++i;
          break;
        }
      }
      continue;  // without a combination the mark is dropped and the letter read next
    }
    if (b == 0x1B || b == 0xC3) {
      ++count;
      continue;
    }
    int l = FindByte(T().ansel_letters, b);
    if (l >= 0) {
      PutUnit(out, T().ansel_letters[l].unit);
      ++count;
      continue;
    }
    if (b <= 0x80) {
      PutUnit(out, T().forward[b]);
      continue;
    }
    if (b == 0x97 || b == 0xA0 || b == 0xAD) {
      PutUnit(out, T().forward[b]);
      ++count;
      continue;
    }
    unmapped = true;
  }
  return unmapped ? -1 : count;
}

std::string int_to_ansel(std::string_view text_internal) {
  const Tables& t = T();
  std::string out;
  out.reserve(text_internal.size() + text_internal.size() / 4);
  unsigned prev = 0;
  ForEachUnit(text_internal, [&](unsigned unit) {
    unsigned before = prev;
    prev = unit;
    if (DroppedControl(unit) || unit == 0x20 || unit == kNbsp) {
      if (before != 0x20) out.push_back(' ');
      return;
    }
    const uint16_t o = t.ansel_out[unit];
    if (o >= 0x100) out.push_back(static_cast<char>(o >> 8));
    if (o != 0) out.push_back(static_cast<char>(o & 0xFF));
  });
  return out;
}

int int_chr_count(std::string_view text_internal, unsigned ch) {
  int n = 0;
  ForEachUnit(text_internal, [&](unsigned unit) { n += unit == ch; });
  return n;
}

const char* int_chr_find(std::string_view text_internal, unsigned ch) {
  unsigned wanted = (ch & 0xFF) == kEsc ? 0x100 + ((ch >> 8) & 0xFF) : ch & 0xFF;
  std::string_view s = UpToNul(text_internal);
  for (size_t i = 0; i < s.size();) {
    unsigned unit = static_cast<uint8_t>(s[i]);
    size_t width = 1;
    if (unit == kEsc) {
      if (i + 1 >= s.size()) return nullptr;
      unit = 0x100 + static_cast<uint8_t>(s[i + 1]);
      width = 2;
    }
    if (unit == wanted) return s.data() + i;
    i += width;
  }
  return nullptr;
}

size_t int_find(std::string_view text_internal, unsigned unit, size_t from) {
  if (from >= text_internal.size()) return kIntNpos;
  const unsigned wanted = unit >= 0x100 ? kEsc | ((unit & 0xFF) << 8) : unit;
  const char* p = int_chr_find(text_internal.substr(from), wanted);
  return p ? static_cast<size_t>(p - text_internal.data()) : kIntNpos;
}

size_t int_find_text(std::string_view text_internal, std::string_view needle_internal,
                     size_t from) {
  for (size_t i = from; i <= text_internal.size();) {
    size_t at = text_internal.find(needle_internal, i);
    if (at == std::string_view::npos) return kIntNpos;
    if (int_cut_point(text_internal, at) == at) return at;
    i = at + 1;
  }
  return kIntNpos;
}

size_t int_unit_before(std::string_view text_internal, size_t pos) {
  size_t last = 0;
  for (size_t i = 0; i < pos && i < text_internal.size(); i = int_unit_end(text_internal, i))
    last = i;
  return last;
}

unsigned int_unit_at(std::string_view text_internal, size_t pos) {
  if (pos >= text_internal.size()) return 0;
  const auto b = static_cast<uint8_t>(text_internal[pos]);
  if (b != kEsc) return b;
  return pos + 1 < text_internal.size() ? 0x100 + static_cast<uint8_t>(text_internal[pos + 1]) : 0;
}

size_t int_unit_end(std::string_view text_internal, size_t pos) {
  if (pos >= text_internal.size()) return text_internal.size();
  const bool pair = static_cast<uint8_t>(text_internal[pos]) == kEsc && pos + 1 < text_internal.size();
  return pos + (pair ? 2 : 1);
}

size_t int_cut_point(std::string_view text_internal, size_t n) {
  if (n >= text_internal.size()) return text_internal.size();
  size_t i = 0;
  while (i < n) {
    const size_t next = int_unit_end(text_internal, i);
    if (next > n) break;
    i = next;
  }
  return i;
}

}  // namespace qn
