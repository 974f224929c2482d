// The HunMARC record: construction, leader, field and subfield lookups, the
// subfield sort, ISBD punctuation removal, text renderings and encodings.
#include "hunmarc/hunmarc_record.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/intcode.h"
#include "qncore/codeset.h"
#include "qncore/strings.h"

namespace qn {

namespace {

// Indexed directly by the kHmEnc values, so the entries must stay in the order of that enum, with
// the name for unknown at 0.
const char* const kEncodingNames[] = {"ismeretlen", "CWI", "ISO2", "852",
                                      "UTF8",       "Ansel", "Auto", "nincs"};

// Letter orders of the subfield sort: position (letter - 'a') holds the key.
constexpr const char kOrderA[] = "aedcfghijbklmnopqrstuvwxyz";  // 100, 600, 700 with $j
// The character at a letter's position is its sort key: h (position 7) holds b and b holds c, so
// the order becomes a, h, b, c and so on.
constexpr const char kOrderB[] = "acdefghbijklmnopqrstuvwxyz";  // 245 with $h
// Here t holds a, g holds b and a holds c, so $t comes first, $g second, and the remaining letters
// follow alphabetically.
constexpr const char kOrderC[] = "cdefghbijklmnopqrstauvwxyz";  // 773 with $t or $g

// One cleanup rule: in subfield `code` of field `tag`, Trim is given `chars` as the set of
// characters to remove.
struct IsbdRow {
  int tag;
  char code;
  const char* chars;
};

// A tag and code pair occurs at most once here. A subfield without a row, such as 260 $c, still
// gets the parenthesis handling in StripIsbdPunctuation, but no Trim.
constexpr IsbdRow kIsbdRows[] = {
    {100, 'a', " .=:;"},   {100, 'd', " .=:;"},   {100, 'j', " .=:;,"},
    {245, 'a', " ./:=,;"}, {245, 'b', " ./:=,;"}, {245, 'c', " ./:=,;"},
    {245, 'e', " ./:=,;"}, {260, 'a', " :;,"},    {260, 'b', " :;,"},
    {300, 'a', " :;+"},    {300, 'b', " ;"},      {300, 'c', " ;+"},
    {440, 'a', " ./:=,;"}, {440, 'x', " ./:=,;"}, {490, 'a', " ./:=,;"},
    {490, 'x', " ./:=,;"}, {600, 'a', " .,"},     {600, 'd', " "},
    {650, 'a', " .,"},     {651, 'a', " .,"},     {655, 'a', " .,"},
    {700, 'j', " ./:=,;"}, {710, 'a', " ./:=;"},  {730, 'a', " ./:=;"},
    {740, 'a', " ./:=;"},  {787, 'a', " .,"},
};

// Subfields are moved into these for sorting. The occurrence number matters only to the paired
// order of field 260.
struct SortItem {
  int occurrence;  // how many subfields with the same code came before
  THunMarcSubfield subfield;
};

// Digits after every letter; letters through the order string when there is one.
unsigned char SortKey(char code, const char* order) {
  const unsigned char c = static_cast<unsigned char>(code);
  // '0' to '9' become 128 to 137, above 'z' (122), which is what puts digits behind the letters.
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c + 80);
  if (order != nullptr && c >= 'a' && c <= 'z') return static_cast<unsigned char>(order[c - 'a']);
  return c;
}

// The group of a 260 subfield: b stands with a, f with e.
signed char PairGroup(char code) {
  // With b and f folded into their partners, the occurrence number decides within a group: a a b b
  // has occurrences 0 1 0 1 and comes out as a b a b.
  if (code == 'b') return 'a';
  if (code == 'f') return 'e';
  return static_cast<signed char>(code);
}

bool HasAnyCode(const THunMarcField& field, const char* codes) {
  // strchr also matches the terminating zero of `codes`, so a subfield with code 0 has to be
  // excluded before the call.
  for (const THunMarcSubfield& sf : field.subfields)
    if (sf.code != 0 && std::strchr(codes, sf.code) != nullptr) return true;
  return false;
}

// Sorts one field by the rule of its tag: a letter order, the pairing of 260, or plain code order
// with digits last. It first tests whether the field is already in order and moves subfields only
// when it is not.
void SortField(int tag, THunMarcField& field) {
  if (field.subfields.size() < 2) return;
  const char* order = nullptr;
  bool paired = false;
  switch (tag) {
    case 100:
    case 600:
    case 700:
      // Without a $j the field keeps the order it came in; it does not fall back to alphabetical
      // order. The cases for 245 and 773 work the same way.
      if (!HasAnyCode(field, "j")) return;
      order = kOrderA;
      break;
    case 245:
      if (!HasAnyCode(field, "h")) return;
      order = kOrderB;
      break;
    case 773:
      if (!HasAnyCode(field, "tg")) return;
      order = kOrderC;
      break;
    case 260:
      paired = true;
      break;
    default:
      break;
  }

  // Most fields are in order already; the stable sort would leave them as
  // they are, so the check alone does.
  {
    // The mask keeps a code of 128 or more inside the 128 counters; such a code shares the slot of
    // its low seven bits.
    int seen[128] = {};
    bool sorted = true;
    signed char lastGroup = 0;
    int lastOccurrence = 0;
    unsigned char lastKey = 0;
    for (size_t i = 0; i < field.subfields.size() && sorted; ++i) {
      const char code = field.subfields[i].code;
      if (paired) {
        const signed char group = PairGroup(code);
        const int occurrence = seen[static_cast<unsigned char>(code) & 0x7F]++;
        // This test must agree with the comparator of the paired sort below. For a b a b the
        // occurrences run 0 0 1 1 and pass; for a a b b they run 0 1 0 and the third subfield
        // fails.
        sorted = i == 0 || lastGroup < group || (lastGroup == group && lastOccurrence <= occurrence);
        lastGroup = group;
        lastOccurrence = occurrence;
      } else {
        const unsigned char key = SortKey(code, order);
        sorted = i == 0 || lastKey <= key;
        lastKey = key;
      }
    }
    if (sorted) return;
  }

  // Counted afresh, because the check above stops at the first subfield out of order and its
  // counts are then incomplete.
  int counts[128] = {};
  std::vector<SortItem> work;
  work.reserve(field.subfields.size());
  for (THunMarcSubfield& sf : field.subfields) {
    const unsigned slot = static_cast<unsigned char>(sf.code) & 0x7F;
    work.push_back({counts[slot]++, std::move(sf)});
  }
  if (paired) {
    // Subfields equal in both group and occurrence keep their input order, so a b that stands
    // before its a stays there.
    std::stable_sort(work.begin(), work.end(), [](const SortItem& x, const SortItem& y) {
      const signed char gx = PairGroup(x.subfield.code), gy = PairGroup(y.subfield.code);
      if (gx != gy) return gx < gy;
      return x.occurrence < y.occurrence;
    });
  } else {
    std::stable_sort(work.begin(), work.end(), [order](const SortItem& x, const SortItem& y) {
      return SortKey(x.subfield.code, order) < SortKey(y.subfield.code, order);
    });
  }
  // The subfields were moved out into `work`, so every slot has to be refilled here; the sizes are
  // equal.
  for (size_t i = 0; i < work.size(); ++i) field.subfields[i] = std::move(work[i].subfield);
}

// Appending a null pointer to a std::string is undefined, and the texts of the format tables may
// be null.
void AppendText(std::string& out, const char* text) {
  if (text != nullptr) out += text;
}

// Pads to three digits, so 20 gives "020". A larger number is not cut, and the buffer has room for
// any int.
std::string Tag3(int tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", tag);
  return buf;
}

}  // namespace

