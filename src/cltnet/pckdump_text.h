// Internal helpers of the packet dump: bounded reads from a payload and the
// substitution of rendered values into the dump's formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn::dump {

// Reads values from a payload; a value that lies outside it reads as zero and
// marks the reader short, so a malformed payload still dumps without reading
// past its end.
class Fields {
 public:
  explicit Fields(ByteView payload) : v_(payload) {}
  ByteView view() const { return v_; }
  uint8_t U8(size_t off) { return Get(v_.U8(off)); }
  int8_t S8(size_t off) { return static_cast<int8_t>(U8(off)); }
  uint16_t U16(size_t off) { return Get(v_.U16(off)); }
  int16_t S16(size_t off) { return static_cast<int16_t>(U16(off)); }
  uint32_t U32(size_t off) { return Get(v_.U32(off)); }
  int32_t S32(size_t off) { return static_cast<int32_t>(U32(off)); }
  Dref DrefAt(size_t off);
  // The NUL-terminated text at off, cut at the payload's end (or after max bytes).
  std::string_view Text(size_t off, size_t max = SIZE_MAX);
  bool Has(size_t off, size_t n) const { return v_.Contains(off, n); }
  bool short_read() const { return short_; }

 private:
  template <class T>
  T Get(const std::optional<T>& v) {
    if (!v) short_ = true;
    return v.value_or(T{});
  }
  ByteView v_;
  bool short_ = false;
};

// One value for a placeholder: a number (formatted by the placeholder), a
// narrow ISO 8859-2 text (for %S) or a wide text (for %s).
struct Signed { int64_t v; };
class Arg {
 public:
  enum class Type { Unsigned, Signed, Narrow, Wide };
  Arg(uint64_t v) : type_(Type::Unsigned), number_(static_cast<int64_t>(v)) {}
  Arg(Signed v) : type_(Type::Signed), number_(v.v) {}
  Arg(std::string v) : type_(Type::Narrow), narrow_(std::move(v)) {}
  Arg(std::wstring v) : type_(Type::Wide), wide_(std::move(v)) {}
  Type type() const { return type_; }
  int64_t number() const { return number_; }
  const std::string& narrow() const { return narrow_; }
  const std::wstring& wide() const { return wide_; }

 private:
  Type type_;
  int64_t number_ = 0;
  std::string narrow_;
  std::wstring wide_;
};

// Substitutes the values into a wide dump format in order; numbers are printed
// with the placeholder's own flags and width (a signed value under %u prints
// as its 32-bit unsigned form).
std::wstring Render(std::wstring_view format, const std::vector<Arg>& args);

// Every "JELSZO: " in text from `from` on, up to the line's end (or the
// text's end), becomes "JELSZO: <****>": a password never reaches the log.
void MaskPasswords(std::wstring& text, size_t from = 0);

// The dump of the code's own fields after the line head; false when the code
// has no dump of its own (the caller then prints the first words in hex).
bool DumpFields(std::wstring& out, uint16_t code, ByteView payload, uint32_t flags);

}  // namespace qn::dump
