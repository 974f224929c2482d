// The whole check of a record from outside: the run of CheckRecord over the
// leader, the fields against the definition table of the record's flavour
// (or the classification-record table), the code-set decision, the content
// checks and the authorship classification.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hunmarc/hm_checker.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/placement.h"
#include "qncore/codeset.h"

namespace qn {

namespace {

// Judges one record in a single run. CheckRecord clears the counters, has the leader checked and
// sends the fields through CheckFieldsAgainst, which counts letters for DecideCodeSet and gathers
// control numbers, the number of 740 fields and the highest link number. Records of an authority
// kind end there with result 13, and among them only kind '6' has its fields checked. Other
// records go on to the links, the content checks and the authorship class, which helps
// EntryChecksAndClass to choose the record class. The order matters, since later steps read
// members that earlier ones set, such as linkResult and titleWithoutEntry.
std::string L2(const char* utf8) { return WStrToLatin2(Utf8ToWide(utf8)); }

// Classification records: no indicators are checked; fields without codes
// have every subfield unknown.
const TMarcFieldDef kClassificationDefs[] = {
    {1, 0x02, "", "", "", "", ""},      {16, 0x01, "", "", "", "", ""},
    {17, 0x04, "", "", "am", "00", ""}, {18, 0x04, "", "", "am", "00", ""},
    {19, 0x01, "", "", "am", "00", ""}, {20, 0x04, "", "", "am", "00", ""},
    {600, 0x01, "", "", "", "", ""},    {700, 0x01, "", "", "", "", ""},
    {752, 0x01, "", "", "", "", ""},    {911, 0x01, "", "", "", "", ""},
};

// Authority and classification kinds with their names, in statistics order.
struct AuthorityKind {
  uint16_t kind;
  const char* name;
};
// The position in this list is the offset from kStatAuthorityBase: '5' counts in slot 44 and '6',
// the eighth, in 51. Slot 52 is kStatOtherKind, so a ninth row would share it.
const AuthorityKind kAuthorityKinds[] = {{'5', "Alkotó"}, {'4', "Testület"}, {'^', "Rendezvény"},
                                         {'2', "Mű"},     {'C', "Földrajz"}, {'7', "Tezaurusz"},
                                         {'d', "Köztaurusz"}, {'6', "ETO"}};
constexpr int kStatAuthorityBase = 44;
constexpr int kStatOtherKind = 52;

const TMarcFieldDef* FindRow(std::span<const TMarcFieldDef> table, int tag) {
  for (const TMarcFieldDef& row : table)
    if (row.defTag == tag) return &row;
  return nullptr;
}

// strchr also finds the terminating NUL, so without the test of c a zero byte would count as a
// member of the list.
bool InList(const char* list, char c) {
  return list && c != 0 && std::strchr(list, c) != nullptr;
}

// The indicators are the first characters of the field's text; a text too short to hold one reads
// as a blank.
char IndicatorOf(const THunMarcField& f, size_t which) {
  return f.text.size() > which ? f.text[which] : ' ';
}

// The lengths are compared first, so the loop can index both strings; a code with a trailing blank
// does not match.
bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void Count(int* statistics, int index) {
  if (statistics) ++statistics[index];
}

}  // namespace

// Goes over the table for fields that must be present (flag 0x2), then over the record's own
// fields. Flag 0x4 lets a field repeat and flag 0x8 draws message 98 when it occurs at all. With
// allTexts the control fields are counted for the code set too.
void CHunMarcChecker::CheckFieldsAgainst(std::span<const TMarcFieldDef> table,
                                         std::vector<std::string>& controlNumbers,
                                         bool allTexts) {
  for (const TMarcFieldDef& row : table)
    if ((row.defFlags & 0x2) && !record->HasField(row.defTag, 0)) Add(1, static_cast<int>(row.defTag));

  // A '1' at position 34 of the first 008 field lets 22, 210 and 222 repeat in spite of their
  // rows. The size test must come before the index.
  const bool serialSingles = record->HasField(8, 0) && record->ExistingFieldsOf(8)[0].text.size() > 34 &&
                             record->ExistingFieldsOf(8)[0].text[34] == '1';
  for (const auto& [tag, list] : record->fields) {
    if (list.empty()) continue;
    if (tag == 1)
      for (const THunMarcField& f : list) controlNumbers.push_back(f.text);
    const TMarcFieldDef* row = FindRow(table, tag);
    if (!row) {
      // A tag without a row gets just this message: its subfields are not checked and its letters
      // do not take part in the code-set decision.
      Add(3, tag);
      continue;
    }
    if (!(row->defFlags & 0x4) && list.size() > 1 &&
        !(serialSingles && (tag == 22 || tag == 210 || tag == 222)))
      Add(2, tag);
    if (row->defFlags & 0x8) Add(98, tag);

    const char* codes = row->codes ? row->codes : "";
    const size_t codeCount = std::strlen(codes);
    const char* repeatable = row->repeatable ? row->repeatable : "";
    const char* marks = row->marks ? row->marks : "";
    for (size_t occ = 0; occ < list.size(); ++occ) {
      const THunMarcField& f = list[occ];
      const int o = static_cast<int>(occ) + 1;
      const char first = IndicatorOf(f, 0), second = IndicatorOf(f, 1);
      // An empty or null list means that the row sets no rule for this indicator.
      if (row->firstIndicators && *row->firstIndicators && !InList(row->firstIndicators, first))
        Add(4, first, tag, o);
      if (row->secondIndicators && *row->secondIndicators && !InList(row->secondIndicators, second))
        Add(5, second, tag, o);
      if (allTexts || tag > 8) {
        if (f.subfields.empty()) CountLetters(f.text);
        for (const THunMarcSubfield& sf : f.subfields) CountLetters(sf.text);
      }
      std::string single;  // codes met that may not repeat in this occurrence
      for (const THunMarcSubfield& sf : f.subfields) {
        const char* at = InList(codes, sf.code) ? std::strchr(codes, sf.code) : nullptr;
        // Codes enter this list only after they were found in the row. With codes "am" and
        // repeatable "00", a second 'a' draws message 6 and skips the remaining tests of that
        // subfield.
        if (InList(single.c_str(), sf.code)) {
          Add(6, sf.code, tag, o);
          continue;
        }
        if (!at) {
          Add(7, sf.code, tag, o);
          continue;
        }
        // codes, repeatable and marks run in parallel, so one index serves all three. Where
        // repeatable is shorter than codes the subfield may repeat, and where marks is shorter it
        // is unmarked.
        const size_t index = static_cast<size_t>(at - codes);
        if (sf.code == '8') {
          const int value = std::atoi(sf.text.c_str());
          // atoi reads "12a" as 12, hence the separate test for digits. That text draws message
          // 36, yet its 12 can still raise maxLinkNumber.
          const bool number = !sf.text.empty() &&
                              sf.text.find_first_not_of("0123456789") == std::string::npos;
          if (!number || value < 1) Add(36, value);
          if (value > maxLinkNumber) maxLinkNumber = value;
        }
        if (index < std::strlen(marks) && marks[index] == '1') Add(8, sf.code, tag, o);
        if (index < codeCount && index < std::strlen(repeatable) && repeatable[index] == '0')
          single += sf.code;
      }
    }
    if (tag == 740) count740 = static_cast<int>(list.size());
  }
}

// A tag counts only if the record has it and the table defines it. Two present tags are enough:
// 100 with 130 draws message 25, which names all four tags of the group.
void CHunMarcChecker::CheckExclusiveGroups(std::span<const TMarcFieldDef> table) {
  static const std::vector<std::vector<int>> kGroups = {
      {100, 110, 111, 130}, {130, 240, 243}, {760, 762}, {765, 767},
      {770, 772},           {773, 774},      {780, 785}};
  for (const std::vector<int>& group : kGroups) {
    int present = 0;
    for (int tag : group)
      if (record->HasField(tag, 0) && FindRow(table, tag)) ++present;
    if (present < 2) continue;
    // The size of the group picks the message, because each of the three takes a different number
    // of tags; a group of a new size needs its own branch.
    if (group.size() == 4) Add(25, group[0], group[1], group[2], group[3]);
    else if (group.size() == 3) Add(42, group[0], group[1], group[2]);
    else Add(43, group[0], group[1]);
  }
}

void CHunMarcChecker::CheckLibraryCodes() {
  // Library codes of Hungarian holding institutions, compared without
  // regard to case.
  static const char* const kLibraryCodes[32] = {
      "OSZK", "MTAK", "ELTE", "BME",  "DE",   "SZTE", "PTE",  "ME",
      "NYME", "SZIE", "PE",   "BCE",  "SE",   "KE",   "EKF",  "NYF",
      "KJF",  "OGYK", "FSZEK", "OPKM", "OMIKK", "MNMK", "PIMK", "ORZSE",
      "LFZE", "MKE",  "TFK",  "BMK",  "VMK",  "KMK",  "HMK",  "CSMK"};
  for (int tag : {850, 852}) {
    auto it = record->FindFields(tag);
    if (it == record->fields.end()) continue;
    for (size_t occ = 0; occ < it->second.size(); ++occ) {
      const THunMarcField& f = it->second[occ];
      if (!f.HasSubfield('a', 0)) continue;
      const std::string& code = f.FindSubfield('a', 0).text;
      bool known = false;
      for (const char* c : kLibraryCodes) known = known || EqualNoCase(code, c);
      if (!known) Add(101, code, tag, static_cast<int>(occ) + 1);
    }
  }
}

// Returns 0 for kind 255, 13 for the authority kinds, 12 for kind '3' and otherwise the record
// class, and puts the same number in options.result. options.encoding goes in as the code set
// asked for and comes out as the one used.
int CHunMarcChecker::CheckRecord(uint16_t kind, THunMarcCheckOptions& options) {
  if (kind == 255) {
    Add(33);
    options.result = 0;
    return 0;
  }
  // CountLetters adds to these and keeps a -1 once set, so values left from an earlier record
  // would distort this one.
  anselLetters = utf8Letters = iso2Letters = cp852Letters = 0;
  count740 = 0;
  maxLinkNumber = 0;

  CheckLeader(kind);

  const bool marc21 = record->GetFormat() == 2;
  const std::span<const TMarcFieldDef> table = marc21 ? Marc21FieldDefs() : HunMarcFieldDefs();
  int authorityIndex = -1;
  for (size_t i = 0; i < std::size(kAuthorityKinds); ++i)
    if (kAuthorityKinds[i].kind == kind) authorityIndex = static_cast<int>(i);

  int codeSet;
  if (authorityIndex >= 0) {
    Add(14, L2(kAuthorityKinds[authorityIndex].name));
    Count(options.statistics, kStatAuthorityBase + authorityIndex);
    if (kind == '6') {
      CheckFieldsAgainst(kClassificationDefs, options.controlNumbers, true);
      codeSet = DecideCodeSet();
    } else {
      codeSet = kHmEncAnsel;
    }
  } else {
    Count(options.statistics, kStatOtherKind);
    CheckFieldsAgainst(table, options.controlNumbers, false);
    CheckControlFields();
    CheckExclusiveGroups(table);
    codeSet = DecideCodeSet();
  }

  const int asked = options.encoding;
  // The decision is still made when a code set was asked for, so that a difference can be
  // reported; the request then wins.
  if (asked >= 1 && asked <= 5 && asked != codeSet)
    Add(71, HunMarcEncodingName(asked), codeSet < 0 ? "SetNincs" : HunMarcEncodingName(codeSet));
  if (asked != kHmEncAuto) codeSet = asked;
  record->SetEncoding(codeSet);
  options.encoding = codeSet;

  if (authorityIndex >= 0) {
    options.result = 13;
    return 13;
  }

  int common = 0;
  // Must run before EntryChecksAndClass: Entry leaves out the message on a missing 245 when
  // linkResult is not 0.
  linkResult = record->ValidateLinks(kind, &options.controlNumbers, common);
  linkCount = common;

  std::string typeName, levelName, suffix;
  int levelCode = 0, typeCode = 0;
  record->DescribeKind(kind, &typeName, &levelName, &suffix, &levelCode, &typeCode);
  Add(15, typeName, levelName, suffix);
  // Each level takes a row of 11 slots: level 2 with type 3 counts in 25. Levels 0 to 3 with types
  // 0 to 10 fill slots 0 to 43, right up to the authority slots.
  Count(options.statistics, 11 * levelCode + typeCode);

  CheckNames();
  CheckSubordinateParts();
  CheckMandatoryA();
  Check243();
  CheckFilingIndicators();
  CheckIsbnIssn();
  CheckLibraryCodes();
  const TMarcFieldDef* row041 = FindRow(table, 41);
  // The language check goes over the codes of the row for 41; with no such row the empty string
  // switches that part off.
  CheckCodedSubfields(codeSet, row041 && row041->codes ? row041->codes : "");
  CheckNumbers();
  CheckSourceCodes();
  CheckSeriesFields(kind);
  CheckLinkFields();

  const int a = AuthorshipClass();
  options.authorClass = a;
  const bool parallelTitle = record->Has(245, 0, 'A', 0) || record->HasField(741, 0);
  options.parallelTitle = parallelTitle ? 1 : 0;
  options.linksValid = linkResult == 0 ? 1 : 0;

  const int recordClass = EntryChecksAndClass(kind, a);
  if (kind == '3') {
    options.result = recordClass;
    return recordClass;
  }
  CheckLinkingEntries(recordClass);
  CheckLinkNumbers(recordClass);
  AddAuthorshipMessage(recordClass, a, parallelTitle);
  options.result = recordClass;
  return recordClass;
}

}  // namespace qn
