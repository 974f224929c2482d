// Type-1 query to Quenrel query text.
#include "dbclient/qnz3950/query.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dbclient/qnz3950/pipelined_requests.h"
#include "dbclient/qnz3950/query_date.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/codeset.h"

namespace qn {

namespace {

constexpr const char* kPrefix = "KERESS hunmarc REKORDOKAT AHOL ";
constexpr const char* kRangeMark = "--";
constexpr const char* kTruncationMark = "?";
constexpr size_t kMaxTermBytes = 255;

// What one side of a combination gives: a term operand is written only when
// the combination needs its text; other sides have theirs ready or none.
struct Side {
  QueryTerm query_term;
  bool is_term = false;
  std::optional<std::string> text;
};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A term from the client stays inside its double quotes: every double quote
// goes, wherever it stands.
std::string WithoutDoubleQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

// The term without the ISO-8859-2 bytes that have no character in the
// server's internal code: the query's conversion would drop them.
std::string WithoutUnstorableBytes(std::string text) {
  static const std::array<bool, 256> unstorable = [] {
    std::array<bool, 256> table{};
    for (unsigned b = 1; b < 256; ++b)
      table[b] = Latin2ToInternal(std::string(1, static_cast<char>(b))).empty();
    return table;
  }();
  std::erase_if(text, [](char c) { return unstorable[static_cast<unsigned char>(c)]; });
  return text;
}

// The term as it is written into the query: without those bytes, and refused
// with 125 when it had nothing else, rather than sent empty (with truncation
// or a range an empty term is every record), as an SRU term that its
// conversion empties is.
std::string StorableTerm(const std::string& term) {
  std::string storable = WithoutUnstorableBytes(term);
  if (storable.empty() && !term.empty()) throw parse_error(125, "");
  return storable;
}

// General and character-string terms: at most 255 bytes (a zero byte ends
// them earlier), no double quotes, no single quotes at the ends.
std::string PlainTermText(const char* bytes, size_t length) {
  if (!bytes) length = 0;
  if (length > kMaxTermBytes) length = kMaxTermBytes;
  const void* zero = length ? std::memchr(bytes, '\0', length) : nullptr;
  if (zero) length = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  std::string text = WithoutDoubleQuotes(std::string(bytes ? bytes : "", length));
  const size_t begin = text.find_first_not_of('\'');
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of('\'');
  return text.substr(begin, end - begin + 1);
}

// A decimal number as sscanf's %<width>d reads it: blanks skipped, an optional
// plus sign and at least one digit within the width.
bool ReadDatePart(const std::string& text, size_t& pos, size_t width, int& value) {
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  size_t used = 0;
  // A "-" never gets here: the caller has made every one a "/".
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    ++used;
  }
  size_t digits = 0;
  value = 0;
  while (used < width && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++used;
    ++digits;
  }
  return digits > 0;
}

std::string EightDigits(int year, int month, int day) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
  return buffer;
}

void ApplyResultSetOperand(QueryTerm& query_term, CZ3950Session* session, const char* set_name) {
  const std::string name = set_name ? set_name : "";
  ResultSet* set = FindResultSet(session, name);
  if (!set || !set->HasHitSet()) throw parse_error(30, "ResultSet:" + name);
  query_term.set_reference = "&" + std::to_string(set->hit_set.GetThNum());
}

// The operand's settings into the side. A result set's reference is its text;
// a result set with attributes gives no text.
void ApplyOperand(Side& side, CZ3950Session* session, const Z_Operand* operand) {
  switch (operand->which) {
    case Z_Operand_APT:
      ApplyAttributesPlusTerm(side.query_term, session, operand->u.attributesPlusTerm);
      side.is_term = true;
      break;
    case Z_Operand_resultSetId:
      ApplyResultSetOperand(side.query_term, session, operand->u.resultSetId);
      side.text = side.query_term.set_reference;
      break;
    default:
      break;
  }
}

std::string CombineOperands(Side& left, Side& right, int kind, const std::string& op_text,
                            CZ3950Session* session) {
  // A lower and an upper bound on one Use value make one range.
  Side* lower = left.query_term.relation == kRelationGreaterOrEqual ? &left : &right;
  Side* upper = lower == &left ? &right : &left;
  if (kind == Z_Operator_and && lower->query_term.relation == kRelationGreaterOrEqual &&
      upper->query_term.relation == kRelationLessOrEqual &&
      lower->query_term.use == upper->query_term.use) {
    QueryTerm& low = lower->query_term;
    // The upper bound is written behind the lower one's text, as a term is.
    const std::string high = StorableTerm(upper->query_term.term);
    if (low.use != kUseDateModified) return TermText(low, high);
    std::string text = "(" + TermText(low, high) + " VAGY ";
    low.use = upper->query_term.use = kUseDateAdded;
    low.index = upper->query_term.index = LookupUseIndex(kUseDateAdded).index_name;
    return text + TermText(low, high) + ")";
  }
  if (left.is_term) left.text = EmitTerm(left.query_term, session);
  if (right.is_term) right.text = EmitTerm(right.query_term, session);
  if (left.text && right.text) return *left.text + op_text + *right.text;
  if (left.text) return *left.text;
  return right.text.value_or(std::string());
}

