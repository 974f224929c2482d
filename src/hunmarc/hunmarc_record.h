// The HunMARC record that the export builds in memory before writing it as
// ISO 2709: leader, fields by tag with their occurrences and subfields, the
// subfield sort, the removal of ISBD punctuation, text renderings and the
// conversion of subfield texts between encodings. CHunMarcRecord adds the
// record's encoding, its classification and the embedded record checker.
//
// Records are values: copies are deep. Nothing here reports errors; lookups
// answer false or the end position and only memory exhaustion propagates.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hunmarc/hm_checker.h"

namespace qn {

// Encoding kinds of a record's subfield texts.
enum : int {
  kHmEncUnknown = 0,  // "ismeretlen"
  kHmEncCwi = 1,      // "CWI"
  kHmEncIso2 = 2,     // "ISO2", the HunMARC exchange code
  kHmEnc852 = 3,      // "852"
  kHmEncUtf8 = 4,     // "UTF8"
  kHmEncAnsel = 5,    // "Ansel"
  kHmEncAuto = 6,     // "Auto": not yet known, the default of a new record
  kHmEncNone = 7,     // "nincs"
};

// The name the system prints for an encoding kind; "ismeretlen" for a number
// outside 0 to 7.
const char* HunMarcEncodingName(int kind);

// The leader every record starts from (24 characters, no terminator).
inline constexpr char kHunMarcLeaderTemplate[] = "00000nam  2200000   4500";
inline constexpr int kHunMarcLeaderSize = 24;

struct THunMarcSubfield {
  char code = 0;
  std::string text;  // in the record's encoding kind

  THunMarcSubfield() = default;
  // A subfield made from a code and a text stores the code in lower case.
  THunMarcSubfield(char c, std::string t);
};

struct THunMarcField {
  // Indicators of a data field, or the whole contents of a control field.
  std::string text;
  std::vector<THunMarcSubfield> subfields;

  // Appends a subfield (code lower-cased) and returns its index.
  int AddSubfield(char code, std::string text);
  // Whether the field has at least n+1 subfields with this code.
  bool HasSubfield(char code, int n) const;
  // The (n+1)-th subfield with this code; call HasSubfield first.
  const THunMarcSubfield& FindSubfield(char code, int n) const;
  THunMarcSubfield& FindSubfield(char code, int n);
};

using THunMarcFieldList = std::vector<THunMarcField>;
using THunMarcFieldMap = std::map<int, THunMarcFieldList>;

// One piece of a FormatBySpec row: every subfield with `code` of an
// occurrence, the first after `first`, the others after `next`, and `closing`
// after them when there was at least one. Null texts count as empty.
struct THunMarcTextPart {
  char code;
  const char* first;
  const char* next;
  const char* closing;
};

// One row of a FormatBySpec table. The row applies when the tag is present and
// the selector allows it: 0 always, s > 0 when the first occurrence has a
// subfield s, s < 0 when it has no subfield -s.
struct THunMarcTextSpec {
  uint16_t tag;
  int selector;
  const char* before;
  const char* between;
  const char* after;
  const char* deflt;  // written (with a line feed) when the row does not apply
  int partCount;
  const THunMarcTextPart* parts;
};

class THunMarcRecord {
 public:
  THunMarcRecord();
  virtual ~THunMarcRecord() = default;
  THunMarcRecord(const THunMarcRecord&) = default;
  THunMarcRecord& operator=(const THunMarcRecord&) = default;

  char leader[kHunMarcLeaderSize];
  THunMarcFieldMap fields;

  // Leader.
  void ResetLeader();
  // Sets positions 6, 7, 18 and 19 only; any other position is ignored.
  void SetLeaderChar(int position, char c);
  bool LeaderIs(unsigned position, char c) const;

  // The occurrences of a tag; an absent tag gets an empty list first.
  THunMarcFieldList& FieldsOf(int tag);
  // The map entry of a tag or fields.end(); nothing is inserted.
  THunMarcFieldMap::const_iterator FindFields(int tag) const;
  THunMarcFieldMap::iterator FindFields(int tag);
  // The occurrences of a tag known to be present (HasField).
  const THunMarcFieldList& ExistingFieldsOf(int tag) const;
  THunMarcFieldList& ExistingFieldsOf(int tag);
  // Appends an empty field to a tag's list and returns it.
  static THunMarcField& NewField(THunMarcFieldList& list);

  // False when the tag or the occurrence is absent; true for code 0; else
  // whether that occurrence has the (n+1)-th subfield with the code.
  bool Has(int tag, unsigned occurrence, char code, int n) const;
  bool HasField(int tag, unsigned occurrence) const;
  bool HasSubfieldAt(int tag, unsigned occurrence, char code, int n) const;

  // Orders the subfields of every field by the rules of its tag; running it
  // a second time changes nothing.
  void SortSubfields();
  // Removes ISBD punctuation and enclosing parentheses from subfield texts.
  void StripIsbdPunctuation();

  // "%03u '%s'" per occurrence, then "\n  $%c %s" per subfield, then "\n".
  std::string ToText() const;
  // One line per occurrence (perField) or one per subfield.
  std::string ToLineText(bool perField) const;
  // Appends the text that a table of rows describes.
  void FormatBySpec(std::string& out, const THunMarcTextSpec* rows, int count) const;

  // The record as ISO 2709 bytes; the record is not changed. A record that the
  // format cannot hold (a tag outside 0 to 999, a field of 10000 bytes or more,
  // a record of more than 99999 bytes) gives the empty string and a log line.
  std::string ToIso2709() const;
};

// Options of a classification run; the unnamed words of the system belong to
// the checker's CheckRecord.
struct THunMarcCheckOptions {
  explicit THunMarcCheckOptions(int passOnValue) : passOn(passOnValue) {}

