// Placement of the values of the HunMARC export's rule rows into the output
// record: code-set conversion, field definitions, new field or append,
// indicators, non-filing counts, $8 links and pending holdings subfields.
#include "hunmarc/placement.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "common/intcode.h"
#include "hunmarc/langtables.h"
#include "hunmarc/output_text.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

// Turns one value at a time into subfields of the output record. Place converts the value, asks
// NeedNewField whether it opens a field, then either appends it or works out indicators, adds the
// field, flushes the subfields waiting for that tag and adds a $8 link. ChooseRuleTable must run
// after Reset and before Place, because Indicators searches the rules it loads. The last tag and
// its placed codes carry over between values, so the order of calls shapes the fields. Pending
// slots wait for a new-field pass of their tag, and Reset leaves them alone.
constexpr unsigned kFieldLinks = 60;    // '<': further texts the converters join
constexpr unsigned kFieldSubRecs = 52;  // '4': the parts' sub-records
constexpr unsigned kFieldClassMark = 70;  // 'F'
constexpr unsigned kFieldPartDate = 59;   // ';'
constexpr unsigned kFieldLanguage2 = 139;

bool HasField(const LabHandle* h, unsigned n) { return h && lg_index(h, n) >= 0; }

// Any sub-record of field '4' has field ';'.
bool AnyPartHasDate(const LabHandle* record) {
  unsigned count = lg_count(record, kFieldSubRecs);
  for (unsigned i = 0; i < count; ++i) {
    LabHandle sub;
    if (lg_subr(record, kFieldSubRecs, i, &sub) > 0 && HasField(&sub, kFieldPartDate)) return true;
  }
  return false;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, and only A to Z, so an article must be in lower case to match; other
// letters must agree byte for byte.
bool StartsWithArticle(std::string_view text, std::string_view article) {
  if (text.size() < article.size()) return false;
  for (size_t i = 0; i < article.size(); ++i)
    if (Lower(text[i]) != article[i]) return false;
  return true;
}

// Which indicator (0 first, 1 second) of a tag takes the non-filing count;
// -1 for tags without one.
int NonFilingPosition(int tag) {
  switch (tag) {
    case 130: case 630: case 730: return 0;
    case 222: case 240: case 245: case 440: return 1;
    default: return tag >= 740 && tag <= 749 ? 0 : -1;
  }
}

// The characters that may open a short number mark, in the internal code:
// the 26 capital and 26 small letters of the Latin alphabet and the capital
// O and U with diaeresis and with double acute.
const std::set<std::string>& ShortMarkChars() {
  static const std::set<std::string> chars = [] {
    std::set<std::string> s;
    std::wstring all;
    for (wchar_t c = L'A'; c <= L'Z'; ++c) all += c;
    for (wchar_t c = L'a'; c <= L'z'; ++c) all += c;
    all += L"\u00D6\u00DC\u0150\u0170";
    for (wchar_t c : all) s.insert(WStrToInternal(std::wstring_view(&c, 1)));
    return s;
  }();
  return chars;
}

char At(const char* s, size_t i, char otherwise) {
  return s && std::strlen(s) > i ? s[i] : otherwise;
}

}  // namespace

CFieldPlacement::CFieldPlacement(TPlacementContext& context) : ctx_(context) {}

void CFieldPlacement::Reset() {
  lastTag_ = -1;
  placedCodes_.clear();
  marker_ = 0;
  rules_.clear();
}

void CFieldPlacement::ChooseRuleTable(int recordClass, const LabHandle* record) {
  auto table = IndicatorRulesOfClass(recordClass);
  // The rows are copied because the class-dependent ones get an indicator that differs between
  // records: '1' when a part has field ';' (class 9) or the record has field 'F' (other classes),
  // else '0'.
  rules_.assign(table.begin(), table.end());
  bool on = recordClass == 9 ? AnyPartHasDate(record) : HasField(record, kFieldClassMark);
  for (auto& r : rules_)
    if (r.classDependent == 1) r.indicator = on ? '1' : '0';
}

