// Query text reader and evaluator of the simulated server (see query.h).
#include "qnsim/query.h"

#include <cwctype>
#include <stdexcept>

#include "qncore/codeset.h"
#include "qnsim/protocol.h"

namespace qnsim {
namespace {

// Thrown only by Parser::Fail and caught in RunQuery, so one error leaves all nested parsing calls
// at once. The position is an index into the wide text, not into the bytes of the internal code.
struct QueryError {
  uint16_t error;
  size_t position;
  std::wstring message;
};

bool IsIdentChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// Folds ASCII letters alone, so the keywords are accepted in either case and accented letters stay
// as they are.
std::wstring Upper(std::wstring s) {
  for (auto& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

// Evaluates while it reads: each grammar method returns the records of the part it has just
// consumed, and no tree is built. The methods share the cursor pos_. An object serves one Run,
// because neither pos_ nor depth_ is reset, and the catalogue and the lookup are held by
// reference, so both must outlive it.
class Parser {
 public:
  Parser(const Catalogue& catalogue, std::wstring text, const HitSetLookup& hit_sets)
      : cat_(catalogue), t_(std::move(text)), hit_sets_(hit_sets) {}

  DrefList Run() {
    SkipBlanks();
    size_t save = pos_;
    // The prefix is optional, so the first word is only peeked at. The database name must be
    // present but is not compared with anything.
    if (Upper(PeekIdent()) == L"KERESS") {
      Ident();
      std::wstring db = Ident();
      if (db.empty()) Fail(kErrSyntax, L"Hiányzó adatbázisnév");
      if (Upper(Ident()) != L"REKORDOKAT") Fail(kErrSyntax, L"REKORDOKAT hiányzik");
      if (Upper(Ident()) != L"AHOL") Fail(kErrSyntax, L"AHOL hiányzik");
    } else {
      pos_ = save;
    }
    DrefList hits = Expr();
    SkipBlanks();
    // Without this check, text left after a complete expression, such as a second term with no
    // operator before it, would be ignored silently.
    if (pos_ != t_.size()) Fail(kErrSyntax, L"Váratlan szöveg a kérdés végén");
    return hits;
  }

  [[noreturn]] void Fail(uint16_t error, std::wstring message) {
    // The error is reported at the current cursor, so a caller that wants to point at the start of
    // a bad item moves pos_ back first.
    throw QueryError{error, pos_, std::move(message)};
  }

 private:
  void SkipBlanks() {
    while (pos_ < t_.size() && (t_[pos_] == L' ' || t_[pos_] == L'\t' || t_[pos_] == L'\n'))
      ++pos_;
  }
  std::wstring PeekIdent() {
    size_t p = pos_;
    while (p < t_.size() && IsIdentChar(t_[p])) ++p;
    return t_.substr(pos_, p - pos_);
  }
  std::wstring Ident() {
    SkipBlanks();
    std::wstring id = PeekIdent();
    pos_ += id.size();
    return id;
  }
  bool Take(wchar_t c) {
    SkipBlanks();
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  enum class Op { kNone, kAnd, kOr, kNot };
  // Consumes an operator, or leaves the cursor on the next word and returns kNone. A DE without
  // NEM is put back whole, so the caller sees a closing parenthesis or stray text untouched.
  Op Operator() {
    SkipBlanks();
    size_t save = pos_;
    std::wstring w = Upper(Ident());
    if (w == L"ES") return Op::kAnd;
    if (w == L"VAGY") return Op::kOr;
    if (w == L"DE" && Upper(Ident()) == L"NEM") return Op::kNot;
    pos_ = save;
    return Op::kNone;
  }

  // Folds from the left without precedence: with a={1}, b={2}, c={2}, "a VAGY b ES c" is (a VAGY
  // b) ES c and gives {2}, not {1,2}.
  DrefList Expr() {
    DrefList acc = Operand();
    for (;;) {
      Op op = Operator();
      if (op == Op::kNone) return acc;
      DrefList right = Operand();
      acc = op == Op::kAnd ? Intersect(acc, right)
            : op == Op::kOr ? Union(acc, right)
                            : Subtract(acc, right);
    }
  }

  DrefList Operand() {
    if (Take(L'(')) {
      // Parentheses nest by recursion: a bound keeps a long text from
      // exhausting the stack.
      if (++depth_ > kMaxDepth) Fail(kErrSyntax, L"Túl sok egymásba ágyazott zárójel");
      DrefList inner = Expr();
      if (!Take(L')')) Fail(kErrSyntax, L"Hiányzó záró zárójel");
      // Counts the parentheses open now, not all in the text: groups side by side do not add up,
      // while the 201st nested one fails.
      --depth_;
      return inner;
    }
    if (Take(L'&')) return HitSetTerm();
    SkipBlanks();
    size_t name_pos = pos_;
    std::wstring name = Ident();
    if (name.empty()) Fail(kErrSyntax, L"Keresési feltétel várható");
    if (!Take(L'=')) Fail(kErrSyntax, L"Egyenlőségjel várható");
    SkipBlanks();
    // An unquoted dref value is read as a record reference; a quoted one goes on as an ordinary
    // index term.
    if (Upper(name) == L"DREF" && (pos_ >= t_.size() || t_[pos_] != L'"')) return DrefTerm();
    if (!Take(L'"')) Fail(kErrSyntax, L"Idézőjel várható");
    // The term runs to the next quotation mark; there is no escape for one inside it.
    size_t end = t_.find(L'"', pos_);
    if (end == std::wstring::npos) Fail(kErrSyntax, L"Hiányzó záró idézőjel");
    std::wstring term = t_.substr(pos_, end - pos_);
    pos_ = end + 1;
    auto index = cat_.IndexByName(WStrToLatin2Ascii(name));
    if (!index) {
      // The cursor already stands behind the closing quote here, so it goes back for the error to
      // point at the index name.
      pos_ = name_pos;
      Fail(kErrIfName, L"Ismeretlen index: " + name);
    }
    return cat_.Match(*index, MakeTerm(term));
  }

  // &number: the records of one of the connection's hit sets.
  DrefList HitSetTerm() {
    const size_t start = pos_;
    uint32_t number = 0;
    while (pos_ < t_.size() && t_[pos_] >= L'0' && t_[pos_] <= L'9' && number <= 0xFFFF)
      number = number * 10 + static_cast<uint32_t>(t_[pos_++] - L'0');
    // The digit loop stops once the value passes 0xFFFF, so it cannot overflow. The range is
    // tested before the cast, since 70000 would otherwise become hit set 4464.
    const DrefList* hits =
        pos_ > start && number <= 0xFFFF && hit_sets_ ? hit_sets_(static_cast<uint16_t>(number))
                                                      : nullptr;
    if (!hits) {
      pos_ = start;
      Fail(kErrSyntax, L"Ismeretlen találati halmaz");
    }
    return *hits;
  }

  DrefList DrefTerm() {
    size_t start = pos_;
    while (pos_ < t_.size() && IsIdentChar(t_[pos_])) ++pos_;
    while (pos_ < t_.size() && (t_[pos_] == L'.' || IsIdentChar(t_[pos_]))) ++pos_;
    std::string text = WStrToLatin2Ascii(t_.substr(start, pos_ - start));
    qn::Dref d{};
    if (text.empty() || !qn::ParseDref(text.c_str(), &d)) {
      pos_ = start;
      Fail(kErrSyntax, L"Hibás rekordhivatkozás");
    }
    // A well-formed reference to a record that does not exist is an empty result, not an error.
    if (!cat_.Find(d)) return {};
    return {d};
  }

  static std::string WStrToLatin2Ascii(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }

  static SearchTerm MakeTerm(std::wstring term) {
    SearchTerm st;
    // The range is looked for first, so a "?" inside one stays part of its bound. "a--f" gives the
    // bounds a and f; "?alma?" gives alma truncated at both ends.
    size_t dash = term.find(L"--");
    if (dash != std::wstring::npos) {
      st.range = true;
      st.low_internal = qn::WStrToInternal(term.substr(0, dash));
      st.high_internal = qn::WStrToInternal(term.substr(dash + 2));
      return st;
    }
    if (!term.empty() && term.front() == L'?') st.left_truncation = true, term.erase(0, 1);
    if (!term.empty() && term.back() == L'?') st.right_truncation = true, term.pop_back();
    st.text_internal = qn::WStrToInternal(term);
    return st;
  }

  static constexpr int kMaxDepth = 200;
  const Catalogue& cat_;
  std::wstring t_;
  const HitSetLookup& hit_sets_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

QueryResult RunQuery(const Catalogue& catalogue, std::string_view query_internal,
                     const HitSetLookup& hit_sets) {
  QueryResult r;
  std::wstring text = qn::InternalToWStr(query_internal);
  // The parser gets its own copy; text is still needed below to turn a position into line and
  // column.
  Parser parser(catalogue, text, hit_sets);
  try {
    r.hits = parser.Run();
    r.ok = true;
  } catch (const QueryError& e) {
    r.error = e.error;
    r.position = static_cast<uint16_t>(e.position);
    r.line = 1;
    size_t col_start = 0;
    for (size_t i = 0; i < e.position && i < text.size(); ++i)
      if (text[i] == L'\n') ++r.line, col_start = i + 1;
    r.column = static_cast<uint16_t>(e.position - col_start + 1);
    r.message = e.message;
  }
  return r;
}

}  // namespace qnsim
