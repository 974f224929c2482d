// The built-in field rule tables of the HunMARC export and their two
// choosers: a table number in, the table's rows out (empty for a number the
// dialect does not serve). The tables are constant arrays, shared read-only by
// every conversion on every thread.
//
// Numbers below 256 are record types or sub-record kinds, 1001 to 1097
// sub-tables reached through a converter's result, 1198 to 1206 the HunMARC
// tables of the record classes. Some tables run only on authority-like
// records: with the conversion's authority flag off both choosers answer
// nothing for them.
#pragma once

#include <span>

#include "hunmarc/engine.h"

namespace qn {

// The HunMARC chooser.
std::span<const TFillRule> HunMarcRuleTable(int number, bool authority);

// The MARC21 chooser.
std::span<const TFillRule> Marc21RuleTable(int number, bool authority);

// The tables that run only while the conversion's authority flag is on.
bool IsAuthorityOnlyTable(int number);

// The tables both dialects serve under the same number, with the same rows
// (used by the two choosers; empty for any other number).
std::span<const TFillRule> SharedRuleTable(int number);

// The main corporate and meeting name headings: MARC21 serves them as the
// record-type tables 52 and 94, HunMARC as 1095 and 1096.
std::span<const TFillRule> MainCorporateHeadingRows();
std::span<const TFillRule> MainMeetingHeadingRows();

}  // namespace qn
