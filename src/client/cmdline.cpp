// Command-line parsing, its validators and the option accessors.
#include "client/cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/environment.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "qncore/console.h"
#include "qncore/strings.h"

namespace qn {

namespace {

// Turns the argument vector into an option map and reads options back by name. A parse fills an
// OptionTable, walks the arguments from left to right, stores the options it knows, and gathers
// the other words into one required argument. When that argument starts with '@', the text of the
// list file it names takes its place. Validators come from the table, and the required argument is
// checked last, under the empty name. The accessors lower-case the name they are given because the
// parse stores its names that way.
constexpr char kSource[] = "client/cmdline";
constexpr int kInvalidArgument = 22;

std::unique_ptr<ArgumentValidator> MakeNotEmpty() { return std::make_unique<NotEmptyValidator>(); }
std::unique_ptr<ArgumentValidator> MakeLogLevel() { return std::make_unique<RangeValidator>(1, 6); }

const OptionEntry kCommonOptions[] = {
    {"config", MakeNotEmpty}, {"locale", MakeNotEmpty}, {"charset", MakeNotEmpty},
    {"nopid", nullptr},       {"nohome", nullptr},      {"usehome", nullptr},
    {"stderr", nullptr},      {"loglevel", MakeLogLevel}, {"teszt2", nullptr},
    {"teszt", nullptr},
};

// Messages of the parse go to standard error before the log exists, in the
// console's code set; the texts taken from the command line are in it already.
std::wstring W(const std::string& console_text) { return ConsoleToWide(console_text); }

// The list file's text converted from its character set into the console's.
std::string ConvertListFileText(const std::string& text, const std::string& charset) {
  return ConvertText(ConverterByName(charset), ConverterByName(GetConsoleCodeSetName()), text);
}

// The caller passes its own __LINE__; taken in here, it would be the same for every failure.
[[noreturn]] void Fail(int line) { throw runtime_exception(kInvalidArgument, kSource, line, true); }

// Option names are lower-cased in ASCII only: command-line text is in the
// console's code set (UTF-8 as a rule), whose bytes a code page 1250 mapping
// would corrupt.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Removes the characters of set from both ends.
void TrimBoth(std::string& s, const char* set) {
  TrimLeft(s, set);
  TrimRight(s, set);
}

}  // namespace

int32_t ReadDecimalSaturating(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The index moves past either sign, but only '-' sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping after each digit keeps v * 10 + 9 far inside 64 bits, however long the text. The cap
    // is INT32_MAX + 1, the magnitude of INT32_MIN, so "-2147483648" reads exactly while
    // "2147483648" comes out as 2147483647.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) return static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool NotEmptyValidator::Validate(const std::string& value, std::wstring& error) {
  error = L"Az argumentum nem lehet üres";
  return !value.empty();
}

bool RangeValidator::Validate(const std::string& value, std::wstring& error) {
  // Signs and blanks are refused here, so v is never negative. An empty value passes this test and
  // reads as 0; for loglevel (1 to 6) the minimum then turns it away.
  if (value.find_first_not_of("0123456789") != std::string::npos) {
    error = L"Az argumentum nem szám";
    return false;
  }
  int32_t v = ReadDecimalSaturating(value);
  if (minimum_ != 0 && v < minimum_) {
    error = L"Az argumentum értéke kisebb mint " + std::to_wstring(minimum_);
    return false;
  }
  if (maximum_ != 0 && v > maximum_) {
    error = L"Az argumentum értéke nagyobb  mint " + std::to_wstring(maximum_);
    return false;
  }
  return true;
}

const OptionEntry* CommonOptions(int* count) {
  if (count) *count = static_cast<int>(std::size(kCommonOptions));
  return kCommonOptions;
}

void OptionTable::Load(const OptionEntry* entries, int count) {
  for (int i = 0; entries && i < count; ++i) {
    if (!entries[i].name) continue;
    options_[Lower(entries[i].name)] =
        entries[i].make_validator ? entries[i].make_validator() : nullptr;
  }
}

// The match is exact, so name must already be lower-case. takes_value is left untouched when the
// option is unknown.
bool OptionTable::Find(const std::string& name, bool* takes_value) const {
  auto it = options_.find(name);
  if (it == options_.end()) return false;
  if (takes_value) *takes_value = it->second != nullptr;
  return true;
}

bool OptionTable::Validate(const std::string& name, const std::string& value,
                           std::wstring& error) const {
  auto it = options_.find(name);
  if (it == options_.end() || !it->second) return true;
  if (!it->second->Validate(value, error)) return false;
  it->second->OnAccepted(value);
  return true;
}

int OptionPrefixLength(const std::string& argument) {
  // A lone "-" counts as a free word, while "--" is too short for this test and becomes one hyphen
  // with the option name "-".
  if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) return 2;
  if (argument.size() >= 2 && argument[0] == '-') return 1;
  return 0;
}

std::string ReadListFile(const std::string& file_name, bool throw_on_failure) {
  std::ifstream in(file_name);
  if (!in) {
    // ENOENT steps in when errno is 0, so the exception does not carry a zero error number.
    int error = errno ? errno : ENOENT;
    if (throw_on_failure) throw runtime_exception(error, kSource, __LINE__, true);
    return {};
  }
  std::string text, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a line end gains one: "a\r\nb" becomes "a\nb\n".
    text += line;
    text += '\n';
  }
  return text;
}

