// The link check of a HunMARC or MARC21 record: the links that tie a part
// (volume) record to its common record, each fault added to the record's
// diagnostics.
#include <initializer_list>

#include "hunmarc/hunmarc_record.h"

namespace qn {

namespace {

bool OneOf(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

// The subfield codes of a link field in the field-definition table of the
// flavour: MARC21 773 and 774, HunMARC 787.
const char* LinkFieldCodes(int format, int tag) {
  if (format == 2) {
    if (tag == 773) return "abdghikmnopqrstuwxyz678";
    if (tag == 774) return "abcdghikmnorstuwxyz0123678";
    return nullptr;
  }
  return tag == 787 ? "abdghikmnostvwxz" : nullptr;
}

}  // namespace

int CHunMarcRecord::ValidateLinks(int kind, std::vector<std::string>* links, int& commonKind) {
  commonKind = 0;
  if (OneOf(kind, {'2', '4', '5', '6', '7', 'C', '^', 'd'})) return 2;
  const bool common = OneOf(kind, {'0', '9', '`', 'f', 'j', 'l', 't', 'w', 'z', 130});
  if (common) {
    commonKind = 1;
    if (HasField(852, 0)) checker.Add(16, 0);
  }

  const int tag = format == 2 ? (common ? 774 : 773) : 787;
  const char volume = format == 2 ? 'g' : 'v';
  const char* codes = LinkFieldCodes(format, tag);

  if (!HasField(tag, 0)) {
    if (links) links->clear();
    if (common) checker.Add(39, tag);
    return 0;
  }

  int volumes = 0;
  int linked = 0;
  unsigned k = 0;
  for (; codes != nullptr; ++k) {
    const bool hasVolume = Has(tag, k, volume, 0);
    const bool hasLink = Has(tag, k, 'w', 0);
    if (hasVolume) ++volumes;
    if (hasLink) {
      ++linked;
      if (links) links->push_back(ExistingFieldsOf(tag)[k].FindSubfield('w', 0).text);
    }
    if (hasVolume && !hasLink) checker.Add(34, tag, static_cast<int>(k + 1));
    if (!hasVolume && !hasLink) {
      const char* c = codes;
      while (*c && !Has(tag, k, *c, 0)) ++c;
      if (*c == 0) break;
      checker.Add(35, tag, volume, tag, static_cast<int>(k + 1));
    }
  }

  if ((linked == 0 && volumes == 0) || common) return 0;
  if (k > 1) checker.Add(37, tag);
  if (volumes == 0) checker.Add(38, tag);
  if (volumes > 1) checker.Add(72, tag);
  return 1;
}

}  // namespace qn
