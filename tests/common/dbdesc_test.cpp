// The database descriptor's lookups, the current-descriptor cell, the
// case-blind comparison and the calendar day numbers.
#include "common/dbdesc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/dbdesc_builder.h"

namespace qn {
namespace {

using test::DbDescriptorBuilder;
using test::ScopedDbDescriptor;

// Types 20 to 24; kinds '/', '5' and '6'; a gap at kind '0'..'4'.
std::shared_ptr<DbDescriptor> Sample() {
  return DbDescriptorBuilder()
      .RecordType(20, '5', "konyv")
      .RecordType(21, '5', "folyoirat")
      .RecordType(23, '6', "peldany")
      .RecordType(24, '6')
      .Kind('/', 1, {0x302, 0xA06, 0x904}, {"tipus", "dref", ""}, "kozos")
      .Kind('5', 20, {0x4100, 0x2103, 0xA06, 0x2201}, {"cim", "nyelv", "szerzo"})
      .Kind('6', 16, {0x4100})
      .CodeTable(3, {"hun", "eng"})
      .CodeTable(5, {"x"})
      .AttrTable(1, {"uj", "torolt"})
      .Index(47, "KVT", 0xA06, 0x04)
      .Index(49, "CIM", 0x4100)
      .Link('5', 22, 30, 1)
      .Link('5', 22, 31, 255)
      .Link('6', 16, 20, 2)
      .Build();
}

TEST(DbDescriptor, NothingIsFoundWithoutACurrentDescriptor) {
  ScopedDbDescriptor none(nullptr);
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
  for (uint16_t type : {0, 20, 254, 255}) EXPECT_EQ(db_type_kind(type), 255) << type;
  for (uint16_t kind : {0, int('/'), int('5')}) EXPECT_EQ(db_kind_desc(kind), nullptr) << kind;
  EXPECT_EQ(db_link_target('5', 22), 255);
  EXPECT_FALSE(db_link_exists('5', 22));
  EXPECT_TRUE(db_link_allows('5', 22, 99, 1));
}

TEST(DbDescriptor, TypeAndKindLookupsKeepToTheRanges) {
  ScopedDbDescriptor current(Sample());
  struct { uint16_t type; uint8_t kind; } cases[] = {
      {19, 255}, {20, '5'}, {21, '5'}, {22, 255} /* gap */, {24, '6'}, {25, 255},
      {255, 255}, {0x0114, 255} /* 276: beyond the range, not type 20 */, {0, 255},
  };
  for (auto c : cases) EXPECT_EQ(db_type_kind(c.type), c.kind) << c.type;

  auto k5 = db_kind_desc('5');
  ASSERT_NE(k5, nullptr);
  EXPECT_EQ(k5->first_field, 20);
  EXPECT_EQ(k5->field_count, 4);
  EXPECT_EQ(k5->TypeAt(21), 0x2103);
  EXPECT_EQ(k5->TypeAt(19), kNoFldType);
  EXPECT_EQ(k5->TypeAt(24), kNoFldType);
  EXPECT_EQ(db_kind_desc('0'), nullptr);  // slot of the gap is null
  EXPECT_EQ(db_kind_desc('.'), nullptr);  // below the first kind
  EXPECT_EQ(db_kind_desc('7'), nullptr);  // above the last kind
  EXPECT_EQ(db_kind_desc(255), nullptr);
}

TEST(DbDescriptor, TableWithoutTypeKindsAnswersNoKind) {
  auto d = Sample();
  d->type_kinds.reset();
  d->kind_descs.reset();
  EXPECT_EQ(d->TypeKind(20), 255);
  EXPECT_EQ(d->KindDescOf('5'), nullptr);
  EXPECT_EQ(d->FieldName('5', 20), nullptr);  // names need the kind's range
}

TEST(DbDescriptor, NamesTablesAndIndexes) {
  auto d = Sample();
  EXPECT_STREQ(d->TypeName(20), "konyv");
  EXPECT_EQ(d->TypeName(24), nullptr);  // null slot
  EXPECT_EQ(d->TypeName(25), nullptr);
  EXPECT_STREQ(d->KindName('/'), "kozos");
  EXPECT_STREQ(d->FieldName('/', 2), "dref");
  EXPECT_EQ(d->FieldName('/', 3), nullptr);   // null slot
  EXPECT_EQ(d->FieldName('/', 4), nullptr);   // outside the kind
  EXPECT_STREQ(d->FieldName('5', 22), "szerzo");
  EXPECT_EQ(d->FieldName('5', 23), nullptr);  // fewer names than fields
  EXPECT_EQ(d->FieldName('6', 16), nullptr);  // kind without names

  ASSERT_NE(d->CodeTable(3), nullptr);
  EXPECT_EQ((*d->CodeTable(3))[1], "eng");
  EXPECT_EQ(d->CodeTable(4), nullptr);  // gap
  EXPECT_EQ(d->CodeTable(2), nullptr);
  EXPECT_EQ(d->CodeTable(6), nullptr);
  ASSERT_NE(d->AttrTable(1), nullptr);
  EXPECT_EQ(d->AttrTable(1)->size(), 2u);
  EXPECT_EQ(d->AttrTable(2), nullptr);

  EXPECT_STREQ(d->IndexName(47), "KVT");
  EXPECT_STREQ(d->IndexName(0x8000 | 47), "KVT");  // the high bit is not part of the number
  ASSERT_NE(d->Index(47), nullptr);
  EXPECT_EQ(d->Index(47)->key_type, kDrefIndexKeyType);
  EXPECT_EQ(d->Index(47)->flags, 0x04);
  EXPECT_EQ(d->IndexName(48), nullptr);
  EXPECT_EQ(d->Index(50), nullptr);
}

TEST(DbDescriptor, LinkQuestions) {
  ScopedDbDescriptor current(Sample());
  EXPECT_EQ(db_link_target('5', 22), 30);  // first entry in table order
  EXPECT_EQ(db_link_target('5', 23), 255);
  EXPECT_TRUE(db_link_exists('6', 16));
  EXPECT_FALSE(db_link_exists('6', 17));
  struct { uint8_t kind, field, target, selector; bool allowed; } cases[] = {
      {'5', 99, 77, 3, true},    // no entries: every target allowed
      {'6', 16, 21, 2, false},   // entries, none names the target
      {'6', 16, 20, 2, true},
      {'6', 16, 20, 3, false},   // selector differs
      {'6', 16, 20, 255, true},  // any selector asked
      {'5', 22, 31, 9, true},    // entry with selector 255 matches any
      {'5', 22, 30, 1, true},
      {'5', 22, 30, 2, false},
  };
  for (auto c : cases)
    EXPECT_EQ(db_link_allows(c.kind, c.field, c.target, c.selector), c.allowed)
        << c.kind << "/" << int(c.field) << "->" << int(c.target) << " sel " << int(c.selector);
}

TEST(DbDescriptor, ReplacedDescriptorStaysAliveForItsReaders) {
  ScopedDbDescriptor first(Sample());
  DbDescriptorPtr held = CurrentDbDescriptor();
  auto kind = db_kind_desc('5');
  SetCurrentDbDescriptor(DbDescriptorBuilder().RecordType(60, 'x').Build());
  held.reset();
  // The kind descriptor still owns the replaced descriptor.
  EXPECT_EQ(kind->TypeAt(20), 0x4100);
  EXPECT_EQ(db_type_kind(20), 255);
  EXPECT_EQ(db_type_kind(60), 'x');
}

TEST(DbDescriptor, ReadersSeeOneWholeDescriptorWhileItIsReplaced) {
  auto a = DbDescriptorBuilder().RecordType(20, 'a').RecordType(21, 'a').Build();
  auto b = DbDescriptorBuilder().RecordType(20, 'b').RecordType(21, 'b').Build();
  ScopedDbDescriptor current(a);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        DbDescriptorPtr d = CurrentDbDescriptor();
        if (d->TypeKind(20) != d->TypeKind(21)) ++mixed;
      }
    });
  for (int i = 0; i < 20000; ++i)
    SetCurrentDbDescriptor(i % 2 ? a : DbDescriptorPtr(
        DbDescriptorBuilder().RecordType(20, 'b').RecordType(21, 'b').Build()));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mixed.load(), 0);
  (void)b;
}