const char* HunMarcEncodingName(int kind) {
  if (kind < 0 || kind > 7) return kEncodingNames[0];
  return kEncodingNames[kind];
}

// --- subfields and fields -------------------------------------------------

THunMarcSubfield::THunMarcSubfield(char c, std::string t)
    : code(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))), text(std::move(t)) {}

int THunMarcField::AddSubfield(char code, std::string text) {
  // Room for a few subfields at once: most fields have two to four.
  if (subfields.capacity() == 0) subfields.reserve(4);
  // The constructor lower-cases the code, while the lookups compare exactly: a subfield added as
  // 'A' is found only as 'a'. Adding may also move the vector, which invalidates references to
  // earlier subfields.
  subfields.emplace_back(code, std::move(text));
  return static_cast<int>(subfields.size()) - 1;
}

// `seen` advances only on a matching code, since && skips the increment otherwise. With codes a b
// a, asking for a with n = 1 finds the third subfield.
bool THunMarcField::HasSubfield(char code, int n) const {
  if (n < 0) return false;
  int seen = 0;
  for (const THunMarcSubfield& sf : subfields)
    if (sf.code == code && seen++ == n) return true;
  return false;
}

const THunMarcSubfield& THunMarcField::FindSubfield(char code, int n) const {
  int seen = 0;
  for (const THunMarcSubfield& sf : subfields)
    if (sf.code == code && seen++ == n) return sf;
  // Callers test with HasSubfield first; an absent subfield is a caller's fault.
  static const THunMarcSubfield kNone;
  return kNone;
}

