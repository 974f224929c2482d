// The checks of the HunMARC record checker that read the record alone: the
// leader, the code set of the texts, ISBN and ISSN, filing indicators, names,
// mandatory and numeric subfields, series and linking fields.
#include "hunmarc/hm_checker.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/intcode.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/langtables.h"
#include "qncore/codeset.h"

namespace qn {

namespace {

// The checker's texts are written here in UTF-8 and kept in ISO 8859-2, the
// code of the message table.
std::string L2(const char* utf8) { return WStrToLatin2(Utf8ToWide(utf8)); }

// A code's position in the string is the index of its label, so codes and labels must be changed
// together: 'n' is at 3 and takes the fourth label. The type and level lists below work the same
// way.
constexpr const char kStatusCodes[] = "acdnp";
const char* const kStatusLabels[] = {"előzetes", "javított", "törölt", "új", "előzetes CIP"};
constexpr const char kTypeCodes[] = "z0abcdefgijklmnopr";
const char* const kTypeLabels[] = {
    "besorolási rekord", "ETO rekord", "nyomtatott nyelvi", "kéziratos nyelvi",
    "nyomtatott zenemű", "kéziratos zenemű", "nyomtatott térkép", "kéziratos térkép",
    "audiovizuális", "nem zenei hangzó", "zenei hangzó", "két-dimenziós ábrázálások",
    "számítógépes anyag", "multimédia", "különleges oktató anyag",
    "vegyes dokumentum csomag", "vegyes anyag", "három-dimenziós alkotások"};
constexpr const char kLevelCodes[] = " 0abcdms";
const char* const kLevelLabels[] = {"besorolási rekord", "ETO",
                                    "analitikus, monografikusé", "analitikus, időszakié",
                                    "gyűjteményes", "alárendelt (kötet)", "monografikus",
                                    "összefoglaló (időszaki)"};
constexpr const char* kUnknownLabel = "-- ismeretlen --";

// Position of c in a code list (the list's NUL never matches), or -1.
int IndexIn(const char* list, char c) {
  if (c == 0) return -1;
  const char* p = std::strchr(list, c);
  return p ? static_cast<int>(p - list) : -1;
}

// Narrower than the list of authority kinds in CheckRecord: '6' and '7' give false, so CheckLeader
// accepts any listed type and level code for them.
bool LeaderAuthority(uint16_t kind) {
  switch (kind) {
    case '5': case '4': case '^': case '2': case 'C': case 'd':
      return true;
    default:
      return false;
  }
}

// Puts c and the label in place of %c and %s by hand. The character goes in as the raw byte from
// the leader, even a zero, and both texts are converted to ISO 8859-2 before they are joined.
std::string LeaderLine(const char* format_utf8, char c, const char* label_utf8) {
  std::string format = L2(format_utf8);
  std::string label = L2(label_utf8);
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'c') {
      out += c;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += label;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Null when the record has no entry for the tag. The list itself may still be empty, so a caller
// that takes its front must test for that.
const THunMarcFieldList* Occurrences(const THunMarcRecord& rec, int tag) {
  auto it = rec.FindFields(tag);
  return it == rec.fields.end() ? nullptr : &it->second;
}

bool Has(const THunMarcField& f, char code) { return f.HasSubfield(code, 0); }

char Indicator(const THunMarcField& f, int which) {
  return static_cast<int>(f.text.size()) > which ? f.text[which] : ' ';
}

// Separators after the skipped part of a title, and what ends a short word.
constexpr const char kFilingSeparators[] = "\"'-;[(!)] ";
// Lacks the closing brackets of the set above: ')' or ']' does not end a word, but is passed over
// among the separators that follow it.
constexpr const char kWordEnds[] = "\"'-;[(! ";

// Covers ASCII below 'a' except digits and capital letters. Bytes from 128 up count as letters, so
// an accented first letter stops the skipping.
bool SkippedForFiling(unsigned char c) {
  return (c >= 1 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96);
}

bool In(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

// Only the text is lowered, so word must be given in lower case.
bool StartsNoCase(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  return true;
}

bool HasAddedEntryMark(const THunMarcField& f) { return Has(f, '4') || Has(f, 'x'); }

// The tags an entry check covers.
std::vector<int> EntryTags(int tag) {
  if (tag == 100 || tag == 700) return {tag, tag + 10, tag + 11};
  return {tag};
}

const char* EntryWord(char indicator) {
  switch (indicator) {
    case '0': return "fő";
    case '1': return "mellék";
    default: return "analitikus ";
  }
}

}  // namespace

// Works in two passes. The first looks up status, type and level, reports unknown ones with 164 to
// 166 and writes the info lines; the second tests the leader's fixed positions against what the
// kind demands.
void CHunMarcChecker::CheckLeader(uint16_t kind) {
  const char* L = record->leader;
  const bool authority = LeaderAuthority(kind);

  char status = L[5];
  int si = static_cast<unsigned char>(status) > 31 ? IndexIn(kStatusCodes, status) : -1;
  if (si < 0) {
    // The blank stands in for a zero byte in the info line only; message 83 below is given the
    // byte from the leader itself.
    if (status == 0) status = ' ';
    Add(164);
  }
  char type = L[6];
  int ti = static_cast<unsigned char>(type) >= ' ' ? IndexIn(kTypeCodes, type) : -1;
  // An authority record must have type 'z' and a blank level. Other codes are treated as unknown
  // even though they are in the lists, so their label becomes the unknown one.
  if (ti >= 0 && authority && type != 'z') ti = -1;
  if (ti < 0) Add(165);
  char level = L[7];
  int li = IndexIn(kLevelCodes, level);
  if (li >= 0 && authority && level != ' ') li = -1;
  if (li < 0) Add(166);

  infoLines.push_back(LeaderLine("Rekord állapota: '%c' %s", status,
                                 si >= 0 ? kStatusLabels[si] : kUnknownLabel));
  infoLines.push_back(LeaderLine("Dokumentum jellege: '%c' %s", type,
                                 ti >= 0 ? kTypeLabels[ti] : kUnknownLabel));
  if (!authority)
    infoLines.push_back(LeaderLine("Bibliográfia szint: '%c' %s", level,
                                   li >= 0 ? kLevelLabels[li] : kUnknownLabel));

  bool badStatus = false;
  if (authority) {
    badStatus = L[5] != 'n';
    if (std::memcmp(L + 6, "z   ", 4) != 0) Add(86, std::string(L + 6, 4));
  } else {
    // Classification records leave here, after the info lines, so neither the status message nor
    // the tests of the fixed "22" and "4500" apply to them.
    if (kind == '6') return;
    badStatus = si < 0;
    if (ti < 0) Add(84, L[6]);
    if (li < 0) Add(85, L[7]);
    // Kind '3' demands level 's', which is a known code, so this message can come without 85.
    if (kind == '3' && L[7] != 's') Add(100);
  }
  if (badStatus) Add(83, L[5]);
  if (std::memcmp(L + 10, "22", 2) != 0) Add(87, std::string(L + 10, 2));
  if (std::memcmp(L + 20, "4500", 4) != 0) Add(73, std::string(L + 20, 4));
}

// Tries the text in four code sets and adds the letters each converter finds to that set's total.
// A total of -1 means that some text was invalid in the set, and it stays so for the rest of the
// record.
void CHunMarcChecker::CountLetters(const std::string& text) {
  // This byte pair rules out all four sets at once. As -1 sticks, DecideCodeSet then ends with
  // kHmEncUnknown whatever the other texts hold.
  if (text.find("\xE4\x41") != std::string::npos) {
    anselLetters = utf8Letters = iso2Letters = cp852Letters = -1;
    return;
  }
  std::string work;
  struct Counter {
    int* counter;
    int (*convert)(std::string_view, std::string&);
  } counters[] = {{&anselLetters, ansel_to_int},
                  {&utf8Letters, utf8_to_int},
                  {&iso2Letters, iso2_to_int},
                  {&cp852Letters, cp852_to_int}};
  // Only the returned count matters; the converted text in work is thrown away. With a total of 7,
  // a text with 3 letters gives 10, and one that fails gives -1.
  for (const Counter& c : counters) {
    work.clear();
    const int found = c.convert(text, work);
    if (found < 0)
      *c.counter = -1;
    else if (*c.counter != -1)
      *c.counter += found;
  }
}

// Any letters valid as UTF-8 decide for it, even if another set counted more: U = 20 beats A = 40.
// Otherwise the largest count wins, and the strict comparisons leave a tie with the set tried
// first, in the order ANSEL, 852, ISO 8859-2.
int CHunMarcChecker::DecideCodeSet() {
  const int A = anselLetters, U = utf8Letters, I = iso2Letters, P = cp852Letters;
  int result;
  int best = 0;
  if (U > 0) {
    result = kHmEncUtf8;
    best = U;
  } else {
    result = kHmEncIso2;
    if (A > best) result = kHmEncAnsel, best = A;
    if (P > best) result = kHmEnc852, best = P;
    if (I > best) result = kHmEncIso2, best = I;
  }
  if (A == -1 && U == -1 && I == -1 && P == -1) result = kHmEncUnknown;
  // A record without any special letters goes on to the undecided case below, as P equals I, and
  // so takes over the code set of an earlier record if there is one.
  if (A == 0 && U == 0 && I == 0 && P == 0) result = kHmEnc852;
  Add(10, A, U, I, P);
  if (P != I || (result != kHmEnc852 && result != kHmEncIso2)) {
    Add(13, HunMarcEncodingName(result), best);
    // Set only for a clear decision, so a guess for one record is not taken as evidence for the
    // next.
    lastCodeSet = result;
    return result;
  }
  // The letters cannot tell ISO2 from 852.
  if (lastCodeSet != 0) {
    Add(12, HunMarcEncodingName(lastCodeSet));
    return lastCodeSet;
  }
  Add(11, P);
  return kHmEncIso2;
}

// Tests the lengths of 005, 007 and 008 first, then each character of 008 against a template. A
// wrong length does not stop the second part.
void CHunMarcChecker::CheckControlFields() {
  struct Length {
    int tag;
    int expected;
  } lengths[] = {{5, 16}, {7, 22}, {8, 40}};
  for (const Length& l : lengths) {
    const THunMarcFieldList* list = Occurrences(*record, l.tag);
    if (!list) continue;
    for (const THunMarcField& f : *list)
      if (static_cast<int>(f.text.size()) != l.expected)
        Add(115, l.expected, static_cast<int>(f.text.size()), l.tag);
  }

  // '0' a digit, '1' a digit or blank, '#' a blank, 'x' anything, 'y' the
  // start of a language code; blanks as the positions allow.
  static const char kTemplate008[] = "000000 11111111  #xxxxxxxxxxxxxxxxxyxx  ";
  const THunMarcFieldList* list = Occurrences(*record, 8);
  if (!list) return;
  for (const THunMarcField& f : *list) {
    const std::string& t = f.text;
    // Stops at the shorter of text and template, so an 008 of the wrong length is still compared
    // as far as it goes; the - 1 leaves out the template's NUL.
    for (size_t pos = 0; pos < t.size() && pos < sizeof kTemplate008 - 1; ++pos) {
      const char c = t[pos];
      const bool digit = c >= '0' && c <= '9';
      bool ok = true;
      switch (kTemplate008[pos]) {
        case '0': ok = digit; break;
        case '1': ok = digit || c == ' '; break;
        case '#': ok = c == ' '; break;
        case 'y': {
          const std::string code = t.substr(pos, 3);
          const char* name = nullptr;
          // Reports with its own message and leaves ok true, so message 9 does not follow for the
          // same position. The size test keeps a code cut off by the end of the field from being
          // looked up.
          if (code.size() < 3 || LanguageCodeToName(code.c_str(), &name) < 0)
            Add(90, 3, code, 8, static_cast<int>(pos));
          break;
        }
        case ' ':
          // A blank in the template sets a rule only at positions 6, 38 and 39; at the others it
          // accepts anything.
          if (pos == 6) ok = In("cdikmnpqrsu", c);
          if (pos == 38) ok = c == ' ' || In("dorsx", c);
          if (pos == 39) ok = In("01", c);
          break;
        default: break;
      }
      if (!ok) Add(9, c, 8, static_cast<int>(pos));
    }
  }
}

// Tests the characters of ISBN and ISSN subfields alike, but the number of digits and the check
// digit only for field 20. subOcc counts just the subfields with the wanted code, so messages give
// the place among those.
void CHunMarcChecker::CheckIsbnIssn() {
  struct Place {
    int tag;
    char code;
  } places[] = {{20, 'a'}, {22, 'a'}, {440, 'x'}, {490, 'x'}, {761, 'x'}, {761, 'z'}};
  for (const Place& place : places) {
    const THunMarcFieldList* list = Occurrences(*record, place.tag);
    if (!list) continue;
    const bool isbn = place.tag == 20;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      int subOcc = 0;
      for (const THunMarcSubfield& sf : (*list)[occ].subfields) {
        if (sf.code != place.code) continue;
        ++subOcc;
        std::string text = sf.text;
        if (text.rfind("ISBN ", 0) == 0 || text.rfind("ISSN ", 0) == 0) text.erase(0, 5);
        if (place.tag == 20 || place.tag == 22) {
          // Cuts a note in brackets: "0306406152 (pbk.)" becomes "0306406152". Without this its
          // letters would each draw message 88. An opening bracket that is never closed is left in
          // the text.
          const size_t open = text.find(" (");
          if (open != std::string::npos && text.find(')', open) != std::string::npos)
            text.erase(open);
        }
        const int tag = place.tag, o = static_cast<int>(occ) + 1;
        for (char c : text)
          if (!In(" -0123456789X", c)) Add(88, c, tag, o, place.code, subOcc);
        if (!isbn) continue;

        std::vector<int> values;  // digits, X as 10
        // Holds where each X stood among the digits. X is the value 10 and can only be the tenth
        // character of a ten-digit number, which has index 9.
        std::vector<size_t> xAt;
        for (char c : text) {
          if (c >= '0' && c <= '9') values.push_back(c - '0');
          else if (c == 'X') xAt.push_back(values.size()), values.push_back(10);
        }
        const size_t count = values.size();
        if (count != 10 && count != 13) {
          Add(96, static_cast<int>(count), tag, o, place.code, subOcc);
          continue;
        }
        bool xMisplaced = false;
        for (size_t at : xAt)
          if (count != 10 || at != 9) xMisplaced = true;
        if (xMisplaced) Add(97, tag, o, place.code, subOcc);
        char expected;
        if (count == 10) {
          int sum = 0;
          // Weights run from 10 down to 2. For 030640615 the sum is 130, 130 % 11 is 9, and 11 - 9
          // gives the check digit 2. A result of 10 is written X, and 11, from a sum divisible by
          // 11, is written 0.
          for (int i = 0; i < 9; ++i) sum += values[i] * (10 - i);
          const int check = 11 - sum % 11;
          expected = check == 10 ? 'X' : check == 11 ? '0' : static_cast<char>('0' + check);
        } else {
          int sum = 0;
          // Weights alternate 1 and 3. For 978030640615 the sum is 93, 93 % 10 is 3, and 10 - 3
          // gives 7; a sum divisible by 10 gives 10, which is written 0.
          for (int i = 0; i < 12; ++i) sum += values[i] * (i % 2 ? 3 : 1);
          const int check = 10 - sum % 10;
          expected = check == 10 ? '0' : static_cast<char>('0' + check);
        }
        const char found = text.empty() ? 0 : text.back();
        if (found != expected) Add(89, found, tag, o, place.code, subOcc, expected);
      }
    }
  }
}

// The indicator says how many leading characters of the title filing skips. A number is accepted
// if it ends just after a separator, if it covers exactly the leading punctuation, or if it passes
// one short word; otherwise message 51 or 52 follows.
void CHunMarcChecker::CheckFilingIndicators() {
  static const char* const kExcusingWords[] = {"cele ", "eine ", "einen ", "with "};
  // The second number says which indicator holds the count, 0 for the first and 1 for the second;
  // fields 740 to 749 use the first.
  std::vector<std::pair<int, int>> fields = {{130, 0}, {222, 1}, {240, 1}, {245, 1},
                                             {440, 1}, {630, 0}, {730, 0}};
  for (int t = 740; t <= 749; ++t) fields.push_back({t, 0});
  for (const auto& [tag, which] : fields) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      if (!Has(f, 'a')) continue;
      const int o = static_cast<int>(occ) + 1;
      const char ind = Indicator(f, which);
      if (ind < '0' || ind > '9') {
        Add(105, tag, o);
        continue;
      }
      const int n = ind - '0';
      if (n == 0) continue;
      const std::string& a = f.FindSubfield('a', 0).text;
      // "The book" with 4 passes here: character 3 is the blank and character 4 the 'b'. With 3,
      // character 2 is 'e', so the slower tests below decide.
      if (static_cast<int>(a.size()) > n && In(kFilingSeparators, a[n - 1]) &&
          !In(kFilingSeparators, a[n]))
        continue;
      size_t p = 0;
      // r is what remains of the count after the leading punctuation. "...Who" with 3 leaves 0 and
      // is accepted; with 2 it leaves -1, a count that stops inside the punctuation, and draws
      // message 51.
      int r = n;
      while (p < a.size() && SkippedForFiling(static_cast<unsigned char>(a[p]))) ++p, --r;
      if (r < 0) {
        Add(51, n, tag, o);
        continue;
      }
      if (r == 0) continue;
      size_t q = p;
      while (q < a.size() && !In(kWordEnds, a[q])) ++q;
      // Only a word under five characters may be skipped as an article. This settles counts that
      // reach the end of the title, which the first test refuses: "The " with 4 brings q to 4.
      if (q - p < 5 && q < a.size()) {
        while (q < a.size() && In(kFilingSeparators, a[q])) ++q;
        if (static_cast<int>(q) == n) continue;
      }
      bool excused = false;
      // A title that begins with one of these words gets no message 52, whatever its count;
      // message 51 was decided earlier and is not excused.
      for (const char* word : kExcusingWords) excused = excused || StartsNoCase(a, word);
      if (!excused) Add(52, n, tag, o);
    }
  }
}

