// The language and code tables of the export. The names are written here as
// wide text and converted into the internal code once; every name is lower
// case, so that NameToCode's "one more" rule also accepts its capitals.
//
// A language name is matched as the beginning of a word, first row first, so
// no name begins with an earlier row's name: every row can be found.
#include "hunmarc/langtables.h"

#include <cstring>
#include <vector>

#include "common/intcode.h"
#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace qn {
namespace {

// Builds the name tables from rows of wide text and answers lookups between names and codes in
// both directions. The first lookup makes GetTables convert all rows, and the public functions
// then read that one shared set, so there is no set-up call. A language name is matched as the
// beginning of the text, while a code-table name must fit the whole text byte by byte. Row order
// is part of the results, because some functions take or return row numbers.
struct WideLanguage {
  const char* code;
  const wchar_t* name;
};

struct WideCode {
  const wchar_t* name;
  int value;
};

// Two rows may carry one code: both szlovén and szloven yield slv, while a search by code stops at
// the earlier row, szlovén. Each code must be exactly three letters, since GetTables copies four
// bytes, terminator included.
constexpr WideLanguage kLanguages[] = {
    {"hun", L"magyar"},     {"eng", L"angol"},      {"ger", L"német"},
    {"fre", L"francia"},    {"rus", L"orosz"},      {"ara", L"arab"},
    {"bul", L"bolgár"},     {"chi", L"kínai"},      {"cze", L"cseh"},
    {"dan", L"dán"},        {"dut", L"holland"},    {"iri", L"ír"},
    {"gip", L"cigány"},     {"ita", L"olasz"},      {"jap", L"japán"},
    {"alb", L"albán"},      {"alt", L"altaji"},     {"arm", L"örmény"},
    {"ava", L"avar"},       {"aze", L"azerbajdzsáni"}, {"bas", L"baskír"},
    {"bax", L"balti"},      {"bel", L"belorusz"},   {"ben", L"bengáli"},
    {"ber", L"berber"},     {"bih", L"bihari"},     {"bre", L"breton"},
    {"bur", L"burmai"},     {"cat", L"katalán"},    {"che", L"csecsen"},
    {"egy", L"egyiptomi"},  {"esk", L"eszkimó"},    {"esp", L"eszperantó"},
    {"est", L"észt"},       {"fin", L"finn"},       {"fle", L"flamand"},
    {"geo", L"grúz"},       {"gre", L"görög"},      {"heb", L"héber"},
    {"hec", L"hettita"},    {"hin", L"hindi"},      {"ice", L"izlandi"},
    {"ind", L"indonéz"},    {"kaz", L"kazah"},      {"khm", L"khmer"},
    {"kir", L"kirgiz"},     {"kon", L"kongói"},     {"kor", L"koreai"},
    {"kur", L"kurd"},       {"lap", L"lapp"},       {"lat", L"latin"},
    {"let", L"lett"},       {"lit", L"litván"},     {"mac", L"macedón"},
    {"mai", L"maithili"},   {"mal", L"malajálam"},  {"mao", L"maori"},
    {"mod", L"újgörög"},    {"mol", L"moldvai"},    {"mon", L"mongol"},
    {"nep", L"nepáli"},     {"nor", L"norvég"},     {"old", L"ószláv"},
    {"oss", L"oszét"},      {"peo", L"óperzsa"},    {"per", L"perzsa"},
    {"pho", L"föníciai"},   {"pol", L"lengyel"},    {"por", L"portugál"},
    {"pun", L"pandzsábi"},  {"rha", L"rétoromán"},  {"rom", L"romani"},
    {"rum", L"román"},      {"san", L"szanszkrit"}, {"ser", L"szerb"},
    {"sin", L"szingaléz"},  {"sis", L"sziú"},       {"slo", L"szlovák"},
    {"slv", L"szlovén"},    {"spa", L"spanyol"},    {"sve", L"svéd"},
    {"swa", L"szuahéli"},   {"swe", L"sved"},       {"syr", L"szír"},
    {"tad", L"tadzsik"},    {"tah", L"tahiti"},     {"tam", L"tamil"},
    {"tar", L"tatár"},      {"tha", L"thai"},       {"tib", L"tibeti"},
    {"tur", L"török"},      {"tus", L"tuvai"},      {"ukr", L"ukrán"},
    {"und", L"határozatlan"}, {"urd", L"urdu"},     {"uzb", L"üzbég"},
    {"vie", L"vietnami"},   {"wel", L"walesi"},     {"yid", L"jiddis"},
    {"baq", L"baszk"},      {"chu", L"óegyházi"},   {"chv", L"csuvas"},
    {"cop", L"kopt"},       {"cro", L"horvát"},     {"fiu", L"uráli"},
    {"fro", L"ófrancia"},   {"gag", L"gagauz"},     {"grc", L"ógörög"},
    {"jpn", L"japan"},      {"kom", L"komi"},       {"kus", L"kusita"},
    {"lav", L"latviai"},    {"mas", L"masai"},      {"mis", L"egyéb"},
    {"mul", L"többnyelvű"}, {"ori", L"orija"},      {"pli", L"páli"},
    {"pro", L"provanszál"}, {"scc", L"cirill"},     {"scr", L"hrvatski"},
    {"sel", L"szelkup"},    {"slv", L"szloven"},    {"tuk", L"türkmén"},
};
static_assert(std::size(kLanguages) == 123);

// 020 $j: the binding; rows 15 on are other spellings and abbreviations.
constexpr WideCode kBinding[] = {
    {L"egyéb", 0},     {L"fűzött", 1},    {L"kötött", 2},   {L"vászon", 3},
    {L"bőrkötés", 4},  {L"műanyag", 5},   {L"bőr", 6},      {L"kartonált", 7},
    {L"papír", 8},     {L"ív", 9},        {L"mappa", 10},   {L"dobozos", 11},
    {L"lapok", 12},    {L"tűzött", 13},   {L"füzet", 14},   {L"fűzve", 1},
    {L"füzött", 1},    {L"fuzott", 1},    {L"broché", 1},   {L"kötve", 2},
    {L"kotott", 2},    {L"v.", 3},        {L"br.", 6},      {L"b.", 6},
    {L"krt", 7},       {L"mp.", 10},      {L"dob.", 11},    {L"dbz", 11},
    {L"box", 11},      {L"lap", 12},      {L"fuzet", 14},
};
// Rows 0 to 14 stand at their own value, and CodeToName depends on it: it picks a row by number,
// so byte 2 gives kötött. A spelling inserted among them would shift every name after it.
static_assert(std::size(kBinding) == 31);

// 245 $h: the general material designation.
constexpr WideCode kMaterial[] = {
    {L"kézirat", 0},       {L"térkép", 1},       {L"film", 2},
    {L"audiovizuális anyagok", 3},               {L"vetített kép", 4},
    {L"kép", 5},           {L"mikroforma", 6},   {L"diapozitív", 7},
    {L"videofelvétel", 8}, {L"gramofonlemez", 9}, {L"elektronikus dokumentum", 10},
    {L"kartográfiai dokumentum", 11},            {L"atlasz", 1},
    {L"hanglemez", 9},
};
// Other spellings come back as the main name: NameToCode turns atlasz into 1, and CodeToName turns
// 1 into térkép.
static_assert(std::size(kMaterial) == 14);

// 852 $2: the shelving scheme.
constexpr WideCode kShelving[] = {
    {L"szakrend", 0}, {L"betűrendi", 1}, {L"raktári", 2}, {L"numerus", 3}, {L"n", 3},
    {L"egyéb", 4},    {L"betűr", 1},     {L"b", 1},       {L"a", 1},
};
static_assert(std::size(kShelving) == 9);

// 852 $k, 876 $h, 949 $t of special copies: the lending status.
constexpr WideCode kSpecial[] = {
    {L"köl.", 0}, {L"olv", 1}, {L"letiltott", 2}, {L"kölcsönözhető", 0}, {L"kö", 0},
};
static_assert(std::size(kSpecial) == 5);

constexpr const wchar_t* kDefaultName = L"ismeretlen";

struct Tables {
  std::vector<TLanguageRow> languages;
  // Indexed by kind; index 3 is not filled, so kind 3 has an empty table.
  std::vector<TCodeRow> codes[5];
  std::string default_name;
};

std::vector<TCodeRow> MakeCodes(std::span<const WideCode> rows) {
  std::vector<TCodeRow> out;
  for (const auto& r : rows) out.push_back({WStrToInternal(r.name), r.value});
  return out;
}

// A function-level static is initialised once even when several threads arrive together. Nothing
// changes the tables later, so the spans, references and row pointers handed out stay usable until
// the program's statics are destroyed.
const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    for (const auto& r : kLanguages) {
      TLanguageRow row{};
      std::memcpy(row.code, r.code, 4);
      row.name_internal = WStrToInternal(r.name);
      t.languages.push_back(std::move(row));
    }
    t.codes[kCodeTableBinding] = MakeCodes(kBinding);
    t.codes[kCodeTableMaterial] = MakeCodes(kMaterial);
    t.codes[kCodeTableShelving] = MakeCodes(kShelving);
    t.codes[kCodeTableSpecial] = MakeCodes(kSpecial);
    t.default_name = WStrToInternal(kDefaultName);
    return t;
  }();
  return tables;
}

