// Broken-down local time (year to second), now or for a given moment.
#pragma once

#include <cstdint>
#include <ctime>

namespace qn::port {

// A moment in the local time zone.
struct LocalTime {
  uint32_t year = 0;    // e.g. 2026
  uint32_t month = 0;   // 1..12
  uint32_t day = 0;     // 1..31
  uint32_t hour = 0;    // 0..23
  uint32_t minute = 0;  // 0..59
  uint32_t second = 0;  // 0..60 (60 only for a leap second)
};

// The local time now.
LocalTime GetLocalTime();
// The local time of a moment given in seconds since the epoch.
LocalTime ToLocalTime(std::time_t moment);

}  // namespace qn::port
