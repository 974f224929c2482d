// The record checker every CHunMarcRecord carries: it owns the record's
// diagnostics list and the counters of a check run, and points back to the
// record that holds it. Records of the export path construct it and leave it
// empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "hunmarc/hm_message.h"

namespace qn {

class CHunMarcRecord;
struct THunMarcCheckOptions;
struct TMarcFieldDef;

class CHunMarcChecker {
 public:
  explicit CHunMarcChecker(CHunMarcRecord* owner) : record(owner) {}
  // A checker belongs to one record: the record builds a fresh one for a copy.
  CHunMarcChecker(const CHunMarcChecker&) = delete;
  CHunMarcChecker& operator=(const CHunMarcChecker&) = delete;

  // Appends one message; each argument is a number (int), a character (char)
  // or a text (ISO 8859-2), in the order the message's format reads them.
  template <typename... Args>
  void Add(int id, const Args&... args) {
    THunMarcMessage m;
    m.id = id;
    (m.args.push_back(Arg(args)), ...);
    messages.push_back(std::move(m));
  }

  // The fixed-pattern builders the record's own checks use; AddMessage(id)
  // carries the number 0.
  void AddMessage(int id) { Add(id, 0); }
  void AddMessage(int id, int a) { Add(id, a); }
  void AddMessage(int id, int a, int b) { Add(id, a, b); }
  void AddMessage(int id, int a, char c, int b, int d) { Add(id, a, c, b, d); }
  void AddMessage(int id, const std::string& t) { Add(id, t); }

  // The full check of a record from outside of this kind: every finding is a
  // message; the options receive the check's results (parallel title, code
  // set, authorship class, 001 texts, link check) and the class, which is
  // also returned: 0 unknown kind, 1 to 11 by authorship and collection, 12
  // serial, 13 authority or classification record.
  int CheckRecord(uint16_t kind, THunMarcCheckOptions& options);
  // The fields against a definition table (mandatory, unknown, single and
  // obsolete fields, indicators, subfield codes, $8), the letters of their
  // texts counted from tag 009 on (from 000 with allTexts); 001 texts go to
  // controlNumbers.
  void CheckFieldsAgainst(std::span<const TMarcFieldDef> table,
                          std::vector<std::string>& controlNumbers, bool allTexts);
  // The groups of fields of which at most one may be present.
  void CheckExclusiveGroups(std::span<const TMarcFieldDef> table);
  // $a of 850 and 852 against the known library codes.
  void CheckLibraryCodes();

  // The checks of an outside record, each adding its findings as messages.
  // Leader positions 5 to 7, 10 and 11, 20 to 23 for a record of this kind;
  // the leader lines go to infoLines.
  void CheckLeader(uint16_t kind);
  // Adds the letters a text has in each code set to the counters.
  void CountLetters(const std::string& text);
  // The code set the counters point to (an encoding kind; 0 unknown).
  int DecideCodeSet();
  // The lengths of 005, 007 and 008, and 008 against its template.
  void CheckControlFields();
  // Form and check digits of ISBN (020 $a) and ISSN (022 $a, 440 $x, 490 $x,
  // 761 $x, 761 $z).
  void CheckIsbnIssn();
  // The number of characters to skip for filing in title fields.
  void CheckFilingIndicators();
  // Personal names in 100, 600 and 700 against their first indicator
  // (HunMARC records only).
  void CheckNames();
  // $b without $a in corporate and meeting names, $e without $c in 245.
  void CheckSubordinateParts();
  // Coded values in the first occurrence of their field: the language codes
  // of 041 (in the subfields whose codes its field definition lists), the
  // subject group letters of 072 $a, and the names of 020, 022 and 035 $j,
  // 245 $h, 852 $2 and $k, read in the record's code set.
  void CheckCodedSubfields(int codeSet, const std::string& codes041);
  // The fields that need a $a.
  void CheckMandatoryA();
  // 243 needs a main entry.
  void Check243();
  // $2 of 650 and 655: a known source code, and second indicator '7'.
  void CheckSourceCodes();
  // Subfields that must hold a number.
  void CheckNumbers();
  // 760 and 762 belong to serial records (kind '3').
  void CheckSeriesFields(uint16_t kind);
  // Linking fields with $w need the leader's link mark (position 19 'r').
  void CheckLinkFields();
  // Whether the record has a main entry: base 100 covers 100, 110 and 111,
  // base 700 covers 700, 710 and 711.
  bool MainEntry(int base) const;
  // The authorship count class (0 to 5) over the added entries 700, 710 and
  // 711 that have neither $4 nor $x.
  int AuthorshipClass();
  // One entry check: mode 1 the first occurrence has the indicator, 2 every
  // occurrence has it, 5 none of the tags is present, 6 every occurrence with
  // $4 or $x has it. The indicator is the first one for 245, else the second;
  // 100 and 700 cover their 10 and 11 neighbours.
  bool Entry(int tag, int mode, char indicator, bool report);
  // The entry checks and the record's class (1 to 12) from the authorship
  // class a.
  int EntryChecksAndClass(uint16_t kind, int a);
  // $8 in repeated 730 and 740 fields of a record of this class.
  void CheckLinkingEntries(int recordClass);
  // The largest $8 against the number of 740s.
  void CheckLinkNumbers(int recordClass);
  // The closing authorship line of a check.
  void AddAuthorshipMessage(int recordClass, int a, bool parallelTitle);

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

 private:
  static THunMarcMessageArg Arg(int n) { return {0, n, {}}; }
  static THunMarcMessageArg Arg(char c) { return {1, static_cast<unsigned char>(c), {}}; }
  static THunMarcMessageArg Arg(const std::string& t) { return {2, 0, t}; }
  static THunMarcMessageArg Arg(const char* t) { return {2, 0, t ? t : ""}; }
};

}  // namespace qn
