// One output record of the conversion engine: the record class, leader,
// control fields 001, 005, 007, 008 and 040, the holdings preparation of
// book records, the body through the rule tables, and the walk over the
// linked and parent records that Convert emits.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/dbdesc.h"
#include "common/fld_type.h"
#include "hunmarc/converters_text.h"
#include "hunmarc/engine.h"
#include "hunmarc/output_text.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

bool Has(const LabHandle* r, unsigned field) { return lg_count(r, field) > 0; }

// The first occurrence of field as a reference.
bool RefOf(const LabHandle* r, unsigned field, Dref& out) {
  unsigned len = 0;
  const uint8_t* v = lg_elemlen(r, field, 0, &len);
  if (!v || len < sizeof out) return false;
  std::memcpy(&out, v, sizeof out);
  return !dref_is_null(&out);
}

// The first value of field ';' as text; empty when absent.
std::string FirstText(const LabHandle* r, unsigned field) {
  const FldType w = lr_fld_type(r, field);
  if (w != kFtCStr && w != kFtStrArray) return {};
  const auto* v = reinterpret_cast<const char*>(lg_elem(r, field, 0));
  return v ? std::string(v) : std::string();
}

// Eight-digit date text of a day number; "19950101" for 0.
std::string DateText(uint32_t day) {
  if (day == 0) return "19950101";
  const std::string t = DayText(day);
  return t.size() >= 8 ? t.substr(0, 8) : std::string("19950101");
}

struct TLeaderRow {
  const char* types;  // record type bytes
  char pos06;
  char pos07;         // 0 keeps the value
  bool control007;
  bool serial;        // 008/21 'p'
  bool authorityLike; // position 07 and 18 blank
};

const TLeaderRow* LeaderRow(uint8_t t) {
  static const std::string k127(1, '\x7F'), k128(1, '\x80'), k129_130("\x81\x82"), k131(1, '\x83'),
      k132(1, '\x84'), k135(1, '\x87'), k136(1, '\x88');
  static const TLeaderRow rows[] = {
      {"01", 'a', 0, true, false, false},          {k127.c_str(), 'a', 'a', true, false, false},
      {"9:", 'g', 0, false, false, false},         {k128.c_str(), 'g', 'a', false, false, false},
      {"=", 'a', 's', false, true, false},         {"`a", 'e', 0, false, false, false},
      {k131.c_str(), 'e', 'a', false, false, false}, {"fg", 'a', 'm', false, false, false},
      {"jk", 'c', 0, false, false, false},         {k132.c_str(), 'c', 'a', false, false, false},
      {"tu", 'p', 0, false, false, false},         {k135.c_str(), 'p', 'a', false, false, false},
      {"wx", 'l', 0, false, false, false},         {k136.c_str(), 'l', 'a', false, false, false},
      {"z{", 'b', 0, false, false, false},         {k129_130.c_str(), 'a', 'b', false, false, false},
      {"245 7C^c", 'z', ' ', false, false, true},
  };
  // The blank only separates the types of the last row, and type 0 must not
  // match a row's terminating NUL.
  if (t == 0 || t == ' ') return nullptr;
  for (const auto& row : rows)
    if (std::string_view(row.types).find(static_cast<char>(t)) != std::string_view::npos) return &row;
  return nullptr;
}

// An indicator that no rule, default or converter decided stays '-' while the
// record is built; the delivered record carries a blank there, since '-' is
// no indicator value of a MARC field.
void BlankUndecidedIndicators(CHunMarcRecord& record) {
  for (auto& [tag, list] : record.fields) {
    if (tag < 10) continue;
    for (THunMarcField& field : list)
      for (size_t i = 0; i < field.text.size() && i < 2; ++i)
        if (field.text[i] == '-') field.text[i] = ' ';
  }
}

// The internal-code fixed texts of the holdings preparation: field 'C', then
// the field-'4' texts of a publication sub-record with a place but no name,
// with a name but no place, and of a book with no publication at all. The
// field-'4' texts carry the marks that the 260 rows look for (FixedPlaceMark,
// FixedNameMark), so that the missing part shows as "[s.l.]" or "[s.n.]".
const std::string& HoldingsText(int which) {
  static const std::string texts[4] = {
      Latin2ToInternal("K\xf6nyv"), ConverterTexts().nameMark, ConverterTexts().placeMark,
      ConverterTexts().placeMark + Latin2ToInternal(" ") + ConverterTexts().nameMark};
  return texts[which];
}