THunMarcSubfield& THunMarcField::FindSubfield(char code, int n) {
  int seen = 0;
  for (THunMarcSubfield& sf : subfields)
    if (sf.code == code && seen++ == n) return sf;
  // Keep the promise of a changeable subfield without touching shared state.
  thread_local THunMarcSubfield none;
  // Cleared on each miss, so nothing written to an earlier placeholder shows up. It is one object
  // per thread: a reference from a previous miss refers to this same subfield.
  none = THunMarcSubfield();
  return none;
}

// --- the plain record -----------------------------------------------------

THunMarcRecord::THunMarcRecord() { ResetLeader(); }

void THunMarcRecord::ResetLeader() {
  // Copies exactly 24 characters without a terminator, so `leader` must not be used as a C string.
  std::memcpy(leader, kHunMarcLeaderTemplate, kHunMarcLeaderSize);
}

void THunMarcRecord::SetLeaderChar(int position, char c) {
  // The list of positions also serves as the bounds check for the write.
  if (position == 6 || position == 7 || position == 18 || position == 19) leader[position] = c;
}

bool THunMarcRecord::LeaderIs(unsigned position, char c) const {
  // A negative position passed by a caller turns into a large unsigned number and gives false.
  return position < static_cast<unsigned>(kHunMarcLeaderSize) && leader[position] == c;
}

// Looking up an absent tag leaves an empty list in the map, which Has and HasField still report as
// absent. The returned reference survives the insertion of other tags.
THunMarcFieldList& THunMarcRecord::FieldsOf(int tag) { return fields[tag]; }

THunMarcFieldMap::const_iterator THunMarcRecord::FindFields(int tag) const {
  return fields.find(tag);
}

THunMarcFieldMap::iterator THunMarcRecord::FindFields(int tag) { return fields.find(tag); }

// Unlike the non-const overload, this one cannot insert; an absent tag gets a shared empty list.
const THunMarcFieldList& THunMarcRecord::ExistingFieldsOf(int tag) const {
  auto it = fields.find(tag);
  if (it != fields.end()) return it->second;
  static const THunMarcFieldList kEmpty;
  return kEmpty;
}

THunMarcFieldList& THunMarcRecord::ExistingFieldsOf(int tag) { return fields[tag]; }

// The reference is good only until the list grows again, because growth can move its fields.
THunMarcField& THunMarcRecord::NewField(THunMarcFieldList& list) {
  list.emplace_back();
  return list.back();
}

bool THunMarcRecord::Has(int tag, unsigned occurrence, char code, int n) const {
  auto it = fields.find(tag);
  // The second test covers a tag whose list is empty, where even occurrence 0 is out of range.
  if (it == fields.end() || occurrence >= it->second.size()) return false;
  if (code == 0) return true;
  return it->second[occurrence].HasSubfield(code, n);
}

bool THunMarcRecord::HasField(int tag, unsigned occurrence) const {
  return Has(tag, occurrence, 0, 0);
}

bool THunMarcRecord::HasSubfieldAt(int tag, unsigned occurrence, char code, int n) const {
  return Has(tag, occurrence, code, n);
}

// Only the subfields inside a field are reordered; repeated fields of a tag keep their sequence.
void THunMarcRecord::SortSubfields() {
  for (auto& [tag, list] : fields)
    for (THunMarcField& field : list) SortField(tag, field);
}