// The per-call pointer follows every publication (also to none), and the
// descriptor it names lives on until this thread asks again, even when the
// cell and every other owner let go of it meanwhile.
TEST(DbDescriptor, PerCallPointerFollowsPublicationsAndOutlivesReplacement) {
  DbDescriptorPtr a = Sample();
  ScopedDbDescriptor current(a);
  const DbDescriptor* seen = CurrentDbDescriptorForCall();
  EXPECT_EQ(seen, a.get());
  EXPECT_EQ(CurrentDbDescriptorForCall(), a.get());
  std::weak_ptr<const DbDescriptor> watch = a;
  SetCurrentDbDescriptor(DbDescriptorBuilder().RecordType(60, 'x').Build());
  a.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(seen->TypeKind(20), '5');
  const DbDescriptor* now = CurrentDbDescriptorForCall();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->TypeKind(60), 'x');
  EXPECT_TRUE(watch.expired());
  DbDescriptorPtr owned = CurrentDbDescriptorShared();
  EXPECT_EQ(owned.get(), now);
  SetCurrentDbDescriptor(nullptr);
  EXPECT_EQ(CurrentDbDescriptorShared(), nullptr);
  EXPECT_EQ(CurrentDbDescriptorForCall(), nullptr);
  EXPECT_EQ(owned->TypeKind(60), 'x');  // its owner keeps it

  // Another thread sees the current descriptor on its first call.
  SetCurrentDbDescriptor(Sample());
  const DbDescriptor* other = nullptr;
  std::thread([&] { other = CurrentDbDescriptorForCall(); }).join();
  EXPECT_EQ(other, CurrentDbDescriptor().get());
}

