// The message vocabulary of the HunMARC record check and the reading of a
// record's diagnostics: the constant table of message numbers with their
// severities and formats, the text of one entry, and the entries as lines
// with a severity prefix. Entries are added by the checker's Add
// (hunmarc/hm_checker.h) and by the record's own checks.
#pragma once

#include <string>
#include <vector>

#include "hunmarc/hm_checker.h"

namespace qn {

// One row of the message table.
struct THunMarcMessageDef {
  int severity;         // 0 to 3: selects the line prefix
  int id;               // message number; each occurs once
  const char* pattern;  // printf-style format, ISO 8859-2
};

// The rows of the message table in number order.
const std::vector<THunMarcMessageDef>& HunMarcMessageTable();
// The row with this number; null when the table has none.
const THunMarcMessageDef* FindMessageDef(int id);

// Formats a row's pattern with the arguments of an entry, in order; a
// conversion past the last argument reads the number 0. A number where the
// pattern reads a text gives an empty text, a text where it reads a number
// gives 0, and a character 0 writes nothing.
std::string FormatMessagePattern(const char* pattern, const std::vector<THunMarcMessageArg>& args);

// Reading a record's diagnostics list.
int MessageCount(const CHunMarcChecker& checker);
// The number of the entry at index; 0 for an index outside the list.
int MessageId(const CHunMarcChecker& checker, int index);
// The text of the entry at index; empty when the index is outside the list
// or the table has no row for the entry's number.
std::string FormatMessage(const CHunMarcChecker& checker, int index);
// Appends one line per entry whose severity is at least minSeverity: the
// severity's prefix, the number as two upper-case hexadecimal digits and a
// blank, then the text. A number without a table row counts as severity 0
// and reads "Nincs meg a hibaszöveg!".
void GetMessages(const CHunMarcChecker& checker, std::vector<std::string>& lines, int minSeverity);

}  // namespace qn
