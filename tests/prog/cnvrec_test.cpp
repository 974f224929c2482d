// The per-library record conversion: the read hook gives a record the current
// library's view, the write hook folds that view back into the library's
// sub-record in the copy it sends, for each record class and mode.
#include "prog/cnvrec.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/context.h"
#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "lab/lab_layout.h"
#include "prog/lib2proc.h"
#include "qncore/crash.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

using namespace test;

// Packs a sub-record field type with the record type of its elements in the low byte: S(202) gives
// 0xD0CA. The list types below differ from their single forms in the top bit alone, as 0x0604 and
// 0x8604 do.
constexpr uint16_t S(uint8_t type) { return static_cast<uint16_t>(0xD000 | type); }
constexpr uint16_t kU8 = 0x201, kU16 = 0x402, kU32 = 0x604, kRef = 0xA06, kText = 0x4100;
constexpr uint16_t kU32s = 0x8604, kRefs = 0x8A06, kTexts = 0xC100;

// Record types of the test descriptor besides those the conversion names.
constexpr uint8_t kItemType = 230;   // a plain sub-record
constexpr uint8_t kKeyedType = 231;  // a keyed sub-record (48 key, 49 number, 50 numbers)
// Its kind refers to itself: field 49 lists references and field 50 holds child nodes of this same
// type, so trees of any depth can be built from it.
constexpr uint8_t kNodeType = 232;   // a node of a reference tree
constexpr uint8_t kTree5Type = 10, kTreeBsType = 11;

// Turns a sparse field map into the dense list that Kind takes, starting at `first` and ending at
// the highest field named; gaps become 0xFFFF. Fields(16, {{90, ..}, {180, ..}}) gives 180 - 16 +
// 1 = 165 entries. The map must not be empty, and no key may lie below `first`, since the index is
// unsigned.
std::vector<uint16_t> Fields(unsigned first, std::map<unsigned, uint16_t> m) {
  std::vector<uint16_t> v(m.rbegin()->first - first + 1, 0xFFFF);
  for (auto [f, t] : m) v[f - first] = t;
  return v;
}

// Describes just the fields these tests touch. Types 40, 200 and 201 share one kind, so the same
// field numbers are valid in all three and differences in their conversion come from the record
// type. A kind given as a plain list numbers its fields from the first: 'e' starts at 54, so its
// single reference is field 57.
DbDescriptorPtr ConversionDescriptor() {
  DbDescriptorBuilder b;
  b.Kind('/', 1, std::vector<uint16_t>(15, kU8))
      .RecordType(40, '!').RecordType(200, '!').RecordType(201, '!')
      .Kind('!', 16, Fields(16, {{102, kU16}, {108, kRefs}, {111, kRef}, {116, S(202)}, {117, kRef},
                                 {119, S(kItemType)}, {120, S(kKeyedType)}, {121, S(kItemType)},
                                 {122, S(kItemType)}, {146, kRef}}))
      .RecordType(45, 'c')
      .Kind('c', 16, Fields(16, {{28, kU32}, {47, kText}, {50, kU32}, {52, kU8}, {54, S(kItemType)},
                                 {56, kRef}, {57, S(kKeyedType)}, {58, S(kItemType)}, {59, kRef},
                                 {60, kU32}, {61, kU32s}, {62, kU32}, {63, kRefs}, {66, S(kItemType)},
                                 {82, S(202)}, {106, kRefs}}))
      .RecordType(156, 96)
      .Kind(96, 16, Fields(16, {{60, S(kItemType)}, {61, kRef}, {65, kRef}, {66, S(kKeyedType)},
                                {67, S(kItemType)}, {68, kU32}, {69, kU32}, {70, kRefs},
                                {73, S(kItemType)}, {74, S(202)}}))
      .RecordType(22, 26)
      .Kind(26, 16, Fields(16, {{53, S(kItemType)}, {54, S(kKeyedType)}, {55, S(kItemType)},
                                {56, S(kItemType)}, {59, S(202)}}))
      .RecordType(202, 'v')
      .Kind('v', 48, Fields(48, {{48, kRef}, {49, kText}, {50, kU32}, {51, kU32}, {52, kU8},
                                 {53, S(kItemType)}, {54, kRef}, {55, S(kKeyedType)},
                                 {56, S(kItemType)}, {57, kRef}, {58, kU32}, {59, kU32s},
                                 {60, kU32}, {61, kRefs}, {62, S(kItemType)}, {63, kRefs}}))
      .RecordType(kItemType, 'a').Kind('a', 16, {kText})
      .RecordType(kKeyedType, 'k').Kind('k', 48, {kRef, kU32, kU32s})
      .RecordType(203, 'd')
      .Kind('d', 16, Fields(16, {{54, kRefs}, {55, kRefs}, {56, kRefs}, {58, kRefs}, {59, S(211)}}))
      .RecordType(211, 'e').Kind('e', 54, {kRefs, kRefs, kRefs, kRef})
      .RecordType(61, 'f')
      .Kind('f', 16, Fields(16, {{189, kText}, {190, kText}, {192, kTexts}, {194, S(228)}}))
      .RecordType(228, 'g').Kind('g', 48, {kRef, kText, kText, kTexts})
      .RecordType(kTree5Type, '5').Kind('5', 16, Fields(16, {{90, kRefs}, {180, S(kNodeType)}}))
      .RecordType(kTreeBsType, '\\').Kind('\\', 16, Fields(16, {{53, kRefs}, {68, S(kNodeType)}}))
      .RecordType(kNodeType, 't').Kind('t', 49, {kRefs, S(kNodeType)});
  return b.Build();
}

