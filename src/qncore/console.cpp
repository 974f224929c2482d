// The console's code set, the process-wide text codec and the console printers.
#include "qncore/console.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "qncore/format.h"
#include "qncore/strings.h"

namespace qn {
namespace {

// Searched in this order; the first row is the answer for unknown names.
constexpr CodeSetDesc kCodeSets[] = {
    {"console", kCodePageConsole, false}, {"default", kCodePageConsole, false},
    {"iso8859-2", kCodePage1250, false},  {"iso-8859-2", kCodePage1250, false},
    {"iso-88592", kCodePage1250, false},  {"iso88592", kCodePage1250, false},
    {"wchar_t", kCodePageWide, true},     {"utf8", kCodePageUtf8, false},
    {"utf-8", kCodePageUtf8, false},
};

// One character of narrow text in a code page: its value and the bytes it takes.
size_t DecodeOne(int32_t code_page, std::string_view text, char32_t& ch) {
  // Reads the first byte unchecked, so the text must not be empty; the loop in ConvertText calls
  // this only while input remains.
  if (code_page == kCodePage1250) {
    ch = static_cast<char32_t>(Cp1250ByteToWide(static_cast<uint8_t>(text[0])));
    return 1;
  }
  return DecodeUtf8(text, ch);  // the console's code page and UTF-8
}

void EncodeOne(int32_t code_page, wchar_t ch, std::string& out) {
  if (code_page == kCodePage1250) {
    // A missing character becomes '?', so in this code page each character yields exactly one
    // byte.
    int b = WideToCp1250Byte(ch);
    out.push_back(b >= 0 ? static_cast<char>(b) : '?');
  } else {
    AppendUtf8(out, static_cast<char32_t>(ch));
  }
}

// The bound is tested before the unit is read, so text without a NUL is never read past max_units.
size_t WideLength(const wchar_t* p, size_t max_units) {
  size_t n = 0;
  while (n < max_units && p[n] != 0) ++n;
  return n;
}

void PrintError(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void Print(FILE* stream, const std::string& text) {
  // A null stream means standard output. Writing by size keeps percent signs and NUL bytes in the
  // text as plain data.
  FILE* f = stream ? stream : stdout;
  std::fwrite(text.data(), 1, text.size(), f);
  if (f == stderr) std::fflush(f);
}

}  // namespace

const CodeSetDesc& ConverterByName(std::string_view name) {
  name = name.substr(0, std::min<size_t>(name.size(), 31));
  // Cuts a suffix such as "//TRANSLIT", so "utf8//TRANSLIT" is looked up as "utf8". Without a
  // slash, find gives npos and min keeps the whole name.
  name = name.substr(0, std::min(name.size(), name.find('/')));
  if (!name.empty()) {
    for (const CodeSetDesc& d : kCodeSets)
      if (EqualsNoCase(name, d.name)) return d;
  }
  return kCodeSets[0];
}

// The target name comes before the source name. Both pointers refer to rows of the constant table,
// so a converter owns nothing and can be copied freely.
void OpenConverter(TextConverter& converter, std::string_view to_name, std::string_view from_name) {
  converter.to = &ConverterByName(to_name);
  converter.from = &ConverterByName(from_name);
}

std::wstring CodePageToWide(int32_t code_page, std::string_view text) {
  if (code_page == kCodePage1250) return Cp1250ToWide(text);
  if (code_page == kCodePageWide) {
    // Trailing bytes that do not fill a whole wchar_t are dropped: with 4-byte units, 10 bytes
    // give 2 characters. The copy by memcpy lets the narrow text start at any alignment.
    std::wstring out(text.size() / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), text.data(), out.size() * sizeof(wchar_t));
    return out;
  }
  return Utf8ToWide(text);
}

std::string WideToCodePage(int32_t code_page, std::wstring_view text) {
  if (code_page == kCodePage1250) return WideToCp1250(text);
  if (code_page == kCodePageWide)
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  return WideToUtf8(text);
}

bool TextCodec::ParseLocaleName(std::string_view lang) {
  // Only the bare name "hu_HU" is given a code set; it ends up as "iso88592", which the table maps
  // to code page 1250. "hu_HU.UTF-8" keeps its own and becomes "utf8".
  std::string value(lang == "hu_HU" ? std::string_view("hu_HU.ISO-8859-2") : lang);
  std::string lowered;
  for (char c : value)
    if (c != '-') lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  size_t dot = lowered.find('.');
  // Without a dot the whole locale name is taken as the code set; a name like "en_us" matches no
  // row and so selects the console's code page.
  std::string code_set = dot == std::string::npos ? lowered : lowered.substr(dot + 1);
  size_t first = code_set.find_first_not_of('.');
  size_t last = code_set.find_last_not_of('.');
  code_set = first == std::string::npos ? std::string() : code_set.substr(first, last - first + 1);

  // Both converters and the name change under one lock, so no reader sees a half-written
  // converter. The string work above touches only locals and needs no lock.
  std::lock_guard<std::mutex> lock(mu_);
  OpenConverter(console_to_wide_, "WCHAR_T", code_set);
  OpenConverter(wide_to_console_, code_set + "//TRANSLIT", "WCHAR_T");
  console_code_set_name_ = code_set + "//TRANSLIT";
  return true;
}

std::string TextCodec::ConsoleCodeSetName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return console_code_set_name_;
}