// Compares the first indicator with the form of the name. '2' on a name without blank or hyphen
// draws 50, and '1' on a compound name without a comma draws 49, so "Twain Mark" is reported and
// "Twain, Mark" is not. Format 2 records are exempt.
void CHunMarcChecker::CheckNames() {
  if (record->format == 2) return;
  for (int tag : {100, 600, 700}) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      if (!Has(f, 'a')) continue;
      const std::string& a = f.FindSubfield('a', 0).text;
      const bool compound = a.find_first_of(" -") != std::string::npos;
      const int o = static_cast<int>(occ) + 1;
      if (!compound && Indicator(f, 0) == '2') Add(50, tag, o);
      if (compound && a.find(',') == std::string::npos && Indicator(f, 0) == '1')
        Add(49, tag, o);
    }
  }
}

// A lower part needs its upper part in the same occurrence: 'b' without 'a' in the corporate and
// meeting fields draws 54, and 'e' without 'c' in 245 draws 53.
void CHunMarcChecker::CheckSubordinateParts() {
  struct Rule {
    int tag;
    char upper, lower;
    int message;
  } rules[] = {{110, 'a', 'b', 54}, {610, 'a', 'b', 54}, {710, 'a', 'b', 54},
               {111, 'a', 'b', 54}, {611, 'a', 'b', 54}, {711, 'a', 'b', 54},
               {245, 'c', 'e', 53}};
  for (const Rule& rule : rules) {
    const THunMarcFieldList* list = Occurrences(*record, rule.tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      if (!Has(f, rule.upper) && !Has(f, rule.lower)) break;
      if (Has(f, rule.lower) && !Has(f, rule.upper))
        Add(rule.message, rule.tag, static_cast<int>(occ) + 1);
    }
  }
}