// Each level of nesting takes a frame of the association thread's stack: a
// query nested deeper than kMaxQueryNesting, or one that would take more than
// three quarters of the stack (a thread with a small stack, or one already deep
// in pipelined requests), is refused with 6 before the stack runs out.
void CheckNesting(int depth) {
  const size_t stack = ThreadStackSize();
  if (depth > kMaxQueryNesting || (stack != 0 && ThreadStackUsed() > stack / 4 * 3))
    throw parse_error(6, "Nesting:" + std::to_string(kMaxQueryNesting));
}

void TranslateNode(Side& side, CZ3950Session* session, const Z_RPNStructure* node, bool top,
                   int depth) {
  if (node->which == Z_RPNStructure_simple) {
    ApplyOperand(side, session, node->u.simple);
    if (top && side.is_term) {
      side.text = EmitTerm(side.query_term, session);
      side.is_term = false;
    }
    return;
  }
  CheckNesting(depth + 1);
  const Z_Complex* complex = node->u.complex;
  Side left;
  TranslateNode(left, session, complex->s1, false, depth + 1);
  int kind = 0;
  const std::string op_text = OperatorText(complex->roperator, kind);
  Side right;
  TranslateNode(right, session, complex->s2, false, depth + 1);
  // A combination of sides without text (results with attributes) has none.
  const std::string inner = CombineOperands(left, right, kind, op_text, session);
  if (!inner.empty()) side.text = "(" + inner + ")";
}

}  // namespace

std::string ClientLatin2(const CZ3950Session* session, std::string_view text) {
  if (!session || !session->terms_utf8) return std::string(text);
  std::string latin2 = Utf8ToLatin2(text);
  // Characters without an ISO-8859-2 byte are dropped; a term that had
  // nothing else is refused rather than sent empty, where truncation or a
  // range would make it every term of the index.
  if (latin2.empty() && !text.empty() && text[0] != '\0') throw parse_error(125, "");
  return latin2;
}

std::string ClientTermText(const CZ3950Session* session, const char* bytes, size_t length) {
  if (!session || !session->terms_utf8 || !bytes) return PlainTermText(bytes, length);
  const std::string latin2 = ClientLatin2(session, std::string_view(bytes, length));
  return PlainTermText(latin2.data(), latin2.size());
}

void FormatTerm(QueryTerm& query_term, CZ3950Session* session, const Z_Term* term) {
  if (!term) throw parse_error(116, "");
  std::string text;
  switch (term->which) {
    case Z_Term_general:
      if (term->u.general)
        text = ClientTermText(session, reinterpret_cast<const char*>(term->u.general->buf),
                              static_cast<size_t>(std::max(term->u.general->len, 0)));
      break;
    case Z_Term_characterString: {
      const char* s = term->u.characterString;
      text = ClientTermText(session, s, s ? std::strlen(s) : 0);
      break;
    }
    case Z_Term_numeric:
      text = term->u.numeric ? std::to_string(static_cast<long long>(*term->u.numeric)) : "0";
      break;
    case Z_Term_dateTime:
      // Unchanged but for double quotes, which would end the quoted term.
      text = WithoutDoubleQuotes(term->u.dateTime ? term->u.dateTime : "");
      break;
    default:
      throw parse_error(229, "TermType:" + std::to_string(static_cast<uint32_t>(term->which)));
  }
  switch (query_term.structure) {
    case 0: case 1: case 2: case 3: case 108: case 109:
      break;
    case 4:
      text = FormatYearTerm(text);
      break;
    case 5:
      text = FormatDateTerm(text);
      break;
    default:
      throw parse_error(118, "Structure:" + std::to_string(query_term.structure));
  }
  query_term.term = std::move(text);
}

std::string FormatYearTerm(const std::string& text) {
  // As atoi reads it: blanks, a sign, digits up to the first other character.
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  long long year = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    if (year < 100000) year = year * 10 + (text[pos] - '0');
  if (negative) year = -year;
  if (year < 1000 || year > 2100) throw parse_error(125, text);
  return std::to_string(year) + "0101";
}

