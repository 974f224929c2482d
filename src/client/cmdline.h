// The command line: an optional configuration name in square brackets, options
// written with one or two hyphens (with a value in the next argument when the
// option takes one), free words that form one required argument, and list
// files named with "@file" or "@file;charset". The parse fills the context's
// option map; its messages go to standard error, because the log does not exist
// yet, and every failure is then raised as a quiet runtime_exception.
#pragma once

#include <memory>
#include <string>

#include "client/context.h"

namespace qn {

// Checks the value of an option.
class ArgumentValidator {
 public:
  virtual ~ArgumentValidator() = default;
  // True when the value is acceptable; else false with the error text filled.
  // The value is command-line text (the console's code set).
  virtual bool Validate(const std::string& value, std::wstring& error) = 0;
  // Called after a value passed.
  virtual void OnAccepted(const std::string& /*value*/) {}
};

// Accepts every value but the empty one.
class NotEmptyValidator : public ArgumentValidator {
 public:
  bool Validate(const std::string& value, std::wstring& error) override;
};

// Accepts a decimal number within [minimum, maximum]; a bound of 0 is no bound.
// Digit strings too long for 32 bits read as the largest number.
class RangeValidator : public ArgumentValidator {
 public:
  RangeValidator(int32_t minimum, int32_t maximum) : minimum_(minimum), maximum_(maximum) {}
  bool Validate(const std::string& value, std::wstring& error) override;

 private:
  int32_t minimum_;
  int32_t maximum_;
};

// Makes a new validator; each parse makes its own, so a second parse checks
// values exactly as the first did.
using ValidatorFactory = std::unique_ptr<ArgumentValidator> (*)();

// An option: its name (null: the entry defines nothing) and how to make its
// validator (null: a flag that takes no value).
struct OptionEntry {
  const char* name;
  ValidatorFactory make_validator;
};

// The common options of every program: config, locale, charset, nopid, nohome,
// usehome, stderr, loglevel (1 to 6), teszt2, teszt.
const OptionEntry* CommonOptions(int* count);

// The options of one parse: lower-case name -> its validator (or none).
class OptionTable {
 public:
  // Enters every named entry, lower-casing the name; a later entry with the
  // same name replaces the earlier one.
  void Load(const OptionEntry* entries, int count);
  // Whether the option is known, and whether it takes a value.
  bool Find(const std::string& name, bool* takes_value) const;
  // True when the option is not in the table, takes no value, or its
  // validator accepts the value (which is then told OnAccepted).
  bool Validate(const std::string& name, const std::string& value, std::wstring& error) const;

 private:
  std::map<std::string, std::unique_ptr<ArgumentValidator>> options_;
};

// 2 for "--x..." (more than two characters), 1 for "-x..." (at least two), else 0.
int OptionPrefixLength(const std::string& argument);

// Parses argv[1..argc-1] into the option map (lower-case option -> value; ""
// the required argument, "@" a list file's text, "config" the configuration
// name, "locale" also for "charset"; flags store an empty value). True when
// "help" was given (the parse stops there). Throws a quiet runtime_exception
// (22, or the error number of an unreadable list file) after printing its
// message; the map keeps what was stored before.
bool ParseCommandLine(ConfigMap& options, const char* const* argv, int argc,
                      const OptionEntry* program_options, int program_option_count);

// The file's lines, each followed by "\n" (a line's trailing carriage return
// is dropped). When it cannot be opened: a quiet runtime_exception with the
// open's error number when asked, else empty text.
std::string ReadListFile(const std::string& file_name, bool throw_on_failure);

// Combines a bare code-set name with the language of "LANG" ("1250" with
// LANG hu_HU.UTF-8 gives hu_HU.1250) and sets "LANG" to the value.
void SetLocaleOption(std::string& value);

// The parsed options of the context; the name is lower-cased first.
bool HasOption(const std::string& name, const CClientContext& context = GetClientContext());
std::string GetOptionString(const std::string& name,
                            const CClientContext& context = GetClientContext());
// The value's leading decimal digits as a number (saturating); 0 when absent.
int GetOptionInt(const std::string& name, const CClientContext& context = GetClientContext());

// The number that the leading decimal digits of text spell, after an optional
// sign; saturates at the 32-bit limits; 0 when there are none.
int32_t ReadDecimalSaturating(const std::string& text);

}  // namespace qn
