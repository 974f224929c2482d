// The format walker behind FormatStr and FormatWStr: it reads each conversion
// itself (so that %s and %S mean what the system's formats mean, see format.h),
// consumes the argument list in order and lets the C library format each
// number on its own.
#include "qncore/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "qncore/codeset.h"

namespace qn {
namespace {

enum class Len { None, hh, h, l, ll, z, j, t, L, I32, I64, w };

struct Spec {
  std::string flags;  // any of "-+ #0"
  bool has_width = false;
  int width = 0;
  bool has_precision = false;
  int precision = 0;
  Len len = Len::None;
};

template <typename CharT>
bool IsFlag(CharT c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

template <typename CharT>
bool IsDigit(CharT c) {
  return c >= '0' && c <= '9';
}

// Reads digits as a width or precision; false when the number overflows.
template <typename CharT>
bool ReadNumber(const CharT*& p, int& out) {
  long long v = 0;
  while (IsDigit(*p)) {
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return false;
    ++p;
  }
  out = static_cast<int>(v);
  return true;
}

// Formats one number with the C library under the conversion's flags, width
// and precision; `conv` is the conversion letter, `lenmod` the C length
// modifier for the value as passed. Returns false on a library error.
template <typename T>
bool FormatNumber(std::string& out, const Spec& spec, const char* lenmod, char conv, T value) {
  std::string f = "%" + spec.flags;
  if (spec.has_width) f += "*";
  if (spec.has_precision) f += ".*";
  f += lenmod;
  f += conv;
  char small[64];
  auto run = [&](char* buf, size_t size) -> int {
    if (spec.has_width && spec.has_precision)
      return std::snprintf(buf, size, f.c_str(), spec.width, spec.precision, value);
    if (spec.has_width) return std::snprintf(buf, size, f.c_str(), spec.width, value);
    if (spec.has_precision) return std::snprintf(buf, size, f.c_str(), spec.precision, value);
    return std::snprintf(buf, size, f.c_str(), value);
  };
  int n = run(small, sizeof small);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return true;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  if (run(big.data(), big.size()) != n) return false;
  out.append(big.data(), static_cast<size_t>(n));
  return true;
}

template <typename CharT>
void AppendAscii(std::basic_string<CharT>& out, const std::string& text) {
  for (unsigned char c : text) out.push_back(static_cast<CharT>(c));
}

// Pads an already converted text to the width and appends it.
template <typename CharT>
void AppendPadded(std::basic_string<CharT>& out, const Spec& spec,
                  std::basic_string_view<CharT> text) {
  size_t width = spec.has_width ? static_cast<size_t>(spec.width) : 0;
  size_t pad = text.size() < width ? width - text.size() : 0;
  bool left = spec.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, static_cast<CharT>(' '));
  out.append(text);
  if (left) out.append(pad, static_cast<CharT>(' '));
}

// Converts a text argument into the output's character type. A precision
// limits how much of the argument is read, so unterminated buffers given with
// "%.*s" are never read past their length.
std::string_view NarrowArg(const char* s, const Spec& spec) {
  if (!s) s = "(null)";
  size_t n = spec.has_precision ? strnlen(s, static_cast<size_t>(spec.precision)) : std::strlen(s);
  return {s, n};
}

std::wstring_view WideArg(const wchar_t* s, const Spec& spec) {
  if (!s) s = L"(null)";
  size_t n = spec.has_precision ? wcsnlen(s, static_cast<size_t>(spec.precision)) : std::wcslen(s);
  return {s, n};
}

void AppendNarrowText(std::string& out, const Spec& spec, std::string_view text) {
  AppendPadded<char>(out, spec, text);
}
void AppendNarrowText(std::wstring& out, const Spec& spec, std::string_view text) {
  std::wstring w = Cp1250ToWide(text);
  std::wstring_view v(w);
  if (spec.has_precision && v.size() > static_cast<size_t>(spec.precision))
    v = v.substr(0, static_cast<size_t>(spec.precision));
  AppendPadded<wchar_t>(out, spec, v);
}
void AppendWideText(std::string& out, const Spec& spec, std::wstring_view text) {
  std::string n = WideToCp1250(text);
  std::string_view v(n);
  if (spec.has_precision && v.size() > static_cast<size_t>(spec.precision))
    v = v.substr(0, static_cast<size_t>(spec.precision));
  AppendPadded<char>(out, spec, v);
}
void AppendWideText(std::wstring& out, const Spec& spec, std::wstring_view text) {
  AppendPadded<wchar_t>(out, spec, text);
}

// Reads a signed integer argument of the given length.
long long SignedArg(Len len, va_list* ap) {
  switch (len) {
    case Len::hh: return static_cast<signed char>(va_arg(*ap, int));
    case Len::h: return static_cast<short>(va_arg(*ap, int));
    case Len::ll:
    case Len::I64: return va_arg(*ap, long long);
    case Len::z:
    case Len::t: return va_arg(*ap, ptrdiff_t);
    case Len::j: return va_arg(*ap, intmax_t);
    default: return va_arg(*ap, int);  // none, l (32 bits), I32
  }
}

unsigned long long UnsignedArg(Len len, va_list* ap) {
  switch (len) {
    case Len::hh: return static_cast<unsigned char>(va_arg(*ap, unsigned));
    case Len::h: return static_cast<unsigned short>(va_arg(*ap, unsigned));
    case Len::ll:
    case Len::I64: return va_arg(*ap, unsigned long long);
    case Len::z:
    case Len::t: return va_arg(*ap, size_t);
    case Len::j: return va_arg(*ap, uintmax_t);
    default: return va_arg(*ap, unsigned);  // none, l (32 bits), I32
  }
}

// Reads a length modifier; false for none.
template <typename CharT>
Len ReadLength(const CharT*& p) {
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        return Len::hh;
      }
      return Len::h;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        return Len::ll;
      }
      return Len::l;
    case 'w': ++p; return Len::w;
    case 'q': ++p; return Len::ll;
    case 'z': ++p; return Len::z;
    case 'j': ++p; return Len::j;
    case 't': ++p; return Len::t;
    case 'L': ++p; return Len::L;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        return Len::I64;
      }
      if (p[1] == '3' && p[2] == '2') {
        p += 3;
        return Len::I32;
      }
      ++p;
      return Len::z;
    default: return Len::None;
  }
}

