// The field converters of the HunMARC export and their lookup by name.
#include "hunmarc/converters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/dref.h"
#include "common/fld_type.h"
#include "common/intcode.h"
#include "hunmarc/converters_text.h"
#include "hunmarc/langtables.h"
#include "lab/lab_field.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

// Rewrites record values for a MARC export, one converter call at a time. A converter gets the
// shared TConverterEnv, may change its value, may queue further subfields through placement, and
// returns a table number or 0. FindConverter picks it by name from kConverters. Some converters
// work together through scratch, where one call leaves text that a later one adds to or consumes,
// so their order matters. Texts are in the internal code, and Fit keeps value and scratch within
// their limits.
constexpr char kStop = kIntFullStop;
// Goes through uint8_t so that bytes above 127 stay small positive numbers. Where char is signed,
// 0x80 converted directly would become 4294967168 and match no unit.
constexpr unsigned U(char b) { return static_cast<uint8_t>(b); }

// Texts appended by the converters, in the internal code: the ISBD marks
// before other title information, a parallel title and a statement of
// responsibility, and the separators.
constexpr char kColonMarkText[] = {kIntBlank, kIntColon, 0};              // " :"
constexpr char kEqualsMarkText[] = {kIntBlank, kIntEquals, 0};            // " ="
constexpr char kSlashMarkText[] = {kIntBlank, kIntSlash, 0};              // " /"
constexpr char kSeparatorText[] = {kIntBlank, kIntSemicolon, kIntBlank, 0};  // " ; "
constexpr char kEqualsSepText[] = {kIntBlank, kIntEquals, kIntBlank, 0};     // " = "
constexpr char kColonSepText[] = {kIntBlank, kIntColon, kIntBlank, 0};       // " : "
constexpr char kCommaBlankText[] = {kIntComma, kIntBlank, 0};                // ", "
constexpr char kTripleMarkText[] = {kIntHyphen, kIntHyphen, kIntHyphen, 0};  // "---"
// The views take their length from the closing 0, so no mark may contain a zero byte.
constexpr std::string_view kColonMark = kColonMarkText;
constexpr std::string_view kEqualsMark = kEqualsMarkText;
constexpr std::string_view kSlashMark = kSlashMarkText;
constexpr std::string_view kSeparator = kSeparatorText;
constexpr std::string_view kEqualsSep = kEqualsSepText;
constexpr std::string_view kColonSep = kColonSepText;
constexpr std::string_view kCommaBlank = kCommaBlankText;
constexpr std::string_view kTripleMark = kTripleMarkText;

// " (" text ")": a qualifier or the host item's series.
std::string InParens(std::string_view text) {
  std::string out{kIntBlank, kIntParenOpen};
  out += text;
  out += kIntParenClose;
  return out;
}

bool Contains(std::string_view text, std::string_view needle) {
  return int_find_text(text, needle) != kIntNpos;
}

// --- record access ---

bool Has(const LabHandle* r, unsigned n) { return r && lg_count(r, n) > 0; }

// Occurrence k of field n as text (up to its NUL); none when absent.
std::optional<std::string> Elem(const LabHandle* r, unsigned n, unsigned k) {
  if (!r) return std::nullopt;
  unsigned len = 0;
  const uint8_t* p = lg_elemlen(r, n, k, &len);
  if (!p) return std::nullopt;
  std::string_view v(reinterpret_cast<const char*>(p), len);
  // An element that starts with NUL gives an empty string, not nullopt, so loops that stop at the
  // first missing occurrence still go past it.
  if (size_t nul = v.find('\0'); nul != std::string_view::npos) v = v.substr(0, nul);
  return std::string(v);
}

// An absent field and an empty one look alike here; call Elem where the difference matters.
std::string TextOr(const LabHandle* r, unsigned n) { return Elem(r, n, 0).value_or(""); }