std::string CFieldPlacement::ConvertValue(std::string_view text_internal) const {
  // The display text is never longer than its source, so room for the source
  // (within the value limit) holds all of it; the buffer only grows.
  const size_t room = std::min(text_internal.size(), kPlacementValueMax) + 1;
  if (cleanBuf_.size() < room) cleanBuf_.resize(room);
  const size_t n = CopyDisplayText(cleanBuf_.data(), room, text_internal);
  std::string out = InternalToOutput(std::string_view(cleanBuf_.data(), n), ctx_.codeSet);
  // Conversion can lengthen the text, as when one internal byte becomes two in UTF-8, so the limit
  // is applied again to the result.
  CutOutputText(out, kPlacementValueMax, ctx_.codeSet);
  return out;
}

TFieldDefTable CFieldPlacement::DefTable() const {
  if (ctx_.options && ctx_.options->marc21) return TFieldDefTable::kMarc21;
  if (ctx_.authority) return TFieldDefTable::kAuthority;
  return TFieldDefTable::kHunMarc;
}

std::span<const TMarcFieldDef> CFieldPlacement::FieldDefs() const {
  switch (DefTable()) {
    case TFieldDefTable::kMarc21: return Marc21FieldDefs();
    case TFieldDefTable::kAuthority: return AuthorityFieldDefs();
    default: return HunMarcFieldDefs();
  }
}

int CFieldPlacement::FieldDefIndex(int tag) const {
  const int i = FirstFieldDefRow(DefTable(), tag);
  if (i < 0) return -1;
  // A non-standard tag counts as undefined unless the option allows it; Place then drops the value
  // and returns false.
  if ((FieldDefs()[i].defFlags & kDefNonStandard) && !(ctx_.options && ctx_.options->nonStandard))
    return -1;
  return i;
}

const TMarcFieldDef* CFieldPlacement::Def(int index) const {
  auto defs = FieldDefs();
  return index >= 0 && static_cast<size_t>(index) < defs.size() ? &defs[index] : nullptr;
}

// Mode 5 asks for a new field, which a non-repeatable tag that already has one still refuses. Mode
// 6 opens none for the value: on the new-field path the value is not written, yet pending
// subfields are flushed and the result is true. False means that the value became empty or the tag
// has no usable definition.
bool CFieldPlacement::Place(const LabHandle* record, int tag, char code, int field,
                            std::string_view value_internal, int mode) {
  outBuf_ = ConvertValue(value_internal);
  if (outBuf_.empty()) return false;
  int d = FieldDefIndex(tag);
  if (d < 0) return false;
  const bool noNewField = mode == 6;
  bool newField = NeedNewField(tag, code, d, mode == 5);
  // Appending to a tag that has no field yet would open one; a value that
  // must not open a field takes the new-field path, which adds none.
  if (!newField && noNewField && !HasOpenField(tag)) newField = true;
  if (!newField) {
    AppendSubfield(tag, code, outBuf_);
    return true;
  }
  // An authority record keeps these blanks, as Indicators returns there without touching them.
  char indicators[3] = {' ', ' ', 0};
  NonFiling(tag, code, outBuf_);
  int link = Indicators(record, tag, field, indicators, d);
  if (!noNewField) AddField(tag, code, indicators, outBuf_);
  // Must follow AddField: pending subfields without indicators join the field just opened, and
  // FlushPending overwrites outBuf_, which held the value.
  FlushPending(tag);
  // The $8 link goes into the field; without one there is nothing to link.
  if (link > 0 && marker_ >= link && (!noNewField || HasOpenField(tag))) AddLink8(tag, marker_);
  ctx_.indOverride[0] = ctx_.indOverride[1] = 0;
  return true;
}

bool CFieldPlacement::HasOpenField(int tag) const {
  if (!ctx_.record) return false;
  auto it = ctx_.record->FindFields(tag);
  return it != ctx_.record->fields.end() && !it->second.empty();
}

