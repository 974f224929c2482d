// Value rewriting of the HunMARC export's field converters that needs nothing
// but the value itself.
#include "hunmarc/converters_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/intcode.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

// Cuts and rewrites internal-code values by finding marks such as brackets, blanks and full stops.
// Most functions change the value in place, and those that split a text hand the removed part back
// to the caller. The fixed words come from one shared table, built on first use and read-only
// afterwards; nothing else is kept between calls. Mark bytes pass through U before a search so
// that a signed char does not turn a high byte into a huge unsigned number.
constexpr unsigned U(char b) { return static_cast<uint8_t>(b); }

// Every hyphen from `from` on becomes a blank (the separators of an ISBN).
void HyphensToBlanks(std::string& s, size_t from) {
  // A one-byte mark is replaced by a one-byte blank, so positions stay valid and the search can go
  // on from i + 1.
  for (size_t i = int_find(s, U(kIntHyphen), from); i != kIntNpos; i = int_find(s, U(kIntHyphen), i + 1))
    s[i] = kIntBlank;
}

void CutAt(std::string& s, char c) {
  if (size_t p = int_find(s, U(c)); p != kIntNpos) s.resize(p);
}

// Letters lie from 0x54 on, lower case on the even unit and its capital on
// the odd one after it.
char FoldCase(char c) {
  auto b = static_cast<unsigned char>(c);
  // Clearing the lowest bit joins a pair: 0x54 and 0x55 both give 0x54. Bytes below the first
  // letter must match exactly.
  return b >= kInternalFirstLetter ? static_cast<char>(b & 0xFE) : c;
}

}  // namespace

const TConverterTexts& ConverterTexts() {
  static const TConverterTexts texts = [] {
    TConverterTexts t;
    // The literal is split because a hex escape takes every hex digit after it, and the "d" would
    // otherwise become part of \xE1.
    t.familyWord = ext_to_int("csal\xE1""d");
    t.classSource = ext_to_int("ETO MSZ");
    t.dissertation = ext_to_int("Disszert\xE1""ci\xF3");
    t.hostWord = ext_to_int("sz");
    t.volumeWord = ext_to_int("k\xF6t");
    t.nameWord1 = ext_to_int("kiad\xF3 n\xE9l");
    t.nameWord2 = ext_to_int("kiad\xF3n");
    t.placeMark = ext_to_int("[s.l.]");
    t.nameMark = ext_to_int("[s.n.]");
    t.notePrefixes = {ext_to_int("Bibliogr"), ext_to_int("Irodalom "), ext_to_int("Hivatkoz"),
                      ext_to_int("Tart."),    ext_to_int("R\xE9szek"),  ext_to_int("Tartalom")};
    // The order is the index: "n" becomes relationCodes[0] and "f" relationCodes[8].
    const char* codes = "nagbhcdef";
    for (size_t i = 0; i < t.relationCodes.size(); ++i)
      t.relationCodes[i] = ext_to_int(std::string_view(codes + i, 1));
    return t;
  }();
  return texts;
}

std::optional<size_t> PersonNameSplit(std::string_view value) {
  size_t comma = int_find(value, U(kIntComma));
  if (comma != kIntNpos) {
    // "Kiss, Anna Maria" splits at 5, the blank after the comma; "Kiss Anna" has no comma and
    // splits at 4.
    size_t blank = int_find(value, U(kIntBlank), comma);
    if (blank != kIntNpos) return blank;
  }
  size_t blank = int_find(value, U(kIntBlank));
  if (blank != kIntNpos) return blank;
  return std::nullopt;
}

std::optional<std::string> CutNameAndPlace(std::string& value) {
  // This cut stays in the value even when no bracket pair is found and nothing is returned.
  CutAt(value, kIntFullStop);
  size_t open = int_find(value, U(kIntParenOpen));
  size_t close = int_find(value, U(kIntParenClose));
  if (open == kIntNpos || close == kIntNpos) return std::nullopt;
  std::string place = close > open ? value.substr(open + 1, close - open - 1)
                                   : value.substr(open + 1);
  // Stepping back one unit drops the blank before the bracket: "Name (Place)" has its bracket at
  // 5, so the value ends at 4 as "Name" and "Place" is returned. A bracket at 0 has no unit before
  // it and leaves the value empty.
  size_t end = std::min(close, open == 0 ? open : int_unit_before(value, open));
  value.resize(end);
  return place;
}

std::vector<std::string> UnitParts(std::string_view value) {
  std::vector<std::string> parts;
  size_t stop = int_find(value, U(kIntFullStop));
  // "A. B. C" gives "B" and "C"; the text before the first full stop is not a part. The size test
  // keeps a final full stop from reading past the end.
  while (stop != kIntNpos && stop + 1 < value.size()) {
    // The part starts after the full stop and the unit that follows it.
    const size_t start = int_unit_end(value, stop + 1);
    size_t next = int_find(value, U(kIntFullStop), start);
    parts.emplace_back(value.substr(start, next == kIntNpos ? next : next - start));
    stop = next;
  }
  return parts;
}

