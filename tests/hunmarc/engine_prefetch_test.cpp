// Reading ahead in the conversion engine over small rule tables of its own
// and records in memory: which references are read ahead (those the
// reference rows of a record's tables may follow: not without a converter,
// not an occurrence the row's mode skips, not the record on the follow path,
// not of record type 0, each once, at most 32 at a time, and those of the
// sub-records the rows run tables on), that a row which turned a reference
// down is not read ahead for again, that a linked-record walk reads its list
// ahead, and that what is read ahead changes nothing in the record built.
#include "hunmarc/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "support/common_fields.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

constexpr unsigned fTitle = 'A', fLinks = 'W', fSee = 169, fAlso = 170, fOwner = '\\';
constexpr unsigned fParts = '9', fOtherParts = ':', fPartLink = 'L';
constexpr uint8_t kPartType = '2';  // sub-records of kind '7'

DbDescriptorPtr MakeDescriptor() {
  const std::vector<uint16_t> common = test::CommonFieldTypesWithDates();
  std::vector<uint16_t> book(180 - 16 + 1, kFtCStr);
  book[fLinks - 16] = kFtDrefArray;
  book[fOwner - 16] = kFtDref;
  book[fSee - 16] = kFtDref;
  book[fAlso - 16] = kFtDrefArray;
  book[fParts - 16] = static_cast<uint16_t>(0xD000 | kPartType);
  book[fOtherParts - 16] = static_cast<uint16_t>(0xD000 | kPartType);
  std::vector<uint16_t> part(80 - 16 + 1, kFtCStr);
  part[fPartLink - 16] = kFtDref;
  test::DbDescriptorBuilder b;
  for (uint8_t t : {'0', '1', 'f', 'r'}) b.RecordType(t, '5');
  b.RecordType(kPartType, '7');
  b.Kind('/', 1, common).Kind('5', 16, book).Kind('7', 16, part);
  return b.Build();
}

uint16_t Follow1001(CFillHun&, char*) { return 1001; }
uint16_t LinkAsText(CFillHun& fill, char* value) {
  fill.wantedType = -2;
  std::strcpy(value, Latin2ToInternal("linked").c_str());
  return 1001;
}

// The tables live for the process, so that the rows' memory of what they
// decided is theirs alone.
const TFillRule kFollowAll[] = {
    {999, ' ', static_cast<int16_t>(fLinks), Follow1001},
    {500, 'a', static_cast<int16_t>(fOwner)},                               // no converter
    {999, ' ', static_cast<int16_t>(fSee), Follow1001, kModeAllButFirst},  // occurrence 0 skipped
};
const TFillRule kSomeAsText[] = {
    {999, ' ', static_cast<int16_t>(fLinks), Follow1001},
    {787, 'w', static_cast<int16_t>(fAlso), LinkAsText},
    {245, 'a', static_cast<int16_t>(fTitle)},
};
uint16_t PartTable1002(CFillHun&, char*) { return 1002; }
// Sub-records: one row runs the table of their kind, one a table its
// converter chooses.
const TFillRule kWithParts[] = {
    {999, ' ', static_cast<int16_t>(fLinks), Follow1001},
    {999, ' ', static_cast<int16_t>(fParts)},
    {999, ' ', static_cast<int16_t>(fOtherParts), PartTable1002},
    {245, 'a', static_cast<int16_t>(fTitle)},
};
const TFillRule kPartRows[] = {{999, ' ', static_cast<int16_t>(fPartLink), Follow1001}};
const TFillRule kLinkedTitle[] = {{245, 'a', static_cast<int16_t>(fTitle)}};
const TFillRule kTitleOnly[] = {{245, 'a', static_cast<int16_t>(fTitle)}};

std::span<const TFillRule> Choose(int number, bool) {
  switch (number) {
    case '0': return kFollowAll;
    case '1': return kSomeAsText;
    case 'r': return kTitleOnly;
    case 'f': return kWithParts;
    case kPartType: case 1002: return kPartRows;
    case 1001: return kLinkedTitle;
    default: return {};
  }
}

