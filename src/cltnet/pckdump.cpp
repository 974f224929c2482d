// The packet dump's entry point, line head and value renderers.
#include "cltnet/pckdump.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <exception>

#include "client/log.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "cltnet/pckdump_text.h"
#include "common/dbdesc.h"
#include "qncore/codeset.h"
#include "qncore/format.h"

namespace qn {
namespace dump {

// A copy that does not fit the payload is recorded in short_ instead of being thrown, so a dump of
// a cut packet goes on to its next field.
Dref Fields::DrefAt(size_t off) {
  Dref d{};
  if (!v_.Copy(off, d.bytes, sizeof d.bytes)) short_ = true;
  return d;
}

// The result points into the payload and is not a copy, so it lives only as long as the packet
// does. The scan ends at a NUL, at max or at the payload's end. Only an offset with nothing behind
// it sets short_; a text that lacks its NUL is returned as far as it goes.
std::string_view Fields::Text(size_t off, size_t max) {
  ByteView rest = v_.From(off);
  if (rest.empty()) {
    short_ = true;
    return {};
  }
  size_t n = 0;
  while (n < rest.size() && n < max && rest.data()[n] != 0) ++n;
  return std::string_view(reinterpret_cast<const char*>(rest.data()), n);
}

// Walks the format by hand and takes one argument per conversion, so the argument's own type
// decides how text is decoded: %S and %s are equal here. "Num:%u Th:%S" with 2 and "NDX5" gives
// "Num:2 Th:NDX5".
std::wstring Render(std::wstring_view format, const std::vector<Arg>& args) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    // Flags, width and precision are skipped, but no length modifier is: the conversion letter
    // must follow them directly, since an "l" would itself be taken as the letter.
    size_t j = i + 1;
    while (j < format.size() && std::wcschr(L"0123456789-+ #.", format[j])) ++j;
    // A format that ends inside a conversion loses that tail.
    if (j >= format.size()) break;
    const wchar_t conv = format[j];
    const std::wstring spec(format.substr(i, j - i + 1));
    i = j;
    // With the arguments used up, a conversion prints nothing while the literal text after it is
    // still copied.
    if (next >= args.size()) continue;
    const Arg& a = args[next++];
    // Text is appended whole; a width or precision in the conversion has no effect on it.
    if (conv == L'S' || conv == L's') {
      if (a.type() == Arg::Type::Narrow) out += Latin2ToWStr(a.narrow());
      else if (a.type() == Arg::Type::Wide) out += a.wide();
      continue;
    }
    // The value is narrowed to 32 bits to match what the conversion reads from the argument list.
    // A value of -1 therefore prints as 4294967295 under %u and as -1 under %d.
    const int64_t value = a.number();
    if (conv == L'd' || conv == L'i') {
      out += FormatWStr(spec.c_str(), static_cast<int>(value));
    } else {
      out += FormatWStr(spec.c_str(), static_cast<unsigned>(static_cast<uint32_t>(value)));
    }
  }
  return out;
}

}  // namespace dump

namespace {

std::string Hex4(const char* format, unsigned v) { return FormatStr(format, v); }

// Codes the client uses only internally; flag 0x10 dumps them as nothing.
bool IsInternalCode(uint16_t code) {
  // These codes also have an empty format in the field table, so without the skip flag they are
  // dumped as a bare name.
  switch (code) {
    case xxContOp: case xxThProj: case xxGetWinMod: case xxInternalRequest:
    case xxDestroyRequest: case _srFlushDb: case _srFlushJournal: case xxContSrch:
    case xxGetProjKey: case xxFindProjR: case xxFind: case xxFindKapcs: case xxContExp:
      return true;
    default:
      return false;
  }
}

// The first k words of a payload in hexadecimal, for codes without a dump of their own.
std::wstring HexWords(ByteView payload) {
  const size_t size = payload.size();
  // At most six words, the first being the packet code itself. A payload of 7 bytes gives 3 words
  // and leaves its odd last byte out; 12 bytes or more give 6.
  const size_t k = size > 11 ? 6 : size / 2;
  std::wstring out;
  for (size_t i = 0; i < k; ++i) {
    if (i) out += L' ';
    out += FormatWStr(L"%04X", static_cast<unsigned>(payload.U16(2 * i).value_or(0)));
  }
  return out;
}

}  // namespace