// --- Building and showing records ---

Dref Ref(uint32_t n, uint8_t type = 40) { return Dref::Make(n, type); }

// One field value in a test table; `kind` tells which of the other members counts. Rec is still
// incomplete inside the vector, which works because Val is first used after Rec is defined. The
// enumerators kText, kRef and kRefs hide the field type constants of the same names inside this
// struct only.
struct Val {
  enum Kind { kNum, kText, kRef, kNums, kRefs, kSubs } kind;
  uint32_t num = 0;
  std::string text;
  std::vector<uint32_t> nums;
  std::vector<struct Rec> subs;
};

// A record given as fields; sub-records nest.
struct Rec {
  uint8_t type;
  std::vector<std::pair<unsigned, Val>> fields;
};

Val Num(uint32_t v) { return {Val::kNum, v, {}, {}, {}}; }
Val Txt(std::string s) { return {Val::kText, 0, std::move(s), {}, {}}; }
Val One(uint32_t ref) { return {Val::kRef, ref, {}, {}, {}}; }
Val Nums(std::vector<uint32_t> v) { return {Val::kNums, 0, {}, std::move(v), {}}; }
Val Refs(std::vector<uint32_t> v) { return {Val::kRefs, 0, {}, std::move(v), {}}; }
Val Subs(std::vector<Rec> v) { return {Val::kSubs, 0, {}, {}, std::move(v)}; }

// Writes the fields in the order given, through the setter that fits each field's type in the
// descriptor. An empty list writes nothing, so its field stays absent. A failed ASSERT leaves only
// this call, nested or not; the caller runs on with a half-built record.
void Build(const Rec& r, LabHandle* h) {
  ASSERT_EQ(lr_new_empty(h, r.type), 1);
  for (const auto& [f, v] : r.fields) {
    const FldType t = lr_fld_type(h, f);
    switch (v.kind) {
      case Val::kNum:
        // The number is cut to the field's width without a word: 300 in a one-byte field would be
        // stored as 44, so table values have to fit.
        if (ft_elem_size(t) == 1) ASSERT_NE(lm_byte(h, f, static_cast<uint8_t>(v.num)), 0) << f;
        else if (ft_elem_size(t) == 2) ASSERT_NE(lm_int_set(h, f, static_cast<uint16_t>(v.num)), 0) << f;
        else ASSERT_NE(lm_long(h, f, v.num), 0) << f;
        break;
      case Val::kText:
        // A text list is passed as one string, its parts separated by the byte 0x0E; Dump shows
        // that byte as '|'.
        if (t == kTexts) ASSERT_NE(lm_cstra(h, f, v.text.c_str()), 0) << f;
        else ASSERT_NE(lm_cstr(h, f, v.text.c_str()), 0) << f;
        break;
      case Val::kRef: {
        // Test references get type 40 by default, and Dump prints the number alone, so a changed
        // reference type would not show in the expected strings.
        const Dref d = Ref(v.num);
        ASSERT_NE(lm_dref(h, f, &d), 0) << f;
        break;
      }
      case Val::kNums:
        for (unsigned i = 0; i < v.nums.size(); ++i) ASSERT_NE(lm_longr(h, f, i, v.nums[i]), 0) << f;
        break;
      case Val::kRefs:
        for (unsigned i = 0; i < v.nums.size(); ++i) {
          const Dref d = Ref(v.nums[i]);
          ASSERT_NE(lm_drefr(h, f, i, &d), 0) << f;
        }
        break;
      case Val::kSubs:
        for (unsigned i = 0; i < v.subs.size(); ++i) {
          LabHandle s;
          Build(v.subs[i], &s);
          ASSERT_NE(lm_subr(h, f, i, &s), 0) << f;
        }
        break;
    }
  }
}