std::string FormatDateTerm(const std::string& text) {
  // Every form must name a day of the calendar: a month or day out of range
  // is refused, never sent as it stands.
  if (text.size() >= 8) {
    bool digits = true;
    for (size_t i = 0; i < 8; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    if (digits) {
      const int year = std::stoi(text.substr(0, 4));
      const int month = std::stoi(text.substr(4, 2));
      const int day = std::stoi(text.substr(6, 2));
      if (!IsCalendarDay(year, month, day)) throw parse_error(125, text);
      return text.substr(0, 8);
    }
  }
  std::string slashed = text;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  size_t pos = 0;
  int year = 0, month = 0, day = 0;
  // Year, month and day, nothing behind them but a time of day: a reading
  // that stops inside the text (the year of "03/07/2020" read as 3 and its
  // day as 20) is no reading.
  if (ReadDatePart(slashed, pos, 4, year) && pos < slashed.size() && slashed[pos++] == '/' &&
      ReadDatePart(slashed, pos, 2, month) && pos < slashed.size() && slashed[pos++] == '/' &&
      ReadDatePart(slashed, pos, 2, day) &&
      (pos == slashed.size() || IsTimeOfDaySuffix(std::string_view(text).substr(pos))) &&
      IsCalendarDay(year, month, day))
    return EightDigits(year, month, day);
  std::string dashed = slashed;
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  const std::optional<QueryDate> date = ParseQueryDate(dashed);
  if (!date) throw parse_error(125, text);
  return EightDigits(date->year, date->month, date->day);
}

std::string OperatorText(const Z_Operator* op, int& kind) {
  kind = op ? op->which : 0;
  switch (kind) {
    case Z_Operator_and: return " ES ";
    case Z_Operator_or: return " VAGY ";
    case Z_Operator_and_not: return " DE NEM ";
    default: throw parse_error(110, "Operator:" + std::to_string(static_cast<uint32_t>(kind)));
  }
}

std::string TermText(const QueryTerm& query_term, const std::string& suffix) {
  if (query_term.relation != kRelationEqual && query_term.truncation != 0)
    throw parse_error(123, "");
  // Bytes that the server's code has no character for (control bytes, most
  // of 0x80 to 0x9F) would vanish from the query. Record references and
  // dates were checked as the client sent them.
  const std::string term = StorableTerm(query_term.term);
  std::string text = query_term.index + "=\"";
  if (query_term.relation == kRelationLessOrEqual) text += kRangeMark;
  if (query_term.truncation & kTruncationLeft) text += kTruncationMark;
  text += term;
  if (query_term.truncation & kTruncationRight) text += kTruncationMark;
  if (query_term.relation == kRelationGreaterOrEqual) text += kRangeMark;
  text += suffix;
  return text + "\"";
}

std::string EmitTerm(QueryTerm& query_term, CZ3950Session*) {
  switch (query_term.use) {
    case kUseDateModified: {
      // Both dates of the record: last change and entry.
      query_term.index = LookupUseIndex(kUseDateModified).index_name;
      std::string text = "(" + TermText(query_term) + " VAGY ";
      query_term.use = kUseDateAdded;
      query_term.index = LookupUseIndex(kUseDateAdded).index_name;
      return text + TermText(query_term) + ")";
    }
    case kUseAny: {
      // Any: words, subjects, and authors truncated on the right.
      query_term.index = LookupUseIndex(kUseAny).index_name;
      std::string text = "(" + TermText(query_term) + " VAGY ";
      query_term.use = 21;
      query_term.index = LookupUseIndex(21).index_name;
      text += TermText(query_term) + " VAGY ";
      query_term.use = 1003;
      query_term.index = LookupUseIndex(1003).index_name;
      // A term of blanks and marks alone (no letter or digit a key holds)
      // keeps only the truncation asked for: the author part truncated on
      // its own would be "?", every author.
      const std::string storable = WithoutUnstorableBytes(query_term.term);
      const bool holds_key_text = std::any_of(storable.begin(), storable.end(), [](char c) {
        return IsAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80;
      });
      // With a relation other than equal the author part is still truncated,
      // so such a term gets 123, whatever it holds.
      query_term.truncation = holds_key_text || query_term.relation != kRelationEqual
                                  ? kTruncationRight
                                  : (query_term.truncation & kTruncationRight);
      return text + TermText(query_term) + ")";
    }
    case kUseRecordReference: {
      // Written without quotes: only the characters of a reference's text form.
      const std::string& term = query_term.term;
      bool sound = !term.empty();
      for (char c : term) sound = sound && (IsAsciiAlnum(c) || c == '.');
      if (!sound) throw parse_error(125, term);
      return "(dref=" + term + ")";
    }
    default:
      return TermText(query_term);
  }
}

void TranslateRpnQuery(CZ3950Session* session, const Z_RPNQuery* query) {
  Side top;
  TranslateNode(top, session, query->RPNStructure, true, 0);
  const std::string text = top.text.value_or(std::string());
  // A query of result-set-with-attributes operands alone has nothing to search.
  if (text.empty()) throw parse_error(3, "");
  session->query += text;
  const std::set<int>& uses = session->use_values;
  if (uses.count(kUseRecordReference) && uses.size() > 1)
    throw parse_error(123, "UseAttr:12 cannot be mixed with other attributes");
  if (!(uses.size() == 1 && uses.count(kUseRecordReference)))
    session->query.insert(0, kPrefix);
}

}  // namespace qn