// Returns a copy, so the conversion itself runs outside the lock, and a locale change meanwhile
// does not affect a conversion already started.
TextConverter TextCodec::ConsoleToWideConverter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return console_to_wide_;
}

TextConverter TextCodec::WideToConsoleConverter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wide_to_console_;
}

std::wstring TextCodec::ConsoleToWide(std::string_view text) const {
  TextConverter c = ConsoleToWideConverter();
  return CodePageToWide(c.from ? c.from->code_page : kCodePageConsole, text);
}

std::string TextCodec::WideToConsole(std::wstring_view text) const {
  TextConverter c = WideToConsoleConverter();
  return WideToCodePage(c.to ? c.to->code_page : kCodePageConsole, text);
}

TextCodec& GetTextCodec() {
  // The initializer of a local static runs once even with several threads, so LANG has been
  // applied before any caller gets the codec. Later ParseLocaleName calls change this same
  // instance.
  static TextCodec* codec = [] {
    static TextCodec instance;
    const char* lang = std::getenv("LANG");
    std::string value = lang ? std::string(lang).substr(0, 63) : std::string();
    instance.ParseLocaleName(value);
    return &instance;
  }();
  return *codec;
}

bool ParseLocaleName(std::string_view lang) { return GetTextCodec().ParseLocaleName(lang); }
std::string GetConsoleCodeSetName() { return GetTextCodec().ConsoleCodeSetName(); }
std::wstring ConsoleToWide(std::string_view text) { return GetTextCodec().ConsoleToWide(text); }
std::string WideToConsole(std::wstring_view text) { return GetTextCodec().WideToConsole(text); }