// The fields in number order: "47='x' 50=5 57=[{48=@1 49=7}] 61=[1,2] 106=[@3]";
// references show as @number.
std::string Dump(const LabHandle* h) {
  ByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  if (!l) return "<unreadable>";
  // Collecting by field number makes the output independent of the order in which the record
  // stores its fields.
  std::map<unsigned, std::string> out;
  for (unsigned p = 0; p < l->n; ++p) {
    const unsigned f = lab_field_at(body, *l, p).value_or(0);
    const FldType t = lr_fld_type(h, f);
    std::string s;
    auto ref = [](const uint8_t* b) {
      Dref d;
      CopyBytes(b, d.bytes, 6);
      return "@" + std::to_string(d.number());
    };
    if (ft_is_subrec(t)) {
      s = "[";
      for (unsigned i = 0; i < lg_count(h, f); ++i) {
        // An element that cannot be opened shows as {?}, so a damaged list still has a readable
        // dump with its true number of elements.
        LabHandle e;
        s += (i ? " {" : "{") + (lg_subr(h, f, i, &e) ? Dump(&e) : "?") + "}";
      }
      s += "]";
    } else if (t == kText) {
      s = "'" + std::string(reinterpret_cast<const char*>(lg_ptr(h, f))) + "'";
    } else if (t == kTexts) {
      // Text lists and sub-records have to be dealt with before the general repeated branch, which
      // can print only references and 32-bit numbers.
      s = "'" + lg_cstra(h, f).value_or("") + "'";
      for (char& c : s)
        if (c == 0x0E) c = '|';
    } else if (t == kRef) {
      s = ref(lg_ptr(h, f));
    } else if (ft_is_repeated(t)) {
      s = "[";
      for (unsigned i = 0; i < lg_count(h, f); ++i) {
        if (i) s += ",";
        s += t == kRefs ? ref(lg_elem(h, f, i)) : std::to_string(lg_longr(h, f, i));
      }
      s += "]";
    } else {
      // The width picks the getter, mirroring the choice of setter in Build.
      s = std::to_string(ft_elem_size(t) == 1 ? lg_byte(h, f) : ft_elem_size(t) == 2 ? lg_uint(h, f) : lg_long(h, f));
    }
    out[f] = s;
  }
  std::string all;
  for (const auto& [f, s] : out) all += (all.empty() ? "" : " ") + std::to_string(f) + "=" + s;
  return all;
}

std::vector<uint8_t> Bytes(const uint8_t* rec) {
  ByteView v = rec_view(rec);
  // The record is taken up to the end of its text area, so comparing two results covers its used
  // bytes and not what the buffer may hold behind them.
  const size_t size = rec_text_off(rec) + rec_text_size(rec);
  return std::vector<uint8_t>(v.data(), v.data() + size);
}

// A dump without the holding field 82 of type-45 records.
std::string MainFields(const std::string& d) {
  // Cuts the field out by counting brackets, as its elements nest lists of their own: "50=1
  // 82=[{59=[3]}] 106=[@3]" becomes "50=1 106=[@3]". A match inside a longer number, as in
  // "182=[", returns the dump whole. Text values must not hold brackets, or the count would end at
  // the wrong place.
  const size_t at = d.find("82=[");
  if (at == std::string::npos || (at > 0 && d[at - 1] != ' ')) return d;
  size_t end = at + 3;
  for (int depth = 0; end < d.size(); ++end) {
    if (d[end] == '[') ++depth;
    if (d[end] == ']' && --depth == 0) break;
  }
  // Skips the closing bracket and the space behind it; the bound covers a field 82 that ends the
  // dump, whose leading space is then trimmed below.
  std::string rest = d.substr(0, at) + d.substr(std::min(end + 2, d.size()));
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  return rest;
}

// The read hook sets this bit once a record carries the library's view, and the folded copy that
// is sent must have it cleared.
bool Marked(const LabHandle& h) { return (rec_bits(h.buffer) & kLabBitConverted) != 0; }

// --- Failed checks ---

std::vector<std::wstring> g_checks;

// Keeps the first variable argument, which must be the finished wide-character report; level and
// format are ignored. The list is global, so tests that count reports clear it between their
// steps.
void CaptureLog(uint32_t, const wchar_t*, const wchar_t*, va_list args) {
  g_checks.emplace_back(va_arg(args, const wchar_t*));
}

// Counts the captured reports of one module and source name. The wanted text stops right before
// the line number, so moving code about in the tested source does not break the counts.
size_t ChecksOf(uint32_t module_code, const wchar_t* path) {
  wchar_t want[64];
  std::swprintf(want, 64, L"0x%08x\nFile: %ls Line: ", module_code, path);
  size_t n = 0;
  for (const auto& c : g_checks) n += c.find(want) != std::wstring::npos;
  return n;
}

// The library record is type 40, reference @7, in the default context.
constexpr uint32_t kLib = 7, kOther = 8, kShared = 9, kOwner = 1;

class Cnvrec : public ::testing::Test {
 protected:
  // Declared first, and the fixture object outlives TearDown, so the descriptor is in place both
  // when SetUp builds the library record and when TearDown frees it.
  ScopedDbDescriptor scope_{ConversionDescriptor()};
  DbContext* db_ = DefaultDbContext();
  char dir_[32] = "/tmp/qncnvrecXXXXXX";

  void SetUp() override {
    ASSERT_NE(mkdtemp(dir_), nullptr);
    // Set before the crash handler goes in, so that temporary files placed by TMPDIR land in this
    // fresh directory, which TearDown removes. mkdtemp has by then replaced the X's in dir_
    // itself.
    setenv("TMPDIR", dir_, 1);
    InstallCrashHandler(true, L"Test", L"cnvtest", CaptureLog);
    SetCrashFlags(kCrashNoReporter);
    g_checks.clear();
    SetDefaultDbContext(db_);
    Library({});
    db_->multi_library = 1;
  }
  void TearDown() override {
    // The default context is shared by all tests in the process. The flag is dropped before the
    // record is freed, so the context never claims a library that is gone, and library_dref is
    // reset because a test may have pointed it elsewhere.
    db_->library_loaded = false;
    lr_free(&db_->library);
    db_->multi_library = 0;
    db_->library_dref = {};
    InstallCrashHandler(false, nullptr, nullptr, nullptr);
    SetCrashFlags(0);
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }

