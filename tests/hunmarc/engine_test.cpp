// The conversion engine over small rule tables of its own: the rule-table
// walk (modes, converters, wrapped values, references, copies, sub-records),
// the record build (result codes, leader, 001, 005, 008, 040) and the walk
// over linked records that Convert emits.
#include "hunmarc/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/linmod.h"
#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "hunmarc/converters_fill.h"
#include "hunmarc/rule_tables.h"
#include "qncore/codeset.h"
#include "support/common_fields.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

constexpr uint8_t kPartType = '2';  // sub-records of kind '7'
constexpr unsigned fTitle = 'A', fNote = 'B', fLinks = 'W', fParts = '9', fOwner = '\\';

DbDescriptorPtr MakeDescriptor() {
  const std::vector<uint16_t> common = test::CommonFieldTypesWithDates();
  std::vector<uint16_t> book(180 - 16 + 1, kFtCStr);
  book[fLinks - 16] = kFtDrefArray;
  book[fParts - 16] = static_cast<uint16_t>(0xD000 | kPartType);
  book[';' - 16] = kFtStrArray;
  book[fOwner - 16] = kFtDref;
  book[169 - 16] = kFtDref;
  book[170 - 16] = kFtDref;
  std::vector<uint16_t> part(70 - 16 + 1, kFtCStr);
  test::DbDescriptorBuilder b;
  for (uint8_t t : {'0', '1', '3', '5', 'l', 'r'}) b.RecordType(t, '5');
  b.RecordType('c', '6').RecordType(kPartType, '7');
  b.Kind('/', 1, common).Kind('5', 16, book).Kind('6', 16, book).Kind('7', 16, part);
  return b.Build();
}

// The test's rule tables, by number.
std::map<int, std::vector<TFillRule>>& Tables() {
  static std::map<int, std::vector<TFillRule>> tables;
  return tables;
}
std::span<const TFillRule> Choose(int number, bool) {
  auto it = Tables().find(number);
  if (it == Tables().end()) return {};
  return it->second;
}

std::string In(const char* latin2) { return Latin2ToInternal(latin2); }

uint16_t Prefixed(CFillHun&, char* value) {
  const std::string v = In("X") + value;
  std::strcpy(value, v.c_str());
  return 0;
}
uint16_t FollowTable1001(CFillHun&, char*) { return 1001; }
uint16_t WrapNextValue(CFillHun& fill, char*) {
  fill.wrapNext = true;
  return 0;
}
uint16_t LinkAsText(CFillHun& fill, char* value) {
  fill.wantedType = -2;
  std::strcpy(value, In("linked").c_str());
  return 1001;
}
uint16_t SetLanguage(CFillHun& fill, char*) {
  std::memcpy(fill.language, "ger", 4);
  return 0;
}

class TestFill : public CFillHun {
 public:
  TestFill() : CFillHun(nullptr) { SetRuleTables({Choose, Choose}); }
  void SetLibrary(const Dref& ref) { libraryRef = CDref(ref); }
  void SetIds(std::string a, std::string b) {
    libraryId = std::move(a);
    libraryId2 = std::move(b);
  }
  int ReadRecord(LabHandle* handle, const Dref* dref) override {
    lr_free(handle);
    read.push_back(dref->number());
    for (const auto& r : store)
      if (auto d = rec_dref(r->buffer); d && dref_equal(&*d, dref))
        return lr_attach(handle, rec_copy(r->buffer)) ? 0 : 1;
    return 1;
  }
  void EmitRecord(LabHandle* r) override {
    emitted.push_back(lr_type(r));
    std::string text;
    codes.push_back(BuildRecord(text, r->buffer));
  }
  std::vector<std::unique_ptr<LabHandle>> store;
  std::vector<uint32_t> read;  // record numbers asked for
  std::vector<uint8_t> emitted;
  std::vector<int> codes;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : descriptor_(MakeDescriptor()) { Tables().clear(); }
  ~EngineTest() override { Tables().clear(); }