TEST(HuStrncmp, IgnoresCaseOfLettersOnly) {
  // Internal code: a=0x54 A=0x55, b=0x56 B=0x57, c=0x58 C=0x59.
  const char abc[] = "\x54\x56\x58", ABC[] = "\x55\x57\x59";
  EXPECT_EQ(hu_strncmp(abc, ABC, 10), 0);
  EXPECT_EQ(hu_strcmp(ABC, abc), 0);
  EXPECT_EQ(hu_strcmp("\x52", "\x53"), -1);  // below the letters: exact
  EXPECT_EQ(hu_strcmp("\x53", "\x52"), 1);
  EXPECT_EQ(hu_strncmp("\x54", "\x58", 0), 0);
  EXPECT_EQ(hu_strcmp("\x54\x56", "\x54"), 0x56);
  EXPECT_EQ(hu_strcmp("\x54", "\x54\x56"), -0x56);
  EXPECT_LT(hu_strcmp("\x54", "\x56"), 0);
  EXPECT_GT(hu_strcmp("\xF0", "\x54"), 0);  // bytes compare unsigned
  // Stops where both end, and never reads past n.
  const char a[4] = {'\x54', 0, 'x', 'y'}, b[4] = {'\x55', 0, 'q', 'r'};
  EXPECT_EQ(hu_strncmp(a, b, 4), 0);
  const char c[2] = {'\x54', '\x60'}, e[2] = {'\x55', '\x70'};
  EXPECT_EQ(hu_strncmp(c, e, 1), 0);
}

TEST(DateToDay, DayNumbersAndInvalidDates) {
  struct { unsigned y, m, d; int32_t day; } cases[] = {
      {1, 1, 1, 1},
      {999, 1, 1, 364513},
      {1900, 1, 1, 693596},
      {1900, 3, 1, 693655},
      {2000, 1, 1, 730120},
      {2000, 2, 29, 730179},
      {2000, 3, 1, 730180},
      {1999, 12, 31, 730119},
      {2001, 1, 1, 730486},
      {1600, 2, 29, 584082},
      {1600, 3, 1, 584083},
      {9999, 12, 31, 3652059},
      {0, 1, 1, -365},
      {0, 12, 31, 0},            // valid, but its day number is 0
      {1900, 2, 29, 0},          // 1900 is no leap year
      {2000, 2, 30, 0},
      {2000, 4, 31, 0},
      {2000, 13, 1, 0},
      {2000, 0, 1, 0},
      {2000, 1, 0, 0},
      {2000, 1, 32, 0},
      {4000000000u, 1, 1, 0},    // beyond 32 bits
  };
  for (auto c : cases)
    EXPECT_EQ(date_to_day(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_TRUE(date_valid(0, 12, 31));
  EXPECT_TRUE(date_valid(2004, 2, 29));
  EXPECT_FALSE(date_valid(2100, 2, 29));
}

}  // namespace
}  // namespace qn