// Field 'C' and the kind texts of the holdings sub-records of a book record.
void PrepareHoldings(LabHandle* r) {
  if (!Has(r, 'C')) lm_cstr(r, 'C', HoldingsText(0).c_str());
  for (unsigned field : {unsigned('9'), unsigned(':')}) {
    const unsigned n = lg_count(r, field);
    for (unsigned i = 0; i < n; ++i) {
      LabHandle sub;
      if (!lg_subr(r, field, i, &sub)) continue;
      const bool vol = Has(&sub, '0') || Has(&sub, '1');
      const bool copy = Has(&sub, '2') || Has(&sub, '3');
      if (vol == copy) continue;
      lm_cstr(&sub, '4', HoldingsText(vol ? 1 : 2).c_str());
      lm_subr(r, field, i, &sub);
    }
  }
  const FldType w = lr_fld_type(r, '9');
  if (!Has(r, '9') && ft_is_subrec(w)) {
    LabHandle sub;
    if (lr_new_empty(&sub, ft_subrec_type(w)) == 1) {
      lm_cstr(&sub, '4', HoldingsText(3).c_str());
      lm_subr(r, '9', 0, &sub);
    }
  }
}

// Every field-'4' sub-record names, by its first ';' value, the one field 'F'.
bool PartsMatchF(const LabHandle* r) {
  if (lg_count(r, 'F') != 1) return false;
  const std::string f = FirstText(r, 'F');
  const unsigned n = lg_count(r, '4');
  for (unsigned i = 0; i < n; ++i) {
    LabHandle sub;
    if (!lg_subr(r, '4', i, &sub)) return false;
    const std::string v = FirstText(&sub, ';');
    if (v.empty() || v != f) return false;
  }
  return true;
}

// Linked and parent records are followed at most this deep (each record is
// also emitted only once), so links in the data cannot keep the conversion
// running.
constexpr int kMaxWalkDepth = 16;

uint8_t PairOf(uint8_t t) {
  switch (t) {
    case '0': return '1';
    case '9': return ':';
    case 96: return 'a';
    case 'w': return 'x';
    case 'j': return 'k';
    case 'f': return 'g';
    case 'l': return 'm';
    case 'z': return '{';
    case 130: return 129;
    default: return 0;
  }
}

bool IsPartType(uint8_t t) { return t && std::strchr("1:agkmx{", t); }

}  // namespace

bool CFillHun::ReadParent(const LabHandle* c, LabHandle* parent) {
  if (lr_kind(c) != '5') return false;
  const uint8_t t = lr_type(c);
  unsigned field = 0;
  if (IsPartType(t)) field = Has(c, 170) ? 170 : 'Y';
  else if (t == 127 || t == 128 || (t >= 131 && t <= 136)) field = 't';
  else if (t == 129) field = Has(c, 'Y') ? 'Y' : 't';
  Dref ref{};
  if (!field || !RefOf(c, field, ref)) return false;
  return ReadRecord(parent, &ref) == 0 && parent->buffer;
}

void CFillHun::WalkLinked(const LabHandle* r) {
  if (walkDepth_ >= kMaxWalkDepth) return;
  ++walkDepth_;
  const uint8_t t = lr_type(r);
  auto follow = [&](unsigned field, auto wanted, bool walk) {
    const unsigned n = lg_count(r, field);
    // Occurrence i as a reference the list follows; false for any other value.
    auto wanted_at = [&](unsigned i, Dref& ref) {
      unsigned len = 0;
      const uint8_t* v = lg_elemlen(r, field, i, &len);
      if (!v || len < sizeof(Dref)) return false;
      std::memcpy(&ref, v, sizeof ref);
      return !dref_is_null(&ref) && wanted(dref_type(&ref));
    };
    // The records this list follows, read together ahead of the walk.
    std::vector<Dref> refs;
    for (unsigned i = 0; i < n; ++i) {
      Dref ref{};
      if (!wanted_at(i, ref) || ref.type() == 0 || IsPrefetched(ref)) continue;
      if (!ListOnce(refs, ref)) break;
    }
    const TReadAhead ahead(*this, PrefetchRefs(std::move(refs)));
    for (unsigned i = 0; i < n; ++i) {
      Dref ref{};
      if (!wanted_at(i, ref)) continue;
      LabHandle linked;
      if (ReadRecord(&linked, &ref) != 0 || !linked.buffer) continue;
      if (!FirstVisit(&linked)) continue;
      EmitRecord(&linked);
      if (walk) WalkLinked(&linked);
    }
  };
  if (const uint8_t pair = PairOf(t)) {
    follow('W', [pair](uint8_t x) { return x == pair; }, true);
  } else if (IsPartType(t)) {
    if (t == '1') follow(169, [](uint8_t x) { return x == '1'; }, true);
    uint8_t part = 0;
    switch (t) {
      case '1': part = 127; break;
      case ':': part = 128; break;
      case 'a': part = 131; break;
      case 'x': part = 136; break;
      case 'k': part = 132; break;
      default: break;
    }
    if (part) follow('s', [part](uint8_t x) { return x == part; }, false);
  } else if (t == '>') {
    follow('7', [](uint8_t x) { return x == 128 || (x >= 129 && x <= 136 && x != 130); }, false);
  }
  --walkDepth_;
}

