// The field converters of the HunMARC export: the operations that rule rows
// name to rewrite a value before it is placed, read other fields of the
// record being converted, leave subfields pending, set the conversion's
// one-shot switches and, on reference and sub-record rows, choose the table
// that runs on the linked record or the sub-record.
//
// A converter works on a TConverterEnv: references into the conversion's own
// working state, built by the engine for each call. Each returns the number of
// the table to follow (255 for none; only reference and sub-record rows read
// it).
#pragma once

#include <cstdint>
#include <string>

#include "hunmarc/expconfig.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/placement.h"
#include "lab/lab_record.h"

namespace qn {

// The parts of the conversion's state a converter reads and writes.
struct TConverterEnv {
  std::string& value;              // the occurrence's value (internal code)
  CFieldPlacement& placement;      // pending slots, AppendSubfield, helpers
  const LabHandle* record;         // the record whose rows run
  const TExpConfigData& options;
  CHunMarcRecord& output;          // the record being built
  std::string& scratch;            // text carried to a later row
  int16_t& wantedType;             // 255 any, -2 do not follow
  bool& wrapNext;
  bool& keepSubRecord;
  LabHandle& keptRecord;
  bool authority;
  char* language;                  // 4 bytes: the 008/35-37 code
  char* indOverride;               // 3 bytes: first, second indicator
  char* text008;                   // 40 bytes: the 008 text
  const std::string& source040b;   // second library identity (internal code)
};

inline constexpr size_t kConverterValueMax = 7499;
inline constexpr size_t kConverterScratchMax = 9999;

using TConverterFn = uint16_t (*)(TConverterEnv&);

// The converter that a rule table names, or null for an unknown name.
TConverterFn FindConverter(std::string_view name);

// The engine's wrap of a marked text: 0x42, the value, 0x43; wrapNext off.
void WrapMarked(TConverterEnv& env);

}  // namespace qn
