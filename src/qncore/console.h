// The console's code set and console output: the code set is taken from "LANG",
// the process-wide text codec converts between it and wide text, and the
// console printers format, convert and print. Also the conversion of a text
// between two named code sets.
//
// Code pages, as the code-set table names them: 1250 (what every ISO 8859-2
// name maps to; our own table, there is no ".1250" locale on Linux), 65001
// (UTF-8), -1 (wide text) and 0, the console's own code page, which on Linux is
// UTF-8.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qn {

inline constexpr int32_t kCodePageConsole = 0;
inline constexpr int32_t kCodePage1250 = 1250;
inline constexpr int32_t kCodePageUtf8 = 65001;
inline constexpr int32_t kCodePageWide = -1;

// A row of the code-set table.
struct CodeSetDesc {
  const char* name;
  int32_t code_page;
  bool wide;
};

// The row of a code-set name: the name (at most 31 characters, cut at its
// first '/') is compared with the rows' names without regard to case; an empty
// name or one no row has gives the first row, "console".
const CodeSetDesc& ConverterByName(std::string_view name);

// A pair of code sets, from and to.
struct TextConverter {
  const CodeSetDesc* from = nullptr;
  const CodeSetDesc* to = nullptr;
  bool valid() const { return from && to; }
};

void OpenConverter(TextConverter& converter, std::string_view to_name, std::string_view from_name);

// Narrow text in a code page to wide text and back. A character the code page
// lacks becomes '?' on the way out.
std::wstring CodePageToWide(int32_t code_page, std::string_view text);
std::string WideToCodePage(int32_t code_page, std::wstring_view text);

// The console's code set and its converters.
class TextCodec {
 public:
  TextCodec() = default;
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  // Sets the console code set from a "LANG" value: "hu_HU" alone means
  // ISO-8859-2; the value is lower-cased and loses its '-'; the code set is the
  // part after the first '.' (the whole value when there is none), trimmed of
  // '.'. Always true.
  bool ParseLocaleName(std::string_view lang);

  // The code set taken from "LANG", followed by "//TRANSLIT".
  std::string ConsoleCodeSetName() const;
  TextConverter ConsoleToWideConverter() const;
  TextConverter WideToConsoleConverter() const;
  // The code page 1250 case and character tables are in effect (always: they
  // are the program's own, not a runtime locale).
  bool LocaleSet() const { return true; }

  std::wstring ConsoleToWide(std::string_view text) const;
  std::string WideToConsole(std::wstring_view text) const;

 private:
  mutable std::mutex mu_;
  std::string console_code_set_name_;
  TextConverter console_to_wide_;
  TextConverter wide_to_console_;
};

// The process's codec, created from "LANG" on the first call.
TextCodec& GetTextCodec();
// ParseLocaleName on the process's codec.
bool ParseLocaleName(std::string_view lang);
std::string GetConsoleCodeSetName();
std::wstring ConsoleToWide(std::string_view text);
std::string WideToConsole(std::wstring_view text);

// Converts one NUL-terminated piece of text in the manner of iconv: the input
// ends at its NUL or after *in_left bytes; as much as fits in *out_left bytes
// (one unit kept for the NUL, which is written) is converted; both pointers
// advance and both counts decrease by what was consumed and produced. Wide text
// is wchar_t units. Returns the units produced, -1 when none or a pointer is null.
int ConvertText(const CodeSetDesc* from, const CodeSetDesc* to, const char** in, size_t* in_left,
                char** out, size_t* out_left);
// The same for a whole narrow text; the result is empty when nothing converts.
std::string ConvertText(const CodeSetDesc& from, const CodeSetDesc& to, std::string_view text);

// Format (narrow ISO 8859-2 or wide), convert to the console's code set and
// print to the stream, standard output when it is null. A failure while
// formatting or converting prints one line on standard error instead. Return 0.
int __xprintf(FILE* stream, const char* format, va_list args);
int __xcprintf(FILE* stream, const wchar_t* format, va_list args);
int XPrintf(FILE* stream, const char* format, ...);
int XWPrintf(FILE* stream, const wchar_t* format, ...);

}  // namespace qn
