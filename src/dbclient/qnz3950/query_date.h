// The reading of a date term that is neither eight digits nor year/month/day
// with "/" or "-": numbers separated by dots or blanks with the year first, and
// dates with an English month name. The forms are listed in the README
// ("Query terms and dates").
#pragma once

#include <optional>
#include <string_view>

namespace qn {

struct QueryDate {
  int year;
  int month;
  int day;
};

// True when year, month and day name a day of the (Gregorian) calendar in the
// years 100 to 9999.
bool IsCalendarDay(int year, int month, int day);

// A time of day as it may follow a date: "T" or blanks, then hh:mm with
// optional :ss, a fraction and a final "Z" (hours 0-23, minutes 0-59, seconds
// 0-60). True when the whole text is one.
bool IsTimeOfDaySuffix(std::string_view text);

// The calendar date the text names (year 100 to 9999, month and day checked
// against the calendar), or none. The text is ISO-8859-2; letters other than
// ASCII make it no date.
std::optional<QueryDate> ParseQueryDate(std::string_view text);

}  // namespace qn