// codeSet must be the code set finally settled for the record, since the texts are converted from
// it before they are looked up in the code tables.
void CHunMarcChecker::CheckCodedSubfields(int codeSet, const std::string& codes041) {
  // The first subfield with a code in the first occurrence of a tag, or null.
  auto first = [this](int tag, char code) -> const THunMarcSubfield* {
    if (!record->Has(tag, 0, code, 0)) return nullptr;
    return &record->ExistingFieldsOf(tag)[0].FindSubfield(code, 0);
  };
  for (char code : codes041) {
    const THunMarcSubfield* sf = first(41, code);
    if (!sf) continue;
    // Language codes stand one after another without separators. "hunengg" is read as "hun", "eng"
    // and "g", and the short rest is reported without a lookup.
    for (size_t at = 0; at < sf->text.size(); at += 3) {
      const std::string group = sf->text.substr(at, 3);
      const char* name = nullptr;
      if (group.size() < 3 || LanguageCodeToName(group.c_str(), &name) < 0)
        Add(81, 3, group, 41, code);
    }
  }
  if (const THunMarcSubfield* sf = first(72, 'a')) {
    for (size_t at = 0; at < sf->text.size(); ++at)
      if (!In("ABCDEFGHJKLMNPQRSTUVWXYZ1234567", sf->text[at]))
        Add(82, sf->text[at], 72, static_cast<int>(at));
  }
  struct Coded {
    int tag;
    char code;
    int table;
  } coded[] = {{20, 'j', kCodeTableBinding},  {22, 'j', kCodeTableBinding},
               {35, 'j', kCodeTableBinding},  {245, 'h', kCodeTableMaterial},
               {852, '2', kCodeTableShelving}, {852, 'k', kCodeTableSpecial}};
  for (const Coded& c : coded) {
    const THunMarcSubfield* sf = first(c.tag, c.code);
    if (!sf) continue;
    std::string internal = ToInternalText(codeSet, sf->text);
    if (NameToCode(internal, c.table) < 0) Add(80, sf->text, c.tag, c.code);
  }
}

