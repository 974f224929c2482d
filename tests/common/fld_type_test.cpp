// Field type words, field paths and day numbers.
#include "common/fld_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "client/linmod.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using test::ScopedDbDescriptor;

TEST(DayNumber, Texts) {
  struct Case {
    uint32_t day;
    const char* text;
  } cases[] = {
      {0, "00010100"},       {1, "00010101"},       {59, "00010228"},      {60, "00010301"},
      {365, "00011231"},     {366, "00020101"},     {1461, "00041231"},    {1462, "00050101"},
      {36524, "01001231"},   {36525, "01010101"},   // year 100 is not a leap year
      {146097, "04001231"},  {146098, "04010101"},  // year 400 is
      {146096, "04001230"},  {693595, "18991231"},  {693596, "19000101"},  {693654, "19000228"},
      {693655, "19000301"},  {730119, "19991231"},  {730120, "20000101"},  {730179, "20000229"},
      {730180, "20000301"},  {3652059, "99991231"}, {3652060, "100000101"},
  };
  for (const auto& c : cases) EXPECT_EQ(DayText(c.day), c.text) << c.day;
}

TEST(DayNumber, EveryDayOfTheCalendarRoundTrips) {
  // Every day of years 1 to 9999 converts to a valid date and back.
  for (uint32_t day = 1; day <= 3652059; ++day) {
    const CalendarDate d = day_to_date(day);
    ASSERT_EQ(date_to_day(d.year, d.month, d.day), static_cast<int32_t>(day))
        << day << " " << d.year << "-" << d.month << "-" << d.day;
  }
}

TEST(DayNumber, TextNeverLeavesItsBuffer) {
  // A record may hold any 32-bit day number; the text has at most 12 characters.
  char big[kDayTextSize];
  EXPECT_STREQ(day_to_text(0xFFFFFFFFu, big, sizeof big), DayText(0xFFFFFFFFu).c_str());
  EXPECT_LT(std::strlen(big), kDayTextSize);

  char small[8];
  std::memset(small, 'x', sizeof small);
  day_to_text(730120, small, 5);
  EXPECT_STREQ(small, "2000");
  EXPECT_EQ(small[5], 'x');
  small[0] = 'y';
  day_to_text(730120, small, 0);  // nothing written
  EXPECT_EQ(small[0], 'y');
  EXPECT_EQ(day_to_text(1, nullptr, 10), nullptr);
}

TEST(DayNumber, ThreadBuffer) {
  const char* t = day_to_text_tmp(730179);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "20000229");
  EXPECT_EQ(day_to_text_tmp(1), t);  // the same buffer, overwritten
  EXPECT_STREQ(t, "00010101");
  const char* other = nullptr;
  std::thread([&] { other = day_to_text_tmp(2); }).join();
  EXPECT_NE(other, t);
  EXPECT_STREQ(t, "00010101");
}

TEST(FldType, TypeWordParts) {
  EXPECT_EQ(ft_elem_size(0x2105), 1u);  // code: one byte whatever the table
  EXPECT_EQ(ft_elem_size(0x2207), 2u);  // attribute bits: two bytes
  EXPECT_EQ(ft_elem_size(0x8A06), 6u);
  EXPECT_EQ(ft_class(0xC100), 0x41u);
  EXPECT_TRUE(ft_is_fixed(0x2207));
  EXPECT_FALSE(ft_is_fixed(0x4100));
  EXPECT_FALSE(ft_is_fixed(0x8101));
  EXPECT_TRUE(ft_is_subrec(0xD015));
  EXPECT_EQ(ft_subrec_type(0xD015), 0x15);
}

TEST(FldType, Lookups) {
  ScopedDbDescriptor scope(test::LabTestDescriptor());
  const KindDesc* book = CurrentDbDescriptor()->KindDescOf('5');
  struct Case {
    unsigned n;
    uint16_t type;
  } cases[] = {
      {0, 0x302},                // the record type
      {1, 0x604}, {4, 0x904},    // common fields from kind '/'
      {16, 0x101}, {39, 0xD015}, // the kind's own
      {40, 0xFFFF}, {255, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desc_fld_type(book, c.n), c.type) << c.n;
    EXPECT_EQ(kind_fld_type('5', c.n), c.type) << c.n;
  }
  EXPECT_EQ(desc_fld_type(nullptr, 16), 0xFFFF);
  EXPECT_EQ(desc_fld_type(nullptr, 0), 0x302);
  EXPECT_EQ(kind_fld_type('X', 16), 0xFFFF);  // a kind without a field table
  EXPECT_EQ(lr_fld_type(nullptr, 16), 0xFFFF);

  EXPECT_EQ(kind_fld_name('5', 27), "cim");
  EXPECT_EQ(kind_fld_name('5', 3), "megjegyzes");  // common names from kind '/'
  EXPECT_EQ(kind_fld_name('5', 5), std::nullopt);  // kind '/' has no name for it
  EXPECT_EQ(kind_fld_name('5', 40), std::nullopt);
  EXPECT_EQ(kind_fld_name('X', 16), std::nullopt);

  EXPECT_EQ(kind_first_fld('5'), 16);
  EXPECT_EQ(kind_fld_count('5'), 24);
  EXPECT_EQ(kind_first_fld('X'), 0xFFFF);
  EXPECT_EQ(kind_fld_count('X'), 0xFFFF);
  EXPECT_TRUE(kind_has_fld('5', 15));
  EXPECT_TRUE(kind_has_fld('X', 15));  // common fields are tested against kind '/'
  EXPECT_FALSE(kind_has_fld('5', 0));
  EXPECT_FALSE(kind_has_fld('5', 40));
}