  void Library(std::vector<std::pair<unsigned, Val>> fields) {
    LabHandle lib;
    Build({40, std::move(fields)}, &lib);
    // The record must carry its own reference besides the one in the context: a library in mode 5
    // is keyed by it, and Type61TextsPerLibrary makes the two differ. It is set before the move,
    // while `lib` still owns the buffer.
    rec_set_dref(lib.buffer, Ref(kLib, 40));
    db_->library = std::move(lib);
    db_->library_dref = Ref(kLib, 40);
    db_->library_loaded = true;
  }

  // Reads r through the read hook; returns its dump.
  std::string Read(const Rec& r, LabHandle* h) {
    Build(r, h);
    EXPECT_EQ(cnvrec_read_hook(h), 1);
    return Dump(h);
  }

  // Sends h through the write hook without replacing; returns the sent dump
  // ("<null>" when nothing is sent) and checks that h is unchanged.
  std::string Send(LabHandle* h, bool* marked = nullptr) {
    const std::vector<uint8_t> before = Bytes(h->buffer);
    uint8_t* own = h->buffer;
    uint8_t* sent = cnvrec_write_hook(h, 0);
    EXPECT_EQ(h->buffer, own);
    EXPECT_EQ(Bytes(h->buffer), before);
    if (!sent) return "<null>";
    LabHandle copy;
    // Getting the handle's own buffer back means that there was nothing to fold. `marked` is left
    // as it was in this case and for null, so callers preset it to true and expect false.
    if (sent == own) return "<own>";
    EXPECT_EQ(lr_attach(&copy, sent), 1);
    if (marked) *marked = Marked(copy);
    return Dump(&copy);
  }
};

// Key fields of elements: 48 for the library elements.
Rec Elem(uint32_t key, std::vector<std::pair<unsigned, Val>> fields) {
  fields.insert(fields.begin(), {48, One(key)});
  return {202, std::move(fields)};
}
Rec Item(std::string text) { return {kItemType, {{16, Txt(std::move(text))}}}; }
Rec Keyed(uint32_t key, uint32_t number, std::vector<uint32_t> nums = {}) {
  Rec r{kKeyedType, {{48, One(key)}, {49, Num(number)}}};
  // Without numbers field 50 is left out altogether, which the shared-layer test needs for its
  // item that has no such field.
  if (!nums.empty()) r.fields.push_back({50, Nums(nums)});
  return r;
}

TEST_F(Cnvrec, RecordsPassUnchangedWithoutMultiLibraryOrLibraryRecord) {
  const std::vector<Rec> records = {
      {45, {{47, Txt("t")}, {82, Subs({Elem(kLib, {{49, Txt("lib")}, {50, Num(5)}})})}}},
      {203, {{54, Refs({1})}, {58, Refs({1})}, {59, Subs({{211, {{54, Refs({2})}, {57, One(kLib)}}}})}}},
      {61, {{189, Txt("x")}, {194, Subs({{228, {{48, One(kLib)}, {49, Txt("y")}}}})}}},
      {kTree5Type, {{180, Subs({{kNodeType, {{49, Refs({1, 2})}}}})}}},
      {40, {{116, Subs({Elem(kLib, {{53, Subs({Item("a")})}})})}, {119, Subs({Item("b")})}}},
  };
  for (bool loaded : {true, false}) {
    // The first pass has a library but no flag, the second the flag but no loaded library. In the
    // second the record itself stays in the context, so library_loaded alone has to stop the
    // conversion.
    db_->multi_library = loaded ? 0 : 1;  // flag 0, or no library record at all
    db_->library_loaded = loaded;
    for (const Rec& r : records) {
      LabHandle h;
      Build(r, &h);
      // The mark would make the write hook fold a type-45 record even without main fields, so it
      // puts the pass-through to a harder test.
      rec_set_bits(h.buffer, rec_bits(h.buffer) | (r.type == 45 ? kLabBitConverted : 0));
      const std::vector<uint8_t> before = Bytes(h.buffer);
      EXPECT_EQ(cnvrec_read_hook(&h), 1);
      // The cast to int makes a failure print the record type as a number; a uint8_t would be
      // streamed as a character.
      EXPECT_EQ(Bytes(h.buffer), before) << int{r.type};
      EXPECT_EQ(cnvrec_write_hook(&h, 1), h.buffer) << int{r.type};
      EXPECT_EQ(Bytes(h.buffer), before) << int{r.type};
    }
  }
  EXPECT_TRUE(g_checks.empty());
}