// Call it once per value, since it also updates lastTag_ and placedCodes_. For a repeatable field
// whose $a may not repeat, the codes a, b, a give a new field (placed "a"), an append ("ab") and
// another new field ("a"). A non-repeatable tag that already has a field is settled before force
// is looked at.
bool CFieldPlacement::NeedNewField(int tag, char code, int defIndex, bool force) {
  const TMarcFieldDef* def = Def(defIndex);
  bool repeatableField = def && (def->defFlags & kDefRepeatable);
  if (!repeatableField && ctx_.record && ctx_.record->FindFields(tag) != ctx_.record->fields.end() &&
      !ctx_.record->FindFields(tag)->second.empty())
    return false;
  if (tag != lastTag_ || force) {
    lastTag_ = tag;
    placedCodes_.assign(1, code);
    return true;
  }
  const char* listed = def && def->codes ? std::strchr(def->codes, code) : nullptr;
  // Asked for code 0, strchr finds the terminator, which would pass for a listed code.
  if (code == 0) listed = nullptr;
  if (listed) {
    bool repeatable = def->repeatable[listed - def->codes] == '1';
    // With the recordIds option, $a of these tags counts as not repeatable, so a second $a opens
    // another field if the field itself may repeat.
    if ((tag == 653 || tag == 654) && code == 'a' && ctx_.options && ctx_.options->recordIds)
      repeatable = false;
    if (repeatable) return false;
    if (placedCodes_.find(code) != std::string::npos) {
      if (!repeatableField) return false;
      placedCodes_.assign(1, code);
      return true;
    }
    if (placedCodes_.size() < kMaxPlacedCodes) placedCodes_ += code;
  }
  return false;
}

// Later steps overrule earlier ones: '-' first, then the first rule row that fits tag, record kind
// and source field, then the definition's listed characters, then the overrides. Returns the
// rule's link level, 0 when no rule fits.
int CFieldPlacement::Indicators(const LabHandle* record, int tag, int field, char out[3],
                                int defIndex) {
  if (ctx_.authority) return 0;
  out[0] = out[1] = '-';
  out[2] = 0;
  int ruleTag = tag;
  if (tag == 111) ruleTag = 100;
  else if (tag == 610 || tag == 611) ruleTag = 600;
  else if (tag == 711) ruleTag = 700;
  int link = 0;
  char kind = static_cast<char>(lr_kind(record));
  for (const auto& r : rules_) {
    if (r.ruleTag != ruleTag || r.ruleKind != kind || r.ruleField != field) continue;
    if (r.position == 1 || r.position == 2) out[r.position - 1] = r.indicator;
    link = r.linkLevel;
    break;
  }
  const TMarcFieldDef* def = Def(defIndex);
  const char* i1 = def ? def->firstIndicators : nullptr;
  const char* i2 = def ? def->secondIndicators : nullptr;
  switch (tag) {
    case 41:
      // Takes the second listed character when the record has field 139, else the first; a list
      // too short leaves out[0] as it was.
      out[0] = At(i1, HasField(record, kFieldLanguage2) ? 1 : 0, out[0]);
      out[1] = At(i2, 0, out[1]);
      break;
    case 611: out[0] = At(i1, 0, out[0]); out[1] = At(i2, 0, out[1]); break;
    case 110: case 111: case 711: out[0] = At(i1, 0, out[0]); break;
    case 600: out[1] = At(i2, 0, out[1]); break;
    case 610: out[0] = At(i1, 1, out[0]); out[1] = At(i2, 0, out[1]); break;
    case 710: out[0] = At(i1, 1, out[0]); break;
    // These tags keep what the rule row gave, while the default case replaces it with the
    // definition's first listed characters.
    case 100: case 245: case 700: case 730: case 740: case 741: break;
    default: out[0] = At(i1, 0, out[0]); out[1] = At(i2, 0, out[1]); break;
  }
  for (int i = 0; i < 2; ++i) {
    if (ctx_.indOverride[i]) {
      out[i] = ctx_.indOverride[i];
      ctx_.indOverride[i] = 0;
    }
  }
  return link;
}

