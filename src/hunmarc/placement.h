// Field placement of the HunMARC export: each value that a rule row produces
// is converted to the output code set, checked against the field definition of
// its MARC tag, and either starts a new field (with indicators from the
// indicator rule tables, the non-filing article list and the converters'
// overrides) or is appended to the field in progress. Holdings subfields that
// a converter or a followed reference leaves pending are written into the next
// field of their tag.
//
// The field-definition tables (HunMARC, MARC21, authority) are constant and
// also read by the record model and the record checker. The placement state,
// the chosen indicator rule table and the pending slots belong to one
// conversion object; the engine's working state that placement reads and
// writes is handed in as a TPlacementContext.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dref.h"
#include "hunmarc/expconfig.h"
#include "hunmarc/hunmarc_record.h"
#include "lab/lab_record.h"

namespace qn {

// Flags of a field definition.
inline constexpr uint16_t kDefRepeatable = 0x04;
inline constexpr uint16_t kDefNonStandard = 0x10;

// One row of a field-definition table.
struct TMarcFieldDef {
  uint16_t defTag;
  uint16_t defFlags;
  const char* firstIndicators;   // allowed first indicators, default first
  const char* secondIndicators;  // allowed second indicators
  const char* codes;             // subfield codes of the field
  const char* repeatable;        // per code: '1' may repeat within one field
  const char* marks;             // per code; not read by the conversion
};

// The three tables, in tag order (146, 142 and 22 rows).
std::span<const TMarcFieldDef> HunMarcFieldDefs();
std::span<const TMarcFieldDef> Marc21FieldDefs();
std::span<const TMarcFieldDef> AuthorityFieldDefs();

// The row index of the first row with the tag in one of the tables, or -1.
enum class TFieldDefTable { kHunMarc, kMarc21, kAuthority };
int FirstFieldDefRow(TFieldDefTable table, int tag);

// One row of an indicator rule table (16 bytes).
struct TIndicatorRule {
  int32_t ruleTag;
  int32_t ruleField;    // Quenrel field of the rule row that produces the field
  char ruleKind;        // record kind of the Quenrel record
  char reserved1;
  char classDependent;  // 1: the record class sets the indicator
  char position;        // 1 first indicator, 2 second
  char indicator;
  char linkLevel;       // 0 none; 1 or 2: $8 link from this marker level on
  char reserved2[2];
};
static_assert(sizeof(TIndicatorRule) == 16);

// The constant indicator rule table of a record class; empty for a class
// without one (13 and the others outside 1 to 5, 7, 8, 9, 11).
std::span<const TIndicatorRule> IndicatorRulesOfClass(int recordClass);

// The 49 non-filing articles, in list order (internal code).
std::span<const std::string_view> NonFilingArticles();

// The conversion engine's working state that placement reads and writes. The
// engine owns all of it; placement keeps the pointers for the conversion.
struct TPlacementContext {
  CHunMarcRecord* record = nullptr;           // the output record
  const TExpConfigData* options = nullptr;    // export option flags
  int codeSet = kHmEncIso2;                   // output code set 2 to 6
  bool authority = false;                     // the record is authority-like
  char indOverride[3] = {0, 0, 0};            // first, second indicator; 0 none
  const LabHandle* currentRecord = nullptr;   // record whose rows are running
};

// A pending holdings subfield.
struct TPendingSlot {
  std::optional<std::string> slotText;  // none: the slot is free
  int32_t slotTag = 0;
  char slotCode = 0;
  char slotIndicators[3] = {0, 0, 0};   // "  " or empty
  int32_t extra = 0;                    // further writes before it is freed
};

inline constexpr int kPendingSlots = 5;
inline constexpr size_t kPlacementValueMax = 7499;
inline constexpr size_t kMaxPlacedCodes = 98;

class CFieldPlacement {
 public:
  explicit CFieldPlacement(TPlacementContext& context);

  // Fresh state for the next record: last tag -1, no placed codes, marker 0,
  // no rule table. The pending slots are not touched (ResetPending).
  void Reset();

  // Picks the rule table of the record class and sets its class-dependent
  // values from the record (a copy of the table, so nothing leaks to another
  // conversion).
  void ChooseRuleTable(int recordClass, const LabHandle* record);
  std::span<const TIndicatorRule> RuleTable() const { return rules_; }

  // The occurrence marker of tag 999.
  int& Marker() { return marker_; }

  // Places one value of a rule row (tag, code, Quenrel field, occurrence
  // mode) from the Quenrel record `record`. True when the subfield counts as
  // placed; false when the value converts to nothing or the tag has no
  // definition.
  bool Place(const LabHandle* record, int tag, char code, int field,
             std::string_view value_internal, int mode);

  // The value cleaned for display and converted to the output code set, cut
  // at 7499 bytes.
  std::string ConvertValue(std::string_view text_internal) const;
  // Row index in the table in force, or -1.
  int FieldDefIndex(int tag) const;
  // The table in force (MARC21, authority or HunMARC).
  std::span<const TMarcFieldDef> FieldDefs() const;
  bool NeedNewField(int tag, char code, int defIndex, bool force);
  // Writes the two indicators into out (with a NUL) and returns the link level.
  int Indicators(const LabHandle* record, int tag, int field, char out[3], int defIndex);
  void NonFiling(int tag, char code, std::string_view text);
  void AddLink8(int tag, int marker);

  void AddField(int tag, char code, const char* indicators, std::string_view text);
  void AddControlField(int tag, std::string_view text);
  void AppendSubfield(int tag, char code, std::string_view text);

  // Stores text from `skip` in a slot. With cutAt the caller's text is cut
  // there first. When the copy cannot be made the slot stays free and the
  // text is not cut.
  void SetPending(int slot, std::string& text, size_t skip, int tag, char code,
                  std::optional<size_t> cutAt, int extra, bool withIndicators);
  void FlushPending(int tag);
  // One slot, or all five for -1 or a number above 4.
  void ClearPending(int slot);
  void ResetPending();
  const TPendingSlot& Pending(int slot) const { return pending_[slot]; }

  void NoteHoldingsRefs(const Dref& reference, int tag);

  // Converter helpers.
  void JoinRemaining(std::string& text_internal, unsigned from) const;
  bool IsShortNumberMark(std::string& text_internal) const;
  size_t LanguageAfterMark(std::string_view text_internal) const;

  const std::string& OutBuf() const { return outBuf_; }
  int LastTag() const { return lastTag_; }

 private:
  const TMarcFieldDef* Def(int index) const;
  TFieldDefTable DefTable() const;
  // The output record has at least one field of the tag.
  bool HasOpenField(int tag) const;

  TPlacementContext& ctx_;
  int lastTag_ = -1;
  std::string placedCodes_;
  int marker_ = 0;
  std::vector<TIndicatorRule> rules_;
  std::array<TPendingSlot, kPendingSlots> pending_;
  std::string outBuf_;
  mutable std::string cleanBuf_;  // ConvertValue's display text
};

}  // namespace qn