// The first row whose name begins text; null when none.
const TLanguageRow* LanguageAt(std::string_view text) {
  for (const auto& row : GetTables().languages)
    if (text.starts_with(row.name_internal)) return &row;
  return nullptr;
}

}  // namespace

std::span<const TLanguageRow> LanguageRows() { return GetTables().languages; }

std::span<const TCodeRow> CodeTableRows(int kind) {
  if (kind < 0 || kind >= 5) return {};
  return GetTables().codes[kind];
}

const std::string& DefaultCodeName() { return GetTables().default_name; }

// For "magyar angol" the codes hun and eng are appended, language becomes hun and the result is 0.
// An unknown word adds nothing and the walk goes on, so codes that were found stay in out_internal
// even when the result is -1.
int LanguageNamesToCodes(std::string_view text_internal, std::string& out_internal,
                         std::string& language) {
  int result = 0;
  size_t p = 0;
  while (true) {
    const TLanguageRow* row = LanguageAt(text_internal.substr(p));
    if (row) {
      out_internal += ext_to_int(row->code);
      if (p == 0 && language.empty()) language = row->code;
    } else {
      result = -1;
    }
    size_t blank = int_find(text_internal, ' ', p);
    if (blank == kIntNpos) break;
    // Two blanks in a row or one at the end leave a word without a name, which gives -1; so does
    // an empty text.
    p = blank + 1;
  }
  return result;
}

