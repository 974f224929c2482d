// Classification of a HunMARC or MARC21 record that comes from outside: the
// Quenrel record kind its leader and fields stand for, whether it is HunMARC
// or MARC21, whether field 001 names a Quenrel record; and the getters of the
// usual identifying values (library code, control number, ISBN, title,
// author, date, links).
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "common/dref.h"
#include "hunmarc/hunmarc_record.h"
#include "qncore/codeset.h"
#include "qncore/strings.h"

namespace qn {
namespace {

// Getters cut their values to this many characters.
constexpr size_t kMaxValue = 200;
constexpr const char* kLineSpace = " \t\r\n";

bool OneOf(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool HasAny(const THunMarcRecord& r, std::initializer_list<int> tags) {
  for (int tag : tags)
    if (r.HasField(tag, 0)) return true;
  return false;
}

// The first subfield with the code in an occurrence of a tag; null when none.
const std::string* Sub(const THunMarcRecord& r, int tag, char code, unsigned occurrence = 0) {
  // The check has to come first: the next line indexes the occurrence directly. The result points
  // at text held by the record, so copy it before the record is changed.
  if (!r.HasSubfieldAt(tag, occurrence, code, 0)) return nullptr;
  return &r.ExistingFieldsOf(tag)[occurrence].FindSubfield(code, 0).text;
}

std::string SubOrEmpty(const THunMarcRecord& r, int tag, char code) {
  const std::string* s = Sub(r, tag, code);
  return s ? *s : std::string();
}

// The text before the first blank.
std::string CutAtBlank(std::string s) {
  size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return s;
}

// GetAgencyCode, GetControlNumber and GetIsbn pass their values through here; the title, author,
// date, library code and link getters return theirs at full length.
std::string CutToMax(std::string s) {
  if (s.size() > kMaxValue) s.resize(kMaxValue);
  return s;
}

std::string Trimmed(std::string s, const char* set) {
  Trim(s, set);
  return s;
}

// A fixed text of the getters (written here in UTF-8) in the record's encoding.
std::string FixedText(const CHunMarcRecord& r, const wchar_t* text) {
  // The text takes the way through Latin-2 because ConvertText is told that as its source
  // encoding. Callers join the result to subfield text, so both must be in the record's encoding.
  std::string s = WStrToLatin2(text);
  ConvertText(kHmEncIso2, r.encoding, s);
  return s;
}

// The record kinds of MARC21 part and analytic records.
bool IsAnalyticKind(int kind) { return OneOf(kind, {127, 128, 129, 131, 132, 136}); }

// A name of DescribeKind with its code.
struct KindText {
  const wchar_t* name;
  int code;
};

// Kinds are printable character codes up to '}' and plain numbers from 127 on, which is why the
// sets mix both. 't', 'u', 'n' and '}' have a level in KindLevel but no type here, so they come
// out with code 10.
KindText KindType(int kind) {
  if (OneOf(kind, {'0', '1', 127})) return {L"könyv", 0};
  if (OneOf(kind, {'9', ':', 128})) return {L"audiovizuális", 1};
  if (OneOf(kind, {'f', 'g'})) return {L"disszertáció", 2};
  if (OneOf(kind, {'=', '>', 129, 130})) return {L"időszaki", 3};
  if (OneOf(kind, {'`', 'a', 131})) return {L"térkép", 4};
  if (OneOf(kind, {'z', '{'})) return {L"kézirat", 5};
  if (OneOf(kind, {'j', 'k', 132})) return {L"kotta", 6};
  if (OneOf(kind, {'l', 'm'})) return {L"kutatási jelentés", 7};
  if (OneOf(kind, {'w', 'x', 136})) return {L"program", 8};
  if (kind == '3') return {L"sorozat", 9};
  return {L"ismeretlen típusú", 10};
}

// The codes differ from those of LevelClassOf: here 0 is a common record, 1 a part, 2 an analytic.
// Code 3 is shared by '3', whose name is empty, and by unknown kinds.
KindText KindLevel(int kind) {
  if (OneOf(kind, {'0', '9', '`', 'f', 'j', 'l', 't', 'w', 'z'})) return {L"közös", 0};
  if (OneOf(kind, {'1', ':', '=', '>', 'a', 'g', 'k', 'm', 'n', 'u', 'x', '{', '}'}))
    return {L"kötet", 1};
  if (IsAnalyticKind(kind)) return {L"analitika", 2};
  if (kind == 130) return {L"analitika közös", 0};
  if (kind == '3') return {L"", 3};
  return {L"ismeretlen bibl. szintű", 3};
}

// 1 a common record, 2 a part, 3 an analytic; 0 any other kind.
int LevelClassOf(int kind) {
  if (OneOf(kind, {'0', '9', '`', 'f', 'j', 'l', 't', 'w', 'z'})) return 1;
  if (OneOf(kind, {'1', ':', '=', 'a', 'g', 'k', 'm', 'n', 'u', 'x', '{', '}'})) return 2;
  // The range is wider than IsAnalyticKind: it also takes in 130, which KindLevel counts as
  // common. '>' is a part in KindLevel but ends as 0 here.
  if (kind >= 127 && kind <= 136) return 3;
  return 0;
}

}  // namespace

uint16_t CHunMarcRecord::Classify(THunMarcCheckOptions& options) {
  // 255 stands for a kind not yet known. A record that already has one returns at once, with its
  // encoding and the caller's options untouched.
  if (kind != 255) return kind;
  if (options.detect) {
    // The order matters: CheckControlNumber sets serverRecord, which DecideFormat reads, and it
    // compares with the kind from the leader, before DecideFormat may replace it. CheckRecord then
    // gets the final kind.
    kind = KindFromLeader();
    CheckControlNumber(kind);
    kind = DecideFormat(kind, options.preferHunMarc, options.formatHint);
    checker.CheckRecord(kind, options);
  } else if (options.encoding != 0) {
    // A declared encoding is applied only when detection is off; with detection on,
    // options.encoding is not set on the record here.
    SetEncoding(options.encoding);
  }
  if (options.targetEncoding != 0) {
    ChangeEncoding(options.targetEncoding);
    // Keeps the options in step with the converted text; the copy stored in checkOptions just
    // below must carry the new value too.
    options.encoding = options.targetEncoding;
  }
  checkOptions = options;
  if (options.detect) {
    int common = 0;
    ValidateLinks(kind, nullptr, common);
  }
  // Taken from the final kind, after any change by DecideFormat. A kind still at 255 gives 0.
  levelClass = LevelClassOf(kind);
  return kind;
}

// A chain of tests in which the first match wins, so moving one changes results. 255 means that no
// kind was found.
uint16_t CHunMarcRecord::KindFromLeader() const {
  auto L = [this](unsigned p) { return leader[p]; };
  auto has = [this](int tag) { return HasField(tag, 0); };
  auto has_sub = [this](int tag, unsigned k, char c) { return HasSubfieldAt(tag, k, c, 0); };

  if (L(5) == 'd') return 255;
  if (L(6) == '0') return '6';
  if (L(6) == 'z') {
    // Comes before the heading table because it overrides it: 150 together with 550 gives 'd',
    // while 150 alone gives '7'. 100 and 111 are not in the first list, so they keep '5' and '^'
    // even with a 550, unless another heading of that list is present.
    if (HasAny(*this, {110, 130, 148, 150, 151, 155}) && HasAny(*this, {450, 550, 750}))
      return 'd';
    const std::pair<int, uint16_t> by_heading[] = {{100, '5'}, {110, '4'}, {111, '^'},
                                                   {130, '2'}, {150, '7'}, {151, 'C'}};
    for (const auto& [tag, kind] : by_heading)
      if (has(tag)) return kind;
    return 255;
  }
  // 130 needs a first 787 that has $w and no $v; every other record with 'b' here is 129.
  if (L(7) == 'b') return (!has_sub(787, 0, 'w') || has_sub(787, 0, 'v')) ? 129 : 130;

  // The level hint: 1 a common record, 2 a part, 3 an analytic.
  int h;
  // A first estimate, which the next block may overrule. A record without 787 counts as a part, so
  // a plain one with leader type 'a' and level 'm' ends as '1' when no other test matches.
  if (L(7) == 'a' && has(773))
    h = 3;
  else if (!has(787) || L(7) == 'd')
    h = 2;
  else
    h = 1;
  // A $w in the second 787 makes the record common even if it was just taken for an analytic.
  if (has_sub(787, 1, 'w'))
    h = 1;
  else if (std::string_view("abcdms").find(L(7)) == std::string_view::npos &&
           has_sub(787, 0, 'v'))
    h = 2;

  // The serial tests stand before the material ones, so a record with 362 and no 787 becomes '3'
  // or '=' whatever its leader type is.
  if (has(222) && has(761) && L(7) == 's') return '3';
  if (HasAny(*this, {310, 321, 362}) && !has(787)) return has(761) ? '3' : '=';
  if (has_sub(761, 1, 'w') && !has_sub(440, 0, 'a')) return '3';

  // Picks one of three kinds by the level hint. Materials that have no analytic kind pass 255 as
  // the third value.
  auto by_hint = [h](uint16_t common, uint16_t part, uint16_t analytic) -> uint16_t {
    return h == 1 ? common : h == 2 ? part : analytic;
  };
  char type = L(6);
  // Fields that point to a material outrank the leader type: with 254 present the result is 'j',
  // 'k' or 132 even if the type is 'e'. Field 007 is asked only after the leader type has decided
  // nothing.
  if (has(254)) return by_hint('j', 'k', 132);
  if (HasAny(*this, {34, 255})) return by_hint('`', 'a', 131);
  if (HasAny(*this, {256, 516, 565, 753})) return by_hint('w', 'x', 136);
  if (type == 'c' || type == 'd') return by_hint('j', 'k', 132);
  if (type == 'g' || type == 'i' || type == 'j') return by_hint('9', ':', 128);
  if (type == 'e' || type == 'f') return by_hint('`', 'a', 131);
  if (type == 'l' || type == 'm') return by_hint('w', 'x', 136);
  if (type == 'b') return by_hint('z', '{', 255);
  if (has(7)) {
    const std::string& text = ExistingFieldsOf(7)[0].text;
    char c = text.empty() ? 0 : text[0];
    if (c == 'a' || c == 'd') return by_hint('`', 'a', 131);
    if (c == 'c') return by_hint('w', 'x', 136);
    if (c != 0 && std::string_view("ghmsv").find(c) != std::string_view::npos)
      return by_hint('9', ':', 128);
  }
  if (HasAny(*this, {28, 518})) return by_hint('9', ':', 128);
  if (has(502)) return by_hint('f', 'g', 255);
  if (has(513)) return by_hint('l', 'm', 255);
  // Only leader level 's' goes past this line; position 21 of field 008 then decides. A field
  // shorter than 22 characters gives 0 there and so 255.
  if (L(7) != 's') return by_hint('0', '1', 127);
  if (!has(8)) return 255;
  const std::string& fixed = ExistingFieldsOf(8)[0].text;
  char c21 = fixed.size() > 21 ? fixed[21] : 0;
  if (c21 == ' ' || c21 == 'd' || c21 == 'm') return '3';
  if (c21 == 'n' || c21 == 'p') return '=';
  return 255;
}

void CHunMarcRecord::CheckControlNumber(uint16_t kind) {
  if (!HasField(1, 0)) return;
  const std::string& text = ExistingFieldsOf(1)[0].text;
  Dref d{};
  // A 001 that does not parse, or that names another kind, leaves serverRecord as it was.
  if (!ParseDref(text.c_str(), &d) || d.type() != kind) return;
  // Writing the parsed value back must give the very same text; a 001 that parses but is spelled
  // differently sets serverRecord to 0.
  if (DrefText(d) == text) {
    serverRecord = 1;
    checker.Add(17, std::string());
  } else {
    serverRecord = 0;
  }
}

uint16_t CHunMarcRecord::DecideFormat(uint16_t kind, uint8_t preferHunMarc, int formatHint) {
  bool has773 = HasField(773, 0);
  bool has774 = HasField(774, 0);
  bool sixth774 = HasField(774, 5);
  bool has787 = HasField(787, 0);
  bool has949 = HasField(949, 0);

  // A hint from 1 to 4 beats everything, then 'c' in leader position 18 beats preferHunMarc. In
  // the last test a 949 rules out format 1 whatever else speaks for it, and 774 counts in its
  // favour only from six occurrences on.
  if (formatHint >= 1 && formatHint <= 4) {
    format = 1;
  } else if (leader[18] == 'c') {
    format = 2;
  } else if ((preferHunMarc != 0 || serverRecord == 1 || has787 ||
              (has773 && IsAnalyticKind(kind)) || sixth774 || (!has773 && !has774)) &&
             !has949) {
    format = 1;
  } else {
    format = 2;
    if (has773) {
      const std::pair<uint16_t, uint16_t> to_part[] = {{127, '1'}, {128, ':'}, {129, '='},
                                                       {131, 'a'}, {132, 'k'}, {136, 'x'}};
      for (const auto& [from, to] : to_part)
        if (kind == from) {
          kind = to;
          break;
        }
    }
    // Works on the result of the 773 step, so both may apply: kind 127 with 773, 774 and 949, no
    // hint, becomes '1' and then '0'. A 129 turned into '=' stays so, as '=' has no entry here.
    if (has774) {
      const std::pair<uint16_t, uint16_t> to_common[] = {
          {'1', '0'}, {':', '9'}, {'a', '`'}, {'g', 'f'}, {'k', 'j'},
          {'m', 'l'}, {'x', 'w'}, {'{', 'z'}, {'}', 't'}};
      for (const auto& [from, to] : to_common)
        if (kind == from) {
          kind = to;
          break;
        }
    }
  }
  checker.Add(18, std::string(format == 1 ? "Hunmarc" : "MARC21"));
  return kind;
}

std::string CHunMarcRecord::GetAgencyCode() const {
  return CutToMax(CutAtBlank(SubOrEmpty(*this, 40, 'a')));
}

std::string CHunMarcRecord::GetControlNumber() const {
  // The mere presence of 001 decides: an empty 001 gives an empty result and 020 $a is not tried.
  std::string s = HasField(1, 0) ? ExistingFieldsOf(1)[0].text : SubOrEmpty(*this, 20, 'a');
  s = CutAtBlank(std::move(s));
  bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  // Leading zeros go only from purely numeric values: "000123" becomes "123" and "0000" becomes
  // empty, but "00a1" is kept.
  if (digits) {
    size_t first = s.find_first_not_of('0');
    s.erase(0, first == std::string::npos ? s.size() : first);
  }
  return CutToMax(Trimmed(std::move(s), kLineSpace));
}

std::string CHunMarcRecord::GetIsbn() const {
  return CutToMax(CutAtBlank(SubOrEmpty(*this, 20, 'a')));
}

std::string CHunMarcRecord::GetTitle(bool withSubtitle) const {
  const std::string* main = Sub(*this, 245, 'a');
  // 787 $v stands in only when 245 $a is missing. An $a that is there but empty leads to the
  // subtitle, or to the fixed text if there is none.
  if (!main) main = Sub(*this, 787, 'v');
  const std::string* sub = nullptr;
  if (!main || main->empty() || withSubtitle) sub = Sub(*this, 245, 'b');
  bool has_main = main && !main->empty();
  if (has_main && sub) return *main + FixedText(*this, L" : ") + *sub;
  if (has_main) return *main;
  if (sub) return *sub;
  return FixedText(*this, L"<cím nélkül>");
}

std::string CHunMarcRecord::GetParentTitle() const {
  if (!IsPartLevel()) return std::string();
  // $t wins as soon as it exists, even when empty; $z is read only without it.
  if (const std::string* t = Sub(*this, 787, 't')) return *t;
  return SubOrEmpty(*this, 787, 'z');
}

std::string CHunMarcRecord::GetPublicationDate() const { return SubOrEmpty(*this, 260, 'c'); }

std::string CHunMarcRecord::GetAuthor() const {
  const std::string* a = Sub(*this, 100, 'a');
  const std::string* j = Sub(*this, 100, 'j');
  if ((a && !a->empty()) || (j && !j->empty())) {
    // The outer Trimmed removes the joining blank when one of the two parts is missing or empty.
    std::string name = Trimmed(a ? *a : std::string(), " ") + " " +
                       Trimmed(j ? *j : std::string(), " ");
    return Trimmed(std::move(name), " ");
  }
  const std::string* a700 = Sub(*this, 700, 'a');
  if (a700 && !a700->empty()) {
    std::string name = Trimmed(*a700, " ");
    if (const std::string* role = Sub(*this, 700, '4')) name += " (" + Trimmed(*role, " ") + ")";
    return name;
  }
  if (const std::string* c = Sub(*this, 245, 'c')) return *c;
  return FixedText(*this, L"???");
}

std::string CHunMarcRecord::GetLibraryCode() const {
  if (const std::string* a = Sub(*this, 40, 'a')) return *a;
  return SubOrEmpty(*this, 40, 'c');
}

bool CHunMarcRecord::HasLinks() const {
  // Looks at the first occurrence of each tag only, whereas GetLinkTargets outside direction 1
  // goes through all of them.
  for (int tag : {787, 774, 773})
    if (HasSubfieldAt(tag, 0, 'w', 0)) return true;
  return false;
}

int CHunMarcRecord::GetLinkTargets(std::vector<std::string>& list, int level, int flavour,
                                   int direction) const {
  // Direction 1 yields at most one target, from the first occurrence of the tag. Combinations not
  // named here, such as level 3 with flavour 2, give 0. Targets are appended in both directions;
  // the list is never cleared.
  if (direction == 1) {
    int tag = 0;
    if (level == 2 && flavour == 1)
      tag = 787;
    else if (level == 2 && flavour == 2)
      tag = 773;
    else if (level == 3 && flavour == 1)
      tag = 773;
    const std::string* w = tag ? Sub(*this, tag, 'w') : nullptr;
    if (!w) return 0;
    list.push_back(Trimmed(*w, kLineSpace));
    return 1;
  }
  if (level == 3) return 0;
  int tag = 0;
  if (level == 1 && flavour == 1)
    tag = 787;
  else if ((level == 1 && flavour == 2) || (level == 2 && flavour == 1))
    tag = 774;
  if (tag == 0) return 0;
  int appended = 0;
  for (const THunMarcField& field : ExistingFieldsOf(tag)) {
    // Occurrences without $w are passed over and not counted; of several $w in one field only the
    // first is taken.
    if (!field.HasSubfield('w', 0)) continue;
    list.push_back(Trimmed(field.FindSubfield('w', 0).text, kLineSpace));
    ++appended;
  }
  return appended;
}

std::string CHunMarcRecord::DescribeKind(int kindToDescribe, std::string* typeName,
                                         std::string* levelName, std::string* suffix,
                                         int* levelCode, int* typeCode) {
  int k = kindToDescribe == -1 ? kind : kindToDescribe;
  KindText type = KindType(k);
  KindText level = KindLevel(k);
  int common = 0;
  // Uses the record's own kind, not kindToDescribe, so the suffix combines this record's links
  // with the level of the kind asked about.
  int links = ValidateLinks(kind, nullptr, common);
  std::string tail =
      links != 0 && level.code == 1 ? WStrToLatin2(L" - többkötetes kötete") : std::string();
  // The names are Latin-2 whatever the record's encoding is, unlike the fixed texts of the
  // getters.
  std::string type_name = WStrToLatin2(type.name);
  std::string level_name = WStrToLatin2(level.name);
  if (typeName) *typeName = type_name;
  if (levelName) *levelName = level_name;
  if (suffix) *suffix = tail;
  if (levelCode) *levelCode = level.code;
  if (typeCode) *typeCode = type.code;
  // Without a suffix the result ends in a blank: kind '1' gives "könyv kötet rekord ".
  return type_name + " " + level_name + " rekord " + tail;
}

}  // namespace qn