// All occurrences of field n.
std::vector<std::string> Elems(const LabHandle* r, unsigned n) {
  std::vector<std::string> out;
  unsigned count = r ? lg_count(r, n) : 0;
  // An occurrence that cannot be fetched is skipped, so the result can be shorter than count and
  // its indexes need not be occurrence numbers.
  for (unsigned k = 0; k < count; ++k)
    if (auto e = Elem(r, n, k)) out.push_back(std::move(*e));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  // Empty parts still get their separator: "a", "" and "b" joined with ", " give "a, , b".
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Keeps a value or the scratch text within its buffer.
void Fit(std::string& s, size_t max) {
  if (s.size() > max) s.resize(int_cut_point(s, max));  // never half an escaped pair
}

// Text past kConverterValueMax is lost without a sign, so what is appended last is what suffers.
void Append(TConverterEnv& e, std::string_view text) {
  e.value += text;
  Fit(e.value, kConverterValueMax);
}

// A pending subfield without repeat or indicators.
void Pend(TConverterEnv& e, int slot, std::string text, int tag, char code) {
  e.placement.SetPending(slot, text, 0, tag, code, std::nullopt, 0, false);
}

// The index is not checked here. The rows below use 0 to 8, so relationCodes needs at least nine
// entries.
std::string Relation(int k) { return ConverterTexts().relationCodes[k]; }

// --- table and link selectors ---

template <uint16_t N>
uint16_t UseTable(TConverterEnv&) { return N; }

// The value stays as it is: the type goes into wantedType and the table number is the result.
// LinkMainPerson, for example, sets 53 and answers 1094.
template <int16_t Type, uint16_t N>
uint16_t Link(TConverterEnv& e) {
  e.wantedType = Type;
  return N;
}

// Raises keepSubRecord beside naming the table. The counterpart is AddedWithRelator, which takes
// the relators out of keptRecord.
template <uint16_t N>
uint16_t TakeAdded(TConverterEnv& e) {
  e.keepSubRecord = true;
  return N;
}

// A value whose first byte is 0 counts as unset, just like an empty one, so neither raises
// wrapNext. WrapMarked lowers the flag again once it has put the brackets on.
template <uint16_t N>
uint16_t LinkMarked(TConverterEnv& e) {
  if (!e.value.empty() && e.value[0] != 0) e.wrapNext = true;
  return N;
}

uint16_t LinkPublisherBodyMarked(TConverterEnv& e) {
  // Called for its effect on wrapNext; its result is the same 1080 that is returned below.
  LinkMarked<1080>(e);
  e.wantedType = 52;
  return 1080;
}

template <uint16_t N>
uint16_t SeeFrom(TConverterEnv& e) { return e.authority ? N : 0; }

// The relation code is queued as $w in slot 0 before the table is named. RelateTopic65, for
// example, queues relationCodes[2] under 550 and answers 1083.
template <int Tag, int Code, uint16_t N>
uint16_t Relate(TConverterEnv& e) {
  Pend(e, 0, Relation(Code), Tag, 'w');
  return N;
}

// --- links written as text ---

uint16_t LinkText(TConverterEnv& e) {
  e.wantedType = -2;
  // The value holds the raw bytes of a reference, not text. The min keeps the copy inside d, and a
  // short value leaves the rest zero. FormatDref writes external text, so ext_to_int must bring it
  // into the internal code before it becomes the value.
  Dref d{};
  std::memcpy(d.bytes, e.value.data(), std::min(e.value.size(), sizeof d.bytes));
  char buf[26];
  FormatDref(d, buf, sizeof buf);
  e.value = ext_to_int(buf);
  return 0;
}

uint16_t PartLinkText(TConverterEnv& e) {
  switch (lr_type(e.record)) {
    case 127: case 128: case 129: case 131: case 132: case 136:
      e.value.clear();
      return 0;
    default:
      return LinkText(e);
  }
}

uint16_t HostLinkOrText(TConverterEnv& e) {
  // The type of the record at hand decides: 129 and 130 follow table 62, while the others write
  // the reference out as text.
  uint8_t t = lr_type(e.record);
  if (t == 129 || t == 130) {
    e.wantedType = 62;
    return 62;
  }
  return LinkText(e);
}

// --- personal names ---

void PersonNameIndicators(TConverterEnv& e, int tag) {
  // The first indicator comes from the shape of the name. The family word gives '3' and ends the
  // work, so a hyphen no longer counts. Otherwise a split gives '1' and no split '0', and a hyphen
  // turns either into '2'. The hyphen is looked for after the cut, so one inside a tail that was
  // moved to $j has no effect.
  std::string& v = e.value;
  if (Contains(v, ConverterTexts().familyWord)) {
    e.indOverride[0] = '3';
    return;
  }
  if (auto split = PersonNameSplit(v)) {
    std::string tail = v.substr(*split);
    e.placement.SetPending(0, tail, 1, tag, 'j', std::nullopt, 0, false);
    // The name is shortened only when slot 0 really took the tail; otherwise the tail would vanish
    // from the output.
    if (e.placement.Pending(0).slotText) v.resize(*split);
    e.indOverride[0] = '1';
  } else {
    e.indOverride[0] = '0';
  }
  // A hyphen in the name proper: a compound surname.
  if (int_find(v, U(kIntHyphen)) != kIntNpos) e.indOverride[0] = '2';
}

template <int Tag>
uint16_t PersonName(TConverterEnv& e) {
  PersonNameIndicators(e, Tag);
  return 0;
}

uint16_t SeeFromPersonName(TConverterEnv& e) {
  PersonNameIndicators(e, 400);
  // Slot 1, because PersonNameIndicators may have put the $j tail into slot 0.
  Pend(e, 1, Relation(0), 400, 'w');
  return 0;
}

template <int Tag>
uint16_t SeeFromName(TConverterEnv& e) {
  Pend(e, 0, Relation(0), Tag, 'w');
  return 0;
}

uint16_t MarkLoneYear(TConverterEnv& e) {
  const std::string& v = e.value;
  // The value must be one to four digits and nothing else: "850" becomes "850-", while "1990-1995"
  // and an empty value pass unchanged.
  if (!v.empty() && v.size() <= 4 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    Append(e, std::string_view(&kIntHyphen, 1));  // "1990-": the open date the 008 rule reads
  return 0;
}

uint16_t TitleUnlessField53(TConverterEnv& e) {
  if (lr_type(e.record) == 53 && Has(e.record, 53)) e.value.clear();
  return 0;
}

// --- corporate and meeting names ---

template <int Tag>
uint16_t NameWithPlace(TConverterEnv& e) {
  std::string& v = e.value;
  // CutNameAndPlace works on v itself, so the whole name is saved first. If slot 0 does not take
  // the place, the saved name returns and is cut before its first full stop: "A. B" leaves "A".
  std::string before = v;
  if (auto place = CutNameAndPlace(v)) {
    e.placement.SetPending(0, *place, 0, Tag, 'c', std::nullopt, 0, false);
    if (!e.placement.Pending(0).slotText) {  // not kept: the value keeps its place too
      v = std::move(before);
      if (size_t stop = int_find(v, U(kStop)); stop != kIntNpos) v.resize(stop);
    }
  }
  return 0;
}

// Units are converted and appended at once instead of being queued, so several of them do not
// compete for one slot. A name without a full stop adds none.
template <int Tag>
uint16_t AppendUnits(TConverterEnv& e) {
  // The row itself never places the name: its units (if any) are the $b.
  if (int_find(e.value, U(kStop)) != kIntNpos)
    for (const std::string& part : UnitParts(e.value))
      e.placement.AppendSubfield(Tag, 'b', e.placement.ConvertValue(part));
  e.value.clear();
  return 0;
}

uint16_t ClearValue(TConverterEnv& e) {
  e.value.clear();
  return 0;
}

template <int Tag, int16_t Type, uint16_t N>
uint16_t AddedWithRelator(TConverterEnv& e) {
  // The relators are copied out before lr_free releases the kept record, and a later call then
  // finds no buffer and adds no $4. The count of field 48 decides whether there is a $4 and how it
  // repeats: three occurrences give a repeat of 2, none gives no $4 even if field 49 has text. The
  // type and the table are set either way.
  if (e.keptRecord.buffer) {
    e.value.clear();
    unsigned n = lg_count(&e.keptRecord, 48);
    std::string relator = Join(Elems(&e.keptRecord, 49), kCommaBlank);
    lr_free(&e.keptRecord);
    if (n > 0)
      e.placement.SetPending(1, relator, 0, Tag, '4', std::nullopt, static_cast<int>(n) - 1, false);
  }
  e.wantedType = Type;
  return N;
}

// --- titles ---

void TitleParts(TConverterEnv& e, int tag) {
  std::string& v = e.value;
  std::string before = v;
  // Has to be asked before CutPartTitle, which changes v.
  const bool startsWithPart = int_find(v, U(kIntPartTitleOpen)) == 0;
  if (auto part = CutPartTitle(v)) {
    if (startsWithPart) {
      // Nothing before the part title: it is the title itself. Left pending,
      // its $u would wait for the next field of the tag, another title's.
      v = std::move(*part);
    } else {
      e.placement.SetPending(0, *part, 0, tag, 'u', std::nullopt, 0, false);
      // A part title that slot 0 refuses goes back into the title, so no text is lost.
      if (!e.placement.Pending(0).slotText) v = std::move(before);
    }
  }
  // Only tag 245 uses up the prefix left by CarryTitlePrefix: scratch "A" and title "B" give "A.
  // B". Clearing scratch keeps the prefix off the next title, and an added title under 740 leaves
  // it untouched.
  if (tag == 245 && !e.scratch.empty()) {
    v = e.scratch + kIntFullStop + kIntBlank + v;
    Fit(v, kConverterValueMax);
    e.scratch.clear();
  }
}

uint16_t TitleProper(TConverterEnv& e) {
  TitleParts(e, 245);
  return 0;
}

uint16_t AddedTitle(TConverterEnv& e) {
  TitleParts(e, 740);
  return 0;
}

uint16_t CarryTitlePrefix(TConverterEnv& e) {
  // Overwrites scratch even when field 134 is absent, so no older text can become the prefix. The
  // value is cleared because this call only carries text forward.
  e.scratch = TextOr(e.record, 134);
  Fit(e.scratch, kConverterScratchMax);
  e.value.clear();
  return 0;
}

uint16_t TitleBeforeLanguage(TConverterEnv& e) {
  // k is the position just after the opening bracket, and 0 means no language was found. For
  // "Title [x]" k is 7, the bracket is at 6 and the blank before it at 5, so "Title" remains. With
  // k at 1 there is no unit before the bracket to look at.
  size_t k = e.placement.LanguageAfterMark(e.value);
  if (k > 0) {
    size_t end = k - 1;  // the opening bracket
    if (k > 1) {
      const size_t before = int_unit_before(e.value, end);
      if (int_unit_at(e.value, before) == U(kIntBlank)) end = before;
    }
    e.value.resize(end);
  }
  return 0;
}

uint16_t LanguageOfTitle(TConverterEnv& e) {
  size_t k = e.placement.LanguageAfterMark(e.value);
  // The other half of TitleBeforeLanguage: "Title [x]" has 9 bytes and k is 7, so one byte, "x",
  // is kept and the closing bracket dropped. Without the size test, a value that ends at k would
  // make the unsigned length wrap around.
  if (k > 0 && e.value.size() > k)
    e.value = e.value.substr(k, e.value.size() - k - 1);
  else
    e.value.clear();
  return 0;
}

uint16_t PartTitleMark(TConverterEnv& e) {
  Append(e, Has(e.record, 49) ? kColonMark : kEqualsMark);
  return 0;
}

uint16_t Kind5TitleMark(TConverterEnv& e) {
  // The mark announces what follows the title: field 49 wins over field 53, and with neither the
  // title gets no mark.
  if (Has(e.record, 49))
    Append(e, kColonMark);
  else if (Has(e.record, 53))
    Append(e, kSlashMark);
  return 0;
}

uint16_t Kind5OtherTitles(TConverterEnv& e) {
  if (Has(e.record, 143)) {
    e.value.clear();
    return 0;
  }
  // Starts at 1 because the value itself stands for occurrence 0. With B, C and D in field 49, "B"
  // grows to "B ; C ; D", and " /" follows when field 53 is present.
  for (unsigned k = 1;; ++k) {
    auto t = Elem(e.record, 49, k);
    if (!t) break;
    Append(e, kSeparator);
    Append(e, *t);
  }
  if (Has(e.record, 53)) Append(e, kSlashMark);
  return 0;
}

uint16_t Kind5Responsibility(TConverterEnv& e) {
  // With field 52 and no field 48, Kind5TitleFromParts gathers the field 53 texts into its own $c,
  // so keeping them here would write them twice.
  if ((Has(e.record, 52) && !Has(e.record, 48)) || Has(e.record, 143)) {
    e.value.clear();
    return 0;
  }
  for (unsigned k = 1;; ++k) {
    auto t = Elem(e.record, 53, k);
    if (!t) break;
    Append(e, kSeparator);
    Append(e, *t);
  }
  return 0;
}

bool Sub(const LabHandle* r, unsigned n, unsigned i, LabHandle& out) {
  // The range test comes first, so an index past the last occurrence is a plain false. The
  // open-ended loops over parts and units end on it.
  return r && i < lg_count(r, n) && lg_subr(r, n, i, &out) > 0;
}

uint16_t Kind5TitleFromParts(TConverterEnv& e) {
  e.value.clear();
  // A record with its own field 48 is not built from parts: the value stays empty and no table is
  // named.
  if (Has(e.record, 48)) return 0;
  std::string a;
  bool mark = false;
  unsigned lastJ = 0;
  std::vector<std::string> b = Elems(e.record, 53);
  for (unsigned i = 0;; ++i) {
    LabHandle part;
    if (!Sub(e.record, 52, i, part)) break;
    if (Has(&part, 50)) mark = true;
    for (auto& t : Elems(&part, 50)) b.push_back(std::move(t));
    // A part with a title of its own skips its units and leaves lastJ alone. Parts titled A and B
    // give "A ; B".
    if (auto t = Elem(&part, 48, 0)) {
      if (!a.empty()) a += kSeparator;
      a += *t;
      continue;
    }
    unsigned j = 0;
    for (;; ++j) {
      LabHandle unit;
      if (!Sub(&part, 51, j, unit)) break;
      if (auto t = Elem(&unit, 48, 0)) {
        // The very first unit of the first part is left out of a. Later parts open with " ; " and
        // their further units with " = ": if part 0 has unit A and part 1 has units C and D, a
        // becomes " ; C = D".
        if (i > 0) a += j > 0 ? kEqualsSep : kSeparator;
        if (i > 0 || j > 0) a += *t;
      }
    }
    // Holds the unit count of the latest part without a title of its own. Above 0, a is queued as
    // $b; at 0 it is queued as $a.
    lastJ = j;
  }
  if (mark || Has(e.record, 53)) a += kSlashMark;
  if (Has(e.record, 49)) a += kColonMark;
  // a and bt are built outside e.value, where the limit in Append does not reach, so each is cut
  // by itself before it is queued.
  Fit(a, kConverterValueMax);
  std::string bt = Join(b, kSeparator);
  Fit(bt, kConverterValueMax);
  if (lastJ > 0)
    Pend(e, 0, a, 245, 'b');
  else if (!a.empty())
    Pend(e, 0, a, 245, 'a');
  if (!bt.empty()) Pend(e, 1, bt, 245, 'c');
  return 1008;
}

uint16_t Kind5PartTitles(TConverterEnv& e) {
  e.value.clear();
  if (Has(e.record, 48)) return 0;
  std::string a;
  bool mark = false;
  // Tells whether the part before the current one had field 49; it is updated at the end of each
  // pass, after the separator has been chosen.
  bool previousHad49 = false;
  std::vector<std::string> b = Elems(e.record, 53);
  for (unsigned i = 0;; ++i) {
    LabHandle part;
    if (!Sub(e.record, 143, i, part)) break;
    if (Has(&part, 50)) mark = true;
    for (auto& t : Elems(&part, 50)) b.push_back(std::move(t));
    // The title of part 0 is not taken into a, though its field 49 texts are.
    if (auto t = Elem(&part, 48, 0); t && i > 0) {
      // Part 1 needs " = " only if part 0 left text in front of it. Titles A, B and C without
      // field 49 give "B = C"; with X in field 49 of part 0 the result is "X = B = C".
      if (previousHad49 || i > 1) a += kEqualsSep;
      a += *t;
    }
    std::vector<std::string> others = Elems(&part, 49);
    if (!others.empty()) {
      if (i > 0) a += kColonSep;
      a += Join(others, kSeparator);
    }
    previousHad49 = !others.empty();
  }
  // The record's own field 49 comes after all the parts, so it does not break up their titles.
  if (Has(e.record, 49)) {
    a += kColonSep;
    a += Join(Elems(e.record, 49), kSeparator);
  }
  if (mark || Has(e.record, 53)) a += kSlashMark;
  Fit(a, kConverterValueMax);
  std::string bt = Join(b, kSeparator);
  Fit(bt, kConverterValueMax);
  if (!a.empty()) Pend(e, 0, a, 245, 'b');
  if (!bt.empty()) Pend(e, 1, bt, 245, 'c');
  return 91;
}

// --- identifiers, languages and codes ---

uint16_t IsbnNumber(TConverterEnv& e) {
  IsbnNumberOf(e.value);
  return 0;
}

uint16_t IsbnWithQualifier(TConverterEnv& e) {
  IsbnNumberOf(e.value);
  // The code is one byte, passed as a one-character string that CodeToName replaces with the name.
  // Code 0 is a character here too, not an empty string.
  std::string name(1, static_cast<char>(lg_byte(e.record, 66)));
  CodeToName(name, kCodeTableBinding);
  Append(e, InParens(name));
  return 0;
}

uint16_t IsbnMark(TConverterEnv& e) {
  // A flagged number (an asterisk in it) is marked with the less-than sign.
  e.value = int_find(e.value, U(kIntAsterisk)) != kIntNpos ? std::string(1, kIntLess) : std::string();
  return 0;
}

uint16_t IsbnQualifier(TConverterEnv& e) {
  IsbnQualifierOf(e.value);
  return 0;
}

uint16_t IsbnCancelled(TConverterEnv& e) {
  IsbnCancelledOf(e.value);
  return 0;
}

template <int Kind>
uint16_t CodeName(TConverterEnv& e) {
  // An empty value becomes a single zero byte, so the lookup gets code 0 instead of no code.
  if (e.value.empty()) e.value.assign(1, '\0');
  CodeToName(e.value, Kind);
  return 0;
}

uint16_t DropToAmpersand(TConverterEnv& e) {
  // Removes everything up to and including the first kIntExclamation; a value without one stays
  // whole.
  if (size_t p = int_find(e.value, U(kIntExclamation)); p != kIntNpos) e.value.erase(0, p + 1);
  return 0;
}

uint16_t LanguageCodes(TConverterEnv& e) {
  std::string list;
  // The bound of 3 lets the copy work even if the language field has no closing zero within its
  // first three bytes.
  std::string language(e.language, strnlen(e.language, 3));
  LanguageNamesToCodes(e.value, list, language);
  // A code takes three characters, so 87 falls on a boundary and no code is cut in half.
  if (list.size() > 87) list.resize(87);  // room for 29 codes
  // The first language found stays: later values see a filled e.language and do not replace it.
  // Three bytes and the closing zero need room for four.
  if (e.language[0] == 0 && !language.empty()) {
    std::memcpy(e.language, language.data(), std::min<size_t>(language.size(), 3));
    e.language[3] = 0;
  }
  e.value = std::move(list);
  return 0;
}

uint16_t MaterialDesignation(TConverterEnv& e) {
  CodeName<kCodeTableMaterial>(e);
  if (Has(e.record, 112)) {
    Append(e, kCommaBlank);
    Append(e, TextOr(e.record, 112));
  }
  return 0;
}

// --- classification ---

template <bool Expected>
uint16_t ClassWithSource(TConverterEnv& e) {
  // The two instances split the values between them: SourcedClass drops a short number mark and
  // SourcedLocalClass drops all else, so a value survives in one of them at most. The survivor
  // gets the source as $2.
  if (e.placement.IsShortNumberMark(e.value) == Expected)
    e.value.clear();
  else if (!e.value.empty())
    Pend(e, 0, ConverterTexts().classSource, 84, '2');
  return 0;
}

uint16_t SkipLocalClass(TConverterEnv& e) {
  // The same test as in KeepLocalClass, the other way round, so a value kept by one is cleared by
  // the other.
  if (e.placement.IsShortNumberMark(e.value)) e.value.clear();
  return 0;
}

uint16_t KeepLocalClass(TConverterEnv& e) {
  if (!e.placement.IsShortNumberMark(e.value)) e.value.clear();
  return 0;
}

// --- physical description and publication ---

uint16_t ExtentWithUnit(TConverterEnv& e) {
  // Given as bytes because letters have other codes in the internal code; read as ASCII, these
  // would be " rh".
  Append(e, "\x20\x72\x68");  // " db"
  e.placement.JoinRemaining(e.value, 0);
  // JoinRemaining works on the value outside Append, so the limit has to be applied again.
  Fit(e.value, kConverterValueMax);
  return 0;
}

uint16_t ExtentJoin(TConverterEnv& e) {
  if (Has(e.record, 91)) {
    e.value.clear();
  } else {
    e.placement.JoinRemaining(e.value, 1);
    Fit(e.value, kConverterValueMax);
  }
  return 0;
}

uint16_t FixedPlaceMark(TConverterEnv& e) {
  const std::string& pm = ConverterTexts().placeMark;
  // The value is only searched: the result is the mark itself or nothing, and the text around it
  // is dropped.
  e.value = Contains(e.value, pm) ? pm : std::string();
  return 0;
}

uint16_t FixedNameMark(TConverterEnv& e) {
  const std::string& nm = ConverterTexts().nameMark;
  e.value = Contains(e.value, nm) ? nm : std::string();
  return 0;
}

uint16_t NameWordMark(TConverterEnv& e) {
  NameWordMarkOf(e.value);
  return 0;
}

// --- notes ---

template <int Tag>
uint16_t NoteByPrefix(TConverterEnv& e) {
  int p = NotePrefixIndex(e.value);
  // The three instances share out the prefix indexes without overlap: up to 2 goes to 504, 3 to 5
  // to 505, and 6 or more to 500. Index 4, for example, is cleared by 500 and 504 and kept by 505.
  bool drop = Tag == 500 ? p < 6 : Tag == 504 ? p > 2 : (p < 3 || p > 5);
  if (drop) e.value.clear();
  return 0;
}

uint16_t DissertationStart(TConverterEnv& e) {
  if (lr_type(e.record) != 'g') return 0;
  // Opens the note in scratch: T in field 121 and D in field 124 give "T --- D". The mark is the
  // place where the later steps put their text. Without field 121 scratch is not touched, yet
  // table 1012 is still named.
  if (auto t = Elem(e.record, 121, 0)) {
    e.scratch = *t + " " + std::string(kTripleMark);
    if (auto d = Elem(e.record, 124, 0)) e.scratch += " " + *d;
    Fit(e.scratch, kConverterScratchMax);
  }
  return 1012;
}

uint16_t DissertationInsert(TConverterEnv& e) {
  if (size_t p = int_find_text(e.scratch, kTripleMark); p != kIntNpos) {
    // New text goes right behind the mark, so a later insert stands before an earlier one: V and
    // then W turn "T --- D" into "T --- W V D".
    e.scratch.insert(p + kTripleMark.size(), " " + e.value);
    Fit(e.scratch, kConverterScratchMax);
  }
  e.value.clear();
  return 0;
}

uint16_t DissertationFinish(TConverterEnv& e) {
  size_t p = int_find_text(e.scratch, kTripleMark);
  if (p == kIntNpos) return 0;
  std::string rest = e.scratch.substr(p + kTripleMark.size());
  // p + 1 keeps the first hyphen of the mark and drops the other two. Scratch "T --- V D" with
  // value X gives "T - X, V D"; the blank after the comma is the one that opens rest.
  std::string text = e.scratch.substr(0, p + 1) + " " + e.value;
  if (!rest.empty()) text += kIntComma + rest;
  Fit(text, kConverterValueMax);
  e.value = std::move(text);
  e.scratch.clear();
  return 0;
}

uint16_t DissertationNote(TConverterEnv& e) {
  e.value.clear();
  // This note is a fallback, written when the output has no field 502 yet, so it must run after
  // the rows that could make one. find is used because operator[] would add an empty entry for
  // 502.
  auto it = e.output.fields.find(502);
  bool no502 = it == e.output.fields.end() || it->second.empty();
  if (lr_type(e.record) != 'g' || !no502) return 0;
  e.value = ConverterTexts().dissertation;
  auto add = [&](std::optional<std::string> t) {
    if (!t) return;
    Append(e, kSeparator);
    Append(e, *t);
  };
  add(Elem(e.record, 163, 0));
  add(Elem(e.record, 121, 0));
  // A day of 0 counts as absent and adds no separator.
  if (uint32_t day = lg_long(e.record, 161); day != 0) add(DayText(day));
  add(Elem(e.record, 124, 0));
  return 0;
}

// --- host items and series ---

void HostItemPart(TConverterEnv& e, int source) {
  const LabHandle* r = e.record;
  // The fields have a rank, 60 before 50 before 52, and only the call for the highest one present
  // goes on, so the host text is built once. With fields 50 and 52 but no 60, source 50 does the
  // work.
  bool go = source == 60 || (source == 50 && !Has(r, 60)) ||
            (source == 52 && !Has(r, 60) && !Has(r, 50));
  std::string& v = e.value;
  if (!go) {
    v.clear();
    // Leaves scratch alone, so a text from CarryHostPart is still there for the call that does go
    // on.
    return;
  }
  const std::string& hw = ConverterTexts().hostWord;
  std::optional<std::string> t[2];
  bool mark[2] = {false, false};
  for (unsigned k = 0; k < 2; ++k) {
    LabHandle unit;
    if (!Sub(r, 51, k, unit)) continue;
    t[k] = Elem(&unit, 48, 0);
    if (t[k]) {
      mark[k] = !Contains(*t[k], hw);
      // For source 52 the unit titles replace the value; for the other sources they are added to
      // it.
      if (source == 52) v.clear();
    }
  }
  std::optional<std::string> x;
  // With source 60 the field 50 text is fetched and appended; with source 50 it is already the
  // value, so it is only tested for the host word.
  if (source == 60) x = Elem(r, 50, 0);
  if (source == 50) x = v;
  if (source == 60 && x) Append(e, " " + *x);
  if (x && !Contains(*x, hw)) {
    Append(e, hw);
    Append(e, std::string_view(&kStop, 1));
  }
  // For source 60, take value "V", field 50 "5", one unit "7" and host word "H": the value grows
  // to "V 5H." and then to "V 5H. 7H.". A text that already contains the word gets neither word
  // nor stop.
  for (unsigned k = 0; k < 2; ++k) {
    if (!t[k]) continue;
    if (v.empty())
      v = *t[k];
    else
      Append(e, " " + *t[k]);
    if (mark[k]) {
      Append(e, hw);
      Append(e, std::string_view(&kStop, 1));
    }
  }
  if (auto host = Elem(r, 52, 0)) Append(e, InParens(*host));
  if (!e.scratch.empty()) Append(e, " " + e.scratch);
  e.scratch.clear();
}

uint16_t HostPartQuoted(TConverterEnv& e) {
  // Looks at the last unit, not the last byte, which could be the second half of an escaped pair.
  const bool endsWithStop = !e.value.empty() &&
                            int_unit_at(e.value, int_unit_before(e.value, e.value.size())) == U(kStop);
  if (!endsWithStop) Append(e, std::string_view(&kStop, 1));
  const std::string& vw = ConverterTexts().volumeWord;
  // With volume word "V", the value "12" has become "12." by now and turns into "12.V." before
  // HostItemPart adds to it.
  if (!Contains(e.value, vw)) {
    Append(e, vw);
    Append(e, std::string_view(&kStop, 1));
  }
  HostItemPart(e, 60);
  return 0;
}

template <int Source>
uint16_t HostPartFrom(TConverterEnv& e) {
  HostItemPart(e, Source);
  return 0;
}

uint16_t HostPartPlain(TConverterEnv& e) {
  // Covers the case that HostItemPart leaves over: the plain value stays when none of its three
  // source fields exists.
  if (Has(e.record, 60) || Has(e.record, 50) || Has(e.record, 52)) e.value.clear();
  return 0;
}

uint16_t CarryHostPart(TConverterEnv& e) {
  // Cleared for every type, so text from an earlier record cannot slip into this one. For type 129
  // the value moves to scratch, and HostItemPart adds it at the very end.
  e.scratch.clear();
  if (lr_type(e.record) == 129) {
    e.scratch = e.value;
    Fit(e.scratch, kConverterScratchMax);
    e.value.clear();
  }
  return 0;
}

uint16_t HostDate008(TConverterEnv& e) {
  // Needs both this record kind and a text008 to write to; in other cases no date is applied.
  if (lr_kind(e.record) != '\\' || !e.text008) return 0;
  ApplyDate008(e.text008, e.value);
  return 0;
}

uint16_t DeferSeriesNumber(TConverterEnv& e) {
  // Queued before the value is cleared, as Pend takes its own copy of the text. The number then
  // waits as $v instead of being placed by this row.
  Pend(e, 0, e.value, e.options.marc21 ? 490 : 440, 'v');
  e.value.clear();
  return 0;
}

// --- holdings ---

uint16_t HoldingsSelect(TConverterEnv& e) {
  const TExpConfigData& o = e.options;
  // The order of these tests is the priority of the options: without copies nothing is exported,
  // and specialCopies beats mokkaExport, so with both set the answer is 1061. corvinaCopies counts
  // only when both of those are off.
  if (!o.copies) return 0;
  if (o.specialCopies) return 1061;
  if (!o.mokkaExport) return o.corvinaCopies ? 1057 : 0;
  if (!e.source040b.empty()) {
    Pend(e, 0, e.source040b, 852, 'a');
    Pend(e, 1, e.source040b, 852, 'b');
  }
  return 63;
}

uint16_t PrefixLibraryIdentity(TConverterEnv& e) {
  if (e.options.mokkaExport && !e.source040b.empty()) {
    // Identity "L" and value "7" give "L/7". The value is built outside Append, hence the Fit.
    e.value = e.source040b + kIntSlash + e.value;
    Fit(e.value, kConverterValueMax);
  }
  return 0;
}

uint16_t CopyFlags(TConverterEnv& e) {
  if (e.options.specialCopies) return CodeName<kCodeTableSpecial>(e);
  // An empty value and one that starts with a zero byte both count as not set and get the longer
  // row of ones.
  bool set = !e.value.empty() && e.value[0] != 0;
  e.value = set ? "000000001" : "111001110";
  return 0;
}

uint16_t AddressParts(TConverterEnv& e) {
  // Fields 45, 44 and 43 holding A, B and C turn "V" into "V, A B, C". The separators are added
  // even when a field is absent.
  Append(e, kCommaBlank);
  if (auto t = Elem(e.record, 45, 0)) Append(e, *t);
  Append(e, " ");
  if (auto t = Elem(e.record, 44, 0)) Append(e, *t);
  Append(e, kCommaBlank);
  if (auto t = Elem(e.record, 43, 0)) Append(e, *t);
  return 0;
}

uint16_t SplitLocalWords(TConverterEnv& e) {
  std::vector<std::string> pieces = SplitLocalPieces(e.value);
  // Each piece takes a slot of its own, 0 to 4; pieces after the fifth are not queued.
  for (size_t i = 0; i < pieces.size() && i < 5; ++i)
    e.placement.SetPending(static_cast<int>(i), pieces[i], 0, 910, 'a', std::nullopt, 0, true);
  return 0;
}

uint16_t NoChange(TConverterEnv&) { return 0; }

struct TNamedConverter {
  std::string_view name;
  TConverterFn fn;
};

// These names are what FindConverter compares, so renaming one cuts off whoever asks for the old
// name. A number in a name need not be the template argument: HostPartFrom2 runs source 50 and
// HostPartFrom4 source 52.
constexpr TNamedConverter kConverters[] = {
    {"UseTable1087", UseTable<1087>}, {"UseTable1088", UseTable<1088>},
    {"UseTable1089", UseTable<1089>}, {"UseTable1090", UseTable<1090>},
    {"UseTable1091", UseTable<1091>}, {"UseTable1092", UseTable<1092>},
    {"UseTable1093", UseTable<1093>}, {"UseTable1054", UseTable<1054>},
    {"UseTable1055", UseTable<1055>}, {"UseTable1013", UseTable<1013>},
    {"UseTable1018", UseTable<1018>}, {"UseTable1019", UseTable<1019>},
    {"UseTable1031", UseTable<1031>}, {"UseTable1064", UseTable<1064>},
    {"UseTable1073", UseTable<1073>}, {"UseTable1074", UseTable<1074>},
    {"UseTable1079", UseTable<1079>}, {"UseTable1097", UseTable<1097>},
    {"UseTable54", UseTable<54>},     {"UseTable56", UseTable<56>},
    {"UseTable64", UseTable<64>},     {"UseTable66", UseTable<66>},
    {"UseTable68", UseTable<68>},     {"UseTable78", UseTable<78>},
    {"UseTable79", UseTable<79>},     {"UseTable80", UseTable<80>},
    {"UseTable172", UseTable<172>},
    {"LinkMainPerson", Link<53, 1094>}, {"LinkAddedPerson", Link<53, 1002>},
    {"LinkSubjectPerson", Link<53, 1001>}, {"LinkMainCorporate", Link<52, 1095>},
    {"LinkAddedCorporate", Link<52, 1082>}, {"LinkSubjectCorporate", Link<52, 1081>},
    {"LinkMainMeeting", Link<94, 1096>}, {"LinkAddedMeeting", Link<94, 1070>},
    {"LinkSubjectMeeting", Link<94, 1069>}, {"LinkSubjectTitle", Link<50, 1050>},
    {"LinkSubjectPlace", Link<67, 1024>}, {"LinkMainCorporatePlace", Link<67, 1016>},
    {"LinkMainMeetingPlace", Link<67, 1017>}, {"LinkSeeFromCorporatePlace", Link<67, 1020>},
    {"LinkSeeFromMeetingPlace", Link<67, 1021>}, {"LinkSubjectCorporatePlace", Link<67, 1022>},
    {"LinkSubjectMeetingPlace", Link<67, 1023>}, {"LinkAddedCorporatePlace", Link<67, 1025>},
    {"LinkAddedMeetingPlace", Link<67, 1026>}, {"LinkIndexTerm7", Link<55, 1077>},
    {"LinkIndexTermB", Link<98, 1077>}, {"LinkIndexTermC", Link<99, 1077>},
    {"LinkFacetTerm", Link<99, 1086>}, {"LinkPublisherBody", Link<52, 1080>},
    {"TakeAddedPerson", TakeAdded<1035>}, {"TakeAddedCorporate", TakeAdded<1036>},
    {"TakeAddedMeeting", TakeAdded<1037>},
    {"LinkPublicationPlaceMarked", LinkMarked<1019>},
    {"LinkManufacturePlaceMarked", LinkMarked<1018>},
    {"LinkManufacturerBodyMarked", LinkMarked<1079>},
    {"LinkPublisherBodyMarked", LinkPublisherBodyMarked},
    {"SeeFromPerson", SeeFrom<1051>}, {"SeeFromCorporate", SeeFrom<1052>},
    {"SeeFromMeeting", SeeFrom<1053>},
    {"RelateTopic49", Relate<550, 1, 1085>}, {"RelateTopic65", Relate<550, 2, 1083>},
    {"RelateTopic55", Relate<550, 3, 1083>}, {"RelateTopic66", Relate<550, 4, 1083>},
    {"RelateTopic56", Relate<550, 5, 1083>}, {"RelateTopic50", Relate<550, 6, 1083>},
    {"RelateTopicSeeFrom", Relate<450, 0, 1084>}, {"RelatePlace52", Relate<551, 4, 1027>},
    {"RelatePlace53", Relate<551, 5, 1027>}, {"RelatePlace56", Relate<551, 7, 1027>},
    {"RelatePlace55", Relate<551, 8, 1027>}, {"RelatePlaceSeeFrom", Relate<451, 0, 1028>},
    {"SeeFromCorporateName", SeeFromName<410>}, {"SeeFromMeetingName", SeeFromName<411>},
    {"SeeFromPersonName", SeeFromPersonName},
    {"LinkText", LinkText}, {"PartLinkText", PartLinkText}, {"HostLinkOrText", HostLinkOrText},
    {"MainPersonName", PersonName<100>}, {"SubjectPersonName", PersonName<600>},
    {"AddedPersonName", PersonName<700>}, {"MarkLoneYear", MarkLoneYear},
    {"TitleUnlessField53", TitleUnlessField53},
    {"MainCorporateName", NameWithPlace<110>}, {"MainMeetingName", NameWithPlace<111>},
    {"SubjectCorporateName", NameWithPlace<610>}, {"SubjectMeetingName", NameWithPlace<611>},
    {"AddedCorporateName", NameWithPlace<710>}, {"AddedMeetingName", NameWithPlace<711>},
    {"MainCorporateUnits", AppendUnits<110>}, {"MainMeetingUnits", AppendUnits<111>},
    {"SubjectCorporateUnits", AppendUnits<610>}, {"SubjectMeetingUnits", AppendUnits<611>},
    {"AddedCorporateUnits", AppendUnits<710>}, {"AddedMeetingUnits", AppendUnits<711>},
    {"SeeFromMeetingUnits", AppendUnits<411>}, {"ClearValue", ClearValue},
    {"AddedPersonWithRelator", AddedWithRelator<700, 53, 1002>},
    {"AddedCorporateWithRelator", AddedWithRelator<710, 52, 1082>},
    {"AddedMeetingWithRelator", AddedWithRelator<711, 94, 1070>},
    {"TitleProper", TitleProper}, {"AddedTitle", AddedTitle},
    {"CarryTitlePrefix", CarryTitlePrefix}, {"TitleBeforeLanguage", TitleBeforeLanguage},
    {"LanguageOfTitle", LanguageOfTitle}, {"PartTitleMark", PartTitleMark},
    {"Kind5TitleMark", Kind5TitleMark}, {"Kind5OtherTitles", Kind5OtherTitles},
    {"Kind5Responsibility", Kind5Responsibility}, {"Kind5TitleFromParts", Kind5TitleFromParts},
    {"Kind5PartTitles", Kind5PartTitles},
    {"IsbnNumber", IsbnNumber}, {"IsbnWithQualifier", IsbnWithQualifier},
    {"IsbnMark", IsbnMark}, {"IsbnQualifier", IsbnQualifier}, {"IsbnCancelled", IsbnCancelled},
    {"IsbnQualifierName", CodeName<kCodeTableBinding>}, {"DropToAmpersand", DropToAmpersand},
    {"LanguageCodes", LanguageCodes}, {"MaterialDesignation", MaterialDesignation},
    {"LocationCodeName", CodeName<kCodeTableShelving>},
    {"SourcedClass", ClassWithSource<true>}, {"SourcedLocalClass", ClassWithSource<false>},
    {"SkipLocalClass", SkipLocalClass}, {"KeepLocalClass", KeepLocalClass},
    {"ExtentWithUnit", ExtentWithUnit}, {"ExtentJoin", ExtentJoin},
    {"FixedPlaceMark", FixedPlaceMark}, {"FixedNameMark", FixedNameMark},
    {"NameWordMark", NameWordMark},
    {"GeneralNote", NoteByPrefix<500>}, {"BibliographyNote", NoteByPrefix<504>},
    {"ContentsNote", NoteByPrefix<505>},
    {"DissertationStart", DissertationStart}, {"DissertationInsert", DissertationInsert},
    {"DissertationFinish", DissertationFinish}, {"DissertationNote", DissertationNote},
    {"HostPartQuoted", HostPartQuoted}, {"HostPartFrom2", HostPartFrom<50>},
    {"HostPartFrom4", HostPartFrom<52>}, {"HostPartPlain", HostPartPlain},
    {"CarryHostPart", CarryHostPart}, {"HostDate008", HostDate008},
    {"DeferSeriesNumber", DeferSeriesNumber},
    {"HoldingsSelect", HoldingsSelect}, {"PrefixLibraryIdentity", PrefixLibraryIdentity},
    {"CopyFlags", CopyFlags}, {"AddressParts", AddressParts},
    {"SplitLocalWords", SplitLocalWords}, {"NoChange", NoChange},
};

}  // namespace

// The match is exact and case-sensitive, and the first entry wins if a name stands twice. An
// unknown name gives nullptr, which the caller must test before calling.
TConverterFn FindConverter(std::string_view name) {
  for (const TNamedConverter& c : kConverters)
    if (c.name == name) return c.fn;
  return nullptr;
}

void WrapMarked(TConverterEnv& env) {
  // Two places are kept free first, so the closing bracket always fits and the result stays within
  // kConverterValueMax. Lowering wrapNext afterwards limits the brackets to this one value.
  Fit(env.value, kConverterValueMax - 2);
  env.value = kIntBracketOpen + env.value + kIntBracketClose;
  env.wrapNext = false;
}

}  // namespace qn
