// The conversion engine's working state and its rule-table walk: each row's
// field is read occurrence by occurrence into the value buffer, the row's
// converter shapes it, and placement writes it into the output record;
// reference and sub-record fields run a further table on the linked record or
// the sub-record.
#include "hunmarc/engine.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "client/log.h"
#include "common/dbdesc.h"
#include "common/intcode.h"
#include "common/fld_type.h"
#include "hunmarc/follow_hints.h"
#include "lab/lab_field.h"
#include "lab/lab_layout.h"
#include "qncore/bytes.h"
#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace qn {

namespace {

QN_LOG_WRITER(EngineLog, kLogChannelClient, L"HUNMARK")

// Tables run inside tables at most this deep. The built-in tables nest a few
// levels; the bound keeps a chain of links in the data from running on.
constexpr int kMaxTableDepth = 16;

// Records read ahead in one batch at most.
constexpr size_t kMaxReadAhead = 32;
// Sub-records within sub-records whose references are read ahead with the record's.
constexpr int kMaxReadAheadDepth = 2;

// Counts one nested RunTable for as long as it runs.
class TDepthGuard {
 public:
  explicit TDepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int& depth_;
};

// Copies internal text into a value buffer, cut to fit on a unit boundary
// (an escaped pair is never split).
void SetValueText(char* buf, std::string_view text) {
  const size_t n = int_cut_point(text, std::min(text.size(), kFillValueBufSize - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
}

}  // namespace

CFillHun::CFillHun(TManager* manager) : CHmProg(manager), ruleTables_(DefaultRuleTables()) {
  context.record = &record;
  context.options = this;
  codeSet = 2;
  ResetState();
  SetOptions(2, 0xC00);
}

CFillHun::~CFillHun() = default;

void CFillHun::SetOptions(int code_set, uint32_t flags) {
  codeSet = code_set;
  SetOptionFlags(flags);
  source040.clear();
  source040b.clear();
  if (flags & 0x800) source040b = Latin2ToInternal(LibraryId2());
  if (flags & 0x400) source040 = Latin2ToInternal(LibraryId());
}

void CFillHun::ResetState() {
  outBuf = valueBuf = text008 = scratch = nullptr;
  currentRecord = nullptr;
  std::memset(language, 0, sizeof language);
  placement.ResetPending();
  std::memset(indOverride, 0, 3);
  lr_free(&keptRecord);
  wrapNext = keepSubRecord = false;
  authority = false;
  wantedType = 0;
  recordClass = 0;
}

bool CFillHun::AcceptSubRecord(int number) {
  if (number == 255) return false;
  if (number > 1000) return true;
  switch (number) {
    case 22: case 56: case 64: case 66: case 68: case 80:
      return true;
    default:
      break;
  }
  if (number < 0 || number > 0xFFFF) return false;
  switch (db_type_kind(static_cast<uint16_t>(number))) {
    case '3': case '4': case '5': case '6': case '9': case '>': case '?': case 'A': case '\\':
      return true;
    default:
      return false;
  }
}

bool CFillHun::HasFieldText(const LabHandle* rec, unsigned field, std::string_view text) {
  const FldType w = lr_fld_type(rec, field);
  if (w != kFtCStr && w != kFtStrArray) return false;
  const unsigned n = lg_count(rec, field);
  for (unsigned i = 0; i < n; ++i) {
    const auto* v = reinterpret_cast<const char*>(lg_elem(rec, field, i));
    if (v && std::string_view(v) == text) return true;
    if (w == kFtCStr) break;
  }
  return false;
}

int CFillHun::RunHunMarcTables(const LabHandle* r, int number) {
  if (!ruleTables_.hunMarc) return 0;
  const auto rows = ruleTables_.hunMarc(number, authority);
  if (rows.empty()) return 0;
  return RunTable(r, rows, number >= 1198);
}

int CFillHun::RunMarc21Tables(const LabHandle* r, int number) {
  if (!ruleTables_.marc21) return 0;
  const auto rows = ruleTables_.marc21(number, authority);
  if (rows.empty()) return 0;
  return RunTable(r, rows, false);
}

namespace {

// The field numbers a record holds, read once from its field list, so that the
// rows of a table whose field is absent (most of them) cost no search. A
// number is in the set exactly when lg_index finds it.
std::bitset<256> FieldsPresent(const LabHandle* r) {
  std::bitset<256> present;
  const ByteView body = lab_body(r);
  const auto layout = LabLayout::Read(body);
  if (!layout) return present;
  for (unsigned p = 0; p < layout->n; ++p) {
    const auto n = lab_field_at(body, *layout, p);
    if (!n) break;
    present.set(*n & 0xFF);
  }
  return present;
}

// The field number a row reads (the row's 16 bits), and whether the record
// holds it.
unsigned RowField(const TFillRule& row) { return static_cast<uint16_t>(row.field); }
bool Holds(const std::bitset<256>& present, unsigned f) { return f < present.size() && present.test(f); }

// A reference value as the record holds it; a shorter value is padded with
// zero bytes.
Dref RefValue(const uint8_t* v, unsigned len) {
  Dref ref{};
  std::memcpy(&ref, v, std::min(sizeof ref, static_cast<size_t>(len)));
  return ref;
}

bool TakesOccurrence(uint8_t mode, unsigned i) {
  if (mode == kModeFirst) return i == 0;
  if (mode == kModeAllButFirst) return i > 0;
  return true;
}

// The bytes of the first occurrence of a field; none when absent.
std::optional<std::string> FirstBytes(const LabHandle* r, unsigned field) {
  unsigned len = 0;
  const uint8_t* v = lg_elemlen(r, field, 0, &len);
  if (!v) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(v), len);
}

// The library record of the own-copy test, read once for the process; its
// field 146 names the copies that are the library's own.
struct TLibraryCopyMark {
  std::mutex lock;
  bool loaded = false;
  std::optional<std::string> field146;
};
TLibraryCopyMark& LibraryCopyMark() {
  static TLibraryCopyMark mark;
  return mark;
}

std::optional<std::string> LibraryField146(CFillHun& fill) {
  TLibraryCopyMark& mark = LibraryCopyMark();
  std::lock_guard<std::mutex> guard(mark.lock);
  if (!mark.loaded) {
    const CDref lib = fill.LibraryRef();
    LabHandle h;
    if (lib.GetOrNull() && fill.ReadRecord(&h, lib.GetOrNull()) == 0 && h.buffer) {
      mark.loaded = true;
      mark.field146 = FirstBytes(&h, 146);
    }
  }
  return mark.field146;
}

// Whether a record reached by a reference is converted: anything but a copy;
// a copy only with the copy option and when the own/foreign options want it.
bool AcceptCopy(CFillHun& fill, LabHandle* rec) {
  if (lr_kind(rec) != '6') return true;
  if (!fill.copies) return false;
  bool wanted = true;
  bool foreign = false;
  if (const uint8_t* owner = lg_ptr(rec, '\\')) {
    Dref o{};
    std::memcpy(&o, owner, sizeof o);
    const CDref lib = fill.LibraryRef();
    if (lib.GetOrNull() && dref_equal(&o, lib.GetOrNull())) {
      if (fill.mokkaExport) {
        const std::optional<std::string> mark = LibraryField146(fill);
        wanted = mark && FirstBytes(rec, 'Y') == mark;
      } else {
        wanted = fill.ownCopies != 0;
      }
    } else {
      foreign = true;
      wanted = fill.foreignCopies != 0;
    }
  }
  if (!wanted) return false;
  if (fill.copyByField) {
    const bool own = fill.ownCopies != 0, other = fill.foreignCopies != 0;
    if (own != other || (own && other && foreign)) {
      const uint8_t* v = lg_ptr(rec, static_cast<unsigned>(fill.copyField));
      return v && std::memcmp(v, &fill.copyValue, 6) == 0;
    }
  }
  if (lg_count(rec, 'B') == 0) lm_byte(rec, 'B', 0);
  return true;
}

}  // namespace

uint64_t CFillHun::RecordKey(const Dref& ref) {
  return uint64_t{LoadU32(ref.bytes)} | uint64_t{LoadU16(ref.bytes + 4)} << 32;
}

bool CFillHun::OnFollowPath(const Dref& ref) const {
  const uint64_t key = RecordKey(ref);
  return std::find(followPath_.begin(), followPath_.end(), key) != followPath_.end();
}

CFillHun::TReadAhead::TReadAhead(CFillHun& fill, std::vector<Dref> refs)
    : fill_(fill), refs_(std::move(refs)) {}

CFillHun::TReadAhead::~TReadAhead() {
  if (refs_.empty()) return;
  if (const size_t unused = fill_.DropPrefetched(refs_))
    EngineLog(5, L"%u of %u records read ahead were not used\n", static_cast<unsigned>(unused),
              static_cast<unsigned>(refs_.size()));
}

bool CFillHun::ListOnce(std::vector<Dref>& refs, const Dref& ref) {
  if (refs.size() >= kMaxReadAhead) return false;
  if (std::none_of(refs.begin(), refs.end(), [&](const Dref& d) { return dref_equal(&d, &ref); }))
    refs.push_back(ref);
  return refs.size() < kMaxReadAhead;
}

std::vector<Dref> CFillHun::PrefetchRefs(std::vector<Dref> refs) {
  if (refs.size() < 2) return {};
  // A record with a great many links reads the first ones ahead and the
  // rest one by one: what is held and in flight at once stays bounded.
  if (refs.size() > kMaxReadAhead) refs.resize(kMaxReadAhead);
  PrefetchRecords(refs);
  return refs;
}

std::vector<Dref> CFillHun::PrefetchLinked(const LabHandle* r, const TFillRule* rows, size_t count,
                                           const std::bitset<256>& present) {
  std::vector<Dref> refs;
  CollectLinked(r, rows, count, present, refs, 0);
  return PrefetchRefs(std::move(refs));
}

std::vector<Dref> CFillHun::PrefetchTables(const LabHandle* r, std::initializer_list<int> numbers) {
  const TTableChooser choose = Chooser();
  if (!choose) return {};
  const std::bitset<256> present = FieldsPresent(r);
  std::vector<Dref> refs;
  for (int number : numbers) {
    if (number < 0) continue;
    const std::span<const TFillRule> rows = choose(number, authority);
    CollectLinked(r, rows.data(), rows.size(), present, refs, 0);
  }
  return PrefetchRefs(std::move(refs));
}

void CFillHun::CollectLinked(const LabHandle* r, const TFillRule* rows, size_t count,
                             const std::bitset<256>& present, std::vector<Dref>& refs,
                             int depth) {
  const CFollowHints& hints = CFollowHints::Instance();
  const uint8_t record_type = lr_type(r);
  // Only the first references are read ahead: the search ends when they are found.
  for (size_t k = 0; k < count && refs.size() < kMaxReadAhead; ++k) {
    const TFillRule& row = rows[k];
    const unsigned f = RowField(row);
    if (!Holds(present, f)) continue;
    const FldType w = lr_fld_type(r, f);
    const bool ref_row = w == kFtDref || w == kFtDrefArray;
    const bool subrec = (w >> 8) == 0xD0;
    // Without a converter a reference row chooses no table and follows nothing.
    if (ref_row && !row.converter) continue;
    if (!ref_row && !subrec) continue;
    // A sub-record runs the table of its kind, or the one the row's converter
    // chose the last time; the references of that table are read ahead with
    // those of the record.
    std::span<const TFillRule> sub_rows;
    if (subrec) {
      if (depth >= kMaxReadAheadDepth) continue;
      const std::optional<uint16_t> number =
          row.converter ? hints.TableOf(&row, record_type)
                        : std::optional<uint16_t>(static_cast<uint16_t>(w & 0xFF));
      if (!number || *number == 255) continue;
      const TTableChooser choose = Chooser();
      if (choose) sub_rows = choose(*number, authority);
      if (sub_rows.empty()) continue;
    }
    const bool single = !ft_is_repeated(w);
    for (unsigned i = 0; !(single && i > 0) && refs.size() < kMaxReadAhead; ++i) {
      unsigned len = 0;
      const uint8_t* v = lg_elemlen(r, f, i, &len);
      if (!v) break;
      if (!TakesOccurrence(row.mode, i)) continue;
      if (subrec) {
        LabHandle sub;
        if (lg_subr(r, f, i, &sub))
          CollectLinked(&sub, sub_rows.data(), sub_rows.size(), FieldsPresent(&sub), refs,
                        depth + 1);
        continue;
      }
      const Dref ref = RefValue(v, len);
      if (dref_is_null(&ref) || ref.type() == 0 || OnFollowPath(ref) || IsPrefetched(ref)) continue;
      if (!hints.MayFollow(&row, record_type, ref.type())) continue;
      ListOnce(refs, ref);
    }
  }
}

int CFillHun::RunLinked(const LabHandle* linked, const Dref& ref, int number) {
  followPath_.push_back(RecordKey(ref));
  struct Pop {
    std::vector<uint64_t>& path;
    ~Pop() { path.pop_back(); }
  } pop{followPath_};
  const TLinksReadAhead own(*this, false);
  return marc21 ? RunMarc21Tables(linked, number) : RunHunMarcTables(linked, number);
}

int CFillHun::RunTable(const LabHandle* r, const TFillRule* rows, size_t count,
                       bool reset_marker) {
  if (!valueBuf || !outBuf) return 0;  // only inside Fill
  if (tableDepth_ >= kMaxTableDepth) {
    EngineLog(2, L"Rule tables nested deeper than %d, the rest is not followed\n", kMaxTableDepth);
    return 0;
  }
  const TDepthGuard depth(tableDepth_);
  if (reset_marker) placement.Marker() = 0;
  int placed = 0;
  const std::bitset<256> present = FieldsPresent(r);
  const TReadAhead ahead(*this,
                         linksReadAhead_ ? std::vector<Dref>{} : PrefetchLinked(r, rows, count, present));
  const TLinksReadAhead covered(*this, true);
  for (size_t k = 0; k < count; ++k) {
    const TFillRule& row = rows[k];
    const unsigned f = RowField(row);
    valueBuf[0] = 0;
    outBuf[0] = 0;
    if (!Holds(present, f)) {
      // No occurrence: a 999 row still marks occurrence 0.
      if (row.tag == 999) placement.Marker() = 1;
      continue;
    }
    const FldType w = lr_fld_type(r, f);
    // A field that does not repeat has occurrence 0 only: no second look.
    const bool single = !ft_is_repeated(w);
    for (unsigned i = 0;; ++i) {
      if (row.tag == 999) placement.Marker() = static_cast<int>(i) + 1;
      if (single && i > 0) break;
      unsigned len = 0;
      const uint8_t* v = lg_elemlen(r, f, i, &len);
      if (!v) break;
      currentRecord = r;
      const bool subrec = (w >> 8) == 0xD0;
      if (!subrec) {
        size_t n = w & 0xFF;
        if (w & kFtCoded) n = ((w & 0xFF00) == kFtAttrClass) ? 2 : 1;
        n = std::min({n, static_cast<size_t>(len), kFillValueBufSize - 1});
        std::memcpy(valueBuf, v, n);
        valueBuf[n] = 0;
      }
      auto call = [&] {
        return row.converter ? row.converter(*this, valueBuf) : static_cast<uint16_t>(0);
      };
      if (w == kFtDay) {
        const uint32_t day = len >= 4 ? LoadU32(v) : 0;
        // Written into a buffer of its own: the thread's day-text buffer is
        // missing on a thread without per-thread data.
        if (day != 0) SetValueText(valueBuf, DayText(day));
        else valueBuf[0] = 0;
        call();
      } else if (w == kFtCStr || w == kFtStrArray) {
        std::string_view text(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), len));
        if (wrapNext) {
          std::string wrapped;
          wrapped += kIntBracketOpen;
          wrapped += text.substr(0, int_cut_point(text, std::min(text.size(), kFillValueBufSize - 3)));
          wrapped += kIntBracketClose;
          SetValueText(valueBuf, wrapped);
          wrapNext = false;
        } else {
          SetValueText(valueBuf, text);
        }
        call();
      } else if (w == kFtLong) {
        const int32_t x = len >= 4 ? static_cast<int32_t>(LoadU32(v)) : 0;
        std::snprintf(valueBuf, kFillValueBufSize, "%ld", static_cast<long>(x));
      } else if (w == kFtDref || w == kFtDrefArray) {
        if (!TakesOccurrence(row.mode, i)) {
          valueBuf[0] = 0;
        } else {
          wantedType = 255;
          uint16_t number = 255;
          if (row.converter) number = call();
          const Dref ref = RefValue(v, len);
          // -2: the converter took the value as text and follows nothing.
          const bool follow = wantedType != -2 && AcceptSubRecord(number) &&
                              (wantedType == 255 || wantedType == dref_type(&ref));
          if (row.converter) CFollowHints::Instance().Note(&row, lr_type(r), ref.type(), follow);
          if (wantedType != -2) {
            if (follow && OnFollowPath(ref)) {
              // A record that links back to one being converted: the circle
              // ends here, before the record is read again.
              EngineLog(2, L"%s: links back to a record being converted, not followed again\n",
                        DrefTextW(ref).c_str());
            } else if (follow) {
              LabHandle linked;
              if (ReadRecord(&linked, &ref) == 0 && linked.buffer) {
                if (recordIds || mokkaExport) placement.NoteHoldingsRefs(ref, row.tag);
                if (AcceptCopy(*this, &linked)) placed += RunLinked(&linked, ref, number);
              }
            }
            valueBuf[0] = 0;
          }
        }
      } else if (subrec) {
        if (TakesOccurrence(row.mode, i)) {
          LabHandle sub;
          if (lg_subr(r, f, i, &sub)) {
            uint16_t number = static_cast<uint16_t>(w & 0xFF);
            if (row.converter) {
              number = call();
              CFollowHints::Instance().NoteTable(&row, lr_type(r), number);
            }
            if (number != 255) {
              if (keepSubRecord) {
                lr_free(&keptRecord);
                lg_subr(r, f, i, &keptRecord);
                keepSubRecord = false;
              }
              placed += marc21 ? RunMarc21Tables(&sub, number) : RunHunMarcTables(&sub, number);
              valueBuf[0] = 0;
            }
          }
        }
      } else if ((w & 0xFF00) == kFtCodeClass) {
        call();
      } else if (w == kFtSByte || w == kFtUByte || w == kFtShort || w == kFtUShort ||
                 w == kFtULong || w == kFtThousandths || w == 0x0808) {
        // the raw bytes are the value
      } else {
        valueBuf[0] = 0;
      }
      const bool place = row.mode == kModeNoNewField ||
                         (valueBuf[0] != 0 && TakesOccurrence(row.mode, i));
      if (place && placement.Place(r, row.tag, row.code, row.field, valueBuf, row.mode)) ++placed;
    }
  }
  return placed;
}

}  // namespace qn