void CHunMarcChecker::CheckMandatoryA() {
  std::vector<int> tags = {100, 110, 111, 130, 210, 222, 240, 243, 245, 440, 600, 610,
                           611, 630, 650, 651, 653, 655, 700, 710, 711, 730};
  for (int t = 740; t <= 749; ++t) tags.push_back(t);
  for (int tag : tags) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      if (Has((*list)[occ], 'a')) continue;
      // A 245 without 'a' is excused if the 787 occurrence of the same number has a 'v'.
      if (tag == 245 && record->Has(787, static_cast<unsigned>(occ), 'v', 0)) continue;
      Add(69, tag, static_cast<int>(occ) + 1);
    }
  }
}

// MainEntry(100) also looks at 110 and 111, so any of the three is enough for a 243.
void CHunMarcChecker::Check243() {
  if (record->HasField(243, 0) && !MainEntry(100)) Add(70);
}

void CHunMarcChecker::CheckSourceCodes() {
  // Subject and genre term sources from the MARC source code list, compared
  // without regard to case.
  static const char* const kSourceCodes[17] = {
      "aat",    "bisacsh", "eflch", "fast", "gnd", "gsafd", "homoit", "lcgft", "lcsh",
      "lcshac", "local",   "mesh",  "nal",  "ram", "rvm",   "tgm",    "thesoz"};
  for (int tag : {650, 655}) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      const int o = static_cast<int>(occ) + 1;
      // Subfield '2' and second indicator '7' belong together. A source code without the '7' draws
      // 112, and a '7' where 'a' or '2' is missing draws 113.
      if (Has(f, 'a') && Has(f, '2')) {
        const std::string& source = f.FindSubfield('2', 0).text;
        bool known = false;
        for (const char* code : kSourceCodes)
          known = known || (source.size() == std::strlen(code) && StartsNoCase(source, code));
        if (!known) Add(114, source, tag, o);
        if (Indicator(f, 1) != '7') Add(112, tag, o);
      } else if (Indicator(f, 1) == '7') {
        Add(113, tag, o);
      }
    }
  }
}