template <typename CharT>
void Walk(std::basic_string<CharT>& out, const CharT* format, va_list* ap) {
  constexpr bool kWide = sizeof(CharT) != 1;
  if (!format) return;
  const CharT* p = format;
  while (*p) {
    if (*p != '%') {
      const CharT* start = p;
      while (*p && *p != '%') ++p;
      out.append(start, static_cast<size_t>(p - start));
      continue;
    }
    const CharT* conv_start = p;
    ++p;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    Spec spec;
    bool ok = true;
    while (IsFlag(*p)) {
      if (spec.flags.find(static_cast<char>(*p)) == std::string::npos)
        spec.flags.push_back(static_cast<char>(*p));
      ++p;
    }
    if (*p == '*') {
      ++p;
      int w = va_arg(*ap, int);
      if (w < 0) {
        if (spec.flags.find('-') == std::string::npos) spec.flags.push_back('-');
        w = w == INT32_MIN ? 0x7FFFFFFF : -w;
      }
      spec.has_width = true;
      spec.width = w;
    } else if (IsDigit(*p)) {
      spec.has_width = true;
      ok = ReadNumber(p, spec.width);
    }
    if (ok && *p == '.') {
      ++p;
      spec.has_precision = true;
      if (*p == '*') {
        ++p;
        int pr = va_arg(*ap, int);
        if (pr < 0)
          spec.has_precision = false;  // a negative precision counts as none
        else
          spec.precision = pr;
      } else {
        ok = ReadNumber(p, spec.precision);
      }
    }
    if (ok) spec.len = ReadLength(p);
    CharT c = ok ? *p : CharT(0);
    std::string num;  // numbers are formatted narrow, then widened
    switch (c) {
      case 'd':
      case 'i': ok = FormatNumber(num, spec, "ll", 'd', SignedArg(spec.len, ap)); break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        ok = FormatNumber(num, spec, "ll", static_cast<char>(c), UnsignedArg(spec.len, ap));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (spec.len == Len::L)
          ok = FormatNumber(num, spec, "L", static_cast<char>(c), va_arg(*ap, long double));
        else
          ok = FormatNumber(num, spec, "", static_cast<char>(c), va_arg(*ap, double));
        break;
      case 'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(*ap, void*));
        Spec ps;
        ps.has_width = true;
        ps.width = static_cast<int>(2 * sizeof(void*));
        ps.flags = "0";
        std::string digits;
        ok = FormatNumber(digits, ps, "ll", 'X', static_cast<unsigned long long>(v));
        if (ok) {
          Spec pad = spec;
          pad.has_precision = false;
          std::basic_string<CharT> w;
          AppendAscii(w, digits);
          AppendPadded<CharT>(out, pad, w);
        }
        break;
      }
      case 's':
      case 'S':
      case 'c':
      case 'C': {
        // Which kind of text the argument is: the letter's case against the
        // format's own kind, overridden by h (narrow) and l / w (wide).
        bool upper = c == 'S' || c == 'C';
        bool wide_arg = kWide != upper;
        if (spec.len == Len::h) wide_arg = false;
        if (spec.len == Len::l || spec.len == Len::w) wide_arg = true;
        bool single = c == 'c' || c == 'C';
        Spec ts = spec;
        if (single) ts.has_precision = false;
        if (single && wide_arg) {
          wchar_t ch = static_cast<wchar_t>(va_arg(*ap, wint_t));
          AppendWideText(out, ts, std::wstring_view(&ch, 1));
        } else if (single) {
          char ch = static_cast<char>(va_arg(*ap, int));
          AppendNarrowText(out, ts, std::string_view(&ch, 1));
        } else if (wide_arg) {
          AppendWideText(out, ts, WideArg(va_arg(*ap, const wchar_t*), ts));
        } else {
          AppendNarrowText(out, ts, NarrowArg(va_arg(*ap, const char*), ts));
        }
        break;
      }
      default: ok = false; break;
    }
    if (!ok) {
      // %n, an unknown conversion, or a number the library refused: copy the
      // rest of the format as it stands and read no further argument.
      out.append(conv_start);
      return;
    }
    if (!num.empty()) AppendAscii(out, num);
    ++p;
  }
}

