// A thin owner of an iconv conversion descriptor: opened by name, closed on
// destruction, and one call that converts a whole text.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace qn::port {

class Iconv {
 public:
  // Opens a conversion from from_code to to_code (iconv's names, e.g.
  // "ISO-8859-2", "CP852", "UTF-8", "WCHAR_T"); ok() tells whether it worked.
  Iconv(const std::string& to_code, const std::string& from_code);
  ~Iconv();
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input and appends the result to out. An input sequence
  // that is invalid or that the target lacks: when replacement is not empty it
  // is appended in its place and in_unit input bytes are skipped; otherwise the
  // conversion stops there and the result is false. A truncated sequence at the
  // end also gives false. Nothing is written past out's end: out grows.
  bool Convert(std::string_view in, std::string& out, std::string_view replacement = {},
               size_t in_unit = 1);

 private:
  iconv_t cd_;
};

}  // namespace qn::port