class StoreFill : public CFillHun {
 public:
  StoreFill(const std::vector<std::unique_ptr<LabHandle>>& store, bool ahead)
      : CFillHun(nullptr), store_(store), ahead_(ahead) {
    SetRuleTables({Choose, Choose});
  }
  int ReadRecord(LabHandle* handle, const Dref* dref) override {
    lr_free(handle);
    if (AnswerPtr record = prefetched.Take(*dref))
      return lr_attach(handle, record.release()) ? 0 : 1;
    reads.push_back(dref->number());
    const LabHandle* r = Find(*dref);
    return r && lr_attach(handle, rec_copy(r->buffer)) ? 0 : 1;
  }
  void PrefetchRecords(std::span<const Dref> drefs) override {
    if (!ahead_) return;
    batches.emplace_back();
    for (const Dref& d : drefs) {
      batches.back().push_back(d.number());
      if (const LabHandle* r = Find(d)) prefetched.Put(d, AnswerPtr(rec_copy(r->buffer)));
    }
  }
  void EmitRecord(LabHandle* r) override {
    std::string text;
    if (BuildRecord(text, r->buffer) == 0) records.push_back(text);
  }
  const LabHandle* Find(const Dref& d) const {
    for (const auto& r : store_)
      if (auto self = rec_dref(r->buffer); self && dref_equal(&*self, &d)) return r.get();
    return nullptr;
  }

  std::vector<uint32_t> reads;                 // records read one by one
  std::vector<std::vector<uint32_t>> batches;  // records read ahead, by batch
  std::vector<std::string> records;

 private:
  const std::vector<std::unique_ptr<LabHandle>>& store_;
  bool ahead_;
};

class EnginePrefetchTest : public ::testing::Test {
 protected:
  EnginePrefetchTest() : descriptor_(MakeDescriptor()) {}

  LabHandle& Stored(uint8_t type, const char* title) {
    store_.push_back(std::make_unique<LabHandle>());
    LabHandle& h = *store_.back();
    EXPECT_EQ(lr_new_empty(&h, type), 1);
    rec_set_dref(h.buffer, Dref::Make(static_cast<uint32_t>(store_.size()), type));
    lm_cstr(&h, fTitle, Latin2ToInternal(title).c_str());
    return h;
  }
  static Dref RefOf(const LabHandle& h) { return *rec_dref(h.buffer); }
  // The field's occurrences 0, 1, ... name the references, in order.
  static void Link(LabHandle& top, unsigned field, const std::vector<Dref>& refs) {
    for (unsigned i = 0; i < refs.size(); ++i) lm_drefr(&top, field, i, &refs[i]);
  }

  // Converts the record with reading ahead and then without; the records
  // built must be the same, and so the records read (ahead or not).
  void ConvertBothWays(const LabHandle& top, StoreFill& ahead, uint32_t options = 0) {
    StoreFill one_by_one(store_, false);
    one_by_one.SetOptions(2, options);
    ahead.SetOptions(2, options);
    ASSERT_EQ(ahead.Convert(RefOf(top)), 0);
    ASSERT_EQ(one_by_one.Convert(RefOf(top)), 0);
    ASSERT_FALSE(ahead.records.empty());
    EXPECT_EQ(ahead.records, one_by_one.records);
    const auto& counts = ahead.PrefetchCounts();
    EXPECT_EQ(ahead.reads.size() + counts.taken, one_by_one.reads.size());
    EXPECT_EQ(counts.kept, counts.taken + counts.dropped);
  }

  test::ScopedDbDescriptor descriptor_;
  std::vector<std::unique_ptr<LabHandle>> store_;
};