void CFieldPlacement::NonFiling(int tag, char code, std::string_view text) {
  int position = NonFilingPosition(tag);
  if (code != 'a' || position < 0) return;
  // The articles and the text are compared in the output code set.
  int count = 0;
  for (std::string_view article : NonFilingArticlesIn(ctx_.codeSet)) {
    if (!StartsWithArticle(text, article)) continue;
    count = static_cast<int>(OutputCharCount(article, ctx_.codeSet));
    if (text.size() > article.size() && text[article.size()] == '"') ++count;
    break;
  }
  // Set for each $a of such a tag, '0' when no article fits. An article of two characters followed
  // by a quotation mark gives '3'; the sum must stay below 10 to be a digit.
  ctx_.indOverride[position] = static_cast<char>('0' + count);
}

void CFieldPlacement::AddLink8(int tag, int marker) {
  if (!ctx_.record || marker < 1) return;
  if (!ctx_.record->Has(tag, static_cast<unsigned>(marker - 1), '8', marker))
    AppendSubfield(tag, '8', std::to_string(marker));
}

void CFieldPlacement::AddField(int tag, char code, const char* indicators, std::string_view text) {
  if (!ctx_.record) return;
  bool withIndicators = indicators && *indicators;
  bool withSubfield = !text.empty() && code != 0;
  if (!withIndicators && !withSubfield) return;
  THunMarcField& f = THunMarcRecord::NewField(ctx_.record->FieldsOf(tag));
  if (withIndicators) f.text = indicators;
  if (withSubfield) f.AddSubfield(code, std::string(text));
}

void CFieldPlacement::AddControlField(int tag, std::string_view text) {
  if (!ctx_.record || text.empty()) return;
  THunMarcRecord::NewField(ctx_.record->FieldsOf(tag)).text = std::string(text);
}

void CFieldPlacement::AppendSubfield(int tag, char code, std::string_view text) {
  if (!ctx_.record) return;
  auto it = ctx_.record->FindFields(tag);
  if (it != ctx_.record->fields.end() && !it->second.empty())
    it->second.back().AddSubfield(code, std::string(text));
  else
    AddField(tag, code, "  ", text);
}

// cutAt both ends the copy and shortens the caller's text: from "abcdef" with skip 1 and cutAt 4
// the slot takes "bcd" and the text is left as "abcd". A text still waiting in the slot is lost.
void CFieldPlacement::SetPending(int slot, std::string& text, size_t skip, int tag, char code,
                                 std::optional<size_t> cutAt, int extra, bool withIndicators) {
  if (slot < 0 || slot >= kPendingSlots) return;
  TPendingSlot& s = pending_[slot];
  s.slotText.reset();
  std::string copy;
  try {
    size_t end = cutAt ? std::min(*cutAt, text.size()) : text.size();
    copy = skip < end ? text.substr(skip, end - skip) : std::string();
  } catch (const std::bad_alloc&) {
    return;  // the slot stays free and the text is not cut
  }
  if (cutAt && *cutAt < text.size()) text.resize(*cutAt);
  s.slotText = std::move(copy);
  s.slotTag = tag;
  s.slotCode = code;
  s.slotIndicators[0] = s.slotIndicators[1] = withIndicators ? ' ' : 0;
  s.slotIndicators[2] = 0;
  if (extra != 0) s.extra = extra;
}

void CFieldPlacement::FlushPending(int tag) {
  for (auto& s : pending_) {
    if (!s.slotText || s.slotTag != tag) continue;
    // These include the subfields NoteHoldingsRefs fills with formatted references; they go out
    // without code-set conversion.
    bool raw = s.slotCode == '0' || (tag == 852 && s.slotCode == 't') ||
               (tag == 876 && (s.slotCode == 'a' || s.slotCode == 't'));
    outBuf_ = raw ? *s.slotText : ConvertValue(*s.slotText);
    if (s.slotIndicators[0])
      AddField(tag, s.slotCode, s.slotIndicators, outBuf_);
    else
      AppendSubfield(tag, s.slotCode, outBuf_);
    // extra counts the flushes after the first that still place the text: with 2 it goes out three
    // times, then the slot is free.
    if (s.extra <= 0) {
      s.slotText.reset();
      s.extra = 0;
    } else {
      --s.extra;
    }
  }
}