  LabHandle& New(uint8_t type, LabHandle& h) {
    EXPECT_EQ(lr_new_empty(&h, type), 1);
    return h;
  }
  LabHandle& Stored(uint8_t type) {
    fill.store.push_back(std::make_unique<LabHandle>());
    LabHandle& h = New(type, *fill.store.back());
    rec_set_dref(h.buffer, Dref::Make(static_cast<uint32_t>(fill.store.size()), type));
    return h;
  }
  static Dref RefOf(const LabHandle& h) { return *rec_dref(h.buffer); }
  // "a:text|b:text" of one occurrence.
  std::string Subfields(int tag, unsigned occurrence = 0) {
    const auto& list = fill.record.ExistingFieldsOf(tag);
    if (occurrence >= list.size()) return "<none>";
    std::string s;
    for (const auto& sf : list[occurrence].subfields)
      s += (s.empty() ? "" : "|") + std::string(1, sf.code) + ":" + sf.text;
    return s;
  }
  std::string Control(int tag) {
    const auto& list = fill.record.ExistingFieldsOf(tag);
    return list.empty() ? "<none>" : list[0].text;
  }
  std::string AllText(int tag) {
    std::string s;
    for (size_t i = 0; i < Count(tag); ++i) s += Subfields(tag, static_cast<unsigned>(i)) + ";";
    return s;
  }
  size_t Count(int tag) { return fill.record.ExistingFieldsOf(tag).size(); }
  int Build(const LabHandle& h, std::string& out) { return fill.BuildRecord(out, h.buffer); }

  test::ScopedDbDescriptor descriptor_;
  TestFill fill;
};

TEST_F(EngineTest, ResultCodesAndNoTextUnlessTheBuildSucceeds) {
  Tables()['0'] = {{245, 'a', fTitle}};
  Tables()['5'] = {{245, 'a', fTitle}};
  Tables()['l'] = {{245, 'a', fTitle}};
  struct Case {
    uint8_t type;
    bool withTitle;
    bool withField1;
    int code;
  } cases[] = {
      {'3', true, false, kFillNothing},   // never converted
      {'l', true, false, kFillNoLeader},  // no leader values
      {'5', true, true, kFillNothing},    // authority-like with field '1'
      {'0', false, false, kFillNothing},  // no row produces anything
      {'0', true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.type)));
    LabHandle h;
    New(c.type, h);
    if (c.withTitle) lm_cstr(&h, fTitle, In("Title").c_str());
    if (c.withField1) lm_cstr(&h, 1, In("x").c_str());
    std::string out = "old";
    EXPECT_EQ(Build(h, out), c.code);
    EXPECT_EQ(out.empty(), c.code != 0);
    EXPECT_EQ(fill.valueBuf, nullptr);  // buffers live for one Fill only
  }
}

TEST_F(EngineTest, ControlFieldsLeaderAnd040) {
  Tables()['0'] = {{245, 'a', fTitle}, {500, 'a', fNote, SetLanguage}};
  Tables()['1'] = {{245, 'a', fTitle}};
  LabHandle h;
  New('0', h);
  lm_cstr(&h, fTitle, In("Title").c_str());
  lm_cstr(&h, fNote, In("Note").c_str());
  std::string out;
  ASSERT_EQ(Build(h, out), 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Control(5), "19950101120000.0");
  const std::string f008 = Control(8);
  ASSERT_EQ(f008.size(), 40u);
  EXPECT_EQ(f008.substr(0, 6), "950101");
  EXPECT_EQ(f008.substr(35, 3), "ger");
  EXPECT_EQ(Control(7), "ta" + std::string(20, ' '));
  EXPECT_EQ(Subfields(40), "b:hun");
  EXPECT_EQ(fill.record.leader[6], 'a');
  EXPECT_EQ(fill.record.leader[18], 'i');
  EXPECT_EQ(fill.record.leader[19], ' ');
  char id[64];
  EXPECT_EQ(Control(1), FormatDref(RefOf(h), id, sizeof id));

  // Kind '5': leader/07 'd' with field 'X', else 'm'; links give leader/19 'r'.
  for (bool withX : {true, false}) {
    LabHandle p;
    New('1', p);
    lm_cstr(&p, fTitle, In("Part").c_str());
    if (withX) lm_cstr(&p, 'X', In("x").c_str());
    lm_cstr(&p, 's', In("link").c_str());
    ASSERT_EQ(Build(p, out), 0);
    EXPECT_EQ(fill.record.leader[7], withX ? 'd' : 'm');
    EXPECT_EQ(fill.record.leader[19], 'r');
  }
}

// A conversion on a thread without per-thread data (switched off at the
// process's end, or none could be made) still writes its dates.
TEST_F(EngineTest, DatesNeedNoPerThreadData) {
  Tables()['0'] = {{245, 'a', fTitle}, {500, 'a', 7}};
  LabHandle h;
  New('0', h);
  lm_cstr(&h, fTitle, In("Title").c_str());
  lm_long(&h, 7, date_to_day(2021, 3, 4));
  lm_long(&h, 15, date_to_day(2022, 5, 6));
  ThreadDataControl(0);
  std::string out;
  const int code = Build(h, out);
  ThreadDataControl(1);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(Control(5), "20220506120000.0");
  EXPECT_EQ(Control(8).substr(0, 6), "210304");
  EXPECT_EQ(Subfields(500), "a:20210304");
}

