// The text form of typed records: value texts, the indented dump of a record
// with its numbered sub-record blocks, and the line helpers.
#include "memrec/memrec_text.h"

#include <cwchar>

#include "common/fld_type.h"
#include "memrec/memrec.h"
#include "qncore/codeset.h"
#include "qncore/format.h"
#include "qncore/strings.h"

namespace qn {

namespace {

// Turns typed values and whole records into text. A record's ToText asks each field for its text;
// the field formats its values with the FormatValue overloads, or passes sub-records to
// SubRecordsText, which calls ToText again for each element. Nested text is built without regard
// to its depth, and each enclosing level then shifts all its lines with IndentText. Numbers go
// through Printf, which tries a small stack buffer before a larger string.
template <class V>
std::wstring Printf(const wchar_t* format, V v) {
  wchar_t buf[64];
  const int n = std::swprintf(buf, sizeof buf / sizeof buf[0], format, v);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf / sizeof buf[0]) return std::wstring(buf, n);
  // Longer than the buffer (a float of many digits): printed in full.
  std::wstring big(static_cast<size_t>(n > 0 ? n : 0) + 400, L'\0');
  // swprintf reports a text that does not fit with a negative number, not with the length needed,
  // so n then counts as 0 and big has 400 characters. A second failure gives an empty text.
  const int m = std::swprintf(big.data(), big.size(), format, v);
  big.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return big;
}

}  // namespace

// The casts match each argument to its conversion, so a one-byte value prints as a number: 65
// gives "65", not a letter.
std::wstring FormatValue(int8_t v) { return Printf(L"%d", static_cast<int>(v)); }
std::wstring FormatValue(uint8_t v) { return Printf(L"%u", static_cast<unsigned>(v)); }
std::wstring FormatValue(int16_t v) { return Printf(L"%d", static_cast<int>(v)); }
std::wstring FormatValue(uint16_t v) { return Printf(L"%u", static_cast<unsigned>(v)); }
std::wstring FormatValue(int32_t v) { return Printf(L"%ld", static_cast<long>(v)); }
std::wstring FormatValue(uint32_t v) { return Printf(L"%lu", static_cast<unsigned long>(v)); }
std::wstring FormatValue(float v) { return Printf(L"%f", static_cast<double>(v)); }

std::wstring FormatValue(const CDateVal& v) {
  return Latin2ToWStr(DayText(static_cast<uint32_t>(v.day)));
}

std::wstring FormatValue(const CDref& v) {
  const Dref* d = v.GetOrNull();
  return d ? DrefTextW(*d) : std::wstring();
}

std::wstring FormatValue(const std::string& v_internal) { return InternalToWStr(v_internal); }

std::wstring FormatValue(const CCoded& v) {
  const char* name = v.Name(v.value());
  return name ? Latin2ToWStr(name) : std::wstring();
}

std::wstring FormatValue(const CAttr& v) {
  std::wstring text;
  if (!v.bound()) return text;
  // Values lie below the limit, so bits from the limit upwards need no test: a limit of 5 tests
  // bits 0 to 2 (1, 2, 4) and stops at 8.
  for (unsigned i = 0; i < 16 && (uint32_t{1} << i) < v.limit(); ++i) {
    if ((v.value() & (1u << i)) == 0) continue;
    const char* name = v.Name(i);
    if (!text.empty()) text += L"+";
    if (name) text += Latin2ToWStr(name);
  }
  return text;
}

std::wstring FormatValue(const CBinaryFld& v) {
  return L"BLOB(" + std::to_wstring(v.length()) + L")";
}

std::wstring FormatValue(const MemRec& v) { return v.ToText(0); }

std::wstring SubRecordsText(const std::vector<MemRec>& elements) {
  if (elements.empty()) return std::wstring();
  // The line feed ends the line with the field's name, so the blocks start below it.
  std::wstring text = L"\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    std::wstring e = elements[i].ToText(0);
    const std::wstring label = std::to_wstring(i + 1) + L".";
    if (e.empty()) {
      // An element that shows no field still shows its number.
      text += label + L"\n";
      continue;
    }
    const size_t blank = e.find(L' ');
    const size_t c = blank == std::wstring::npos ? 0 : blank;
    e = IndentText(e, static_cast<int>(label.size()));
    // The indent made room for the label, which now replaces blanks instead of pushing the text
    // right. For the first element, "  A: 7" becomes "    A: 7" and then "1.  A: 7".
    for (size_t k = 0; k < label.size() && c + k < e.size(); ++k) e[c + k] = label[k];
    text += e;
  }
  return text;
}

std::wstring BlankText(int n) { return std::wstring(n > 0 ? static_cast<size_t>(n) : 0, L' '); }

std::wstring IndentText(const std::wstring& text, int n) {
  if (n == 0) return text;
  const std::wstring blanks = BlankText(n);
  std::wstring out;
  // Empty lines inside a text are kept, but a final line feed adds no extra line, so repeated
  // indenting does not lengthen the text: "a\n" with n = 2 gives "  a\n".
  for (const std::wstring& piece : SplitW(text, L"\n", true)) {
    out += blanks;
    out += piece;
    out += L'\n';
  }
  return out;
}

std::vector<std::wstring> SplitW(const std::wstring& text, const wchar_t* delimiters,
                                 bool keep_empty) {
  std::vector<std::wstring> out;
  Split(out, text, delimiters, keep_empty);
  return out;
}

// --- MemRec ---

std::wstring MemRec::FieldName(uint16_t n) const {
  const std::optional<std::string> name = kind_fld_name(kind_, n);
  return name ? Latin2ToWStr(*name) : std::wstring();
}

std::wstring MemRec::ToText(int indent) const {
  const int inner = indent + 2;
  std::wstring text;
  if (!dref_.IsNull()) text = DrefTextW(dref_.raw()) + L"\n";
  for (const auto& [n, entry] : fields_) {
    const IField& f = *entry.field;
    const int count = f.Count();
    const bool modified = f.IsModified();
    // A cleared field that had a value is still marked modified, so it passes this test and prints
    // as its name with "*: <deleted>". Fields that are empty and unchanged are left out.
    if (count == 0 && !modified) continue;
    std::wstring line = FieldName(n);
    if (modified) line += L"*";
    line += L": ";
    line += count != 0 ? f.ToText(-1) : std::wstring(L"<deleted>");
    // The line may hold several lines when the field has sub-records; indenting them together
    // keeps the blocks under their field's name.
    text += IndentText(line, inner);
  }
  return text;
}

}  // namespace qn