// Ends a va_list when it goes out of scope, also when the walk throws.
struct VaListEnd {
  va_list& ap;
  ~VaListEnd() { va_end(ap); }
};

// Formats into out from a copy of args, so that the caller's list stays unused.
template <class Char>
void FormatInto(std::basic_string<Char>& out, const Char* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  VaListEnd end{ap};
  out.clear();
  Walk(out, format, &ap);
}

}  // namespace

void FormatStrV(std::string& out, const char* format, va_list args) {
  FormatInto(out, format, args);
}

std::string FormatStrV(const char* format, va_list args) {
  std::string out;
  FormatInto(out, format, args);
  return out;
}

std::string FormatStr(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  std::string out;
  FormatInto(out, format, ap);
  return out;
}

void FormatWStrV(std::wstring& out, const wchar_t* format, va_list args) {
  FormatInto(out, format, args);
}

std::wstring FormatWStrV(const wchar_t* format, va_list args) {
  std::wstring out;
  FormatInto(out, format, args);
  return out;
}

std::wstring FormatWStr(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  VaListEnd end{ap};
  std::wstring out;
  FormatInto(out, format, ap);
  return out;
}

std::string IntToStr(int value, int width, bool zero_pad) {
  char buf[16];
  int n = zero_pad ? std::snprintf(buf, sizeof buf, "%0*d", width, value)
                   : std::snprintf(buf, sizeof buf, "%*d", width, value);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : 15);
}

std::wstring IntToWStr(int value, int width, bool zero_pad) {
  std::string n = IntToStr(value, width, zero_pad);
  return std::wstring(n.begin(), n.end());
}

}  // namespace qn