// A type-45 record with one element per library: the read merges the current
// library's, the write folds every main field back into it.
TEST_F(Cnvrec, Type45ReadMergesTheLibraryElementAndWriteFoldsItBack) {
  // Each element field has a main field of another number: 49 goes to 47, 50 to 28, 51 to 50, 53
  // to 54, 54 to 56, 55 to 57, 59 to 61 and 63 to 106, while 52 keeps its number. Distinct values
  // make a swapped pair show up in the dump.
  const Rec received{
      45,
      {{57, Subs({Keyed(1, 100)})},
       {82, Subs({Elem(kOther, {{49, Txt("other")}}),
                  Elem(kLib, {{49, Txt("title")}, {50, Num(5)}, {51, Num(6)}, {52, Num(7)},
                              {53, Subs({Item("a")})}, {54, One(20)},
                              {55, Subs({Keyed(1, 1, {1, 2}), Keyed(2, 2)})},
                              {56, Subs({Item("b")})}, {57, One(21)}, {58, Num(8)},
                              {59, Nums({3, 4})}, {60, Num(9)}, {61, Refs({22, 23})},
                              {62, Subs({Item("c")})}, {63, Refs({24})}})})}}};
  LabHandle h;
  const std::string read = Read(received, &h);
  const std::string elements =
      "82=[{48=@8 49='other'} {48=@7 49='title' 50=5 51=6 52=7 53=[{16='a'}] 54=@20 "
      "55=[{48=@1 49=1 50=[1,2]} {48=@2 49=2}] 56=[{16='b'}] 57=@21 58=8 59=[3,4] 60=9 "
      "61=[@22,@23] 62=[{16='c'}] 63=[@24]}]";
  // Field 57's element takes the library's values but keeps its own 49.
  EXPECT_EQ(read,
            "28=5 47='title' 50=6 52=7 54=[{16='a'}] 56=@20 57=[{48=@1 49=100 50=[1,2]} {48=@2 49=2}] "
            "58=[{16='b'}] 59=@21 60=8 61=[3,4] 62=9 63=[@22,@23] 66=[{16='c'}] " + elements +
                " 106=[@24]");
  EXPECT_TRUE(Marked(h));

  // Starts as true so that the false expected below can only come from the copy that was sent.
  bool marked = true;
  // The main fields are gone from the copy and the other library's element is untouched. In field
  // 55 the item with key @1 now has 49=100, not the 1 it came with, because the record's own value
  // had won in the merged list.
  EXPECT_EQ(Send(&h, &marked),
            "82=[{48=@8 49='other'} {48=@7 49='title' 50=5 51=6 52=7 53=[{16='a'}] 54=@20 "
            "55=[{48=@1 49=100 50=[1,2]} {48=@2 49=2}] 56=[{16='b'}] 57=@21 58=8 59=[3,4] 60=9 "
            "61=[@22,@23] 62=[{16='c'}] 63=[@24]}]");
  EXPECT_FALSE(marked);

  // With replace the handle sends and keeps the folded copy; read again it
  // gives the same view.
  uint8_t* sent = cnvrec_write_hook(&h, 1);
  ASSERT_EQ(sent, h.buffer);
  EXPECT_FALSE(Marked(h));
  EXPECT_EQ(cnvrec_read_hook(&h), 1);
  // Only the main fields are compared: the library's element now holds 49=100 where the first read
  // still showed 1, so the full dumps differ.
  EXPECT_EQ(MainFields(Dump(&h)), MainFields(read));
  EXPECT_TRUE(g_checks.empty());
}

TEST_F(Cnvrec, Type45RulesForItsOwnValues) {
  struct Case {
    const char* what;
    uint16_t bits;
    std::vector<std::pair<unsigned, Val>> own;  // the record's own main fields
    // Rows pair an own value with the library's. In the keyed row the own keys are 5 and 6 and the
    // library has 6 and 7: item 5 stays, item 6 keeps its 60 and gains the absent field 50=[9],
    // and item 7 is appended whole.
    std::vector<std::pair<unsigned, Val>> lib;  // the library's element
    std::string expect;
    // How many failed checks the read must report. A conflict is reported but the own value still
    // stands: own [1,2] against a listed 4 gives one check and leaves [1,2].
    size_t checks;
  } cases[] = {
      {"own 47 unmarked: check, 47 stays", 0, {{47, Txt("own")}}, {{49, Txt("lib")}}, "47='own'", 1},
      {"own 47 marked: kept silently", kLabBitConverted, {{47, Txt("own")}}, {{49, Txt("lib")}}, "47='own'", 0},
      {"50 always overwrites 28, 51 only without 50", 0, {{28, Num(1)}, {50, Num(2)}},
       {{50, Num(3)}, {51, Num(4)}}, "28=3 50=2", 0},
      {"106 kept", 0, {{106, Refs({1})}}, {{63, Refs({2, 3})}}, "106=[@1]", 0},
      {"61 listed values are among the own", 0, {{61, Nums({1, 2, 3})}}, {{59, Nums({3, 1})}},
       "61=[1,2,3]", 0},
      {"61 a listed value is missing", 0, {{61, Nums({1, 2})}}, {{59, Nums({4})}}, "61=[1,2]", 1},
      {"61 keyed list merged by key", 0, {{57, Subs({Keyed(5, 50), Keyed(6, 60)})}},
       {{55, Subs({Keyed(6, 1, {9}), Keyed(7, 2)})}},
       "57=[{48=@5 49=50} {48=@6 49=60 50=[9]} {48=@7 49=2}]", 0},
  };
  for (const auto& c : cases) {
    g_checks.clear();
    Rec r{45, c.own};
    r.fields.push_back({82, Subs({Elem(kLib, c.lib)})});
    LabHandle h;
    Build(r, &h);
    // Build makes an unmarked record, so the mark has to be put on afterwards; it tells a view
    // made by the read hook from a record's own values.
    rec_set_bits(h.buffer, c.bits);
    cnvrec_read_hook(&h);
    EXPECT_EQ(MainFields(Dump(&h)), c.expect) << c.what;
    EXPECT_EQ(ChecksOf(kCnvModuleCode, L"cnvrec"), c.checks) << c.what;
  }
}