// Position 0 gives 0 whether or not a name begins there, so the answer tells something only for
// later positions. The bound is checked first because substr throws beyond the end.
int LanguageNameAt(std::string_view text_internal, size_t position) {
  if (position > text_internal.size()) return 0;
  return LanguageAt(text_internal.substr(position)) ? static_cast<int>(position) : 0;
}

void CodeToName(std::string& value_internal, int kind) {
  // Read as signed, a first byte of 0x80 or more is negative and gets the default name. An empty
  // value counts as code 0 and gets row 0's name if the kind has rows.
  int c = value_internal.empty() ? 0 : static_cast<signed char>(value_internal[0]);
  std::span<const TCodeRow> rows = CodeTableRows(kind);
  if (c < 0 || static_cast<size_t>(c) >= rows.size())
    value_internal = DefaultCodeName();
  else
    value_internal = rows[c].name_internal;
}

// The caller's text is changed even when no row matches: closing brackets and blanks are cut from
// its end, while an opening bracket stays and is only skipped in the comparison. The first row
// that fits decides, and its value is returned, not its number.
int NameToCode(std::string& text_internal, int kind) {
  size_t start = !text_internal.empty() && text_internal[0] == kIntParenOpen ? 1 : 0;
  // Trailing closing brackets and blanks go; the second byte of an escaped
  // pair is not one of them.
  while (text_internal.size() > start) {
    const size_t last = int_unit_before(text_internal, text_internal.size());
    const unsigned unit = int_unit_at(text_internal, last);
    if (last < start || (unit != static_cast<uint8_t>(kIntParenClose) && unit != ' ')) break;
    text_internal.resize(last);
  }
  std::string_view text = std::string_view(text_internal).substr(start);
  for (const TCodeRow& row : CodeTableRows(kind)) {
    const std::string& name = row.name_internal;
    // Lengths must agree, so lap needs its own row beside lapok, although both give 12.
    if (name.size() != text.size()) continue;
    bool match = true;
    for (size_t i = 0; i < text.size() && match; ++i) {
      auto t = static_cast<unsigned char>(text[i]);
      auto n = static_cast<unsigned char>(name[i]);
      match = t == n || t == n + 1;
    }
    if (match) return static_cast<signed char>(row.value);
  }
  return -1;
}

int LanguageCodeToName(const char* code, const char** name_latin2) {
  // Each successful call rewrites the buffer, even one that asks for no name, so a text needed
  // longer has to be copied. A failed lookup leaves it as it was.
  thread_local std::string buffer;
  if (code) {
    const auto& rows = GetTables().languages;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (std::strncmp(rows[i].code, code, 3) == 0) {
        buffer = int_to_ext(rows[i].name_internal);
        if (name_latin2) *name_latin2 = buffer.c_str();
        return static_cast<int>(i);
      }
    }
  }
  if (name_latin2) *name_latin2 = nullptr;
  return -1;
}

}  // namespace qn
