// The record checker every CHunMarcRecord carries: it owns the record's
// diagnostics list and the counters of a check run, and points back to the
// record that holds it. Records of the export path construct it and leave it
// empty.
#pragma once

#include <string>
#include <vector>

#include "hunmarc/hm_message.h"

namespace qn {

class CHunMarcRecord;

class CHunMarcChecker {
 public:
  explicit CHunMarcChecker(CHunMarcRecord* owner) : record(owner) {}
  // A checker belongs to one record: the record builds a fresh one for a copy.
  CHunMarcChecker(const CHunMarcChecker&) = delete;
  CHunMarcChecker& operator=(const CHunMarcChecker&) = delete;

  std::vector<THunMarcMessage> messages;  // the record's diagnostics
  // Letters found decodable in each code set; -1 rules the code set out.
  int anselLetters = 0;
  int utf8Letters = 0;
  int iso2Letters = 0;
  int cp852Letters = 0;
  int linkResult = 0;         // result of the record's link check
  int linkCount = 0;          // the link check's out-value
  int titleWithoutEntry = 0;  // 1 when the first 245 has first indicator '0'
  int count740 = 0;           // number of 740 occurrences
  int maxLinkNumber = 0;      // largest number found in a $8 subfield
  int reserved = 0;           // not used
  int lastCodeSet = 0;        // the code set decided by the previous run (0 none)
  CHunMarcRecord* record;     // the record that holds this checker
  std::vector<std::string> infoLines;  // leader lines of the leader check
};

}  // namespace qn