// A number outside the slots, such as -1, clears all of them.
void CFieldPlacement::ClearPending(int slot) {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (slot >= 0 && slot < kPendingSlots && i != slot) continue;
    pending_[i].slotText.reset();
    pending_[i].extra = 0;
  }
}

void CFieldPlacement::ResetPending() {
  for (auto& s : pending_) s = TPendingSlot{};
}

void CFieldPlacement::NoteHoldingsRefs(const Dref& reference, int tag) {
  uint32_t recordIds = ctx_.options ? ctx_.options->recordIds : 0;
  uint32_t mokka = ctx_.options ? ctx_.options->mokkaExport : 0;
  uint8_t kind = dref_kind(&reference);
  if (recordIds && (kind == '9' || kind == '>' || kind == '?' || kind == 'A' || kind == '\\')) {
    std::string text = FormatDrefTemp(reference);
    SetPending(2, text, 0, tag, '0', std::nullopt, 0, false);
  } else if (mokka && kind == '6') {
    // Without a cutAt the text stays whole and can fill three slots. Slots are flushed in order,
    // so 876 gets $a before $t.
    std::string text = FormatDrefTemp(reference);
    SetPending(2, text, 0, 852, 't', std::nullopt, 0, false);
    SetPending(3, text, 0, 876, 'a', std::nullopt, 0, false);
    SetPending(4, text, 0, 876, 't', std::nullopt, 0, false);
  }
}

void CFieldPlacement::JoinRemaining(std::string& text_internal, unsigned from) const {
  const LabHandle* r = ctx_.currentRecord;
  unsigned count = lg_count(r, kFieldLinks);
  for (unsigned i = from; i < count; ++i) {
    unsigned len = 0;
    const uint8_t* p = lg_elemlen(r, kFieldLinks, i, &len);
    if (!p) continue;
    std::string_view value(reinterpret_cast<const char*>(p), len);
    // A value ends at its first zero byte; an empty one still adds its blank, while an absent one
    // adds nothing.
    if (auto nul = value.find('\0'); nul != std::string_view::npos) value = value.substr(0, nul);
    text_internal += ' ';
    text_internal += value;
  }
}

// For record types other than '0' and '1' the caller's text is also emptied. Otherwise it must be
// one letter, an optional blank and exactly two digits: "K 12" and "K12" pass, "K123" does not.
bool CFieldPlacement::IsShortNumberMark(std::string& text_internal) const {
  uint8_t type = lr_type(ctx_.currentRecord);
  if (type != '0' && type != '1') {
    text_internal.clear();
    return false;
  }
  const std::string& t = text_internal;
  if (t.empty()) return false;
  size_t first = 1;
  auto b0 = static_cast<uint8_t>(t[0]);
  if ((b0 == 0xCA || b0 == 0xCB) && t.size() > 1 &&
      (static_cast<uint8_t>(t[1]) == 0xF8 || static_cast<uint8_t>(t[1]) == 0xF9))
    first = 2;
  if (!ShortMarkChars().count(t.substr(0, first))) return false;
  size_t p = first;
  if (p < t.size() && t[p] == ' ') ++p;
  return t.size() == p + 2 && t[p] >= '0' && t[p] <= '9' && t[p + 1] >= '0' && t[p + 1] <= '9';
}

// The first closing mark must also be the last byte, so an earlier one makes the result 0. As
// start is at least 1, a result of 0 can only mean that no language was found. The name need not
// fill the brackets, since only its beginning is matched.
size_t CFieldPlacement::LanguageAfterMark(std::string_view text_internal) const {
  size_t at = int_find(text_internal, static_cast<uint8_t>(kIntParenOpen));
  size_t close = int_find(text_internal, static_cast<uint8_t>(kIntParenClose));
  if (at == kIntNpos || close == kIntNpos ||
      close + 1 != text_internal.size())
    return 0;
  size_t start = at + 1;
  if (start >= text_internal.size()) return 0;
  return LanguageNameAt(text_internal, start) == static_cast<int>(start) ? start : 0;
}

}  // namespace qn