void THunMarcRecord::StripIsbdPunctuation() {
  for (auto& [tag, list] : fields) {
    for (THunMarcField& field : list) {
      for (THunMarcSubfield& sf : field.subfields) {
        for (const IsbdRow& row : kIsbdRows) {
          // This runs in every round, whether or not the row matches, so all subfields lose
          // leading blanks and opening parentheses. A later round also catches what a row's Trim
          // has newly exposed at the front.
          TrimLeft(sf.text, " (");
          if (row.tag == tag && row.code == sf.code) Trim(sf.text, row.chars);
          // A closing parenthesis goes only when no opening one is left: "(1995)" becomes "1995)"
          // and then "1995", while "Budapest (Hungary)" keeps both. In 260 $a, "(Bécs ;)" is "Bécs
          // ;" after the first round, and the row for 260 $a later removes the " ;".
          if (!sf.text.empty() && sf.text.back() == ')' &&
              sf.text.find('(') == std::string::npos)
            TrimRight(sf.text, ")");
        }
      }
    }
  }
}

// Fields come out in ascending tag order, because the map is ordered, with texts in the record's
// current encoding. A 245 with indicators "10" and $a "Cím" gives "245 '10'", then "  $a Cím" on
// its own line.
std::string THunMarcRecord::ToText() const {
  std::string out;
  for (const auto& [tag, list] : fields) {
    for (const THunMarcField& field : list) {
      out += Tag3(tag);
      out += " '";
      out += field.text;
      out += '\'';
      for (const THunMarcSubfield& sf : field.subfields) {
        out += "\n  $";
        out += sf.code;
        out += ' ';
        out += sf.text;
      }
      out += '\n';
    }
  }
  return out;
}

std::string THunMarcRecord::ToLineText(bool perField) const {
  std::string out;
  for (const auto& [tag, list] : fields) {
    for (const THunMarcField& field : list) {
      if (perField) {
        // Here the line feed separates lines, so the result does not end with one. In the other
        // mode each line ends with its own.
        if (!out.empty()) out += '\n';
        out += Tag3(tag);
        // More than two bytes means the contents of a control field; indicators are left out of
        // this rendering.
        if (field.text.size() > 2) {
          out += ' ';
          out += field.text;
        }
        for (const THunMarcSubfield& sf : field.subfields) {
          out += " $";
          out += sf.code;
          out += ' ';
          out += sf.text;
        }
      } else {
        // A field without subfields, such as a control field, yields no line in this mode.
        for (const THunMarcSubfield& sf : field.subfields) {
          out += Tag3(tag);
          out += " $";
          out += sf.code;
          out += ' ';
          out += sf.text;
          out += '\n';
        }
      }
    }
  }
  return out;
}

void THunMarcRecord::FormatBySpec(std::string& out, const THunMarcTextSpec* rows,
                                  int count) const {
  for (int r = 0; rows != nullptr && r < count; ++r) {
    const THunMarcTextSpec& row = rows[r];
    bool applies = HasField(row.tag, 0);
    // The selector looks at occurrence 0 alone, yet once the row applies, all occurrences are
    // written.
    if (applies && row.selector > 0)
      applies = Has(row.tag, 0, static_cast<char>(row.selector), 0);
    else if (applies && row.selector < 0)
      applies = !Has(row.tag, 0, static_cast<char>(-row.selector), 0);
    if (!applies) {
      // Without a default text a row that does not apply adds nothing, not even an empty line.
      if (row.deflt != nullptr && *row.deflt != 0) {
        out += row.deflt;
        out += '\n';
      }
      continue;
    }
    AppendText(out, row.before);
    bool firstOccurrence = true;
    for (const THunMarcField& field : ExistingFieldsOf(row.tag)) {
      if (!firstOccurrence) AppendText(out, row.between);
      firstOccurrence = false;
      // The parts decide the output order, not the field: subfields a b a with parts a, b come out
      // as both a texts, then b. A part with next ", " and closing "." turns two texts X and Y
      // into "X, Y.", preceded by its `first`.
      for (int p = 0; row.parts != nullptr && p < row.partCount; ++p) {
        const THunMarcTextPart& part = row.parts[p];
        bool found = false;
        for (const THunMarcSubfield& sf : field.subfields) {
          if (sf.code != part.code) continue;
          AppendText(out, found ? part.next : part.first);
          out += sf.text;
          found = true;
        }
        if (found) AppendText(out, part.closing);
      }
    }
    AppendText(out, row.after);
    // Written even when no part found a subfield, so a row that applies always ends a line.
    out += '\n';
  }
}

// --- the export record ----------------------------------------------------

CHunMarcRecord::CHunMarcRecord() : checker(this) {}

