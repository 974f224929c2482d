// Value rewriting of the HunMARC export's field converters that needs nothing
// but the value itself.
#include "hunmarc/converters_text.h"

#include <algorithm>

#include "common/intcode.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

constexpr char kStop = 0x22;
constexpr char kComma = 0x23;
constexpr char kEquals = 0x3B;
constexpr char kStar = 0x3C;
constexpr char kOpen = 0x40;
constexpr char kClose = 0x41;
constexpr char kSqOpen = 0x42;
constexpr char kSqClose = 0x43;
constexpr char kPartOpen = 0x14;
constexpr char kPartClose = 0x15;

void EqualsToBlank(std::string& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] == kEquals) s[i] = ' ';
}

void CutAt(std::string& s, char c) {
  if (size_t p = s.find(c); p != std::string::npos) s.resize(p);
}

// Letters lie from 0x54 on, lower case on the even unit and its capital on
// the odd one after it.
char FoldCase(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= kInternalFirstLetter ? static_cast<char>(b & 0xFE) : c;
}

}  // namespace

const TConverterTexts& ConverterTexts() {
  static const TConverterTexts texts = [] {
    TConverterTexts t;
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
    const char* codes = "nagbhcdef";
    for (size_t i = 0; i < t.relationCodes.size(); ++i)
      t.relationCodes[i] = ext_to_int(std::string_view(codes + i, 1));
    return t;
  }();
  return texts;
}

std::optional<size_t> PersonNameSplit(std::string_view value) {
  size_t comma = value.find(kComma);
  if (comma != std::string_view::npos) {
    size_t blank = value.find(' ', comma);
    if (blank != std::string_view::npos) return blank;
  }
  size_t blank = value.find(' ');
  if (blank != std::string_view::npos) return blank;
  return std::nullopt;
}

std::optional<std::string> CutNameAndPlace(std::string& value) {
  CutAt(value, kStop);
  size_t open = value.find(kOpen);
  size_t close = value.find(kClose);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::string place = close > open ? value.substr(open + 1, close - open - 1)
                                   : value.substr(open + 1);
  size_t end = std::min(close, open == 0 ? open : open - 1);
  value.resize(end);
  return place;
}

std::vector<std::string> UnitParts(std::string_view value) {
  std::vector<std::string> parts;
  size_t stop = value.find(kStop);
  while (stop != std::string_view::npos && stop + 1 < value.size()) {
    size_t start = std::min(stop + 2, value.size());
    size_t next = value.find(kStop, start);
    parts.emplace_back(value.substr(start, next == std::string_view::npos ? next : next - start));
    stop = next;
  }
  return parts;
}

std::optional<std::string> CutPartTitle(std::string& value) {
  size_t open = value.find(kPartOpen);
  size_t close = value.find(kPartClose);
  if (open == std::string::npos || close == std::string::npos || open > close) return std::nullopt;
  std::string part = value.substr(open + 1, close - open - 1);
  value.resize(open == 0 ? 0 : open - 1);
  return part;
}

void IsbnNumberOf(std::string& value) {
  size_t sq = value.find(kSqOpen);
  if (sq != std::string::npos) {
    EqualsToBlank(value, sq);
    size_t from = sq + 7;
    value = from < value.size() ? value.substr(from) : std::string();
    CutAt(value, kSqClose);
    return;
  }
  EqualsToBlank(value, 0);
  CutAt(value, kStar);
  CutAt(value, kOpen);
}

void IsbnQualifierOf(std::string& value) {
  size_t open = value.find(kOpen);
  if (open == std::string::npos) {
    value.clear();
    return;
  }
  value.erase(0, open + 1);
  CutAt(value, kClose);
  EqualsToBlank(value, 0);
}

void IsbnCancelledOf(std::string& value) {
  size_t sq = value.find(kSqOpen);
  if (sq == std::string::npos) {
    value.clear();
    return;
  }
  value.resize(sq == 0 ? 0 : sq - 1);
  EqualsToBlank(value, 0);
}

int NotePrefixIndex(std::string_view value) {
  const auto& prefixes = ConverterTexts().notePrefixes;
  for (size_t p = 0; p < prefixes.size(); ++p) {
    const std::string& prefix = prefixes[p];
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
  size_t q = value.find(t.nameWord1);
  if (q == std::string::npos) q = value.find(t.nameWord2);
  if (q == std::string::npos) {
    value.clear();
    return;
  }
  bool bracket = q > 0 && value[q - 1] == kSqOpen;
  std::string out;
  if (bracket) out += kSqOpen;
  out += t.nameWord1;
  out += kStop;
  if (bracket) out += kSqClose;
  value = std::move(out);
}

std::vector<std::string> SplitLocalPieces(std::string& value) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (int blanks = 0; blanks < 6; ++blanks) {
    size_t blank = value.find(' ', start);
    if (blank == std::string::npos) break;
    size_t end = blank > start ? blank - 1 : blank;
    pieces.push_back(value.substr(start, end - start));
    start = blank + 1;
  }
  if (pieces.empty()) return pieces;
  value = pieces.front();
  pieces.erase(pieces.begin());
  return pieces;
}

}  // namespace qn
