// The Bib-1 Use table and the rules that turn an operand's attributes into the
// settings of one query term.
#include "dbclient/qnz3950/bib1.h"

#include <array>
#include <initializer_list>
#include <string>

#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

// Use values 1 to 63 and 1000 to 1036 (without 1029) in ascending order after
// the fallback row.
constexpr std::array<Bib1UseEntry, kBib1UseRows> kUseTable = {{
    {0, "Not supported", 0, nullptr},
    {1, "Personal-name", 64, "ALKOTONEV"},
    {2, "Corporate-name", 92, "TESTULETNEV"},
    {3, "Conference-name", 144, "RENDEZVENYNEV"},
    {4, "Title", 48, "CIM"},
    {5, "Title-series", 63, "SOROZAT"},
    {6, "Title-uniform", 48, "CIM"},
    {7, "ISBN", 62, "ISBN"},
    {8, "ISSN", 100, "ISSN"},
    {9, "LC-card-number", 0, nullptr},
    {10, "BNB-card-number", 0, nullptr},
    {11, "BGF-number", 0, nullptr},
    {12, "Local-number", 65535, "DREF"},
    {13, "Dewey-classification", 0, nullptr},
    {14, "UDC-classification", 0, nullptr},
    {15, "Bliss-classification", 0, nullptr},
    {16, "LC-call-number", 0, nullptr},
    {17, "NLM-call-number", 0, nullptr},
    {18, "NAL-call-number", 0, nullptr},
    {19, "MOS-call-number", 0, nullptr},
    {20, "Local-classification", 0, nullptr},
    {21, "Subject-heading", 75, "TEMA"},
    {22, "Subject-Rameau", 0, nullptr},
    {23, "BDI-index-subject", 0, nullptr},
    {24, "INSPEC-subject", 0, nullptr},
    {25, "MESH-subject", 0, nullptr},
    {26, "PA-subject", 0, nullptr},
    {27, "LC-subject-heading", 0, nullptr},
    {28, "RVM-subject-heading", 0, nullptr},
    {29, "Local-subject-index", 0, nullptr},
    {30, "Date", 0, nullptr},
    {31, "Date-of-publication", 0, nullptr},
    {32, "Date-of-acquisition", 0, nullptr},
    {33, "Title-key", 48, "CIM"},
    {34, "Title-collective", 48, "CIM"},
    {35, "Title-parallel", 48, "CIM"},
    {36, "Title-cover", 48, "CIM"},
    {37, "Title-added-title-page", 48, "CIM"},
    {38, "Title-caption", 48, "CIM"},
    {39, "Title-running", 48, "CIM"},
    {40, "Title-spline", 48, "CIM"},
    {41, "Title-other-variant", 48, "CIM"},
    {42, "Title-former", 48, "CIM"},
    {43, "Title-abbereviated", 48, "CIM"},
    {44, "Title-expanded", 48, "CIM"},
    {45, "Subject-precis", 0, nullptr},
    {46, "Subject-rswk", 0, nullptr},
    {47, "Subject-subdivision", 0, nullptr},
    {48, "Number-natl-biblio", 0, nullptr},
    {49, "Number-legal-deposit", 0, nullptr},
    {50, "Number-govt-pub", 0, nullptr},
    {51, "Number-music-publisher", 0, nullptr},
    {52, "Number-db", 0, nullptr},
    {53, "Number-local-call", 0, nullptr},
    {54, "Code-language", 0, nullptr},
    {55, "Code-geographic", 0, nullptr},
    {56, "Code-institution", 0, nullptr},
    {57, "Name-and-title", 0, nullptr},
    {58, "Name-geographic", 0, nullptr},
    {59, "Place-publication", 0, nullptr},
    {60, "CODEN", 0, nullptr},
    {61, "Microform-generation", 0, nullptr},
    {62, "Abstract", 0, nullptr},
    {63, "Note", 0, nullptr},
    {1000, "Author-title", 0, nullptr},
    {1001, "Record-type", 0, nullptr},
    {1002, "Name", 0, nullptr},
    {1003, "Author", 325, "ALKOTO"},
    {1004, "Author-name-personal", 325, "ALKOTO"},
    {1005, "Author-name-corporate", 325, "ALKOTO"},
    {1006, "Author-name-conference", 325, "ALKOTO"},
    {1007, "Identifier-standard", 0, nullptr},
    {1008, "Subject-LC-childrens", 0, nullptr},
    {1009, "Subject-name-personal", 0, nullptr},
    {1010, "Body-of-text", 0, nullptr},
    {1011, "Date/time-added-to-db", 26, "BEVITEL"},
    {1012, "Date/time-last-modified", 24, "UTOLSOMOD"},
    {1013, "Authority/format-id", 0, nullptr},
    {1014, "Concept-text", 0, nullptr},
    {1015, "Concept-reference", 0, nullptr},
    {1016, "Any", 50, "SZAVAK"},
    {1017, "Server-choice", 0, nullptr},
    {1018, "Publisher", 0, nullptr},
    {1019, "Record-source", 0, nullptr},
    {1020, "Editor", 0, nullptr},
    {1021, "Bib-level", 0, nullptr},
    {1022, "Geographic-class", 0, nullptr},
    {1023, "Indexed-by", 0, nullptr},
    {1024, "Map-scale", 0, nullptr},
    {1025, "Music-key", 0, nullptr},
    {1026, "Related-periodical", 0, nullptr},
    {1027, "Report-number", 0, nullptr},
    {1028, "Stock-number", 0, nullptr},
    {1030, "Thematic-number", 0, nullptr},
    {1031, "Material-type", 0, nullptr},
    {1032, "Doc-id", 0, nullptr},
    {1033, "Host-item", 0, nullptr},
    {1034, "Content-type", 0, nullptr},
    {1035, "Anywhere", 0, nullptr},
    {1036, "Author-Title-Subject", 0, nullptr},
}};