TEST_F(Cnvrec, FoldOfOtherTypesAndRecordsWithNothingToFold) {
  struct Case {
    const char* what;
    // The main fields differ by type. Type 156 moves 60 to 53, 65 to 54, 61 to 57, 68 to 58, 69 to
    // 60 and 70 to 61 and keeps its elements in field 74; type 22 moves 53 to 53 and 54 to 55 and
    // keeps them in 59.
    Rec record;
    // With the mark, an absent main field means that the value was removed, so it is removed from
    // the library's element too, and an element left with only its key goes. Without the mark and
    // without main fields nothing was converted, and the record is sent as it is.
    uint16_t bits;
    std::string sent;
  } cases[] = {
      {"an element left without fields is removed", 
       {40, {{116, Subs({Elem(kOther, {{53, Subs({Item("o")})}}), Elem(kLib, {{53, Subs({Item("l")})}})})}}},
       kLabBitConverted, "116=[{48=@8 53=[{16='o'}]}]"},
      {"type 200 moves nothing: its element goes",
       {200, {{116, Subs({Elem(kLib, {{53, Subs({Item("l")})}})})}, {119, Subs({Item("x")})}}},
       kLabBitConverted, "119=[{16='x'}]"},
      {"unmarked type 22 with a main field gets a new element",
       {22, {{53, Subs({Item("a")})}, {54, Subs({Keyed(1, 2)})}, {59, Subs({Elem(kOther, {{50, Num(1)}})})}}},
       0, "59=[{48=@8 50=1} {48=@7 53=[{16='a'}] 55=[{48=@1 49=2}]}]"},
      {"type 201 folds 53 55 56 62",
       {201, {{119, Subs({Item("a")})}, {120, Subs({Keyed(1, 2)})}, {121, Subs({Item("b")})}, {122, Subs({Item("c")})}}},
       0, "116=[{48=@7 53=[{16='a'}] 55=[{48=@1 49=2}] 56=[{16='b'}] 62=[{16='c'}]}]"},
      {"type 156 folds by its column",
       {156, {{60, Subs({Item("a")})}, {61, One(3)}, {65, One(4)}, {68, Num(5)}, {69, Num(6)}, {70, Refs({7})}}},
       0, "74=[{48=@7 53=[{16='a'}] 54=@4 57=@3 58=5 60=6 61=[@7]}]"},
      {"unmarked without main fields", {22, {{59, Subs({Elem(kLib, {{50, Num(1)}})})}}}, 0, "<own>"},
      {"a type without a class", {kItemType, {{16, Txt("x")}}}, 0, "<own>"},
      {"a tree kind without its tree", {kTree5Type, {{90, Refs({1})}}}, 0, "<own>"},
  };
  for (const auto& c : cases) {
    LabHandle h;
    Build(c.record, &h);
    rec_set_bits(h.buffer, c.bits);
    EXPECT_EQ(Send(&h), c.sent) << c.what;
  }
  EXPECT_TRUE(g_checks.empty());
}

TEST_F(Cnvrec, SharedLayerMode) {
  // Field 102 holds the mode, here 4, and field 111 names the shared layer, @9. Type-45 records
  // are then converted through two elements, the one keyed @9 and the library's own keyed @7.
  Library({{102, Num(4)}, {111, One(kShared)}});
  // Without an element for the shared layer nothing is converted.
  LabHandle plain;
  Build({45, {{82, Subs({Elem(kLib, {{49, Txt("lib")}})})}}}, &plain);
  const std::vector<uint8_t> before = Bytes(plain.buffer);
  cnvrec_read_hook(&plain);
  EXPECT_EQ(Bytes(plain.buffer), before);

  LabHandle h;
  const std::string read = Read(
      {45,
       {{82, Subs({Elem(kShared, {{49, Txt("shared")}, {50, Num(11)}, {51, Num(12)}, {54, One(30)},
                                  {55, Subs({Keyed(1, 9, {5, 6}), Keyed(2, 8)})},
                                  {59, Nums({1, 2, 3})}, {63, Refs({31})}}),
                   Elem(kLib, {{49, Txt("lib")}, {50, Num(20)}, {59, Nums({1})}})})}}},
      &h);
  // All main values come from the shared element but one: field 28 is 20, the library's field 50,
  // and not the shared 11. The library's own text 'lib' does not show.
  EXPECT_EQ(MainFields(read),
            "28=20 47='shared' 50=12 56=@30 57=[{48=@1 49=9 50=[5,6]} {48=@2 49=8}] 61=[1,2,3] 106=[@31]");
  EXPECT_TRUE(Marked(h));
  EXPECT_TRUE(g_checks.empty());

  // The shared element gets the list without field 50 and the shared values;
  // the record keeps the list items with their first field-50 value only (the
  // item without one goes) and of field 61 the values the library lists, and
  // the last; those the library's element then takes, with field 28, which
  // stays because the library's element has a field 50.
  bool marked = true;
  // Traced for the lists: of [1,2,3] the library keeps 1, which it had listed, and 3, the last, so
  // 2 goes. Of the keyed items only @1 has a field 50, and its [5,6] shrinks to [5]. The shared
  // field 50 turns from 11 to 20, taken from field 28.
  EXPECT_EQ(Send(&h, &marked),
            "82=[{48=@9 49='shared' 50=20 51=12 54=@30 55=[{48=@1 49=9} {48=@2 49=8}] 59=[1,2,3] 63=[@31]} "
            "{48=@7 50=20 51=12 55=[{48=@1 50=[5]}] 59=[1,3]}]");
  EXPECT_FALSE(marked);
}

