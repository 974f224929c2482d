// The type words of the common fields 1 to 15 for a test descriptor's kind
// '/': single values, with field 7 (created) and field 15 (changed) as days,
// as the conversion's date fields read them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/fld_type.h"

namespace qn::test {

inline std::vector<uint16_t> CommonFieldTypesWithDates() {
  std::vector<uint16_t> common(15, 0x4100);
  common[7 - 1] = kFtDay;
  common[15 - 1] = kFtDay;
  return common;
}

}  // namespace qn::test