// Converts one piece and advances both pointers and both remaining sizes, so a caller can repeat
// the call for longer text. The result counts wide characters for a wide target and bytes
// otherwise. The NUL is neither counted nor skipped, so the next piece overwrites it.
int ConvertText(const CodeSetDesc* from, const CodeSetDesc* to, const char** in, size_t* in_left,
                char** out, size_t* out_left) {
  if (!from || !to || !in || !*in || !in_left || !out || !*out || !out_left) return -1;

  // The piece as wide text, and for each character where its input ends.
  std::wstring wide;
  std::vector<size_t> ends;
  if (from->wide) {
    size_t n = WideLength(reinterpret_cast<const wchar_t*>(*in), *in_left / sizeof(wchar_t));
    for (size_t i = 0; i < n; ++i) {
      wchar_t ch;
      std::memcpy(&ch, *in + i * sizeof(wchar_t), sizeof ch);
      wide.push_back(ch);
      ends.push_back((i + 1) * sizeof(wchar_t));
    }
  } else {
    // Input stops at a NUL without consuming it; a further call starting there produces nothing
    // and returns -1.
    std::string_view text(*in, strnlen(*in, *in_left));
    for (size_t pos = 0; pos < text.size();) {
      char32_t ch;
      pos += DecodeOne(from->code_page, text.substr(pos), ch);
      wide.push_back(static_cast<wchar_t>(ch));
      // Records the input offset after each character: for the UTF-8 bytes 61 C3 A9 the ends are 1
      // and 3. This lets the input advance by exactly the characters that were written.
      ends.push_back(pos);
    }
  }

  // As many whole characters as fit, one unit kept for the NUL.
  size_t taken = 0;
  size_t produced = 0;
  if (to->wide) {
    size_t room = *out_left / sizeof(wchar_t);
    if (room == 0) return -1;
    produced = std::min(wide.size(), room - 1);
    std::memcpy(*out, wide.data(), produced * sizeof(wchar_t));
    wchar_t nul = 0;
    std::memcpy(*out + produced * sizeof(wchar_t), &nul, sizeof nul);
    taken = produced;
    *out += produced * sizeof(wchar_t);
    *out_left -= produced * sizeof(wchar_t);
  } else {
    if (*out_left == 0) return -1;
    std::string bytes;
    for (; taken < wide.size(); ++taken) {
      std::string one;
      EncodeOne(to->code_page, wide[taken], one);
      // A character that would not fit whole stays for the next call. With 4 bytes of room and
      // "aéé" as UTF-8, 1 + 2 bytes fit, the second "é" would make 5 against a limit of 3, and the
      // loop stops with taken at 2.
      if (bytes.size() + one.size() > *out_left - 1) break;
      bytes += one;
    }
    std::memcpy(*out, bytes.data(), bytes.size());
    (*out)[bytes.size()] = 0;
    produced = bytes.size();
    *out += produced;
    *out_left -= produced;
  }
  // Input moves only past characters written; in the example above that is ends[1], 3 bytes.
  size_t consumed = taken ? ends[taken - 1] : 0;
  *in += consumed;
  *in_left -= consumed;
  // Empty input and a buffer with room for the NUL alone both give -1, so a result of 0 never
  // occurs.
  return produced ? static_cast<int>(produced) : -1;
}

std::string ConvertText(const CodeSetDesc& from, const CodeSetDesc& to, std::string_view text) {
  std::wstring wide = CodePageToWide(from.code_page, text);
  return WideToCodePage(to.code_page, wide);
}

int __xprintf(FILE* stream, const char* format, va_list args) {
  try {
    // The text is formatted and converted completely before Print runs, so an exception in those
    // steps leaves no partial output on the stream.
    Print(stream, WideToConsole(Latin2ToWStr(FormatStrV(format, args))));
  } catch (const runtime_exception& e) {
    // The message goes out as raw bytes, not through the codec, so reporting an error does not
    // depend on the conversion that may have failed.
    std::fprintf(stderr, "*** %s in __xprintf()\n", e.what());
  } catch (const std::exception&) {
    PrintError("*** Exception occured in __xprintf()\n");
  }
  return 0;
}

int __xcprintf(FILE* stream, const wchar_t* format, va_list args) {
  try {
    // Formats directly as wide text, so characters without an ISO 8859-2 byte can still reach the
    // console.
    Print(stream, WideToConsole(FormatWStrV(format, args)));
  } catch (const runtime_exception& e) {
    std::fprintf(stderr, "*** %s in __xcprintf()\n", e.what());
  } catch (const std::exception&) {
    PrintError("*** Exception occured in __xcprintf()\n");
  }
  return 0;
}

int XPrintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The callee consumes args, so the list must not be read again here, only ended. The result is
  // always 0, not a character count.
  __xprintf(stream, format, args);
  va_end(args);
  return 0;
}

int XWPrintf(FILE* stream, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  __xcprintf(stream, format, args);
  va_end(args);
  return 0;
}

}  // namespace qn