// Each of these subfields must contain at least one digit: "vol. 2" passes and "vol." draws
// message 104.
void CHunMarcChecker::CheckNumbers() {
  struct Place {
    int tag;
    char code;
  } places[] = {{110, 'n'}, {610, 'n'}, {710, 'n'}, {250, 'a'}, {787, 'v'},
                {440, 'v'}, {490, 'v'}, {260, 'c'}, {300, 'a'}, {300, 'c'}};
  for (const Place& place : places) {
    const THunMarcFieldList* list = Occurrences(*record, place.tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      int subOcc = 0;
      for (const THunMarcSubfield& sf : (*list)[occ].subfields) {
        if (sf.code != place.code) continue;
        ++subOcc;
        if (sf.text.find_first_of("0123456789") == std::string::npos)
          Add(104, place.tag, static_cast<int>(occ) + 1, place.code, subOcc);
      }
    }
  }
}

void CHunMarcChecker::CheckSeriesFields(uint16_t kind) {
  if (kind == '3') return;
  for (int tag : {760, 762})
    if (record->HasField(tag, 0)) Add(103, tag);
}

// An 'r' at leader position 19 permits 'w' in the linking fields, so nothing is checked then.
void CHunMarcChecker::CheckLinkFields() {
  if (record->leader[19] == 'r') return;
  for (int tag : {760, 761, 762, 765, 767, 770, 772, 773, 774, 775, 780, 785, 787})
    if (record->Has(tag, 0, 'w', 0)) Add(102, tag);
}