TEST_F(EngineTest, DatesOf008FromTheFirstPublicationValue) {
  Tables()['0'] = {{245, 'a', fTitle}};
  struct Case {
    const char* value;
    std::string expected;  // 008/06-16
  } cases[] = {
      {"c1999", "c19991999hu"},
      {"1987-", "m19879999hu"},
      {"none", "c00000000hu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    LabHandle h;
    New('0', h);
    lm_cstr(&h, fTitle, In("Title").c_str());
    lm_cstra(&h, ';', In(c.value).c_str());
    std::string out;
    ASSERT_EQ(Build(h, out), 0);
    EXPECT_EQ(Control(8).substr(6, 11), c.expected);
  }
}

TEST_F(EngineTest, Field040FollowsTheIdentityOptions) {
  Tables()['0'] = {{245, 'a', fTitle}};
  fill.SetIds("FIRST", "SECOND");
  struct Case {
    uint32_t flags;
    std::string expected;
  } cases[] = {{0xC00, "a:FIRST|b:hun"}, {0x800, "a:SECOND|b:hun"}, {0x000, "b:hun"}};
  for (const auto& c : cases) {
    fill.SetOptions(2, c.flags);
    LabHandle h;
    New('0', h);
    lm_cstr(&h, fTitle, In("Title").c_str());
    std::string out;
    ASSERT_EQ(Build(h, out), 0);
    EXPECT_EQ(Subfields(40), c.expected) << std::hex << c.flags;
  }
}

TEST_F(EngineTest, OccurrenceModesConvertersAndWrappedValues) {
  Tables()['0'] = {
      {650, 'a', ';', Prefixed, kModeFirst},
      {653, 'a', ';', nullptr, kModeAllButFirst},
      {700, 'a', ';', nullptr, kModeNewField},
      {999, ' ', fNote, WrapNextValue},
      {245, 'a', fTitle},
  };
  LabHandle h;
  New('0', h);
  unsigned i = 0;
  for (const char* v : {"one", "two", "three"}) lm_cstrr(&h, ';', i++, In(v).c_str());
  lm_cstr(&h, fNote, In("n").c_str());
  lm_cstr(&h, fTitle, In("Title").c_str());
  std::string out;
  ASSERT_EQ(Build(h, out), 0);
  EXPECT_EQ(Subfields(650), "a:Xone");
  EXPECT_EQ(Count(700), 3u);
  EXPECT_EQ(Subfields(700, 2), "a:three");
  EXPECT_EQ(Subfields(653).find("one"), std::string::npos);
  EXPECT_NE(Subfields(653).find("two"), std::string::npos);
  // The 999 row places nothing; its converter wraps the next text value.
  EXPECT_EQ(Subfields(245), "a:[Title]");
}

// The value a converter last saw.
std::string& SeenValue() {
  static std::string seen;
  return seen;
}
uint16_t KeepValue(CFillHun&, char* value) {
  SeenValue() = value;
  return 0;
}

TEST_F(EngineTest, LongTextValuesAreCutOnAUnitBoundary) {
  // An escaped pair that would straddle the value buffer's last byte is left
  // out whole, plain and wrapped; a text that fits is kept whole.
  const std::string pair = "\x03\x54";
  struct Case {
    size_t plain;  // one-byte units before the pair
    bool wrap;
    size_t expected;
  } cases[] = {
      {kFillValueBufSize - 2, false, kFillValueBufSize - 2},
      {kFillValueBufSize - 3, false, kFillValueBufSize - 1},
      {kFillValueBufSize - 4, true, kFillValueBufSize - 4 + 2},
      {kFillValueBufSize - 5, true, kFillValueBufSize - 5 + 2 + 2},
  };
  for (const Case& c : cases) {
    Tables().clear();
    Tables()['0'] = {{999, ' ', fNote, c.wrap ? WrapNextValue : nullptr}, {245, 'a', fTitle, KeepValue}};
    LabHandle h;
    New('0', h);
    lm_cstr(&h, fNote, In("n").c_str());
    const std::string text = std::string(c.plain, '\x30') + pair;
    lm_cstr(&h, fTitle, text.c_str());
    std::string out;
    SeenValue().clear();
    Build(h, out);
    const std::string& seen = SeenValue();
    EXPECT_EQ(seen.size(), c.expected) << c.plain << (c.wrap ? " wrapped" : "");
    const size_t body_end = seen.size() - (c.wrap ? 1 : 0);
    EXPECT_NE(seen[body_end - 1], '\x03') << c.plain;
  }
}

TEST_F(EngineTest, ModeSixAppendsToAnOpenFieldButNeverOpensOne) {
  struct Case {
    std::vector<TFillRule> rows;
    std::string f245;
  } cases[] = {
      {{{245, 'a', fTitle}, {245, 'a', ';', nullptr, kModeNoNewField}}, "a:Title|a:one|a:two;"},
      {{{245, 'a', fNote, nullptr, kModeNoNewField}, {500, 'a', fTitle}}, ""},
      // A repeated field with no 245 open: the second value would be appended
      // to a field that does not exist, which would open one.
      {{{245, 'a', ';', nullptr, kModeNoNewField}, {500, 'a', fTitle}}, ""},
  };
  for (const auto& c : cases) {
    Tables()['0'] = c.rows;
    LabHandle h;
    New('0', h);
    lm_cstr(&h, fTitle, In("Title").c_str());
    lm_cstrr(&h, ';', 0, In("one").c_str());
    lm_cstrr(&h, ';', 1, In("two").c_str());
    lm_cstr(&h, fNote, In("note").c_str());
    std::string out;
    ASSERT_EQ(Build(h, out), 0);
    EXPECT_EQ(AllText(245), c.f245);
  }
}

TEST_F(EngineTest, PublicationWithoutPlaceOrNameGetsItsBracketedMark) {
  // A book's publication sub-records ('9', here of kind '2') lacking a place
  // ('0', '1') or a name ('2', '3') get the mark their 260 row places; a book
  // without any gets both; a complete one gets none.
  Tables()['0'] = {{999, ' ', '9'}};
  Tables()[kPartType] = {{260, 'a', '4', fillconv::FixedPlaceMark},
                         {260, 'a', '0'},
                         {260, 'b', '4', fillconv::FixedNameMark},
                         {260, 'b', '2'}};
  struct Case {
    const char* place;
    const char* name;
    const char* expected;
  } cases[] = {
      {"Budapest", nullptr, "a:Budapest|b:[s.n.]"},
      {nullptr, "Magvet\xF5", "a:[s.l.]|b:Magvet\xF5"},
      {"Budapest", "Magvet\xF5", "a:Budapest|b:Magvet\xF5"},
  };
  for (const Case& c : cases) {
    LabHandle h;
    New('0', h);
    lm_cstr(&h, fTitle, In("T").c_str());
    LabHandle part;
    New(kPartType, part);
    if (c.place) lm_cstr(&part, '0', In(c.place).c_str());
    if (c.name) lm_cstr(&part, '2', In(c.name).c_str());
    lm_subr(&h, '9', 0, &part);
    std::string out;
    ASSERT_EQ(Build(h, out), 0);
    EXPECT_EQ(Subfields(260), std::string(c.expected)) << c.expected;
  }
  LabHandle bare;
  New('0', bare);
  lm_cstr(&bare, fTitle, In("T").c_str());
  std::string out;
  ASSERT_EQ(Build(bare, out), 0);
  EXPECT_EQ(Subfields(260), "a:[s.l.]|b:[s.n.]");
}

TEST_F(EngineTest, UndecidedIndicatorsAreDeliveredBlank) {
  // 100 and 700 keep the indicators that no rule decided; the delivered
  // record has blanks there, in the built record and in its ISO 2709 text.
  Tables()['0'] = {{100, 'a', fTitle}, {700, 'a', fNote}};
  LabHandle h;
  New('0', h);
  lm_cstr(&h, fTitle, In("Egy").c_str());
  lm_cstr(&h, fNote, In("Masik").c_str());
  std::string out;
  ASSERT_EQ(Build(h, out), 0);
  for (int tag : {100, 700}) {
    const auto& list = fill.record.ExistingFieldsOf(tag);
    ASSERT_EQ(list.size(), 1u) << tag;
    EXPECT_EQ(list[0].text, "  ") << tag;
  }
  EXPECT_EQ(out.find("--\x1F"), std::string::npos);
}

TEST_F(EngineTest, ReferencesCopiesAndSubRecords) {
  Tables()['0'] = {{999, ' ', fLinks, FollowTable1001}, {999, ' ', fParts},
                   {500, 'a', fOwner, LinkAsText}};
  Tables()[1001] = {{245, 'a', fTitle}};
  Tables()[kPartType] = {{500, 'a', 'A'}};
  LabHandle& linked = Stored('r');
  lm_cstr(&linked, fTitle, In("Linked").c_str());
  LabHandle& copy = Stored('c');
  lm_cstr(&copy, fTitle, In("Copy").c_str());

  LabHandle h;
  New('0', h);
  const Dref a = RefOf(linked), b = RefOf(copy);
  lm_drefr(&h, fLinks, 0, &a);
  lm_drefr(&h, fLinks, 1, &b);
  LabHandle part;
  New(kPartType, part);
  lm_cstr(&part, 'A', In("Part").c_str());
  lm_subr(&h, fParts, 0, &part);
  lm_dref(&h, fOwner, &a);

  std::string out;
  ASSERT_EQ(Build(h, out), 0);
  // The copy is dropped without the copy option.
  EXPECT_EQ(Count(245), 1u);
  EXPECT_EQ(Subfields(245), "a:Linked");
  // The sub-record ran its kind's table; the link converter's text was placed.
  EXPECT_EQ(Count(500), 2u);
  EXPECT_EQ(Subfields(500, 0) + "," + Subfields(500, 1), "a:Part,a:linked");

  fill.SetOptions(2, 0x1);
  ASSERT_EQ(Build(h, out), 0);
  EXPECT_NE(AllText(245).find("Copy"), std::string::npos) << AllText(245);
}

TEST_F(EngineTest, OwnCopiesChosenByTheLibraryRecordsMark) {
  Tables()['0'] = {{999, ' ', fLinks, FollowTable1001}};
  Tables()[1001] = {{245, 'a', fTitle}};
  LabHandle& library = Stored('r');
  lm_cstr(&library, 146, In("mark").c_str());
  fill.SetLibrary(RefOf(library));
  const Dref lib = RefOf(library);
  LabHandle h;
  New('0', h);
  unsigned i = 0;
  for (const char* y : {"mark", "other"}) {
    LabHandle& copy = Stored('c');
    lm_cstr(&copy, fTitle, In(y).c_str());
    lm_cstr(&copy, 'Y', In(y).c_str());
    lm_dref(&copy, fOwner, &lib);
    const Dref c = RefOf(copy);
    lm_drefr(&h, fLinks, i++, &c);
  }
  fill.SetOptions(2, 0x21);
  std::string out;
  ASSERT_EQ(Build(h, out), 0);
  EXPECT_NE(AllText(245).find("mark"), std::string::npos);
  EXPECT_EQ(AllText(245).find("other"), std::string::npos);
}

TEST_F(EngineTest, ConvertEmitsTheRecordAndItsLinkedRecords) {
  Tables()['0'] = {{245, 'a', fTitle}};
  Tables()['1'] = {{245, 'a', fTitle}};
  LabHandle& volume = Stored('1');
  lm_cstr(&volume, fTitle, In("Volume").c_str());
  LabHandle& other = Stored('r');  // not the pair of '0': not walked
  lm_cstr(&other, fTitle, In("Other").c_str());
  LabHandle& top = Stored('0');
  lm_cstr(&top, fTitle, In("Top").c_str());
  const Dref v = RefOf(volume), o = RefOf(other);
  lm_drefr(&top, fLinks, 0, &v);
  lm_drefr(&top, fLinks, 1, &o);

  fill.SetOptions(2, 0x100);
  EXPECT_EQ(fill.Convert(RefOf(top)), 0);
  EXPECT_EQ(fill.emitted, (std::vector<uint8_t>{'0', '1'}));
  EXPECT_EQ(fill.codes, (std::vector<int>{0, 0}));

  fill.emitted.clear();
  Dref missing = RefOf(top);
  missing.set_type('3');
  EXPECT_EQ(fill.Convert(missing), 0);
  EXPECT_TRUE(fill.emitted.empty());
}

TEST_F(EngineTest, ParentStepAndMarc21Leader) {
  Tables()['0'] = {{245, 'a', fTitle}};
  Tables()['1'] = {{245, 'a', fTitle}};
  LabHandle& parent = Stored('0');
  lm_cstr(&parent, fTitle, In("Whole").c_str());
  LabHandle& child = Stored('1');
  lm_cstr(&child, fTitle, In("Part").c_str());
  const Dref p = RefOf(parent);
  lm_dref(&child, 170, &p);
  fill.SetOptions(2, 0x200);
  EXPECT_EQ(fill.Convert(RefOf(child)), 0);
  EXPECT_EQ(fill.emitted, (std::vector<uint8_t>{'1', '0'}));
  EXPECT_EQ(fill.codes, (std::vector<int>{0, 0}));

  // MARC21 keeps the template's leader/18; HunMARC writes 'i'. (For a kind-5
  // record MARC21 counts only the tables after the type's own.)
  Tables()[1015] = {{500, 'a', fTitle}};
  std::string out;
  for (uint32_t flags : {0x0000u, 0x4000u}) {
    fill.SetOptions(2, flags);
    ASSERT_EQ(Build(parent, out), 0);
    EXPECT_EQ(fill.record.leader[18], flags ? kHunMarcLeaderTemplate[18] : 'i');
  }
}

// Links are data: records that name each other in a circle, through the
// rule tables or through the walk over linked and parent records, are each
// converted or emitted once, and the conversion ends.
TEST_F(EngineTest, RecordsThatLinkEachOtherAreFollowedOnce) {
  Tables()['0'] = {{245, 'a', fTitle}, {999, ' ', fLinks, FollowTable1001}};
  Tables()[1001] = {{500, 'a', fTitle}, {999, ' ', fLinks, FollowTable1001}};
  struct Case {
    const char* name;
    size_t others;                        // linked records beside the top one
    std::vector<std::pair<int, int>> links;  // from -> to; 0 is the top record
    std::string notes;                    // the 500 $a texts, in order
  } cases[] = {
      {"self", 0, {{0, 0}}, ""},
      {"pair", 1, {{0, 1}, {1, 0}}, "a:R1;"},
      {"ring of three", 2, {{0, 1}, {1, 2}, {2, 0}}, "a:R1;a:R2;"},
      {"ring below the top", 2, {{0, 1}, {1, 2}, {2, 1}}, "a:R1;a:R2;"},
      {"two paths to one record", 2, {{0, 1}, {0, 2}, {1, 2}}, "a:R1;a:R2;a:R2;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill.store.clear();
    std::vector<LabHandle*> records{&Stored('0')};
    for (size_t i = 1; i <= c.others; ++i) records.push_back(&Stored('r'));
    for (size_t i = 0; i < records.size(); ++i)
      lm_cstr(records[i], fTitle, In(i ? ("R" + std::to_string(i)).c_str() : "Top").c_str());
    std::map<int, unsigned> next;
    for (const auto& [from, to] : c.links) {
      const Dref d = RefOf(*records[to]);
      lm_drefr(records[from], fLinks, next[from]++, &d);
    }
    fill.read.clear();
    std::string out;
    ASSERT_EQ(Build(*records[0], out), 0);
    EXPECT_EQ(Subfields(245), "a:Top");
    EXPECT_EQ(AllText(500), c.notes);
    // The circle ends before the record is read again.
    const uint32_t top = RefOf(*records[0]).number();
    EXPECT_EQ(std::count(fill.read.begin(), fill.read.end(), top), 0);
  }
}

TEST_F(EngineTest, TablesNestOnlySoDeep) {
  // A chain of distinct records, each followed through the same table: no
  // circle, but deeper than any real table nesting; the run stops and the
  // record is still built.
  Tables()['0'] = {{245, 'a', fTitle}, {999, ' ', fLinks, FollowTable1001}};
  Tables()[1001] = {{500, 'a', fTitle}, {999, ' ', fLinks, FollowTable1001}};
  constexpr int kChain = 200;
  std::vector<LabHandle*> records{&Stored('0')};
  for (int i = 1; i <= kChain; ++i) records.push_back(&Stored('r'));
  for (int i = 0; i < kChain; ++i) {
    lm_cstr(records[i], fTitle, In("T").c_str());
    const Dref d = RefOf(*records[i + 1]);
    lm_drefr(records[i], fLinks, 0, &d);
  }
  std::string out;
  ASSERT_EQ(Build(*records[0], out), 0);
  EXPECT_GT(Count(500), 4u);
  EXPECT_LT(Count(500), static_cast<size_t>(kChain));
}

TEST_F(EngineTest, ConvertEmitsEachRecordOnceWhenLinksCircle) {
  Tables()['0'] = {{245, 'a', fTitle}};
  Tables()['1'] = {{245, 'a', fTitle}};
  // The linked-record walk: a volume whose field 169 names a second volume
  // that names the first.
  LabHandle& top = Stored('0');
  lm_cstr(&top, fTitle, In("Top").c_str());
  LabHandle& first = Stored('1');
  lm_cstr(&first, fTitle, In("First").c_str());
  LabHandle& second = Stored('1');
  lm_cstr(&second, fTitle, In("Second").c_str());
  const Dref t = RefOf(top), a = RefOf(first), b = RefOf(second);
  lm_drefr(&top, fLinks, 0, &a);
  lm_dref(&first, 169, &b);
  lm_dref(&second, 169, &a);
  fill.SetOptions(2, 0x100);
  EXPECT_EQ(fill.Convert(t), 0);
  EXPECT_EQ(fill.emitted, (std::vector<uint8_t>{'0', '1', '1'}));

  // The parent step: two parts that name each other as their parent.
  fill.emitted.clear();
  lm_dref(&first, 170, &b);
  lm_dref(&second, 170, &a);
  fill.SetOptions(2, 0x200);
  EXPECT_EQ(fill.Convert(a), 0);
  EXPECT_EQ(fill.emitted, (std::vector<uint8_t>{'1', '1'}));

  // Both at once: nothing is emitted twice.
  fill.emitted.clear();
  fill.SetOptions(2, 0x300);
  EXPECT_EQ(fill.Convert(a), 0);
  EXPECT_EQ(fill.emitted, (std::vector<uint8_t>{'1', '1'}));
  EXPECT_EQ(fill.codes.back(), 0);
}

// The built-in tables over a descriptor shaped like a library's: books
// (kind '5') that name persons, corporate bodies and meetings (kinds of their
// own), copies (kind '6') with an address sub-record (type 22).
class BuiltInTablesTest : public ::testing::Test {
 protected:
  static constexpr uint8_t kPerson = '5', kCorporate = '4', kMeeting = '^', kCopy = '?',
                           kAddress = 22;
  BuiltInTablesTest() : descriptor_(Descriptor()) { fill.SetRuleTables(DefaultRuleTables()); }

  static DbDescriptorPtr Descriptor() {
    std::vector<uint16_t> common(15, 0x4100);
    std::vector<uint16_t> book(180 - 16 + 1, kFtCStr);
    book[70 - 16] = kFtDref;  // 'F', the main heading
    book[90 - 16] = kFtDrefArray;  // 'Z', the copies
    std::vector<uint16_t> name(70 - 16 + 1, kFtCStr);
    name[50 - 16] = kFtDref;  // a person's see-from link
    name[51 - 16] = kFtDref;  // a corporate body's or a meeting's see-from link
    name[61 - 16] = kFtDref;  // the place of a corporate body or meeting
    std::vector<uint16_t> copy(70 - 16 + 1, kFtCStr);
    copy[65 - 16] = static_cast<uint16_t>(kFtSubRecClass | kAddress);
    test::DbDescriptorBuilder b;
    b.RecordType('0', '5').RecordType(kPerson, 'S').RecordType(kCorporate, 'T');
    b.RecordType(kMeeting, 'U').RecordType(kCopy, '6').RecordType(kAddress, 'V');
    b.Kind('/', 1, common).Kind('5', 16, book).Kind('S', 16, name).Kind('T', 16, name);
    b.Kind('U', 16, name).Kind('6', 16, copy).Kind('V', 16, std::vector<uint16_t>(50 - 16 + 1, kFtCStr));
    return b.Build();
  }
  LabHandle& Stored(uint8_t type) {
    fill.store.push_back(std::make_unique<LabHandle>());
    LabHandle& h = *fill.store.back();
    EXPECT_EQ(lr_new_empty(&h, type), 1);
    rec_set_dref(h.buffer, Dref::Make(static_cast<uint32_t>(fill.store.size()), type));
    return h;
  }
  static Dref RefOf(const LabHandle& h) { return *rec_dref(h.buffer); }
  std::string AllText(int tag) {
    std::string s;
    for (const auto& f : fill.record.ExistingFieldsOf(tag)) {
      for (const auto& sf : f.subfields) s += std::string(1, sf.code) + ":" + sf.text + "|";
      s += ";";
    }
    return s;
  }
  int Build(const LabHandle& h) {
    std::string out;
    return fill.BuildRecord(out, h.buffer);
  }

  test::ScopedDbDescriptor descriptor_;
  TestFill fill;
};

bool Contains(const std::vector<uint32_t>& v, uint32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

TEST_F(BuiltInTablesTest, NameRecordsHaveTablesInMarc21OnlyAndFollowTheirSeeFromLinks) {
  struct Case {
    uint8_t type;
    unsigned seeFromField;
    int tag;
  } cases[] = {{kPerson, 50, 100}, {kCorporate, 51, 110}, {kMeeting, 51, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    fill.store.clear();
    LabHandle& other = Stored(c.type);
    lm_cstr(&other, 48, In("Other").c_str());
    LabHandle& heading = Stored(c.type);
    lm_cstr(&heading, 48, In("Name").c_str());
    const Dref o = RefOf(other);
    lm_dref(&heading, c.seeFromField, &o);
    // HunMARC has no table for these types: nothing is produced.
    fill.SetOptions(2, 0);
    fill.read.clear();
    EXPECT_EQ(Build(heading), kFillNothing);
    EXPECT_TRUE(fill.read.empty());
    // MARC21 runs the type's table. The record is authority-like, so its
    // see-from link is followed into the see-from table (whose 4xx fields the
    // MARC21 field definitions then do not place).
    fill.SetOptions(2, kExpMarc21);
    ASSERT_EQ(Build(heading), 0);
    EXPECT_EQ(AllText(c.tag), "a:Name|;");
    EXPECT_TRUE(Contains(fill.read, o.number()));
  }
}

TEST_F(BuiltInTablesTest, ABooksHeadingKeepsItsMainEntryInBothDialectsAndNoSeeFromLink) {
  LabHandle& alias = Stored(kPerson);
  lm_cstr(&alias, 48, In("Alias").c_str());
  LabHandle& author = Stored(kPerson);
  lm_cstr(&author, 48, In("Author").c_str());
  const Dref a = RefOf(alias);
  lm_dref(&author, 50, &a);
  LabHandle& book = Stored('0');
  lm_cstr(&book, 48, In("Title").c_str());
  const Dref p = RefOf(author);
  lm_dref(&book, 70, &p);
  for (uint32_t flags : {0u, kExpMarc21}) {
    SCOPED_TRACE(flags);
    fill.SetOptions(2, flags);
    fill.read.clear();
    ASSERT_EQ(Build(book), 0);
    EXPECT_NE(AllText(100).find("a:Author|"), std::string::npos) << AllText(100);
    EXPECT_NE(AllText(245).find("a:Title"), std::string::npos) << AllText(245);
    // A book is not authority-like: the heading's see-from link is not read.
    EXPECT_TRUE(Contains(fill.read, p.number()));
    EXPECT_FALSE(Contains(fill.read, a.number()));
  }
}

TEST_F(BuiltInTablesTest, ASubRecordWithoutAConverterRunsTheTableOfItsKind) {
  // A copy reached through the holdings row; its address sub-record (type 22)
  // has no converter on its row and runs table 22, which gives 852 $e.
  LabHandle& copy = Stored(kCopy);
  lm_cstr(&copy, 48, In("C1").c_str());
  LabHandle address;
  ASSERT_EQ(lr_new_empty(&address, kAddress), 1);
  lm_cstr(&address, 47, In("Street").c_str());
  lm_cstr(&address, 43, In("Town").c_str());
  lm_subr(&copy, 65, 0, &address);
  LabHandle& book = Stored('0');
  lm_cstr(&book, 48, In("Title").c_str());
  const Dref c = RefOf(copy);
  lm_drefr(&book, 90, 0, &c);
  fill.SetOptions(2, kExpCopies | kExpSpecialCopies);
  ASSERT_EQ(Build(book), 0);
  const std::string holdings = AllText(852);
  EXPECT_NE(holdings.find("e:Street"), std::string::npos) << holdings;
  EXPECT_NE(holdings.find("Town"), std::string::npos) << holdings;
  EXPECT_NE(holdings.find("s:C1|"), std::string::npos) << holdings;
}

TEST(EngineRuleTables, AcceptSubRecordAndTheBuiltInTables) {
  test::ScopedDbDescriptor d(MakeDescriptor());
  TestFill fill;
  EXPECT_FALSE(fill.AcceptSubRecord(255));
  EXPECT_TRUE(fill.AcceptSubRecord(1001));
  EXPECT_TRUE(fill.AcceptSubRecord(56));
  EXPECT_TRUE(fill.AcceptSubRecord('r'));   // kind '5'
  EXPECT_TRUE(fill.AcceptSubRecord('c'));   // kind '6'
  EXPECT_FALSE(fill.AcceptSubRecord(kPartType));  // kind '7'
  // A conversion starts with the built-in tables; tests swap in their own.
  const TRuleTables builtIn = DefaultRuleTables();
  EXPECT_TRUE(builtIn.Present());
  EXPECT_EQ(builtIn.hunMarc, &HunMarcRuleTable);
  EXPECT_EQ(builtIn.marc21, &Marc21RuleTable);
  struct BareFill : CFillHun {
    BareFill() : CFillHun(nullptr) {}
    void EmitRecord(LabHandle*) override {}
  } bare;
  EXPECT_EQ(bare.RuleTables().hunMarc, &HunMarcRuleTable);
  EXPECT_EQ(fill.RuleTables().hunMarc, &Choose);
}

}  // namespace
}  // namespace qn
