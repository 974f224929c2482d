// Field types, field paths and day numbers: lookups of type words and names
// through the current descriptor, the field path's wire and text forms, and the
// conversion of day numbers into dates and yyyymmdd texts.
#include "common/fld_type.h"

#include <cstdio>

#include "client/linmod.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qncore/failed_check.h"

namespace qn {
namespace {

// Type lookups all end in desc_fld_type_in, which works on the descriptor its caller passes. The
// outer functions take the current descriptor into a local and keep it while they use kind
// descriptors and names obtained from it. Both path readers, path_fld_type and FieldPathToText,
// run on WalkPath, which resolves the kind and type of each step and hands them to a callback. The
// day texts all go through day_to_text and day_to_date.
constexpr const char* kModulePath = "common/fld_type";
constexpr uint32_t kModuleCode = 0;

}  // namespace

// The order of the tests matters: field 0 has its type even without a kind descriptor, and desc is
// consulted only for fields 1 to 15, so a caller may pass a null desc for other numbers.
FldType desc_fld_type_in(const DbDescriptor* desc, const KindDesc* kind_desc, unsigned n) {
  if (n == 0) return kFtRecordTypeField;
  if (!kind_desc) return kFtNone;
  if (n > kLastCommonField) return kind_desc->TypeAt(n);
  const KindDesc* common = desc ? desc->KindDescOf(kCommonKind) : nullptr;
  // A null desc and a descriptor without kind '/' both end here.
  if (!common) {
    RaiseFailedCheck(1, kModuleCode, __LINE__, kModulePath);
    return kFtNone;
  }
  return common->TypeAt(n);
}

namespace {

// The kind whose field table holds field n of a record of kind `kind`.
unsigned KindOfField(unsigned kind, unsigned n) {
  return n <= kLastCommonField ? kCommonKind : kind;
}

}  // namespace

FldType desc_fld_type(const KindDesc* kind_desc, unsigned n) {
  // Only the common fields need the descriptor itself (its kind '/').
  if (n == 0 || n > kLastCommonField || !kind_desc) return desc_fld_type_in(nullptr, kind_desc, n);
  DbDescriptorPtr desc = CurrentDbDescriptor();
  // By now n is 1 to 15, so kind_desc is only tested for null and the type comes from the current
  // descriptor, even if kind_desc was taken from another one.
  return desc_fld_type_in(desc.get(), kind_desc, n);
}

FldType kind_fld_type(unsigned kind, unsigned n) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  const KindDesc* kd = desc ? desc->KindDescOf(kind) : nullptr;
  return desc_fld_type_in(desc.get(), kd, n);
}

FldType lr_fld_type(const LabHandle* h, unsigned n) {
  if (!h) return kFtNone;
  return desc_fld_type(h->kind.get(), n);
}

std::optional<std::string> kind_fld_name(unsigned kind, unsigned n) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  if (!desc) return std::nullopt;
  const char* name = desc->FieldName(KindOfField(kind, n), n);
  if (!name) return std::nullopt;
  // Copied so that the result does not depend on desc, which is released on return.
  return std::string(name);
}

uint16_t kind_first_fld(unsigned kind) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  const KindDesc* kd = desc ? desc->KindDescOf(kind) : nullptr;
  return kd ? kd->first_field : 0xFFFF;
}

uint16_t kind_fld_count(unsigned kind) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  const KindDesc* kd = desc ? desc->KindDescOf(kind) : nullptr;
  return kd ? kd->field_count : 0xFFFF;
}

bool kind_has_fld(unsigned kind, unsigned n) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  const KindDesc* kd = desc ? desc->KindDescOf(KindOfField(kind, n)) : nullptr;
  return kd && kd->HasField(n);
}

// --- Field paths ---

std::optional<FieldPath> LoadFieldPath(ByteView bytes) {
  // This single size check is what allows the unchecked dereferences below: the last occurrence is
  // read at 13 + 2 * 4 = 21 and ends at byte 23.
  if (!bytes.Contains(0, kFieldPathSize)) return std::nullopt;
  FieldPath p;
  bytes.Copy(0, p.dref.bytes, sizeof p.dref.bytes);
  p.depth = *bytes.U16(6);
  if (p.depth > kFieldPathMaxDepth) return std::nullopt;
  // All five slots are loaded whatever the depth, so the unused ones survive a load and store.
  for (unsigned i = 0; i < kFieldPathMaxDepth; ++i) {
    p.field[i] = *bytes.U8(8 + i);
    // The cast restores the sign: 0xFFFF becomes -1 (kOccLast), 0xFFFD becomes -3 (kOccAll).
    p.occurrence[i] = static_cast<int16_t>(*bytes.U16(13 + 2 * i));
  }
  return p;
}

bool StoreFieldPath(const FieldPath& p, MutableByteView out) {
  if (!out.Contains(0, kFieldPathSize)) return false;
  out.PutBytes(0, p.dref.bytes, sizeof p.dref.bytes);
  out.PutU16(6, p.depth);
  for (unsigned i = 0; i < kFieldPathMaxDepth; ++i) {
    out.PutU8(8 + i, p.field[i]);
    out.PutU16(13 + 2 * i, static_cast<uint16_t>(p.occurrence[i]));
  }
  return true;
}