// The checker is built on `this`, as in the default constructor, so that it is tied to the new
// record and not to the one copied from.
CHunMarcRecord::CHunMarcRecord(const CHunMarcRecord& other)
    : THunMarcRecord(other),
      encoding(other.encoding),
      serverRecord(other.serverRecord),
      format(other.format),
      levelClass(other.levelClass),
      kind(other.kind),
      checker(this),
      checkOptions(other.checkOptions) {}

CHunMarcRecord& CHunMarcRecord::operator=(const CHunMarcRecord& other) {
  if (this == &other) return *this;
  // Copies leader and fields; the members of this class follow by hand, so a new member must be
  // added here, in the copy constructor and, where it holds per-record state, in Reset.
  THunMarcRecord::operator=(other);
  encoding = other.encoding;
  serverRecord = other.serverRecord;
  format = other.format;
  levelClass = other.levelClass;
  kind = other.kind;
  checkOptions = other.checkOptions;
  return *this;
}

void CHunMarcRecord::Reset() {
  serverRecord = 0;
  format = 0;
  encoding = kHmEncAuto;
  // Classify leaves a record alone once its kind is set, so a reused record needs 255 here to be
  // classified again.
  kind = 255;
  levelClass = 0;
  fields.clear();
  ResetLeader();
  checkOptions = THunMarcCheckOptions(1);
}

std::string CHunMarcRecord::ToTextIn(int encodingKind) const {
  if (encodingKind == kHmEncAuto) return ToText();
  // The conversion works on a deep copy, which lets this method stay const at the cost of
  // duplicating the whole record.
  CHunMarcRecord copy(*this);
  copy.ChangeEncoding(encodingKind);
  return copy.ToText();
}

bool CHunMarcRecord::ChangeEncoding(int target) {
  if (target == encoding) return false;
  for (auto& [tag, list] : fields)
    for (THunMarcField& field : list)
      for (THunMarcSubfield& sf : field.subfields) ConvertText(encoding, target, sf.text);
  // The label changes only after the loop, since each ConvertText call needs the old encoding as
  // its source.
  encoding = target;
  return true;
}

// --- text conversion ------------------------------------------------------

bool ConvertText(int from, int to, std::string& text) {
  if (from == to) return false;
  // Two steps through the internal code, so each encoding needs only a converter to it and one
  // from it, not one for each pair.
  text = FromInternalText(to, ToInternalText(from, text));
  return true;
}

std::string ToInternalText(int kind, const std::string& text) {
  try {
    std::string out;
    switch (kind) {
      case kHmEncIso2:
      case kHmEncAuto:
        iso2_to_int(text, out);
        return out;
      case kHmEnc852:
        cp852_to_int(text, out);
        return out;
      case kHmEncUtf8:
        utf8_to_int(text, out);
        return out;
      case kHmEncAnsel:
        ansel_to_int(text, out);
        return out;
      default: {
        // CWI (and the kinds without a code of their own) through wide text.
        std::vector<wchar_t> wide(text.size() + 1);
        // The buffer has one zero-initialised element more than the text has bytes, leaving room
        // for the terminator that the view below depends on to find its end.
        CwiToWideBuf(wide.data(), wide.size(), text.data(), static_cast<ptrdiff_t>(text.size()),
                     kCwiKeepUnmapped);
        return WStrToInternal(std::wstring_view(wide.data()));
      }
    }
  } catch (const std::bad_alloc&) {
    // The caller cannot tell this from the conversion of an empty text.
    return std::string();
  }
}

std::string FromInternalText(int kind, const std::string& text_internal) {
  try {
    switch (kind) {
      case kHmEncIso2:
      case kHmEncAuto:
        return int_to_iso2(text_internal);
      case kHmEnc852:
        return int_to_cp852(text_internal);
      case kHmEncUtf8:
        return int_to_utf8(text_internal);
      case kHmEncAnsel:
        return int_to_ansel(text_internal);
      case kHmEncCwi: {
        // Allows two output bytes for each internal byte, plus two spare.
        std::vector<char> out(2 * text_internal.size() + 2);
        const size_t n = InternalToCwi(out.data(), out.size(), text_internal.c_str());
        // Limits the copy to the buffer, should the reported length be larger than it.
        return std::string(out.data(), std::min(n, out.size()));
      }
      default:
        // For these kinds the result remains in the internal code, so after ChangeEncoding to one
        // of them the subfield texts hold internal code.
        return text_internal;
    }
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace qn