bool CFillHun::FirstVisit(const LabHandle* r) {
  const std::optional<Dref> self = rec_dref(r->buffer);
  return !self || visited_.insert(RecordKey(*self)).second;
}

int CFillHun::Convert(const Dref& ref) {
  ResetState();
  record.Reset();
  visited_.clear();
  LabHandle current;
  if (ReadRecord(&current, &ref) != 0 || !current.buffer) return 0;
  if (rereadY) {
    const uint8_t t = lr_type(&current);
    if (t && std::strchr("1:kgamx{=nu}", t) && Has(&current, 'Y') && !Has(&current, '0') &&
        !Has(&current, '4') && !Has(&current, 143)) {
      Dref y{};
      LabHandle named;
      if (!RefOf(&current, 'Y', y) || ReadRecord(&named, &y) != 0 || !named.buffer) return 0;
      current = std::move(named);
    }
  }
  FirstVisit(&current);
  EmitRecord(&current);
  if (linkedRecords) WalkLinked(&current);
  if (parentRecords) {
    for (int step = 0; step < kMaxWalkDepth; ++step) {
      LabHandle parent;
      if (!ReadParent(&current, &parent) || !FirstVisit(&parent)) break;
      current = std::move(parent);
      EmitRecord(&current);
    }
  }
  return 0;
}

int CFillHun::ClassOf(const LabHandle* r, bool& links) {
  authority = false;
  links = false;
  const uint8_t t = lr_type(r);
  int cls = -1;
  if (t == '5' || t == '4' || t == '^' || t == 'C') cls = Has(r, '1') ? 0 : 13;
  else if (t == '7' || t == 'c' || t == '2') cls = 13;
  if (cls == 13) authority = true;
  if (cls >= 0) return cls;
  for (unsigned f : {'Y', 'W', 'D', 's', 't'})
    if (Has(r, f)) links = true;
  const bool main = Has(r, '0') || Has(r, 143);
  const unsigned nf = lg_count(r, 'F');
  if (!Has(r, '4')) return nf > 1 ? 2 : nf == 1 ? 1 : 3;
  bool semi = false;
  const unsigned n = lg_count(r, '4');
  for (unsigned i = 0; i < n && !semi; ++i) {
    LabHandle sub;
    if (lg_subr(r, '4', i, &sub) && Has(&sub, ';')) semi = true;
  }
  if (!semi) return nf > 0 ? (main ? 4 : 8) : (main ? 7 : 11);
  if (PartsMatchF(r)) return main ? 4 : 8;
  return main ? 5 : 9;
}

int CFillHun::FillHunMarc(LabHandle* r, bool& links) {
  const int cls = ClassOf(r, links);
  placement.ChooseRuleTable(cls, r);
  if (cls == 0) return 0;
  const uint8_t t = lr_type(r);
  if (cls == 13) return RunHunMarcTables(r, t);
  static const int classTable[12] = {0, 1198, 1199, 1200, 1201, 1202, 0, 1203, 1204, 1205, 0, 1206};
  const bool by_class = cls >= 1 && cls <= 11 && classTable[cls];
  // The three tables read their links ahead together.
  const TReadAhead ahead(*this, PrefetchTables(r, {by_class ? classTable[cls] : -1, t, 1015}));
  const TLinksReadAhead covered(*this, true);
  int n = 0;
  if (by_class) n += RunHunMarcTables(r, classTable[cls]);
  n += RunHunMarcTables(r, t);
  n += RunHunMarcTables(r, 1015);
  return n;
}

int CFillHun::FillMarc21(LabHandle* r, bool& links, bool& apply) {
  const int cls = ClassOf(r, links);
  recordClass = cls;
  placement.ChooseRuleTable(cls, r);
  apply = false;
  if (cls == 0) return 0;
  const bool book = lr_kind(r) == '5';
  const bool f143 = Has(r, 143);
  const int by_class = cls > 7 ? (f143 ? 1041 : 1040) : (f143 ? 1043 : 1042);
  // The record's tables read their links ahead together.
  const TReadAhead ahead(
      *this, book ? PrefetchTables(r, {lr_type(r), 1044, by_class, cls != 5 ? 1039 : -1,
                                       cls >= 4 && cls <= 11 ? 1045 : -1, 1047, 1015})
                  : PrefetchTables(r, {lr_type(r)}));
  const TLinksReadAhead covered(*this, true);
  const int own = RunMarc21Tables(r, lr_type(r));
  if (!book) return own;
  apply = true;
  int n = RunMarc21Tables(r, 1044);
  n += RunMarc21Tables(r, by_class);
  if (cls != 5) n += RunMarc21Tables(r, 1039);
  if (cls >= 4 && cls <= 11) n += RunMarc21Tables(r, 1045);
  n += RunMarc21Tables(r, 1047);
  n += RunMarc21Tables(r, 1015);
  return n;
}