TEST_F(Cnvrec, Type203ListsPerLibrary) {
  struct Case {
    int16_t mode;
    unsigned key_field_117;
  } modes[] = {{0, kLib}, {5, 99}};  // mode 5 keys by the library's own reference
  for (const auto& m : modes) {
    // Mode 0 takes the key from field 117, which is @7 here. Mode 5 must ignore the @99 given
    // there and use the record's own reference, also @7, so both rounds expect the same strings.
    Library({{102, Num(static_cast<uint32_t>(m.mode))}, {117, One(m.key_field_117)}});
    LabHandle none;
    // No element belongs to @7, so the view is empty: all four main lists are dropped even though
    // the record came with values in them, and it still counts as converted.
    EXPECT_EQ(Read({203, {{54, Refs({1})}, {55, Refs({2})}, {56, Refs({3})}, {58, Refs({4})},
                         {59, Subs({{211, {{54, Refs({5})}, {57, One(kOther)}}}})}}},
                   &none),
              "59=[{54=[@5] 57=@8}]");
    EXPECT_TRUE(Marked(none));

    LabHandle h;
    EXPECT_EQ(Read({203, {{58, Refs({5, 6})},
                         {59, Subs({{211, {{54, Refs({5})}, {57, One(kOther)}}},
                                    {211, {{54, Refs({6})}, {55, Refs({7})}, {57, One(kLib)}}}})}}},
                   &h),
              "54=[@6] 55=[@7] 59=[{54=[@5] 57=@8} {54=[@6] 55=[@7] 57=@7}]");
    // The client adds a reference; the totals are rebuilt from every library.
    const Dref add = Ref(8);
    ASSERT_EQ(lm_drefr(&h, 56, 0, &add), 1);
    bool marked = true;
    // Field 54 is a list of the view and is not sent. Field 58 is the total of field 54 over both
    // elements, @5 and @6, while 55 and 56 are the totals of their own numbers; the added @8 thus
    // appears in the element of @7 and in field 56.
    EXPECT_EQ(Send(&h, &marked),
              "55=[@7] 56=[@8] 58=[@5,@6] 59=[{54=[@5] 57=@8} {54=[@6] 55=[@7] 56=[@8] 57=@7}]");
    EXPECT_FALSE(marked);
  }
  EXPECT_TRUE(g_checks.empty());
}

TEST_F(Cnvrec, Type61TextsPerLibrary) {
  // The loaded library record still has the reference @7, so owner and current library are two
  // different keys here; by the fixture's default they would be the same.
  db_->library_dref = Ref(kOwner, 40);  // the owner's texts are kept under @1
  LabHandle first;
  // The literal is split because a hex escape takes in every hex digit that follows: "\x0Eb" would
  // not be the separator and a 'b'. The texts go crosswise, 189 to 50 and 190 to 49, and 192 goes
  // to 51. The view is empty, as @7 has no element yet.
  EXPECT_EQ(Read({61, {{192, Txt("a\x0E" "b")}, {189, Txt("x")}, {190, Txt("y")}}}, &first),
            "194=[{48=@1 49='y' 50='x' 51='a|b'}]");

  LabHandle h;
  EXPECT_EQ(Read({61, {{189, Txt("owner view")},
                       {194, Subs({{228, {{48, One(kOwner)}, {49, Txt("o")}}},
                                   {228, {{48, One(kLib)}, {49, Txt("p49")}, {50, Txt("p50")}}}})}}},
                 &h),
            "189='p50' 190='p49' 194=[{48=@1 49='o'} {48=@7 49='p49' 50='p50'}]");
  // Changes one text of the view and adds one that the library did not have. The fold must update
  // 49, create 51 and leave both 50 and the owner's element alone.
  ASSERT_EQ(lm_cstr(&h, 190, "new"), 1);
  ASSERT_EQ(lm_cstra(&h, 192, "c\x0E" "d"), 1);
  EXPECT_EQ(Send(&h), "194=[{48=@1 49='o'} {48=@7 49='new' 50='p50' 51='c|d'}]");

  // Without the multi-library flag (and without a document key) type 61 is
  // left alone.
  db_->multi_library = 0;
  EXPECT_EQ(Send(&h), "<own>");
  EXPECT_TRUE(g_checks.empty());
}