// Diagnostic texts print a number as the unsigned decimal of its low 32 bits.
std::string Numbered(const char* label, int64_t value) {
  // The cast drops the sign and the high bits: -1 under the label "Relation:" gives
  // "Relation:4294967295".
  return label + std::to_string(static_cast<uint32_t>(value));
}

// Compares in full 64 bits, so a caller can narrow an accepted value to uint32_t without changing
// it; 4294967298 does not pass as 2.
bool IsValueIn(int64_t value, std::initializer_list<int64_t> values) {
  for (int64_t v : values)
    if (v == value) return true;
  return false;
}

}  // namespace

const Bib1UseEntry* Bib1UseTable() { return kUseTable.data(); }

// Equality is the neutral relation and has the value 3, not 0. An operand without a relation
// attribute therefore passes the comparisons with kRelationEqual in ApplyUseAndTerm. The strings
// are cleared as well, so nothing of an earlier operand stays in a reused object.
void QueryTerm::Reset() {
  relation = kRelationEqual;
  truncation = 0;
  structure = 0;
  index.clear();
  term.clear();
  set_reference.clear();
  use = 0;
}

// A linear search over the static table, so the returned reference stays valid for the life of the
// program. A value in the gap, such as 1029, ends at row 0, just as the value 0 itself does.
const Bib1UseEntry& FindBib1Use(uint16_t use) {
  for (const Bib1UseEntry& entry : kUseTable)
    if (entry.use == use) return entry;
  return kUseTable[0];
}

const Bib1UseEntry& LookupUseIndex(uint16_t use) {
  const Bib1UseEntry& entry = FindBib1Use(use);
  // Two kinds of row are refused alike: the fallback row for unknown values, and a known value
  // without an index name. Use 30 has a row but a null name, so it raises 115 with "UseAttr:30".
  if (entry.use == 0 || !entry.index_name || !*entry.index_name)
    throw parse_error(115, Numbered("UseAttr:", use));
  return entry;
}

// The kind is tested before the union is read as a number, and a null number is refused the same
// way. The result keeps its 64 bits, so that callers can check the range before they narrow it.
int64_t GetAttributeValue(const Z_AttributeElement* element) {
  if (element->which != Z_AttributeValue_numeric || !element->value.numeric)
    throw parse_error(113, Numbered("Type:", element->which));
  return *element->value.numeric;
}

// A value of 0 counts as equality, and 2, 3 and 4 are stored unchanged because the relation
// constants use the same numbers. Others raise 117: the value 1 gives "Relation:1".
void ApplyRelation(QueryTerm& query_term, const Z_AttributeElement* element) {
  const int64_t value = GetAttributeValue(element);
  if (value == 0)
    query_term.relation = kRelationEqual;
  else if (IsValueIn(value, {2, 3, 4}))
    query_term.relation = static_cast<uint32_t>(value);
  else
    throw parse_error(117, Numbered("Relation:", value));
}

// The element's value is not read: its presence alone refuses the query, whatever position it asks
// for.
void RejectPosition(QueryTerm&, const Z_AttributeElement*) { throw parse_error(119, ""); }

// The value is stored only after it has been checked. When the attribute is repeated, the last one
// counts.
void ApplyStructure(QueryTerm& query_term, const Z_AttributeElement* element) {
  const int64_t value = GetAttributeValue(element);
  if (!IsValueIn(value, {1, 2, 3, 4, 5, 108, 109}))
    throw parse_error(118, Numbered("Structure:", value));
  query_term.structure = static_cast<uint32_t>(value);
}