void SetLocaleOption(std::string& value) {
  // A value that has a dot is used whole. Without LANG in the environment a bare value stays bare
  // and is set as it is.
  if (value.find('.') == std::string::npos) {
    if (std::optional<std::string> lang = port::GetEnv("LANG")) {
      std::string language = lang->substr(0, lang->find('.'));
      value = language + "." + value;
    }
  }
  port::SetEnv("LANG", value);
}

bool ParseCommandLine(ConfigMap& options, const char* const* argv, int argc,
                      const OptionEntry* program_options, int program_option_count) {
  OptionTable table;
  table.Load(program_options, program_option_count);
  int common_count = 0;
  const OptionEntry* common = CommonOptions(&common_count);
  // Loaded second, so a common option replaces a program option of the same name.
  table.Load(common, common_count);

  std::string required;
  std::wstring error;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    // Only the first argument is read this way: "[test]" stores "test" as config, while a
    // bracketed word further on joins the required argument.
    if (i == 1 && arg.size() >= 2 && arg.front() == '[' && arg.back() == ']') {
      TrimBoth(arg, "[]");
      options["config"] = arg;
      continue;
    }
    int n = OptionPrefixLength(arg);
    if (n == 0) {
      required += arg;
      // The blank is added even if only options follow, so "a -nopid b" gives "a b" and "a -nopid"
      // gives "a " until the trim after the loop.
      if (i + 1 < argc) required += ' ';
      continue;
    }
    std::string name = Lower(arg.substr(static_cast<size_t>(n)));
    // Tested before the lookup because the common options have no "help" entry, and Find would
    // then report an unknown option. The required argument is not stored on this path.
    if (name == "help") return true;
    bool takes_value = false;
    if (!table.Find(name, &takes_value)) {
      XWPrintf(stderr, L"\nHIBA: Érvénytelen kapcsoló: '--%s'\n\n", W(name).c_str());
      Fail(__LINE__);
    }
    std::string value;
    // The next argument is taken even when it starts with a hyphen. At the end of the line the
    // value stays empty and is left to the validator.
    if (takes_value && i + 1 < argc) value = argv[++i] ? argv[i] : "";
    TrimBoth(value, " \"");
    if (takes_value && !table.Validate(name, value, error)) {
      XWPrintf(stderr, L"\nHIBA: Érvénytelen paraméter: '--%s %s' (%s)\n\n", W(name).c_str(),
               W(value).c_str(), error.c_str());
      Fail(__LINE__);
    }
    if (name == "locale" || name == "charset") {
      // Changes value in place, so the store below sees the joined form too: "-charset 1250" with
      // LANG hu_HU.UTF-8 leaves both locale and charset at hu_HU.1250.
      SetLocaleOption(value);
      options["locale"] = value;
    }
    options[name] = value;
  }

  TrimLeft(required, " \"");
  // Blanks and quotes at the front have all gone, but at the end one quote at most is dropped.
  if (!required.empty() && required.back() == '"') required.pop_back();
  TrimRight(required, " \t");

  if (!required.empty() && required[0] == '@') {
    std::vector<std::string> pieces = Split(required.substr(1), ";", true);
    std::string file = pieces.empty() ? std::string() : pieces[0];
    std::string charset = pieces.size() > 1 ? pieces[1] : std::string();
    std::string text;
    try {
      text = ReadListFile(file, true);
    } catch (const runtime_exception& e) {
      XWPrintf(stderr, L"\nHIBA: A listafájl nem betölthető (%s)\n\n",
               Latin2ToWStr(e.what()).c_str());
      // Rethrown unchanged, so the caller gets the error number of the open and not 22.
      throw;
    }
    if (!charset.empty()) {
      text = ConvertListFileText(text, charset);
      // An empty result counts as a failed conversion; without a character set, an empty file is
      // let through to the validation below.
      if (text.empty()) {
        XWPrintf(stderr, L"\nHIBA: A listafájl nem konvertálható '%s' karakterkészlettel\n\n",
                 W(charset).c_str());
        Fail(__LINE__);
      }
    }
    required = text;
    options["@"] = text;
  }

  // A program can check the required argument by entering an option named "" in its table. With no
  // such entry Validate returns true, and even an empty argument is accepted.
  if (!table.Validate("", required, error)) {
    XWPrintf(stderr, L"\nHIBA: Kötelező argumentum érvénytelen (%s)\n\n", error.c_str());
    Fail(__LINE__);
  }
  options[""] = required;
  return false;
}

// Presence is what marks a flag: its stored value is empty, so GetOptionString cannot tell a given
// flag from an absent one.
bool HasOption(const std::string& name, const CClientContext& context) {
  return context.options.count(Lower(name)) != 0;
}

std::string GetOptionString(const std::string& name, const CClientContext& context) {
  auto it = context.options.find(Lower(name));
  return it == context.options.end() ? std::string() : it->second;
}

int GetOptionInt(const std::string& name, const CClientContext& context) {
  return ReadDecimalSaturating(GetOptionString(name, context));
}

}  // namespace qn