// For base 100 the presence of 100, 110 or 111 is enough. For base 700 one of the three tags must
// have an entry with 'a' and without '4' or 'x', standing before any occurrence that lacks 'a': an
// occurrence without 'a' followed by a good one gives false.
bool CHunMarcChecker::MainEntry(int base) const {
  for (int tag : {base, base + 10, base + 11}) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list || list->empty()) continue;
    if (tag < 200) return true;
    int firstEntry = -1, firstWithoutA = -1;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      if (!Has(f, 'a')) {
        if (firstWithoutA < 0) firstWithoutA = static_cast<int>(occ);
      } else if (firstEntry < 0 && !Has(f, '4') && !Has(f, 'x')) {
        firstEntry = static_cast<int>(occ);
      }
    }
    if (firstEntry >= 0 && (firstWithoutA < 0 || firstEntry < firstWithoutA)) return true;
  }
  return false;
}

// t counts the 700, 710 and 711 entries without '4' or 'x', and z those of them with second
// indicator '0' and no link number above 1. The result is 0 for no entries, 1 for z = 0, 3 if all
// are in z and 2 if some are; 4 and 5 replace 2 and 3 when links are present. With t = 3 and z = 2
// it is 2, or 4 if one of the two has an '8'.
int CHunMarcChecker::AuthorshipClass() {
  const bool main100 = MainEntry(100);
  const bool has740 = record->HasField(740, 0);
  int t = 0, z = 0, withLink = 0;
  for (int tag : {700, 710, 711}) {
    const THunMarcFieldList* list = Occurrences(*record, tag);
    if (!list) continue;
    for (size_t occ = 0; occ < list->size(); ++occ) {
      const THunMarcField& f = (*list)[occ];
      if (HasAddedEntryMark(f)) continue;
      ++t;
      const int o = static_cast<int>(occ) + 1;
      if (Indicator(f, 1) != '0') {
        if (main100 && !has740) Add(57, tag, o);
        continue;
      }
      // Such an entry stays in t but not in z, so it alone can turn a result of 3 into 2.
      if (Has(f, '8') && std::atoi(f.FindSubfield('8', 0).text.c_str()) > 1) {
        Add(41, tag, o);
        continue;
      }
      ++z;
      if (Has(f, '8')) ++withLink;
      if (!main100) Add(66, tag, o);
    }
  }
  if (t == 0) return 0;
  if (z == 0) return 1;
  if (z == t) return withLink == z ? 5 : 3;
  return withLink > 0 ? 4 : 2;
}