TEST_F(EnginePrefetchTest, ATableRunReadsAheadWhatItsRowsMayFollow) {
  LabHandle& a = Stored('r', "A");
  LabHandle& b = Stored('r', "B");
  LabHandle& c = Stored('r', "C");
  LabHandle& owner = Stored('r', "Owner");
  LabHandle& see = Stored('r', "See");
  LabHandle& top = Stored('0', "Top");
  Dref zero = RefOf(c);
  zero.set_type(0);
  Link(top, fLinks, {RefOf(a), RefOf(b), RefOf(a), RefOf(top), zero, RefOf(c)});
  const Dref o = RefOf(owner), s = RefOf(see);
  lm_dref(&top, fOwner, &o);
  lm_dref(&top, fSee, &s);

  StoreFill fill(store_, true);
  ConvertBothWays(top, fill);
  // a, b and c once each; not the record itself (on the follow path), not
  // type 0, not the row without a converter, not the occurrence the mode skips.
  EXPECT_EQ(fill.batches, (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
  EXPECT_EQ(fill.PrefetchCounts().dropped, 0u);
}

TEST_F(EnginePrefetchTest, ARowThatTurnedAReferenceDownIsNotReadAheadForAgain) {
  LabHandle& a = Stored('r', "A");
  LabHandle& b = Stored('r', "B");
  LabHandle& text = Stored('r', "Text");
  LabHandle& top = Stored('1', "Top");
  Link(top, fLinks, {RefOf(a), RefOf(b)});
  Link(top, fAlso, {RefOf(text)});

  StoreFill first(store_, true);
  ConvertBothWays(top, first);
  EXPECT_EQ(first.batches, (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
  EXPECT_EQ(first.PrefetchCounts().dropped, 1u);  // the link written as text

  StoreFill again(store_, true);
  ConvertBothWays(top, again);
  EXPECT_EQ(again.batches, (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_EQ(again.PrefetchCounts().dropped, 0u);
}

TEST_F(EnginePrefetchTest, TheReferencesOfSubRecordsAreReadAheadWithTheRecords) {
  LabHandle& a = Stored('r', "A");
  LabHandle& b = Stored('r', "B");
  LabHandle& c = Stored('r', "C");
  LabHandle& d = Stored('r', "D");
  LabHandle& top = Stored('f', "Top");
  const Dref in_part = RefOf(c), in_other = RefOf(d);
  Link(top, fLinks, {RefOf(a), RefOf(b)});
  LabHandle part, other;
  ASSERT_EQ(lr_new_empty(&part, kPartType), 1);
  lm_dref(&part, fPartLink, &in_part);
  lm_subr(&top, fParts, 0, &part);
  ASSERT_EQ(lr_new_empty(&other, kPartType), 1);
  lm_dref(&other, fPartLink, &in_other);
  lm_subr(&top, fOtherParts, 0, &other);

  // The sub-record of the row without a converter runs its kind's table; the
  // table the other row's converter chooses is known once it has run.
  StoreFill first(store_, true);
  ConvertBothWays(top, first);
  EXPECT_EQ(first.batches, (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
  StoreFill again(store_, true);
  ConvertBothWays(top, again);
  EXPECT_EQ(again.batches, (std::vector<std::vector<uint32_t>>{{1, 2, 3, 4}}));
  EXPECT_EQ(again.reads.size(), 1u);  // the record itself
}

TEST_F(EnginePrefetchTest, ABatchHoldsAtMost32RecordsAndTheRestAreReadOneByOne) {
  std::vector<Dref> refs;
  for (int i = 0; i < 40; ++i) refs.push_back(RefOf(Stored('r', "Linked")));
  LabHandle& top = Stored('0', "Top");
  Link(top, fLinks, refs);

  StoreFill fill(store_, true);
  ConvertBothWays(top, fill);
  ASSERT_EQ(fill.batches.size(), 1u);
  EXPECT_EQ(fill.batches[0].size(), 32u);
  EXPECT_EQ(fill.PrefetchCounts().taken, 32u);
  EXPECT_EQ(fill.reads.size(), 1u + 8u);  // the record itself and the rest, one by one
}

TEST_F(EnginePrefetchTest, ALinkedRecordWalkReadsItsListAhead) {
  // The pair of a '0' record is '1': its links of that type are walked.
  LabHandle& v1 = Stored('1', "Volume 1");
  LabHandle& v2 = Stored('1', "Volume 2");
  LabHandle& other = Stored('r', "Other");
  LabHandle& top = Stored('0', "Top");
  Link(top, fLinks, {RefOf(v1), RefOf(other), RefOf(v2)});

  StoreFill fill(store_, true);
  ConvertBothWays(top, fill, 0x100);
  EXPECT_EQ(fill.records.size(), 3u);  // the record and both volumes
  // The table run of the record reads all three ahead; the walk then finds
  // the volumes it follows already read (the run took them) and reads its
  // list of two ahead again.
  ASSERT_EQ(fill.batches.size(), 2u);
  EXPECT_EQ(fill.batches[1], (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace qn