std::optional<std::string> CutPartTitle(std::string& value) {
  size_t open = int_find(value, U(kIntPartTitleOpen));
  size_t close = int_find(value, U(kIntPartTitleClose));
  // Missing or reversed marks leave the value untouched, so the caller can still use it as a whole
  // title.
  if (open == kIntNpos || close == kIntNpos || open > close) return std::nullopt;
  std::string part = value.substr(open + 1, close - open - 1);
  value.resize(open == 0 ? 0 : int_unit_before(value, open));
  return part;
}

void IsbnNumberOf(std::string& value) {
  size_t sq = int_find(value, U(kIntBracketOpen));
  if (sq != kIntNpos) {
    // "[ISBN: 963-05-1234-5]" becomes "963 05 1234 5": hyphens turn to blanks, six units after the
    // bracket are skipped, and the closing bracket ends the number. Fewer units than that leave an
    // empty value.
    HyphensToBlanks(value, sq);
    // The bracket and the six units after it (the "ISBN: " of a marked number).
    size_t from = sq + 1;
    for (int k = 0; k < 6 && from < value.size(); ++k) from = int_unit_end(value, from);
    value = from < value.size() ? value.substr(from) : std::string();
    CutAt(value, kIntBracketClose);
  } else {
    HyphensToBlanks(value, 0);
    CutAt(value, kIntAsterisk);
    CutAt(value, kIntParenOpen);
  }
  // The blanks before the cut (" (fűzött)") are no part of the number; a
  // checker would read the last one as its check digit.
  while (!value.empty() && int_unit_before(value, value.size()) == value.size() - 1 &&
         value.back() == kIntBlank)
    value.pop_back();
}

void IsbnQualifierOf(std::string& value) {
  size_t open = int_find(value, U(kIntParenOpen));
  if (open == kIntNpos) {
    value.clear();
    return;
  }
  value.erase(0, open + 1);
  CutAt(value, kIntParenClose);
  HyphensToBlanks(value, 0);
}

void IsbnCancelledOf(std::string& value) {
  size_t sq = int_find(value, U(kIntBracketOpen));
  if (sq == kIntNpos) {
    value.clear();
    return;
  }
  value.resize(sq == 0 ? 0 : int_unit_before(value, sq));
  HyphensToBlanks(value, 0);
}

int NotePrefixIndex(std::string_view value) {
  const auto& prefixes = ConverterTexts().notePrefixes;
  for (size_t p = 0; p < prefixes.size(); ++p) {
    const std::string& prefix = prefixes[p];
    // The length test keeps value[i] in range in the loop below.
    if (value.size() < prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i)
      same = FoldCase(value[i]) == FoldCase(prefix[i]);
    if (same) return static_cast<int>(p);
  }
  return 6;
}

void NameWordMarkOf(std::string& value) {
  const TConverterTexts& t = ConverterTexts();
  size_t q = int_find_text(value, t.nameWord1);
  if (q == kIntNpos) q = int_find_text(value, t.nameWord2);
  if (q == kIntNpos) {
    value.clear();
    return;
  }
  // The test on q comes first because a word at position 0 has no unit before it.
  bool bracket = q > 0 && int_unit_at(value, int_unit_before(value, q)) == U(kIntBracketOpen);
  std::string out;
  if (bracket) out += kIntBracketOpen;
  out += t.nameWord1;
  out += kIntFullStop;
  if (bracket) out += kIntBracketClose;
  value = std::move(out);
}

std::vector<std::string> SplitLocalPieces(std::string& value) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (int blanks = 0; blanks < 6; ++blanks) {
    size_t blank = int_find(value, U(kIntBlank), start);
    if (blank == kIntNpos) break;
    // The unit before each blank is dropped as a separator: "ab, cd, ef" leaves "ab" in the value
    // and returns "cd". The max keeps a piece from ending before it starts.
    size_t end = blank > start ? std::max(start, int_unit_before(value, blank)) : blank;
    pieces.push_back(value.substr(start, end - start));
    start = blank + 1;
  }
  // Without a blank the value stays whole.
  if (pieces.empty()) return pieces;
  value = pieces.front();
  pieces.erase(pieces.begin());
  return pieces;
}

void ApplyDate008(char* text008, std::string_view value_internal) {
  const std::string_view v = value_internal.substr(0, value_internal.find('\0'));
  if (v.empty()) return;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t digit = kIntNpos;
  // Stepping by whole units keeps the second byte of an escaped pair from passing as a digit.
  for (size_t i = 0; i < v.size(); i = int_unit_end(v, i)) {
    if (isDigit(v[i])) {
      digit = i;
      break;
    }
  }
  int year = 0;
  // Limiting the year at every step prevents overflow on long digit runs and keeps it to four
  // digits, which the ten-character copy below relies on. Without a digit the loop does not run
  // and the year is 0.
  for (size_t i = digit; i < v.size() && isDigit(v[i]); ++i) year = std::min(year * 10 + (v[i] - '0'), 9999);
  const bool open = digit != kIntNpos && int_find(v, U(kIntHyphen), digit + 1) != kIntNpos;
  char buf[16];
  std::snprintf(buf, sizeof buf, open ? "%04d9999hu" : "%04d%04dhu", year, year);
  text008[6] = open ? 'm' : 'c';
  // Ten characters go to positions 7 to 16 without the terminator, so the text after them
  // survives: "1985" writes "19851985hu" and "1990-" writes "19909999hu".
  std::memcpy(text008 + 7, buf, 10);
}

}  // namespace qn