// Mode 1 wants the indicator on the first occurrence of at least one tag. Mode 2 wants it on all
// occurrences, except 7xx entries marked with '4' or 'x'. Mode 5 wants the field absent, and mode
// 6 wants the indicator on the marked entries. With report false it is a silent probe.
bool CHunMarcChecker::Entry(int tag, int mode, char indicator, bool report) {
  const int which = tag == 245 ? 0 : 1;
  const bool addedEntries = tag == 700;
  bool present = false;
  bool ok = mode != 1;  // mode 1 looks for one; the others for an exception
  for (int t : EntryTags(tag)) {
    const THunMarcFieldList* list = Occurrences(*record, t);
    if (!list || list->empty()) continue;
    present = true;
    if (mode == 1) {
      if (Indicator(list->front(), which) == indicator) ok = true;
    } else if (mode == 2) {
      for (const THunMarcField& f : *list) {
        if (Indicator(f, which) == indicator || (addedEntries && HasAddedEntryMark(f))) continue;
        ok = false;
        break;
      }
    } else if (mode == 5) {
      ok = false;
    } else if (mode == 6) {
      for (const THunMarcField& f : *list)
        if (HasAddedEntryMark(f) && Indicator(f, which) != indicator) ok = false;
    }
    if (mode == 2 && !ok) break;
  }
  // Absence satisfies modes 5 and 6 and fails modes 1 and 2. Message 21 is held back for a 245
  // when the links did not validate, and for 730 in mode 2; the result is false all the same.
  if (!present) {
    if (mode == 5 || mode == 6) return true;
    if (report && !(tag == 245 && linkResult != 0) && !(tag == 730 && mode == 2)) Add(21, tag);
    return false;
  }
  if (ok || !report) return ok;
  const std::string word = L2(EntryWord(indicator));
  switch (mode) {
    case 1: Add(22, word, tag); break;
    case 2: Add(24, word, tag); break;
    case 5: Add(99); break;
    case 6:
      // Reads the member that EntryChecksAndClass sets just before its mode 6 call; if that order
      // changed, message 48 would depend on the previous record.
      if (titleWithoutEntry) Add(48, word, tag);
      break;
  }
  return false;
}

