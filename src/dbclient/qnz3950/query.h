// Translation of a Type-1 query (type-1 or type-101 RPN) into Quenrel query
// text: "KERESS hunmarc REKORDOKAT AHOL ", then terms INDEX="term" joined by
// " ES ", " VAGY " and " DE NEM ", every combination in parentheses, "--" for
// ranges, "?" for truncation, (dref=...) for record references and "&" with
// the hit-set number for result sets. The text is ISO-8859-2; the caller
// converts it to the server's internal code before sending it. Whatever cannot
// be said in the query language raises parse_error with its Bib-1 diagnostic.
#pragma once

#include <yaz/z-core.h>

#include <string>
#include <string_view>

#include "dbclient/qnz3950/bib1.h"

namespace qn {

class CZ3950Session;

// The deepest nesting of operators a query may have. A query nested deeper
// (or one whose translation would take most of the thread's stack) is refused
// with 6 (too many Boolean operators), "Nesting:" and this bound; YAZ's own
// decoder reads Z39.50 queries some 1000 to 2000 levels deep.
constexpr int kMaxQueryNesting = 1000;

// Appends the text of the whole query to the session's `query` (the caller
// empties it and the session's Use values first; after a parse_error it holds
// what was written so far). Raises parse_error.
void TranslateRpnQuery(CZ3950Session* session, const Z_RPNQuery* query);

// A client's term text in ISO-8859-2: an SRU session's UTF-8 converted (a
// character without an ISO-8859-2 byte is dropped; a text with no other raises
// parse_error 125), a Z39.50 session's as it came.
std::string ClientLatin2(const CZ3950Session* session, std::string_view text);

// A general or character-string term's text as the query language takes it
// (PlainTermText): ISO-8859-2, from the UTF-8 of an SRU session's client (a
// character without an ISO-8859-2 byte is dropped; a term with no other
// raises parse_error 125).
std::string ClientTermText(const CZ3950Session* session, const char* bytes, size_t length);

// The term of an operand, formatted by its type and the term's structure, into
// the QueryTerm's `term`: general and character-string terms at most 255
// bytes without double quotes and without single quotes at their ends, numbers
// in decimal, structure 4 as a year and 5 as a date. Raises parse_error.
void FormatTerm(QueryTerm& query_term, CZ3950Session* session, const Z_Term* term);
// The year at the start of the text as YYYY0101 (1000 to 2100; else 125).
std::string FormatYearTerm(const std::string& text);
// The date the text names as YYYYMMDD (else 125).
std::string FormatDateTerm(const std::string& text);

// The text of an operator (" ES ", " VAGY ", " DE NEM ") and its kind number
// (Z_Operator_and, _or, _and_not); a proximity operator raises 110.
std::string OperatorText(const Z_Operator* op, int& kind);
// INDEX="term" with the range and truncation marks and the suffix (the upper
// bound of a range) before the closing quote. Raises 123 for a truncated term
// with a relation other than equal.
std::string TermText(const QueryTerm& query_term, const std::string& suffix = std::string());
// The text of one term operand with the expansions of Use 1012 (both dates of
// the record), 1016 (words, subjects and authors) and 12 (record reference).
std::string EmitTerm(QueryTerm& query_term, CZ3950Session* session);

}  // namespace qn