int CFillHun::Fill(LabHandle* h) {
  const uint8_t t = lr_type(h);
  if (t == '3') return kFillNothing;
  struct Cleanup {
    CFillHun& f;
    ~Cleanup() {
      f.placement.ResetPending();
      lr_free(&f.keptRecord);
      f.outBuf = f.valueBuf = f.scratch = f.text008 = nullptr;
      f.bufValue_.reset();
      f.bufOut_.reset();
      f.bufScratch_.reset();
    }
  } cleanup{*this};
  try {
    bufValue_ = std::make_unique_for_overwrite<char[]>(kFillValueBufSize);
    bufOut_ = std::make_unique_for_overwrite<char[]>(kFillValueBufSize);
    bufScratch_ = std::make_unique_for_overwrite<char[]>(kFillScratchSize);
  } catch (const std::bad_alloc&) {
    return kFillNoMemory;
  }
  // Every reader stops at the first NUL, and a reference row reads its six
  // bytes from the start, so clearing the start is enough.
  constexpr size_t kCleared = 16;
  std::memset(bufValue_.get(), 0, kCleared);
  std::memset(bufOut_.get(), 0, kCleared);
  std::memset(bufScratch_.get(), 0, kCleared);
  valueBuf = bufValue_.get();
  outBuf = bufOut_.get();
  scratch = bufScratch_.get();
  wrapNext = keepSubRecord = false;
  std::memset(indOverride, 0, 3);

  // 005 and 008.
  uint32_t day = lg_long(h, 15);
  if (day == 0) day = lg_long(h, 7);
  const std::string text005 = DateText(day) + "120000.0";
  text008_ = "      n        hu                  hun 1";
  const std::string created = DateText(lg_long(h, 7));
  text008_.replace(0, 6, created.substr(2, 6));
  ApplyDate008(text008_.data(), FirstText(h, ';'));
  if (Has(h, 13)) text008_[39] = '0';
  text008 = text008_.data();
  placement.ResetPending();
  if (uint32_t* counter = RecordCounter()) ++*counter;

  // Leader values.
  char l07 = 'a', l18 = 'i';
  if (lr_kind(h) == '5') l07 = (Has(h, 'Y') || Has(h, 'X')) ? 'd' : 'm';
  const TLeaderRow* row = LeaderRow(t);
  if (!row) return kFillNoLeader;
  const char l06 = row->pos06;
  if (row->pos07) l07 = row->pos07;
  if (row->authorityLike) l18 = ' ';
  if (row->serial) text008_[21] = 'p';

  std::memset(language, 0, sizeof language);
  if (t == '0' || t == '1') PrepareHoldings(h);

  bool links = false;
  bool apply = true;
  const int n = marc21 ? FillMarc21(h, links, apply) : FillHunMarc(h, links);
  if (n == 0) return kFillNothing;
  if (apply) {
    if (row->control007) {
      std::string c007(22, ' ');
      c007[0] = 't';
      c007[1] = 'a';
      AddControlField(7, c007);
    }
    if (language[0]) text008_.replace(35, 3, std::string(language, strnlen(language, 3)).append(3, ' ').substr(0, 3));
  }
  record.SetLeaderChar(6, l06);
  record.SetLeaderChar(7, l07);
  if (!marc21) record.SetLeaderChar(18, l18);
  record.SetLeaderChar(19, links ? 'r' : ' ');
  AddControlField(5, text005);
  AddControlField(8, text008_.substr(0, kText008Size));
  return 0;
}

int CFillHun::BuildRecord(std::string& out, const uint8_t* record_buffer) {
  out.clear();
  LabHandle copy;
  if (!lr_attach(&copy, rec_copy(record_buffer))) return kFillNoMemory;
  record.Reset();
  placement.Reset();
  char id[64];
  const Dref self = rec_dref(copy.buffer).value_or(Dref{});
  AddControlField(1, FormatDref(self, id, sizeof id));
  const std::string& src = useId040 ? source040 : source040b;
  if (useId040 || useId040b) {
    std::string a = placement.ConvertValue(src);
    CutOutputText(a, 63, codeSet);
    AddField(40, 'a', "  ", a);
    AppendSubfield(40, 'b', "hun");
  } else {
    AddField(40, 'b', "  ", "hun");
  }
  // The record itself is the start of the path that reference following
  // checks, so a linked record that names it back is not run again.
  followPath_.assign(1, RecordKey(self));
  const TLinksReadAhead own(*this, false);
  const int code = Fill(&copy);
  followPath_.clear();
  if (code == 0) {
    BlankUndecidedIndicators(record);
    record.SortSubfields();
    out = record.ToIso2709();
  }
  return code;
}

}  // namespace qn