namespace {

// Upper case by the runtime's code page 1250 case mapping; characters outside
// the code page stay as they are.
wchar_t ToUpperWide(wchar_t c) {
  const int b = WideToCp1250Byte(c);
  if (b < 0) return c;
  return Cp1250ByteToWide(Cp1250ToUpper(static_cast<uint8_t>(b)));
}

// Walks the steps of a path, calling step(i, kind, type) for each; the kind
// switches to that of the sub-records after a sub-record step.
template <class F>
void WalkPath(const DbDescriptor* desc, const FieldPath& path, F&& step) {
  unsigned kind = desc ? desc->TypeKind(path.dref.type()) : kNoKind;
  // A path built in memory may hold any depth, so it is capped at the size of the arrays.
  const unsigned depth = path.depth < kFieldPathMaxDepth ? path.depth : kFieldPathMaxDepth;
  for (unsigned i = 0; i < depth; ++i) {
    const KindDesc* kd = desc ? desc->KindDescOf(kind) : nullptr;
    const FldType type = desc_fld_type_in(desc, kd, path.field[i]);
    step(i, kind, type);
    // desc cannot be null here: without it the type is 0x302 or 0xFFFF, and neither is a
    // sub-record type. For 0xD062 the next step is looked up in the kind of record type 0x62.
    if (ft_is_subrec(type) && type != kFtNone) kind = desc->TypeKind(ft_subrec_type(type));
  }
}

}  // namespace

FldType path_fld_type(const FieldPath& path) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  FldType last = 0;
  WalkPath(desc.get(), path, [&](unsigned, unsigned, FldType type) { last = type; });
  return last;
}

std::wstring FieldPathToText(const FieldPath& path) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  std::wstring out = DrefTextW(path.dref);
  // Capped as in WalkPath, so that the test for the last step below matches the steps really
  // walked.
  const unsigned depth = path.depth < kFieldPathMaxDepth ? path.depth : kFieldPathMaxDepth;
  if (depth != 0) out += L'.';
  WalkPath(desc.get(), path, [&](unsigned i, unsigned kind, FldType type) {
    const unsigned n = path.field[i];
    const char* name = desc ? desc->FieldName(KindOfField(kind, n), n) : nullptr;
    if (name) {
      for (wchar_t c : Latin2ToWStr(name)) out += ToUpperWide(c);
    } else {
      out += L'#';
      out += std::to_wstring(n);
    }
    const bool last = i + 1 == depth;
    // kFtNone has bit 15 set and would pass as repeated; the second test keeps an unknown last
    // field without brackets, as in "b1234.#20".
    if (!last || (ft_is_repeated(type) && type != kFtNone)) {
      out += L'[';
      switch (path.occurrence[i]) {
        case kOccAll: out += L"all"; break;
        case kOccNew: out += L"new"; break;
        case kOccLast: out += L"last"; break;
        default: out += std::to_wstring(path.occurrence[i]); break;
      }
      out += L']';
    }
    if (!last) out += L'.';
  });
  return out;
}

// --- Day numbers ---

namespace {
bool IsLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

CalendarDate day_to_date(uint32_t day) {
  // Returned early because day - 1 would wrap round for day 0.
  if (day == 0) return {1, 1, 0};
  uint32_t n = day - 1;  // days since 1 January of year 1
  // Day 146097 shows both corrections below: n = 146096 gives 4 centuries, cut to 3, leaving
  // 36524; then 24 blocks leave 1460, which gives 4 years, cut to 3, leaving 365. The year is 300
  // + 96 + 3 + 1 = 400, and 365 days into it is 31 December.
  const uint32_t cycles = n / 146097;
  n %= 146097;
  uint32_t centuries = n / 36524;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  n -= centuries * 36524;
  const uint32_t blocks = n / 1461;
  n %= 1461;
  uint32_t years = n / 365;
  if (years == 4) years = 3;  // the last day of a leap year
  n -= years * 365;
  const uint32_t year = cycles * 400 + centuries * 100 + blocks * 4 + years + 1;
  static constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned month = 0;
  // Stops at 11, so December takes whatever is left.
  for (; month < 11; ++month) {
    const unsigned len = kMonthDays[month] + (month == 1 && IsLeap(year) ? 1 : 0);
    if (n < len) break;
    n -= len;
  }
  return {year, month + 1, static_cast<unsigned>(n) + 1};
}

char* day_to_text(uint32_t day, char* buf, size_t size) {
  // With a size of 0 nothing is written, not even a NUL.
  if (!buf || size == 0) return buf;
  const CalendarDate d = day_to_date(day);
  // Day 1 prints as "00010101" and day 0 as "00010100".
  std::snprintf(buf, size, "%4.4u%02u%02u", static_cast<unsigned>(d.year), d.month, d.day);
  return buf;
}

std::string DayText(uint32_t day) {
  char buf[kDayTextSize];
  return day_to_text(day, buf, sizeof buf);
}

const char* day_to_text_tmp(uint32_t day) {
  ThreadData* td = GetThreadData();
  if (!td) return nullptr;
  return day_to_text(day, td->date_text, sizeof td->date_text);
}

}  // namespace qn