TEST_F(Cnvrec, ReferenceTreesAreFlattenedDepthFirst) {
  // The last top-level node proves the order: depth first gives 1, 2, 3, 4, 5, whereas going level
  // by level would put 5 before 3. A node's own references come before those of its children.
  const Rec deep{kNodeType, {{49, Refs({3})}, {50, Subs({{kNodeType, {{49, Refs({4})}}}})}}};
  const Rec tree = {kNodeType, {{49, Refs({1, 2})}, {50, Subs({deep})}}};
  const Rec last{kNodeType, {{49, Refs({5})}}};
  struct Case {
    Rec record;
    // References already in the flat list stay in front, as @0 does, and the tree field itself is
    // not sent. The records are not marked, so flattening does not depend on an earlier read.
    std::string sent;
  } cases[] = {
      {{kTree5Type, {{90, Refs({0})}, {180, Subs({tree, last})}}}, "90=[@0,@1,@2,@3,@4,@5]"},
      {{kTreeBsType, {{68, Subs({tree, last})}}}, "53=[@1,@2,@3,@4,@5]"},
  };
  for (const auto& c : cases) {
    LabHandle h;
    Build(c.record, &h);
    EXPECT_EQ(Send(&h), c.sent);
  }
  EXPECT_TRUE(g_checks.empty());
}

// An element whose body is unsound: three bytes that claim five fields.
void AddBrokenElement(LabHandle* h, unsigned field) {
  const uint8_t broken[] = {0, 5, 0};
  // The current count as index appends the element behind those already there, so the order of
  // calls decides its place in the list.
  ASSERT_EQ(lm_varr(h, field, lg_count(h, field), sizeof broken, broken), 1);
}

TEST_F(Cnvrec, UnreadableElements) {
  // Reading skips the unreadable element and merges the library's.
  LabHandle reordered;
  Build({45, {}}, &reordered);
  AddBrokenElement(&reordered, 82);
  {
    LabHandle e;
    Build(Elem(kLib, {{49, Txt("lib")}}), &e);
    ASSERT_EQ(lm_subr(&reordered, 82, 1, &e), 1);
  }
  cnvrec_read_hook(&reordered);
  // These nine characters are field 47 with the space after it; what follows is the holding field
  // with its unreadable element.
  EXPECT_EQ(Dump(&reordered).substr(0, 9), "47='lib' ");
  EXPECT_EQ(ChecksOf(kCnvModuleCode, L"cnvrec"), 1u);

  // Writing stops: nothing is sent and the handle is unchanged.
  g_checks.clear();
  EXPECT_EQ(Send(&reordered), "<null>");
  EXPECT_EQ(ChecksOf(kCnvModuleCode, L"cnvrec"), 1u);
  // The hook's null does not tell why it stopped, so cnvrec_write is called directly for its
  // status. `original` starts as null so that there is a defined value to free if the call leaves
  // it unset.
  uint8_t* original = nullptr;
  EXPECT_EQ(cnvrec_write(&reordered, &db_->library, &original), kCnvOwnUnreadable);
  rec_free(original);

  // A tree with an unreadable node keeps what was walked before it.
  g_checks.clear();
  LabHandle tree;
  Build({kTree5Type, {{180, Subs({{kNodeType, {{49, Refs({1})}}}})}}}, &tree);
  AddBrokenElement(&tree, 180);
  {
    LabHandle e;
    Build({kNodeType, {{49, Refs({2})}}}, &e);
    // A readable node behind the broken one: its @2 must be missing from the result, which shows
    // that the walk stops there and does not skip on.
    ASSERT_EQ(lm_subr(&tree, 180, 2, &e), 1);
  }
  EXPECT_EQ(Send(&tree), "90=[@1]");
  EXPECT_EQ(ChecksOf(kCnvHookModuleCode, L"cnvrec"), 1u);
}

TEST_F(Cnvrec, CopyTextByType) {
  LabHandle src, dst;
  Build({228, {{49, Txt("t")}, {51, Txt("a\x0E" "b")}}}, &src);
  Build({61, {{189, Txt("old")}}}, &dst);
  EXPECT_EQ(cnvdoc_copy_text(&src, 49, &dst, 190), 1);
  EXPECT_EQ(cnvdoc_copy_text(&src, 51, &dst, 192), 1);
  EXPECT_EQ(cnvdoc_copy_text(&src, 50, &dst, 189), 1);  // absent: deleted
  EXPECT_EQ(Dump(&dst), "190='t' 192='a|b'");
  // Field 48 is as absent from the source as field 50 was, yet this call is refused with a check.
  // The field's type decides, not its value: a reference is not a text, and the target stays as it
  // is.
  EXPECT_EQ(cnvdoc_copy_text(&src, 48, &dst, 189), 0);
  EXPECT_EQ(ChecksOf(kCnvDocModuleCode, L"cnvdoc"), 1u);
  EXPECT_EQ(Dump(&dst), "190='t' 192='a|b'");
}

}  // namespace
}  // namespace qn
