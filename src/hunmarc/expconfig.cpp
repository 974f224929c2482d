// The export options: the flag word, the configuration-line parser and the
// dependencies between the options.
#include "hunmarc/expconfig.h"

#include <cctype>
#include <iterator>
#include <new>
#include <string_view>

#include "qncore/strings.h"

namespace qn {

using namespace qnexport;

namespace {

// Matched in this order; the first entry only gives the field-list kind its
// place in the table.
constexpr CExpConfig::TKeyword kKeywords[] = {
    {"!@#$%^&*", ltFieldList},
    {"Hivatkozott:", ltLinked},
    {"Cel:", ltPurpose},
    {"Megjegyzes:", ltComment},
    {"Kodkeszlet:", ltCodeSet},
    {"&d ", ltTypeBlock},
    {"&r ", ltKindBlock},
    {"Szabvanytalan:", ltNonStandard},
    {"PeldanytIs:", ltCopies},
    {"SajatPld:", ltOwnCopies},
    {"KszrPeldany:", ltForeignCopies},
    {"DefPeldany", ltCopyByField},
    {"Specpeldany:", ltSpecialCopies},
    {"MokkaExport:", ltMokkaExport},
    {"CorvinaPeldany:", ltCorvinaCopies},
    {"Abazon:", ltUseId040},
    {"RecAzon:", ltRecordIds},
    {"Miszje:", ltRereadY},
    {"MarcTipus:", ltMarcType},
};

// The system fields every record has: mask positions 0 to 15.
constexpr int kSystemFields = 16;

// Only the first letter counts, so "i", "igen" and "I" all mean yes. An empty value means no.
bool IsYes(const std::string& value) {
  return !value.empty() && (value[0] == 'i' || value[0] == 'I');
}

// Names of types and kinds are compared without regard to case.
bool SameName(const char* a, const std::string& b) {
  // A null name matches nothing, not even an empty value.
  return a && ToLower(a) == ToLower(b);
}

// The position of `name` among the first `limit` names; -1 when absent.
int NameIndex(const std::vector<const char*>& names, std::string_view name, size_t limit) {
  // The comparison here is exact, case included, unlike SameName. Null entries are skipped because
  // a string_view cannot be compared with a null pointer, yet they still take up a position, so
  // the index plus the first field number is always the field number.
  for (size_t i = 0; i < names.size() && i < limit; ++i)
    if (names[i] && name == names[i]) return static_cast<int>(i);
  return -1;
}

// The names of a kind's fields from the descriptor, with its first field and count.
void KindNames(const DbDescriptor& d, unsigned kind, std::vector<const char*>& names,
               int32_t& first, int32_t& count) {
  // The outputs are cleared before the lookup, so a kind the descriptor does not know leaves an
  // empty list and a zero count instead of the names of the kind asked for before.
  names.clear();
  first = 0;
  count = 0;
  const KindDesc* desc = d.KindDescOf(kind);
  if (!desc) return;
  first = desc->first_field;
  count = desc->field_count;
  names.reserve(desc->field_count);
  for (unsigned i = 0; i < desc->field_count; ++i)
    names.push_back(d.FieldName(kind, desc->first_field + i));
}

}  // namespace

// Each field keeps its bit in place instead of becoming 1: the word 0x0101 gives linkedRecords
// 0x0100 and copies 0x0001. Test the fields against 0, never against 1. The bit 0x0040 sets two
// fields, corvinaCopies and marc21, because kExpMarc21Bits contains it. Fields whose bit is clear
// become 0, so the defaults of the structure do not survive.
void TExpConfigData::SetOptionFlags(uint32_t flags) {
  linkedRecords = flags & kExpLinkedRecords;
  parentRecords = flags & kExpParentRecords;
  nonStandard = flags & kExpNonStandard;
  copies = flags & kExpCopies;
  ownCopies = flags & kExpOwnCopies;
  foreignCopies = flags & kExpForeignCopies;
  copyByField = flags & kExpCopyByField;
  specialCopies = flags & kExpSpecialCopies;
  mokkaExport = flags & kExpMokkaExport;
  corvinaCopies = flags & kExpCorvinaCopies;
  useId040 = flags & kExpUseId040;
  rereadY = flags & kExpRereadY;
  useId040b = flags & kExpUseId040b;
  recordIds = flags & kExpRecordIds;
  marc21 = flags & kExpMarc21Bits;
}

int CExpConfig::ParseLine() {
  TExpCfgLineType type = MatchKeyword(kKeywords, std::size(kKeywords), ltFieldList);
  // The earlier error is put aside so that the check after the switch sees only what this line
  // reported. It is put back when the line parses cleanly, so a good line does not hide an older
  // error.
  int before = lastError;
  lastError = 0;
  switch (type) {
    case ltFieldList:
      ParseFieldList();
      break;
    case ltLinked:
      if (!lineValue.empty() && (lineValue[0] == 'i' || lineValue[0] == 'I')) {
        // The configuration text switches both walks together; only the flag word can set them
        // apart.
        linkedRecords = parentRecords = 1;
      } else if (!lineValue.empty() && (lineValue[0] == 'n' || lineValue[0] == 'N')) {
        linkedRecords = parentRecords = 0;
      } else {
        Report(317, lineValue, lineNumber);
      }
      break;
    case ltPurpose:
      return 1;
    case ltComment:
      return 2;
    case ltCodeSet: {
      // "invalid" names no usable code set either: both keep the code set.
      int code = FindCodeSet(lineValue);
      if (code == 0)
        Report(318, lineValue, lineNumber);
      else
        configCodeSet = code;
      break;
    }
    case ltTypeBlock:
      OpenBlock(true);
      break;
    case ltKindBlock:
      OpenBlock(false);
      break;
    case ltNonStandard: SetYes(nonStandard); break;
    case ltCopies: SetYes(copies); break;
    case ltOwnCopies: SetYes(ownCopies); break;
    case ltForeignCopies: SetYes(foreignCopies); break;
    case ltCopyByField: ParseCopyByField(); break;
    case ltSpecialCopies: SetYes(specialCopies); break;
    case ltMokkaExport: SetYes(mokkaExport); break;
    case ltCorvinaCopies: SetYes(corvinaCopies); break;
    case ltUseId040: SetYes(useId040); break;
    case ltRecordIds: SetYes(recordIds); break;
    case ltRereadY: SetYes(rereadY); break;
    case ltMarcType:
      // Unlike the yes options, this one is written on each such line, so a later line with
      // another value turns MARC21 off again.
      marc21 = EqualsNoCase(lineValue, "21") ? 1 : 0;
      break;
  }
  // The helpers' return values are ignored above; their failures arrive here through lastError. A
  // header that follows an empty block therefore returns -1 although its own block may have been
  // opened.
  if (lastError != 0) return -1;
  lastError = before;
  return 0;
}

// A value other than yes leaves the flag as it was, so a "no" line cannot clear an option set
// earlier.
void CExpConfig::SetYes(uint32_t& flag) const {
  if (IsYes(lineValue)) flag = 1;
}

bool CExpConfig::CheckEnd() {
  bool open = typeIndex > 0 || kindIndex > 0;
  if (open && lineCount == 0) {
    // When OpenBlock calls this, the current line is already the next header, so the empty block
    // ended one line earlier.
    Report(311, std::string(), lineNumber - 1);
    lineCount = 0;
    return false;
  }
  return true;
}

void CExpConfig::OpenBlock(bool by_type) {
  // An empty block before this one is reported; the new block still opens, so
  // that its field lines do not land in the empty block's mask.
  CheckEnd();
  lineCount = 0;
  // Clearing the other index keeps at most one block open, which is why ParseFieldList can take
  // the first index that is set.
  if (by_type)
    kindIndex = -1;
  else
    typeIndex = -1;

  descriptor = CurrentDbDescriptor();
  int found = -1;
  int kind = -1;
  if (descriptor) {
    const DbDescriptor& d = *descriptor;
    if (by_type) {
      for (unsigned t = d.first_record_type; t < d.first_record_type + d.record_type_count; ++t) {
        if (SameName(d.TypeName(t), lineValue)) {
          found = static_cast<int>(t);
          // A type has no field names of its own. Its mask is stored under the type number, but
          // the names on its lines are looked up in the kind it belongs to.
          kind = d.TypeKind(t);
          break;
        }
      }
    } else {
      for (unsigned k = d.first_kind; k < d.first_kind + d.kind_count; ++k) {
        if (SameName(d.KindName(k), lineValue)) {
          found = kind = static_cast<int>(k);
          break;
        }
      }
    }
  }
  // An unknown name, a missing descriptor or a number beyond the mask arrays opens nothing. No
  // error is reported for it here; the field-list lines that follow find no mask and get error
  // 314.
  if (found < 0 || static_cast<size_t>(found) >= kExpFieldSlots) {
    typeIndex = kindIndex = -1;
    fieldNames.clear();
    firstField = fieldCount = 0;
    return;
  }

  // A header naming the same type or kind again starts its mask afresh.
  auto& slot = by_type ? typeMasks[found] : kindMasks[found];
  try {
    slot = std::make_unique<TFieldMask>();
    slot->fill(0);
    KindNames(*descriptor, static_cast<unsigned>(kind), fieldNames, firstField, fieldCount);
    int32_t general_count = 0;
    KindNames(*descriptor, kCommonKind, generalNames, generalFirst, general_count);
  } catch (const std::bad_alloc&) {
    // The slot goes back to null so that TypeMask and KindMask do not hand out the mask of a block
    // that failed to open.
    slot.reset();
    typeIndex = kindIndex = -1;
    Report(301, std::string(), lineNumber);
    return;
  }
  if (by_type)
    typeIndex = static_cast<int16_t>(found);
  else
    kindIndex = static_cast<int16_t>(found);
}

// Words are applied from left to right and a later one overrides an earlier one. "/MIND -X"
// selects all fields of the kind and then excludes X, while "-X /MIND" ends with X selected. An
// unknown word stops the line with error 320, but the words before it keep their effect.
bool CExpConfig::ParseFieldList() {
  TFieldMask* mask = nullptr;
  if (typeIndex > 0)
    mask = typeMasks[typeIndex].get();
  else if (kindIndex > 0)
    mask = kindMasks[kindIndex].get();
  if (!mask) {
    Report(314, line, lineNumber);
    return false;
  }

  // Numbers outside the mask are dropped silently, so a descriptor with field numbers of 300 or
  // more cannot write past the array.
  auto mark = [&](int position, int8_t value) {
    if (position >= 0 && static_cast<size_t>(position) < kExpFieldSlots) (*mask)[position] = value;
  };
  for (const std::string& word : Split(line, " \t", false)) {
    std::string_view w(word);
    int8_t value = 1;
    if (!w.empty() && w[0] == '-') {
      value = -1;
      w.remove_prefix(1);
    }
    if (!w.empty() && w[0] == '/') {
      std::string_view group = w.substr(1);
      if (EqualsNoCase(group, "MIND")) {
        // With firstField 100 and fieldCount 50 this marks the positions 100 to 149.
        for (int i = 0; i < fieldCount; ++i) mark(firstField + i, value);
        lineCount += fieldCount;
      } else if (EqualsNoCase(group, "RENDSZER")) {
        for (int i = 0; i < kSystemFields; ++i) mark(i, value);
        lineCount = kSystemFields;
      } else {
        Report(320, word, lineNumber);
        return false;
      }
      continue;
    }
    // The kind's own names win over the common ones, the same order as in FieldNameIndex.
    int n = NameIndex(fieldNames, w, 1000);
    if (n >= 0) {
      n += firstField;
    } else {
      n = NameIndex(generalNames, w, 1000);
      if (n < 0) {
        Report(320, word, lineNumber);
        return false;
      }
      n += generalFirst;
    }
    mark(n, value);
    // This counts names, not lines. CheckEnd only asks whether the count is still zero.
    ++lineCount;
  }
  return true;
}

// The value reads "i <field number>,<record reference>", for example
// "DefPeldany: i 90,e17": an optional colon and blanks, the yes letter, the
// field number, a comma and the reference the field must hold. Without the yes
// letter nothing changes; without a field number or a valid reference the
// option ends up off.
bool CExpConfig::ParseCopyByField() {
  std::string_view v(lineValue);
  auto skip_blanks = [&] {
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
  };
  // The keyword "DefPeldany" is matched without its colon, so the colon may still stand at the
  // front of the value.
  if (!v.empty() && v[0] == ':') v.remove_prefix(1);
  skip_blanks();
  if (v.empty() || (v[0] != 'i' && v[0] != 'I')) return false;
  v.remove_prefix(1);
  copyByField = 1;
  skip_blanks();
  int32_t number = 0;
  while (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) {
    // The limit prevents overflow: once the number has six digits, further digits are read but not
    // added, so 1234567 becomes 123456.
    if (number < 100000) number = number * 10 + (v[0] - '0');
    v.remove_prefix(1);
  }
  skip_blanks();
  if (!v.empty() && v[0] == ',') {
    v.remove_prefix(1);
    skip_blanks();
    copyField = number;
    Dref d{};
    std::string reference(v);
    if (ParseDref(reference.c_str(), &d))
      copyValue = d;
    else
      copyField = 0;
  }
  if (copyField == 0) copyByField = 0;
  return copyByField != 0;
}

// The first branch that applies wins, and its preset overwrites what the text or the flag word
// asked for. With the flag word 0x2001, rereadY is on, so copies is cleared again. Zero in
// copyField goes with the presets that do not select copies by a field value.
void CExpConfig::ApplyDefaults() {
  if (rereadY) {
    linkedRecords = parentRecords = nonStandard = copies = 0;
    useId040 = useId040b = recordIds = marc21 = 0;
    copyField = 0;
  } else if (mokkaExport) {
    linkedRecords = parentRecords = copies = ownCopies = mokkaExport = useId040b = 1;
    nonStandard = foreignCopies = copyByField = specialCopies = corvinaCopies = 0;
    useId040 = recordIds = marc21 = 0;
    copyField = 0;
  } else if (marc21) {
    copies = ownCopies = corvinaCopies = 1;
    linkedRecords = parentRecords = nonStandard = foreignCopies = copyByField = 0;
    specialCopies = mokkaExport = useId040 = useId040b = recordIds = 0;
    copyField = 0;
  } else if (!copyByField && (copies || ownCopies || foreignCopies)) {
    linkedRecords = parentRecords = nonStandard = copies = specialCopies = 1;
    mokkaExport = corvinaCopies = useId040b = marc21 = 0;
  }
}

int CExpConfig::FieldNameIndex(const std::string& name) const {
  int n = NameIndex(fieldNames, name, kExpFieldSlots);
  if (n >= 0) return firstField + n;
  n = NameIndex(generalNames, name, kExpFieldSlots);
  if (n >= 0) return generalFirst + n;
  return -1;
}

const TFieldMask* CExpConfig::TypeMask(unsigned type) const {
  // The argument is unsigned, so a negative number converted by a caller becomes a large one and
  // gives null as well.
  return type < kExpFieldSlots ? typeMasks[type].get() : nullptr;
}

const TFieldMask* CExpConfig::KindMask(unsigned kind) const {
  return kind < kExpFieldSlots ? kindMasks[kind].get() : nullptr;
}

}  // namespace qn