std::wstring DumpPayload(ByteView payload, uint32_t flags) {
  // A payload shorter than two bytes is dumped as code 0.
  const uint16_t code = payload.U16(0).value_or(0);
  std::wstring out;
  if (flags & kDumpHexCode) out += FormatWStr(L"[%04x] ", static_cast<unsigned>(code));
  out += Latin2ToWStr(PacketName(code));
  out += L' ';
  // DumpFields returns false before it has appended anything, so the hexadecimal words never
  // follow half-written fields.
  if (!dump::DumpFields(out, code, payload, flags)) out += HexWords(payload);
  // Record texts (a record buffer's own text and typed record, the texts of
  // hit-set items and record-text answers) may show the password line.
  dump::MaskPasswords(out);
  return out;
}

bool QuenrelDumpPacketEx(std::wstring& text, const uint8_t* payload, const char* tag_latin2,
                         uint32_t flags) {
  // Cleared first so that a false return leaves no text of an earlier packet behind.
  text.clear();
  try {
    const PacketHeader header = ReadPacketHeader(payload);
    const void* header_address = payload ? payload - kPacketHeaderSize : nullptr;
    // With either check flag a null or oversized packet yields a line of its own and true. Without
    // them a null payload yields false and an oversized one is cut below. The check precedes the
    // internal-code test, so a bad packet is reported even when internal codes are skipped.
    if (flags & (kDumpCheckPck | kDumpCheckClt)) {
      if (!payload || header.payload_size > PacketCapacity(payload)) {
        text = FormatWStr(L"%S: packet at %p is invalid\n", tag_latin2 ? tag_latin2 : "",
                          header_address);
        return true;
      }
    }
    if (!payload) return false;
    // The smaller of the header's claim and the buffer's capacity bounds every later read: a claim
    // of 500 on a buffer of 200 dumps 200 bytes.
    const size_t size = std::min<size_t>(header.payload_size, PacketCapacity(payload));
    const ByteView view(payload, size);
    const uint16_t code = view.U16(0).value_or(0);
    if ((flags & kDumpSkipInternal) && IsInternalCode(code)) return false;

    if (tag_latin2) {
      std::wstring tag = Latin2ToWStr(tag_latin2);
      if (!tag.empty()) text += tag + L' ';
    }
    if (flags & kDumpCheckPck) {
      // The address is printed by its low 32 bits, also where pointers are wider.
      text += FormatWStr(L"pck:%08x:%04x len:%04x ",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(header_address)),
                         static_cast<unsigned>(header.packet_id),
                         static_cast<unsigned>(header.payload_size));
    }
    if (flags & kDumpCheckClt) {
      text += FormatWStr(L"clt:%04x.%04x ", static_cast<unsigned>(header.session),
                         static_cast<unsigned>(header.address));
    }
    text += DumpPayload(view, flags);
  } catch (const std::exception&) {
    // Replaces whatever was built so far, so the log shows either a complete dump or this message.
    text = L"std::exception in QuenrelDumpPacketEx";
    return true;
  }
  return !text.empty();
}

std::string DumpPacketText(const uint8_t* payload, const char* tag_latin2, uint32_t flags) {
  std::wstring text;
  if (!QuenrelDumpPacketEx(text, payload, tag_latin2, flags)) return {};
  return WStrToLatin2(text);
}

std::string ThName(uint16_t n) {
  if (n == 0 || n == 0xFFFF) return "INVTH";
  // The top bit is a mark on the number, not part of it. It shows as a trailing "?" when the
  // descriptor names the index; the numbered fallback below drops it, so 0x8005 becomes "NDX5"
  // there.
  const unsigned m = n & 0x7FFF;
  if (auto d = CurrentDbDescriptor()) {
    if (m >= d->first_index && m < d->first_index + d->index_count) {
      if (const char* name = d->IndexName(m)) return std::string(name) + ((n & 0x8000) ? "?" : "");
    }
  }
  return FormatStr(m < 1152 ? "NDX%u" : "TH%u", m);
}