  int parallelTitle = 0;  // set by CheckRecord
  int encoding = kHmEncAuto;  // encoding to assume when detect is off (0: keep)
  int authorClass = 0;    // set by CheckRecord
  std::vector<std::string> controlNumbers;  // set by CheckRecord
  int linksValid = 0;     // set by CheckRecord
  int passOn;             // passed to CheckRecord
  uint32_t word7 = 0;
  uint32_t word8 = 0;
  int* statistics = nullptr;  // counters CheckRecord increments, when set
  int result = 0;         // the result of CheckRecord
  int targetEncoding = 0;  // when not 0, the encoding Classify converts into
  uint8_t preferHunMarc = 0;
  int formatHint = 0;     // 1 to 4 makes the record HunMARC
  uint8_t detect = 1;     // Classify derives kind and flavour from the record
};

class CHunMarcRecord : public THunMarcRecord {
 public:
  CHunMarcRecord();
  ~CHunMarcRecord() override = default;
  // Copies everything but the checker: the copy gets an empty one of its own.
  CHunMarcRecord(const CHunMarcRecord& other);
  // The target keeps its own checker and diagnostics.
  CHunMarcRecord& operator=(const CHunMarcRecord& other);

  int encoding = kHmEncAuto;
  int serverRecord = 0;
  int format = 0;      // 0 not decided, 1 HunMARC, 2 MARC21
  int levelClass = 0;  // 0 none, 1 common record, 2 part, 3 analytic
  uint16_t kind = 255;  // Quenrel record type; 255 not determined
  CHunMarcChecker checker;
  THunMarcCheckOptions checkOptions{1};

  // Empties the record for the next one; the checker and diagnostics stay.
  void Reset();

  uint16_t GetKind() const { return kind; }
  // Changes the label only; ChangeEncoding converts the texts.
  void SetEncoding(int kindOfText) { encoding = kindOfText; }
  int GetFormat() const { return format; }
  bool IsPartLevel() const { return levelClass == 2; }
  CHunMarcChecker& Checker() { return checker; }
  const CHunMarcChecker& Checker() const { return checker; }

  // ToText of the record in another encoding (6: as it stands); the record
  // itself is not changed.
  std::string ToTextIn(int encodingKind) const;
  // Converts every subfield text into the target encoding; false when the
  // record is already in it. Field texts are not converted.
  bool ChangeEncoding(int target);

  // Classification of a record from outside and its typed getters
  // (hunmarc/classify.cpp).
  // Classifies the record once: with the options' detect it derives kind and
  // flavour, runs the checker and the link check; otherwise it takes the
  // options' encoding. Converts into the options' target encoding when one is
  // given, keeps the options and sets levelClass. A record whose kind is
  // already set is returned unchanged.
  uint16_t Classify(THunMarcCheckOptions& options);
  // The record kind that leader and fields indicate; 255 when none.
  uint16_t KindFromLeader() const;
  // serverRecord from field 001: 1 (and message 17) when it is the canonical
  // text of a reference of this kind, 0 when it is another text of one.
  void CheckControlNumber(uint16_t kind);
  // Decides HunMARC or MARC21 (format, message 18) and returns the kind, with
  // MARC21's part and analytic kinds adapted to its link fields.
  uint16_t DecideFormat(uint16_t kind, uint8_t preferHunMarc, int formatHint);
  std::string GetAgencyCode() const;
  std::string GetControlNumber() const;
  std::string GetIsbn() const;
  std::string GetTitle(bool withSubtitle) const;
  std::string GetParentTitle() const;
  std::string GetPublicationDate() const;
  std::string GetAuthor() const;
  std::string GetLibraryCode() const;
  bool HasLinks() const;
  // Appends the $w texts of the links a record of this level (1 common,
  // 2 part, 3 analytic) and flavour (1 HunMARC, 2 MARC21) has, towards the
  // parent (direction 1) or the parts; returns how many were appended.
  int GetLinkTargets(std::vector<std::string>& list, int level, int flavour,
                     int direction) const;
  // The Hungarian description (ISO 8859-2) of a kind (-1: the record's own):
  // type name, " ", level name, " rekord " and a suffix for a volume of a
  // multi-volume work (the record's link check decides it). Each out given
  // receives its part; the codes are 0 to 10 (type) and 0 to 3 (level).
  std::string DescribeKind(int kindToDescribe, std::string* typeName = nullptr,
                           std::string* levelName = nullptr, std::string* suffix = nullptr,
                           int* levelCode = nullptr, int* typeCode = nullptr);

  // The link check (hunmarc/linkcheck.cpp) of a record of this kind: 2 for an
  // authority kind, 1 for a part record whose links were examined, 0
  // otherwise. commonKind tells whether the kind is a common-record kind;
  // links, when given, receives the $w texts of the link field. Each fault
  // found is added to the diagnostics.
  int ValidateLinks(int kind, std::vector<std::string>* links, int& commonKind);
};

// Converts text from one encoding kind to another through the internal code;
// false (text unchanged) when the kinds are equal.
bool ConvertText(int from, int to, std::string& text);
// Text of an encoding kind to the server's internal code and back. A kind
// without a converter of its own is read as CWI (to internal) and written
// unchanged (from internal), except CWI, which is written as CWI, and "Auto",
// which is read and written as ISO2. Empty when memory runs out.
std::string ToInternalText(int kind, const std::string& text);
std::string FromInternalText(int kind, const std::string& text_internal);

}  // namespace qn