// Values 1 to 3 add bits to those already set, while 0 and 100 clear them, so repeated elements
// depend on their order. Values 1 and then 2 leave both bits set, as a single 3 does; 1 and then
// 100 leave no truncation.
void ApplyTruncation(QueryTerm& query_term, const Z_AttributeElement* element) {
  const int64_t value = GetAttributeValue(element);
  if (value == 0 || value == 100)
    query_term.truncation = 0;
  else if (value == 1)
    query_term.truncation |= kTruncationRight;
  else if (value == 2)
    query_term.truncation |= kTruncationLeft;
  else if (value == 3)
    query_term.truncation |= kTruncationRight | kTruncationLeft;
  else
    throw parse_error(120, Numbered("TruncAttr:", value));
}

void RejectCompleteness(QueryTerm&, const Z_AttributeElement*) { throw parse_error(122, ""); }

const Bib1UseEntry& ApplyUseAttribute(QueryTerm& query_term, CZ3950Session* session,
                                      const Z_AttributeElement* element) {
  // Only the low 16 bits count: 65540 acts as Use 4.
  const auto use = static_cast<uint16_t>(GetAttributeValue(element));
  // The lookup throws before anything is written, so a refused Use value changes neither the term
  // nor the session.
  const Bib1UseEntry& entry = LookupUseIndex(use);
  query_term.index = entry.index_name;
  query_term.use = entry.use;
  // This happens before the combination checks in ApplyUseAndTerm, so the value stays recorded in
  // the session even when that method then raises 123.
  session->use_values.insert(entry.use);
  return entry;
}

// Expects relation, truncation and structure to be final already, because it checks their
// combination and then formats with them. ApplyAttributesPlusTerm sees to that with its first
// pass.
void ApplyUseAndTerm(QueryTerm& query_term, CZ3950Session* session,
                     const Z_AttributeElement* use_element, const Z_Term* term) {
  const Bib1UseEntry& entry = ApplyUseAttribute(query_term, session, use_element);
  // A record reference can only be matched exactly: Use 12 with relation 4, or with right
  // truncation, is refused.
  if (entry.use == kUseRecordReference &&
      (query_term.relation != kRelationEqual || query_term.truncation != 0))
    throw parse_error(123, "");
  // The dates of the record are always read as dates.
  if (entry.use == kUseDateAdded || entry.use == kUseDateModified) query_term.structure = 5;
  // Other indexes take a relation or a truncation, but not both. Relation 3 with truncation 1
  // passes, as does relation 4 with truncation 0; relation 4 with truncation 1 raises 123.
  if (query_term.relation != kRelationEqual && query_term.truncation != 0)
    throw parse_error(123, "");
  // Formatting comes last, when the index name, the Use value and a structure forced for dates are
  // in place.
  FormatTerm(query_term, session, term);
}

void ApplyAttributesPlusTerm(QueryTerm& query_term, CZ3950Session* session,
                             const Z_AttributesPlusTerm* operand) {
  query_term.Reset();
  // An operand without an attribute list is treated as one with zero attributes and goes on to the
  // default index below.
  const int count = operand->attributes ? operand->attributes->num_attributes : 0;
  Z_AttributeElement** elements = count > 0 ? operand->attributes->attributes : nullptr;
  // Every attribute but Use first, so that the Use step sees the final
  // relation, structure and truncation whatever the order of the elements.
  bool has_use = false;
  for (int i = 0; i < count; ++i) {
    const Z_AttributeElement* element = elements[i];
    // An element without a type is read as type 0, which falls to the default case and raises 113
    // with "Attribute:0".
    const int64_t type = element->attributeType ? *element->attributeType : 0;
    switch (type) {
      // Only noted here; the second pass applies it. With Use 4 sent before truncation 1, the Use
      // step still sees the truncation.
      case 1: has_use = true; break;
      case 2: ApplyRelation(query_term, element); break;
      // No break is needed here or in case 6, since both functions are declared noreturn.
      case 3: RejectPosition(query_term, element);
      case 4: ApplyStructure(query_term, element); break;
      case 5: ApplyTruncation(query_term, element); break;
      case 6: RejectCompleteness(query_term, element);
      default: throw parse_error(113, Numbered("Attribute:", type));
    }
  }
  if (has_use) {
    // Use elements are applied in the order sent, so with several of them the last one decides the
    // index name and the Use value.
    for (int i = 0; i < count; ++i)
      if (elements[i]->attributeType && *elements[i]->attributeType == 1)
        ApplyUseAndTerm(query_term, session, elements[i], operand->term);
    return;
  }
  // Without a Use attribute the term searches the title index, the one that Use 4 names. The Use
  // value stays 0, nothing is added to the session's Use values, and the combination checks of
  // ApplyUseAndTerm do not run.
  if (!operand->term) throw parse_error(116, "");
  query_term.index = "CIM";
  FormatTerm(query_term, session, operand->term);
}

}  // namespace qn