std::string DumpDrefText(const Dref& d) {
  static const uint8_t zero[6] = {};
  // Six zero bytes are tested before the general null test, which would otherwise report them by
  // their type as "NULLDREF".
  if (std::memcmp(d.bytes, zero, 6) == 0) return "NULL";
  if (dref_is_null(&d)) {
    const uint8_t t = d.type();
    if (t == 255) return "NULLDREF_XDF";
    if (t == 0) return "NULLDREF";
    if (auto desc = CurrentDbDescriptor()) {
      // The lower bound is exclusive: the descriptor's first record type is not looked up and
      // falls through to the hexadecimal form, as in DfName.
      if (t > desc->first_record_type && t < desc->first_record_type + desc->record_type_count) {
        if (const char* name = desc->TypeName(t)) return std::string("NULLDREF_") + name;
      }
    }
    return Hex4("NULLDREF_%04X", t);
  }
  return DrefText(d);
}

std::string DfName(uint8_t type) {
  if (type == 0 || type == 255) return "X_DF";
  if (auto d = CurrentDbDescriptor()) {
    if (type > d->first_record_type && type < d->first_record_type + d->record_type_count) {
      if (const char* name = d->TypeName(type)) return name;
    }
  }
  return Hex4("DF_%04X", type);
}

std::string RtName(uint16_t kind) {
  if (kind == 0 || kind == 0xFFFF) return "X_RT";
  // The kind is compared as a signed number. One that the descriptor does not name is printed
  // sign-extended, so 0xFFFE becomes "RT_FFFFFFFE".
  const int k = static_cast<int16_t>(kind);
  if (auto d = CurrentDbDescriptor()) {
    if (k >= d->first_kind && k < d->first_kind + d->kind_count) {
      if (const char* name = d->KindName(static_cast<unsigned>(k))) return name;
    }
  }
  return FormatStr("RT_%04X", static_cast<unsigned>(k));
}

std::string LockKindName(uint16_t kind) {
  // The values are matched whole, not as bits: 3 is "LOCK_UNKNOWN", not read and write together.
  switch (kind) {
    case 0: return "NO_LOCK";
    case 1: return "READ_LOCK";
    case 2: return "WRITE_LOCK";
    case 4: return "NO_LOCK_REQ";
    case 1024: return "LOCK_PERMANENT";
    case 1025: return "READ_LOCK_PERM";
    default: return "LOCK_UNKNOWN";
  }
}

std::string FormaText(uint16_t w) {
  if (w == 0) return "FORMA_NONE";
  std::string suffix;
  // Both bits together have a meaning of their own, so they are tested before 0x0800 alone. For
  // 0x19FF the suffixes are rfRECSTR_BIT and rfTHONLY_BIT, and the base left by the mask 0x81FF is
  // 0x01FF, "rfNO_NEED".
  if ((w & 0x0C00) == 0x0C00) suffix += "|rfVFIELD_BIT";
  else if (w & 0x0800) suffix += "|rfRECSTR_BIT";
  if (w & 0x1000) suffix += "|rfTHONLY_BIT";
  if (w & 0x4000) suffix += "|rfFULLTH_BIT";
  if (w & 0x2000) suffix += "|rfKILLTH_BIT";
  const unsigned b = w & 0x81FF;
  std::string base;
  switch (b) {
    case 0x01FF: base = "rfNO_NEED"; break;
    case 0x01FE: base = "rfMAIN_FIELD"; break;
    case 0x01FD: base = "rfDEF_STR"; break;
    case 0x01FC: base = "rfDREF_STR"; break;
    case 0x8000: base = "rfDEFAULT"; break;
    default: base = FormatStr((b & 0x8000) ? "FLIST_%04X" : "FORMA_%04X", b);
  }
  return base + suffix;
}

namespace {
// Joins the names of the set bits in table order, not bit order. Bits without a name are left out,
// and none is returned when no named bit is set.
template <size_t N>
std::string BitNames(uint32_t w, const std::pair<uint32_t, const char*> (&names)[N], const char* none) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if (!(w & bit)) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out.empty() ? none : out;
}
}  // namespace

