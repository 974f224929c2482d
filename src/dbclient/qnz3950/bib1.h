// Bib-1 attributes of a Type-1 query operand: the Use table that maps Use values
// to Quenrel index names and to the index numbers of Scan, the settings of one
// query term while a query is translated, the translation error that carries a
// Bib-1 diagnostic, and the rules that turn an operand's attributes into those
// settings. Attribute values are always read as Bib-1 values, whatever
// attribute set the query names.
#pragma once

#include <yaz/z-core.h>

#include <cstdint>
#include <exception>
#include <string>

namespace qn {

class CZ3950Session;

// One row of the Use table.
struct Bib1UseEntry {
  uint16_t use;             // the Bib-1 Use value
  const char* name;         // its Bib-1 name (descriptive only)
  uint16_t scan_index;      // the server's index for Scan; 0 no scan index, 65535 none
  const char* index_name;   // the Quenrel index name; null: the value is not supported
};

inline constexpr int kBib1UseRows = 100;
// The whole table; row 0 is the fallback row of unknown values.
const Bib1UseEntry* Bib1UseTable();

// Relation and truncation settings of a query term.
inline constexpr uint32_t kRelationLessOrEqual = 2;
inline constexpr uint32_t kRelationEqual = 3;
inline constexpr uint32_t kRelationGreaterOrEqual = 4;
inline constexpr uint32_t kTruncationRight = 1;
inline constexpr uint32_t kTruncationLeft = 2;
// Use values with rules of their own.
inline constexpr uint16_t kUseRecordReference = 12;
inline constexpr uint16_t kUseDateAdded = 1011;
inline constexpr uint16_t kUseDateModified = 1012;
inline constexpr uint16_t kUseAny = 1016;

// The settings of one term while a query is translated; a plain value.
struct QueryTerm {
  QueryTerm() { Reset(); }
  void Reset();

  uint32_t relation;       // 3 equal, 2 at most, 4 at least
  uint32_t truncation;     // bit set: 1 right, 2 left
  uint32_t structure;      // the Bib-1 structure value; 0 none
  std::string index;       // the Quenrel index name
  std::string term;        // the formatted term (ISO-8859-2)
  std::string set_reference;  // the reference text of a result-set operand
  uint16_t use;            // the Use value that gave the index name; 0 none
};

// A query that cannot be translated: the Bib-1 diagnostic code and its
// additional information (may be empty). Caught as a plain standard exception
// it reads "Unknown exception".
class parse_error : public std::exception {
 public:
  parse_error(int code, std::string text) : code_(code), text_(std::move(text)) {}
  parse_error(int code, const char* text) : code_(code), text_(text ? text : "") {}
  parse_error(const parse_error&) = default;
  parse_error& operator=(const parse_error&) = default;

  const char* what() const noexcept override { return "Unknown exception"; }
  int code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  int code_;
  std::string text_;
};

// The first row whose Use value equals the value; row 0 when none does.
const Bib1UseEntry& FindBib1Use(uint16_t use);
// The row of a supported Use value; otherwise parse_error 115 "UseAttr:<value>".
const Bib1UseEntry& LookupUseIndex(uint16_t use);

// The numeric value of an attribute element; a complex value raises 113 "Type:2".
int64_t GetAttributeValue(const Z_AttributeElement* element);

// The rules of the attribute types other than Use.
void ApplyRelation(QueryTerm& query_term, const Z_AttributeElement* element);
[[noreturn]] void RejectPosition(QueryTerm& query_term, const Z_AttributeElement* element);
void ApplyStructure(QueryTerm& query_term, const Z_AttributeElement* element);
void ApplyTruncation(QueryTerm& query_term, const Z_AttributeElement* element);
[[noreturn]] void RejectCompleteness(QueryTerm& query_term, const Z_AttributeElement* element);

// The Use step: index name and Use value into the term, the value into the
// session's Use values. Returns the table row.
const Bib1UseEntry& ApplyUseAttribute(QueryTerm& query_term, CZ3950Session* session,
                                      const Z_AttributeElement* element);
// The Use step, the checks of the Use value and the formatting of the term.
void ApplyUseAndTerm(QueryTerm& query_term, CZ3950Session* session,
                     const Z_AttributeElement* use_element, const Z_Term* term);
// A whole operand of attributes and a term, into a reset QueryTerm.
void ApplyAttributesPlusTerm(QueryTerm& query_term, CZ3950Session* session,
                             const Z_AttributesPlusTerm* operand);

}  // namespace qn
