// The texts of the exception classes.
#include "qncore/exception.h"

#include <cstdio>

#include "qncore/codeset.h"
#include "qncore/errtext.h"

namespace qn {
namespace {

// The mask keeps the result at exactly four digits, which fit the buffer with their closing zero:
// 26 gives "001a" and -1 gives "ffff".
std::string Hex4(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(value) & 0xFFFF);
  return buf;
}

// The leading blank is part of the result, so callers append it directly; without a file name the
// line number is dropped too.
std::string ThrownAt(const char* source_file, int line) {
  if (!source_file) return {};
  return " thrown at " + std::string(source_file) + ":" + std::to_string(line);
}

std::string BuildText(int code, int value, const std::string& extra, const Dref* dref,
                      const char* source_file, int line) {
  std::string text = "quenrel_exception [";
  // The named codes have table texts too, but these cases come first because they also show the
  // value; the default case leaves it out.
  switch (code) {
    case errOther:
      text += WStrToLatin2(L"Egyéb hiba");
      // Value 0 means no detail; value 2 adds ": DOS: nincs ilyen file (2)".
      if (value != 0) text += ": " + GetErrorText(static_cast<uint32_t>(value) & 0xFFFF);
      break;
    case errBadPacket:
      text += WStrToLatin2(L"Érvénytelen pakli (0x") + Hex4(value) + ")";
      break;
    case errUnwanted:
      text += WStrToLatin2(L"Nem várt üzenet (0x") + Hex4(value) + ")";
      break;
    default:
      text += GetErrorText(static_cast<uint32_t>(code) & 0xFFFF);
      break;
  }
  if (dref) text += " (dref:" + DrefText(*dref) + ")";
  text += "]";
  if (!extra.empty()) text += " [" + extra + "]";
  text += ThrownAt(source_file, line);
  return text;
}

}  // namespace

quenrel_exception::quenrel_exception(int code, int value, const char* source_file, int line,
                                     bool quiet)
    : quenrel_exception(code, value, std::string(), nullptr, source_file, line, quiet) {}

quenrel_exception::quenrel_exception(const std::string& extra_text, int code,
                                     const char* source_file, int line, bool quiet)
    : quenrel_exception(code, 0, extra_text, nullptr, source_file, line, quiet) {}

// The other two constructors here end in this one. The file name is kept as a pointer, so it must
// outlive the exception and its copies.
quenrel_exception::quenrel_exception(int code, int value, const std::string& extra_text,
                                     const Dref* dref, const char* source_file, int line,
                                     bool quiet)
    : source_file_(source_file),
      line_(line),
      code_(code),
      value_(value),
      quiet_(quiet ? 1 : 0),
      dref_{} {
  // This test must come before the copy, which dereferences the pointer.
  bool has_dref = !dref_is_null(dref);
  if (has_dref) dref_ = *dref;
  text_ = BuildText(code, value, extra_text, has_dref ? &dref_ : nullptr, source_file, line);
}

runtime_exception::runtime_exception(int error_number, const char* source_file, int line,
                                     bool quiet)
    : quenrel_exception(error_number, 0, source_file, line, quiet),
      code_text_(GetSystemErrorText(error_number)) {
  // Built in the body because message_ is declared before code_text_ and would be initialised too
  // early to use it.
  message_ = "runtime_exception [" + code_text_ + "]" + ThrownAt(source_file, line);
}

signal_exception::signal_exception(int reason)
    : reason_(reason), text_("signal_exception [" + std::to_string(reason) + "]") {}

}  // namespace qn