std::string ThPosText(uint16_t w) {
  static const std::pair<uint32_t, const char*> names[] = {
      {0x01, "TH_FIRST"}, {0x02, "TH_LAST"}, {0x08, "TH_NEXT"},
      {0x04, "TH_PREV"},  {0x10, "TH_SINGLE"}, {0x20, "TH_CURR"}};
  return BitNames(w, names, "TH_NONE");
}

// Serves both the query's own flag word and the flags of each item, hence the two prefixes in one
// table.
std::string QueryItemFlagsText(uint32_t w) {
  static const std::pair<uint32_t, const char*> names[] = {
      {0x1, "FI_ITEM_STR"},          {0x2, "FI_ITEM_RAW"},
      {0x4, "FI_ITEM_RECSTR"},       {0x8, "FI_SOURCE_DREF_FIELD"},
      {0x10, "FI_FILTER_RT"},        {0x20, "FI_FILTER_DF"},
      {0x40, "FI_SOURCE_TH"},        {0x80, "FI_ITEM_DBREC"},
      {0x8000, "FI_ITEM_ERROR"},     {0x10000, "FI_SECOND_PASS_BIT"},
      {0x20000000, "QF_ALLOW_INTERRUPT"}, {0x40000000, "QF_ALLOW_MORE_DATA"},
      {0x80000000, "QF_LAST_DATA"}};
  return BitNames(w, names, "QF_NONE");
}

std::string FilterOpName(uint16_t op) {
  // The position is the operator's code, so the order must not change; foLink has to stay at 8,
  // which FilterValue tests by number.
  static const char* const names[] = {
      "foFalse", "foTrue", "foEq", "foNotEq", "foLess", "foLessEq", "foGt",
      "foGtEq", "foLink", "foEmpty", "foNotEmpty", "foInSet", "foReEq", "foReNotEq",
      "foCntEq", "foCntNeq", "foCntLess", "foCntLessEq", "foCntGt", "foCntGtEq", "foDateEq"};
  return op < std::size(names) ? names[op] : "foUnknown";
}

std::wstring QuoteText(std::string_view text_internal) {
  std::wstring wide(text_internal.size() * 2 + 1, L'\0');
  const size_t n = InternalToWideBuf(wide.data(), wide.size(), text_internal.data(),
                                     static_cast<ptrdiff_t>(text_internal.size()), 0);
  wide.resize(n);
  std::wstring out = L"\"";
  for (wchar_t c : wide) {
    if (c == L'"' || c == L'\'' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (static_cast<uint32_t>(c) < 0x20 || static_cast<uint32_t>(c) >= 0xF000) {
      // A line feed becomes \x000A, so a quoted text stays on its log line.
      out += FormatWStr(L"\\x%04X", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + L"\"";
}

std::string PlainText(std::string_view text, uint32_t flags) {
  if (!(flags & kDumpCwiTexts)) return LogSafeBytes(text);
  wchar_t wide[128];
  // The view need not end in a NUL, which the conversion call relies on, so the text is copied
  // first. The fixed buffer limits how much of it is shown.
  const std::string cwi(text);
  CwiToWideBuf(wide, std::size(wide), cwi.c_str(), -1, 0);
  return LogSafeBytes(WStrToLatin2(wide));
}

std::string LogSafeBytes(std::string_view text_latin2) {
  // The log's own rule for outside text; its escapes are ASCII, and the bytes
  // below 0xA0 are their own characters in ISO 8859-2, so nothing is lost.
  return WStrToLatin2(LogSafeText(Latin2ToWStr(text_latin2)));
}

std::string DosDateTimeText(uint32_t value) {
  // The date is the high half and the time the low half, with seconds stored in steps of two: a
  // time of 0x6445 is 12:34:10. A value of 0 prints month and day as 00.
  const unsigned date = value >> 16, time = value & 0xFFFF;
  return FormatStr("%04u.%02u.%02u %02u:%02u:%02u", (date >> 9) + 1980, (date >> 5) & 15,
                   date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

PacketHolder::PacketHolder(const uint8_t* payload) : text_(DumpPacketText(payload, nullptr, kDumpVerbose)) {}

std::vector<std::string> PacketLines(const uint8_t* payload) {
  PacketHolder holder(payload);
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& s = holder.str();
  // The bound includes the size itself, so a text that ends in a line break takes one more turn,
  // which adds nothing and ends the loop.
  while (start <= s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qn