TEST(FldType, FieldOutsideAKindThatStartsLater) {
  ScopedDbDescriptor scope(test::DbDescriptorBuilder()
                               .RecordType(30, 'k')
                               .Kind('/', 1, {0x201})
                               .Kind('k', 20, {0x604, 0x4100})
                               .Build());
  EXPECT_EQ(kind_fld_type('k', 16), 0xFFFF);
  EXPECT_EQ(kind_fld_type('k', 21), 0x4100);
  EXPECT_EQ(kind_fld_type('k', 22), 0xFFFF);
}

TEST(FldType, CommonFieldWithoutKindSlashIsAFailedCheck) {
  ScopedDbDescriptor scope(
      test::DbDescriptorBuilder().RecordType(30, 'k').Kind('k', 16, {0x604}).Build());
  // With the crash flags clear the check continues and the lookup answers none.
  EXPECT_EQ(kind_fld_type('k', 3), 0xFFFF);
  EXPECT_EQ(kind_fld_type('k', 16), 0x604);
}

FieldPath Path(Dref d, std::initializer_list<std::pair<uint8_t, int16_t>> steps) {
  FieldPath p;
  p.dref = d;
  for (auto [f, o] : steps) {
    p.field[p.depth] = f;
    p.occurrence[p.depth] = o;
    ++p.depth;
  }
  return p;
}

TEST(FieldPath, WireForm) {
  FieldPath p = Path(Dref::Make(1234, 49, 2), {{39, 3}, {16, kOccLast}});
  uint8_t buf[kFieldPathSize + 1] = {};
  ASSERT_TRUE(StoreFieldPath(p, MutableByteView(buf, sizeof buf)));
  const uint8_t expect[kFieldPathSize] = {0xD2, 0x04, 0, 49, 2, 0,  2, 0,    39,   16, 0, 0,
                                          0,    3,    0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, expect, kFieldPathSize), 0);
  auto back = LoadFieldPath(ByteView(buf, kFieldPathSize));
  ASSERT_TRUE(back);
  EXPECT_TRUE(dref_equal(&back->dref, &p.dref));
  EXPECT_EQ(back->depth, 2);
  EXPECT_EQ(back->occurrence[1], kOccLast);

  EXPECT_FALSE(LoadFieldPath(ByteView(buf, kFieldPathSize - 1)));
  buf[6] = 6;  // depth above 5
  EXPECT_FALSE(LoadFieldPath(ByteView(buf, kFieldPathSize)));
  EXPECT_FALSE(StoreFieldPath(p, MutableByteView(buf, kFieldPathSize - 1)));
}

TEST(FieldPath, TypesAndTexts) {
  ScopedDbDescriptor scope(test::LabTestDescriptor());
  const Dref book = Dref::Make(1234, test::kBookType);
  // The reference of type 20 prints as "ax1234".
  const std::wstring ref = DrefTextW(book);

  EXPECT_EQ(path_fld_type(Path(book, {})), 0);
  EXPECT_EQ(FieldPathToText(Path(book, {})), ref);  // no "." at depth 0

  struct Case {
    FieldPath path;
    uint16_t type;
    std::wstring text;
  } cases[] = {
      // the last step is not repeated: no brackets
      {Path(book, {{test::fCStr, 0}}), 0x4100, L".CIM"},
      {Path(book, {{test::fStrArr, kOccAll}}), 0xC100, L".SZAVAK[all]"},
      {Path(book, {{test::fLongArr, kOccNew}}), 0x8504, L".LONGS[new]"},
      // through a sub-record: the inner step always has brackets, the kind switches
      {Path(book, {{test::fSubRec, 3}, {test::sName, 0}}), 0x4100, L".RESZEK[3].NEV"},
      {Path(book, {{test::fSubRec, kOccLast}, {test::sNested, 0}, {test::sNumber, 7}}), 0x604,
       L".RESZEK[last].BELSO[0].SORSZAM"},
      {Path(book, {{test::fSubRec, 0}, {test::sNested, 12}}), 0xD015, L".RESZEK[0].BELSO[12]"},
      // common field names come from kind '/'
      {Path(book, {{test::cNote, 0}}), 0x4100, L".MEGJEGYZES"},
      // a field without a name
      {Path(book, {{7, 0}}), 0x201, L".#7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_fld_type(c.path), c.type) << c.path.field[0];
    EXPECT_EQ(FieldPathToText(c.path), ref + c.text);
  }
}

TEST(FieldPath, NamesInUpperCaseIncludeHungarianLetters) {
  ScopedDbDescriptor scope(test::DbDescriptorBuilder()
                               .RecordType(49, 'k')
                               .Kind('/', 1, {0x201})
                               .Kind('k', 16, {0x4100}, {"c\xEDm\xF5"})  // "címő"
                               .Build());
  EXPECT_EQ(FieldPathToText(Path(Dref::Make(5, 49), {{16, 0}})), L"b5.C\u00CDM\u0150");
}

}  // namespace
}  // namespace qn
