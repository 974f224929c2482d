// Local time through localtime_r.
#include "platform/local_time.h"

namespace qn::port {

// Splits a moment into local calendar fields; if localtime_r fails, every field stays 0, and month
// 0 marks the result as no real date.
LocalTime ToLocalTime(std::time_t moment) {
  std::tm parts{};
  LocalTime result;
  if (localtime_r(&moment, &parts) == nullptr) return result;
  // tm_year counts from 1900 and tm_mon from 0: 126 and 0 give 2026 and 1.
  result.year = static_cast<uint32_t>(parts.tm_year + 1900);
  result.month = static_cast<uint32_t>(parts.tm_mon + 1);
  result.day = static_cast<uint32_t>(parts.tm_mday);
  result.hour = static_cast<uint32_t>(parts.tm_hour);
  result.minute = static_cast<uint32_t>(parts.tm_min);
  result.second = static_cast<uint32_t>(parts.tm_sec);
  return result;
}

LocalTime GetLocalTime() { return ToLocalTime(std::time(nullptr)); }

}  // namespace qn::port