// Chooses the class and, on the way, demands the indicators that fit it. Without a 740 the record
// is one work (1 to 3). With one it is a collection, with a common title (4, 5, 7) or without (8,
// 9, 11). Kind '3' is always 12.
int CHunMarcChecker::EntryChecksAndClass(uint16_t kind, int a) {
  titleWithoutEntry = Entry(245, 1, '0', false) ? 1 : 0;
  Entry(700, 6, '1', true);
  if (kind == '3') return 12;
  const bool m100 = MainEntry(100), m700 = MainEntry(700);
  if (!record->HasField(740, 0)) {
    Entry(730, 5, '0', true);
    if (m100) {
      Entry(245, 1, '1', true);
      return m700 ? 2 : 1;
    }
    Entry(245, 1, '0', true);
    if (m700) Entry(700, 2, '1', true);
    return 3;
  }
  if (!m700 || (a != 1 && a != 2)) {
    Entry(245, 1, m100 ? '1' : '0', true);
    // A silent probe: if all 740 fields have '1', the collection has no common title. Otherwise
    // the same fields are tested again for '2', this time with messages.
    if (Entry(740, 2, '1', false)) {
      Entry(730, 2, '1', true);
      return m100 ? 8 : 11;
    }
    Entry(730, 2, '2', true);
    Entry(740, 2, '2', true);
    return m100 ? 4 : 7;
  }
  if (!m100 && titleWithoutEntry) {
    Entry(245, 1, '0', true);
    Entry(700, 2, '2', true);
    Entry(730, 2, '2', true);
    Entry(740, 2, '2', true);
    return 5;
  }
  Entry(245, 1, '1', true);
  // Class 2 means that some of the entries have indicator '0', so '1' can be demanded of all of
  // them only in class 1.
  if (a == 1) Entry(700, 2, '1', true);
  Entry(730, 2, '1', true);
  Entry(740, 2, '1', true);
  return 9;
}

// Once 730 or 740 repeats, its occurrences need an '8' to tell which belong together. An unlinked
// 740 is reported only for classes 5 and 9 or beside a 730, but a mixture of linked and unlinked
// ones draws 68 in any class.
void CHunMarcChecker::CheckLinkingEntries(int recordClass) {
  const THunMarcFieldList* list730 = Occurrences(*record, 730);
  const THunMarcFieldList* list740 = Occurrences(*record, 740);
  const size_t n730 = list730 ? list730->size() : 0;
  const size_t n740 = list740 ? list740->size() : 0;
  if (n730 > 1)
    for (size_t occ = 0; occ < n730; ++occ)
      if (!Has((*list730)[occ], '8')) Add(65, 730, static_cast<int>(occ) + 1);
  if (n740 > 1) {
    size_t linked = 0;
    for (size_t occ = 0; occ < n740; ++occ) {
      if (Has((*list740)[occ], '8')) {
        ++linked;
        continue;
      }
      const int o = static_cast<int>(occ) + 1;
      if (recordClass == 5 || recordClass == 9) Add(64, 740, o);
      if (n730 > 0) Add(67, 740, o);
    }
    if (linked > 0 && linked < n740) Add(68);
  }
  if (n740 < n730) Add(55);
}

void CHunMarcChecker::CheckLinkNumbers(int recordClass) {
  // From class 8 up one more number is allowed than there are 740 fields. With two of them, class
  // 9 accepts link numbers up to 3, while class 4 reports a 3. Records without a counted 740 are
  // left out.
  if (count740 != 0 && count740 + (recordClass >= 8 ? 1 : 0) < maxLinkNumber)
    Add(56, maxLinkNumber, count740);
}

// Message 27 is added in any case; for a class outside the three groups its sentence stays empty.
// The pattern is filled in as UTF-8 and converted as a whole afterwards, so pattern and word must
// fit together in the 128 bytes.
void CHunMarcChecker::AddAuthorshipMessage(int recordClass, int a, bool parallelTitle) {
  char sentence[128] = "";
  const char* pattern = nullptr;
  const char* word = "";
  switch (recordClass) {
    case 1: case 2: case 3:
      pattern = "egy mű %s szerzőtől";
      word = recordClass == 1 ? "egy" : recordClass == 2 ? "több" : "ismeretlen";
      break;
    case 4: case 5: case 7:
      pattern = "közös főcímes %s gyűjtemény";
      word = recordClass == 4 ? "szerzői" : recordClass == 5 ? "vegyes" : "ismeretlen szerzőjű";
      break;
    case 8: case 9: case 11:
      pattern = "közös főcím nélküli %s gyűjtemény";
      word = recordClass == 8 ? "szerzői" : recordClass == 9 ? "vegyes" : "ismeretlen szerzőjű";
      break;
    default:
      break;
  }
  if (pattern) std::snprintf(sentence, sizeof sentence, pattern, word);
  Add(27, parallelTitle ? L2("párhuzamos címes - ") : std::string(),
      a > 1 ? L2("társszerzős - ") : std::string(), L2(sentence));
}

}  // namespace qn
