// The display text of a field value in the server's internal code: each type
// word has its own form (numbers, thousandths with two decimals, yyyymmdd
// dates, record references, code-table names), repeated values join their
// elements with 0x0E, and an optional picture mask places the characters.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

constexpr uint8_t kEscape = 0x03;
constexpr uint8_t kInternalBlank = 0x20;
constexpr const char* kPlaceholders = "ABX90";

std::string Printf(const char* fmt, long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The thousandths value v as "q" or "q,cc" with cc the rounded hundredths.
std::string ThousandthsText(uint32_t v) {
  unsigned long q = v / 1000;
  unsigned c = (v % 1000 + 5) / 10;
  if (c == 100) {
    c = 0;
    ++q;
  }
  char buf[32];
  if (c == 0)
    std::snprintf(buf, sizeof buf, "%lu", q);
  else
    std::snprintf(buf, sizeof buf, "%lu,%02u", q, c);
  return buf;
}

// The text of one plain value, already in the internal code.
std::string PlainText(ByteView v, FldType type) {
  const char* error = "HIBA";
  switch (type) {
    case kFtSByte:
      if (auto b = v.U8(0)) return Printf("%lld", static_cast<int8_t>(*b));  // not converted
      break;
    case kFtUByte:
      if (auto b = v.U8(0)) return Latin2ToInternal(Printf("%lld", *b));
      break;
    case kFtShort:
      if (auto w = v.U16(0)) return Latin2ToInternal(Printf("%lld", static_cast<int16_t>(*w)));
      break;
    case kFtUShort:
      if (auto w = v.U16(0)) return Latin2ToInternal(Printf("%lld", *w));
      break;
    case kFtLong:
      if (auto d = v.U32(0)) return Latin2ToInternal(Printf("%lld", static_cast<int32_t>(*d)));
      break;
    case kFtULong:
      if (auto d = v.U32(0)) return Latin2ToInternal(Printf("%lld", *d));
      break;
    case kFtThousandths:
      if (auto d = v.U32(0)) return Latin2ToInternal(ThousandthsText(*d));
      break;
    case kFtDay:
      if (auto d = v.U32(0)) return DayText(*d);  // digits only: not converted
      break;
    case kFtDref: {
      Dref d;
      if (v.Copy(0, d.bytes, sizeof d.bytes)) return Latin2ToInternal(DrefText(d));
      break;
    }
    case kFtCStr: {
      // The stored text itself, up to its NUL or the value's end.
      if (v.empty()) return std::string();
      const auto* p = reinterpret_cast<const char*>(v.data());
      const void* nul = std::memchr(p, 0, v.size());
      return std::string(p, nul ? static_cast<const char*>(nul) - p : v.size());
    }
    case kFtBinary:
      return Latin2ToInternal("<k\xF3" "d>");
    default:
      if ((type & 0xFF00) == kFtCodeClass) {
        auto b = v.U8(0);
        if (!b) break;
        DbDescriptorPtr desc = CurrentDbDescriptor();
        const NameTable* table = desc ? desc->CodeTable(type & 0xFF) : nullptr;
        if (table && *b < table->size()) return Latin2ToInternal((*table)[*b]);
        return Latin2ToInternal(Printf("%lld", *b));
      }
      if ((type & 0xFF00) == kFtAttrClass) {
        auto w = v.U16(0);
        if (!w) break;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(*w));
        return Latin2ToInternal(buf);
      }
      break;
  }
  return Latin2ToInternal(error);
}

// Copies text into out[0..size-1) and terminates it; a cut-off escape byte is
// dropped. Returns the length written.
size_t CopyOut(const std::string& text, char* out, size_t size) {
  if (size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0 && static_cast<uint8_t>(text[n - 1]) == kEscape) --n;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return n;
}

// Places text through a picture mask into out (size bytes with the NUL).
size_t MaskOut(const std::string& text, const char* mask, char* out, size_t size) {
  if (size == 0) return 0;
  const size_t room = size - 1;
  size_t w = 0, r = 0;
  auto put = [&](const char* p, size_t n) {
    if (w + n > room) return false;
    std::memcpy(out + w, p, n);
    w += n;
    return true;
  };
  for (const char* m = mask; *m && w < room; ++m) {
    if (std::strchr(kPlaceholders, *m)) {
      if (r < text.size()) {
        const size_t n = (static_cast<uint8_t>(text[r]) == kEscape && r + 1 < text.size()) ? 2 : 1;
        if (!put(text.data() + r, n)) break;
        r += n;
      } else {
        const char blank = static_cast<char>(kInternalBlank);
        put(&blank, 1);
      }
      continue;
    }
    auto b = static_cast<uint8_t>(*m);
    if (b > 200) b = static_cast<uint8_t>(b - 160);
    const std::string lit = Latin2ToInternal(std::string(1, static_cast<char>(b)));
    if (!put(lit.data(), lit.size())) break;
  }
  // The rest of the text, characters with their second byte kept whole.
  while (r < text.size()) {
    const auto b = static_cast<uint8_t>(text[r]);
    const size_t n = (b >= 1 && b <= 3 && r + 1 < text.size()) ? 2 : 1;
    if (!put(text.data() + r, n)) break;
    r += n;
  }
  out[w] = 0;
  return w;
}

size_t Emit(const std::string& text, const char* mask, char* out, size_t size) {
  return mask ? MaskOut(text, mask, out, size) : CopyOut(text, out, size);
}

// The elements of a repeated value, in order.
template <class F>
void ForEachElement(ByteView v, FldType type, F&& each) {
  auto b = v.U8(0);
  if (!b) return;
  size_t count = *b, data = 1;
  if (count == 0) {
    auto w = v.U16(1);
    if (!w) return;
    count = *w;
    data = 3;
  }
  if (!ft_is_variable(type)) {
    const size_t es = ft_elem_size(type);
    for (size_t i = 0; i < count; ++i) {
      auto e = v.Sub(data + i * es, es);
      if (!e || !each(*e)) return;
    }
    return;
  }
  const size_t ds = data + 2 * (count - 1);
  if (ds > v.size()) return;
  for (size_t i = 0; i < count; ++i) {
    size_t start = ds, end = v.size();
    if (i > 0) start = ds + v.U16(data + 2 * (i - 1)).value_or(0xFFFF);
    if (i + 1 < count) end = ds + v.U16(data + 2 * i).value_or(0xFFFF);
    if (start > end || end > v.size()) return;
    if (!each(*v.Sub(start, end - start))) return;
  }
}

}  // namespace

size_t lg_text(ByteView value, FldType type, const char* mask, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (type == kFtNone || !ft_is_repeated(type)) return Emit(PlainText(value, type), mask, out, size);
  const FldType elem_type = type & ~kFtRepeated;
  size_t w = 0;
  bool first = true;
  ForEachElement(value, type, [&](ByteView e) {
    if (!first) {
      if (w + 1 >= size) return false;
      out[w++] = static_cast<char>(kStrArraySeparator);
      out[w] = 0;
    }
    first = false;
    w += Emit(PlainText(e, elem_type), mask, out + w, size - w);
    return w + 1 < size;
  });
  return w;
}

}  // namespace qn
