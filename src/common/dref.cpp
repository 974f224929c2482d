// The record reference: null tests, copies and its text form.
#include "common/dref.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "client/linmod.h"

namespace qn {

bool dref_is_null(const Dref* d) {
  if (!d) return true;
  uint32_t n = d->number();
  return n == Dref::kNoNumber || (n == 0 && d->type() == 0);
}

Dref* dref_clear(Dref* d) {
  if (d) {
    d->set_number(Dref::kNoNumber);
    d->set_sub(0);
  }
  return d;
}

void dref_copy(const Dref* src, Dref* dst) {
  if (src && dst) std::memcpy(dst->bytes, src->bytes, sizeof dst->bytes);
}

bool dref_equal(const Dref* a, const Dref* b) {
  return a && b && std::memcmp(a->bytes, b->bytes, sizeof a->bytes) == 0;
}

void CopyBytes(const void* src, void* dst, size_t count) {
  if (src && dst && count) std::memmove(dst, src, count);
}

namespace {

// Writes the type's letters into out (room for 3) and returns their count.
int TypeLetters(uint8_t t, char* out) {
  int n = 0;
  if (t < 48) {
    out[n++] = static_cast<char>('a' + (47 - t) / 26);
    out[n++] = static_cast<char>('a' + (47 - t) % 26);
  } else if (t < 74) {
    out[n++] = static_cast<char>('a' + (t - 48));
  } else {
    out[n++] = static_cast<char>('c' + (t - 74) / 26);
    out[n++] = static_cast<char>('a' + (t - 74) % 26);
  }
  out[n] = '\0';
  return n;
}

// A thread without a data block formats into a buffer of its own in static
// thread-local storage, so that no two threads ever share a text buffer.
thread_local char t_fallback_text[kDrefTextSize];

}  // namespace

std::string DrefTypeLetters(uint8_t type) {
  char letters[3];
  TypeLetters(type, letters);
  return letters;
}

char* FormatDref(const Dref& d, char* buf, size_t size) {
  if (!buf || size == 0) return buf;
  char letters[3];
  TypeLetters(d.type(), letters);
  if (d.sub() != 1)
    std::snprintf(buf, size, "%s%lu.%u", letters, static_cast<unsigned long>(d.number()),
                  static_cast<unsigned>(d.sub()));
  else
    std::snprintf(buf, size, "%s%lu", letters, static_cast<unsigned long>(d.number()));
  return buf;
}

const char* FormatDrefTemp(const Dref& d) {
  ThreadData* td = GetThreadData();
  char* buf = td ? td->dref_text : t_fallback_text;
  return FormatDref(d, buf, kDrefTextSize);
}

std::string DrefText(const Dref& d) {
  char buf[kDrefTextSize];
  return FormatDref(d, buf, sizeof buf);
}

std::wstring DrefTextW(const Dref& d) {
  char buf[kDrefTextSize];
  FormatDref(d, buf, sizeof buf);
  std::wstring out;
  for (const char* p = buf; *p; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return out;
}

Dref* ParseDref(const char* text, Dref* out) {
  if (!text || !out || text[0] == '\0' || text[1] == '\0') return nullptr;

  // The letters: one when the second character is not a lower-case letter
  // (code 96 or below), else two. The formulas invert TypeLetters.
  int c0 = static_cast<unsigned char>(text[0]);
  int c1 = static_cast<unsigned char>(text[1]);
  int type;
  const char* digits;
  if (c1 <= 96) {
    type = c0 - 49;
    digits = text + 1;
  } else {
    type = c0 <= 'b' ? 2666 - 26 * c0 - c1 : 26 * c0 + c1 - 37;
    digits = text + 2;
  }
  type = ((type % 256) + 256) % 256;

  Dref d{};
  d.set_type(static_cast<uint8_t>(type));
  d.set_number(static_cast<uint32_t>(std::strtol(digits, nullptr, 10)) & 0xFFFFFF);
  const char* dot = std::strchr(text, '.');
  d.set_sub(dot ? static_cast<uint16_t>(std::strtol(dot + 1, nullptr, 10) & 0xFFFF) : 1);
  if (dref_is_null(&d)) return nullptr;

  // Only the canonical form is accepted, compared without regard to case over
  // the shorter of the two texts.
  char printed[kDrefTextSize];
  FormatDref(d, printed, sizeof printed);
  size_t n = std::min(std::strlen(printed), std::strlen(text));
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(printed[i])) !=
        std::tolower(static_cast<unsigned char>(text[i])))
      return nullptr;
  }
  *out = d;
  return out;
}

const Dref* ParseDrefTemp(const char* text) {
  ThreadData* td = GetThreadData();
  if (!td) return nullptr;
  return ParseDref(text, &td->scratch_dref);
}

const Dref& CDref::Get() const {
  if (null_) throw std::logic_error("CDref: DREF shouldn't be NULL");
  return dref_;
}

Dref& CDref::Get() {
  if (null_) throw std::logic_error("CDref: DREF shouldn't be NULL");
  return dref_;
}

}  // namespace qn
