// Reading the free forms of a date term.
#include "dbclient/qnz3950/query_date.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qn {

namespace {

struct Token {
  bool is_number;
  int value;         // number: its value; word: month 1 to 12
  size_t digits;     // number: how many digits it has
};

constexpr std::array<const char*, 12> kMonthNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A month's full English name or its first three letters, in any case; 0 when
// the word is none of them.
int MonthOfWord(const std::string& word) {
  std::string lower;
  for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (size_t m = 0; m < kMonthNames.size(); ++m) {
    const std::string name = kMonthNames[m];
    if (lower == name || (lower.size() == 3 && name.compare(0, 3, lower) == 0))
      return static_cast<int>(m) + 1;
  }
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsMark(char c) { return c == '-' || c == '.' || c == ',' || c == '/'; }

// Numbers and month names. Between two of them, blanks and at most one of
// "-", ".", ",", "/"; blanks around the whole and one "." at its end are
// allowed. False for anything else, a number of more than four digits or an
// unknown word.
bool Tokenize(std::string_view text, std::vector<Token>& tokens) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (IsDigit(c)) {
      size_t end = i;
      int value = 0;
      while (end < text.size() && IsDigit(text[end])) {
        if (end - i == 4) return false;
        value = value * 10 + (text[end] - '0');
        ++end;
      }
      tokens.push_back({true, value, end - i});
      i = end;
    } else if (IsAsciiLetter(c)) {
      size_t end = i;
      while (end < text.size() && IsAsciiLetter(text[end])) ++end;
      const int month = MonthOfWord(std::string(text.substr(i, end - i)));
      if (month == 0) return false;
      tokens.push_back({false, month, 0});
      i = end;
    } else {
      return false;
    }
    // The separator after the token.
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && IsMark(text[i])) {
      const bool final_dot = text[i] == '.';
      ++i;
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i == text.size()) return final_dot;
    }
  }
  return true;
}

// Years of one or two digits: 00 to 29 are 2000 to 2029, 30 to 99 are 1930 to 1999.
int FullYear(const Token& token) {
  if (token.digits > 2) return token.value;
  return token.value < 30 ? 2000 + token.value : 1900 + token.value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<QueryDate> Checked(int year, const Token& month, const Token& day) {
  if (month.digits > 2 || day.digits > 2) return std::nullopt;
  if (!IsCalendarDay(year, month.value, day.value)) return std::nullopt;
  return QueryDate{year, month.value, day.value};
}

// Reads one or two digits (exactly two when `two`) at pos; the value or -1.
int ReadClockPart(std::string_view text, size_t& pos, bool two) {
  size_t digits = 0;
  int value = 0;
  while (digits < 2 && pos < text.size() && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0 || (two && digits != 2)) return -1;
  return value;
}

}  // namespace

bool IsCalendarDay(int year, int month, int day) {
  if (year < 100 || year > 9999) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(year, month);
}

bool IsTimeOfDaySuffix(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && text[pos] == 'T') {
    ++pos;
  } else {
    if (pos == text.size() || !IsBlank(text[pos])) return false;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  }
  const int hour = ReadClockPart(text, pos, false);
  if (hour < 0 || hour > 23 || pos == text.size() || text[pos++] != ':') return false;
  const int minute = ReadClockPart(text, pos, true);
  if (minute < 0 || minute > 59) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const int second = ReadClockPart(text, pos, true);
    if (second < 0 || second > 60) return false;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      const size_t fraction = pos;
      while (pos < text.size() && IsDigit(text[pos])) ++pos;
      if (pos == fraction) return false;
    }
  }
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  return pos == text.size();
}

std::optional<QueryDate> ParseQueryDate(std::string_view text) {
  std::vector<Token> tokens;
  if (!Tokenize(text, tokens) || tokens.size() != 3) return std::nullopt;
  const Token& a = tokens[0];
  const Token& b = tokens[1];
  const Token& c = tokens[2];
  const bool year_first = a.is_number && a.digits >= 3;
  if (a.is_number && b.is_number && c.is_number) {
    // All numbers: only with the year first (2020.03.07); a day or month first
    // would be ambiguous.
    if (!year_first) return std::nullopt;
    return Checked(a.value, b, c);
  }
  if (!a.is_number && b.is_number && c.is_number)  // March 7, 2020
    return Checked(FullYear(c), a, b);
  if (a.is_number && !b.is_number && c.is_number) {
    if (year_first) return Checked(a.value, b, c);  // 2020 Mar 7
    return Checked(FullYear(c), b, a);              // 7 March 2020
  }
  return std::nullopt;
}

}  // namespace qn
