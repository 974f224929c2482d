// Coded, attribute, binary and date values, the reference's null handling and
// the record errors' texts.
#include "memrec/values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "memrec/memrec_errors.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

using test::DbDescriptorBuilder;
using test::ScopedDbDescriptor;

// Code tables 3 to 5 and attribute tables 3 to 5: table 3 has three names,
// table 4 is empty, table 5 has one name (codes) or sixteen names (attributes).
DbDescriptorPtr TablesDescriptor() {
  NameTable sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("n" + std::to_string(i));
  return DbDescriptorBuilder()
      .RecordType(20, '5')
      .CodeTable(3, {"x", "y", "z"})
      .CodeTable(4, {})
      .CodeTable(5, {"q"})
      .AttrTable(3, {"A", "B", "C"})
      .AttrTable(4, {})
      .AttrTable(5, sixteen)
      .Build();
}

class Values : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{TablesDescriptor()};
};

TEST_F(Values, CodedValuesStayInsideTheirTable) {
  // Unbound values hold anything and refuse every Set.
  for (FldType w : {FldType{0}, FldType{0x2100}}) {
    CCoded c(w, 200);
    EXPECT_EQ(c.value(), 200);
    EXPECT_FALSE(c.bound());
    EXPECT_THROW(c.Set(0), bad_coded_value);
    EXPECT_EQ(c.value(), 200);
  }
  CCoded c(0x2103, 2);
  EXPECT_EQ(c.count(), 3);
  EXPECT_EQ(c.value(), 2);
  c.Set(0);
  c.Set(1);
  EXPECT_THROW(c.Set(3), bad_coded_value);
  EXPECT_EQ(c.value(), 1);
  EXPECT_THROW(CCoded(0x2103, 3), bad_coded_value);
  // The type word gains 0x2100: a bare table number binds too.
  EXPECT_EQ(CCoded(0x0003, 1).table_word(), 0x2103);
  // An empty table refuses every value, 0 included.
  EXPECT_THROW(CCoded(0x2104, 0), bad_coded_value);
  // Table numbers outside 3..5, and a class that is not coded.
  for (FldType w : {FldType{0x2102}, FldType{0x2106}, FldType{0x21FF}}) {
    SCOPED_TRACE(w);
    EXPECT_THROW(CCoded(w, 0), bad_coded_field);
  }
  CCoded u;
  EXPECT_THROW(u.Bind(0x2203), bad_coded_field);
  EXPECT_THROW(u.Bind(0x2106), bad_coded_field);
  EXPECT_FALSE(u.bound());
}

TEST_F(Values, AttributeLimitsFollowTheTableSize) {
  CAttr a(0x2203, 7);
  EXPECT_EQ(a.limit(), 8u);
  for (uint16_t v = 0; v < 8; ++v) a.Set(v);
  EXPECT_THROW(a.Set(8), bad_attr_value);
  EXPECT_EQ(a.value(), 7);
  EXPECT_THROW(CAttr(0x2203, 8), bad_attr_value);
  EXPECT_THROW(CAttr(0x2204, 0), bad_attr_value);  // empty table: limit 0
  // Sixteen names: every 16-bit value is allowed.
  CAttr all(0x2205, 0xFFFF);
  EXPECT_EQ(all.value(), 0xFFFF);
  for (FldType w : {FldType{0x2202}, FldType{0x2206}}) EXPECT_THROW(CAttr(w, 0), bad_attr_field);
  CAttr u(0, 300);
  EXPECT_FALSE(u.bound());
  EXPECT_THROW(u.Set(0), bad_attr_value);
}

TEST_F(Values, NoDescriptorNoBinding) {
  ScopedDbDescriptor none(nullptr);
  EXPECT_THROW(CCoded(0x2103, 0), bad_coded_field);
  EXPECT_THROW(CAttr(0x2203, 0), bad_attr_field);
  EXPECT_NO_THROW(CCoded(0x2100, 9));
}

TEST_F(Values, AssignmentAcrossTablesIsRefused) {
  CCoded c3(0x2103, 1), c5(0x2105, 0);
  EXPECT_THROW(c3 = c5, bad_coded_value);
  EXPECT_EQ(c3.table_word(), 0x2103);
  EXPECT_EQ(c3.value(), 1);
  CCoded free_coded;
  free_coded = c3;  // an unbound value takes the binding
  EXPECT_EQ(free_coded.table_word(), 0x2103);
  EXPECT_NO_THROW(free_coded.Set(2));
  EXPECT_TRUE(CCoded(0x2103, 1) == c3);
  EXPECT_FALSE(CCoded(0x2105, 0) == CCoded(0x2103, 0));
  EXPECT_TRUE(CCoded(0, 4) == CCoded(0, 4));
  EXPECT_FALSE(CCoded(0, 4) == CCoded(0, 5));

  CAttr a3(0x2203, 1), a5(0x2205, 1);
  EXPECT_THROW(a3 = a5, bad_attr_field);
  EXPECT_EQ(a3.table_word(), 0x2203);
  CAttr free_attr;
  free_attr = a5;
  EXPECT_EQ(free_attr.limit(), 0x10000u);
  EXPECT_TRUE(free_attr == a5);
  EXPECT_FALSE(a3 == a5);
}

TEST_F(Values, BinaryValuesOwnTheirBytes) {
  const uint8_t five[] = {1, 2, 0, 4, 5};
  CBinaryFld b(five, 5);
  ASSERT_EQ(b.length(), 5u);
  EXPECT_EQ(std::memcmp(b.data(), five, 5), 0);
  EXPECT_EQ(b.data()[5], 0);
  CBinaryFld copy(b);
  EXPECT_TRUE(copy == b);
  EXPECT_NE(copy.data(), b.data());
  const uint8_t six[] = {1, 2, 0, 4, 9, 6};
  EXPECT_FALSE(CBinaryFld(six, 6) == b);
  EXPECT_FALSE(CBinaryFld(six, 5) == CBinaryFld(five, 5));
  EXPECT_TRUE(CBinaryFld() == CBinaryFld(nullptr, 7));
  EXPECT_EQ(CBinaryFld(nullptr, 7).length(), 0u);
  // Assigning a part of its own bytes keeps them readable.
  copy.Assign(copy.data() + 3, 2);
  ASSERT_EQ(copy.length(), 2u);
  EXPECT_EQ(copy.data()[0], 4);
  EXPECT_EQ(copy.data()[1], 5);
  const CBinaryFld& same = copy;
  copy = same;
  EXPECT_EQ(copy.length(), 2u);
  copy.Free();
  EXPECT_EQ(copy.data(), nullptr);
}

TEST(ValuesPlain, DatesAndReferences) {
  EXPECT_NO_THROW(CDateVal(364513).Check());
  EXPECT_THROW(CDateVal(364512).Check(), bad_date_value);
  EXPECT_THROW(CDateVal(0).Check(), bad_date_value);
  EXPECT_TRUE(CDateVal(5) == CDateVal(5));

  CDref r(Dref::Make(1234, 49));
  EXPECT_EQ(r.RecType(), 49);
  r.SetNull();
  EXPECT_EQ(r.RecType(), 0);
  CDref a(Dref::Make(1, 49));
  a.Assign(nullptr);
  EXPECT_TRUE(a.IsNull());
  EXPECT_TRUE(a.null_flag());
  const Dref d = Dref::Make(7, 50, 2);
  a.Assign(&d);
  EXPECT_FALSE(a.null_flag());
  EXPECT_TRUE(a == CDref(d));
  // A null-flagged reference differs from one whose six bytes are zero.
  CDref zero(Dref{});
  CDref flagged;
  flagged.SetNull();
  EXPECT_FALSE(zero == flagged);
}

TEST(ValuesPlain, ErrorTexts) {
  const std::function<void()> plain[] = {
      [] { throw bad_attr_field(); },  [] { throw bad_attr_value(); },
      [] { throw bad_coded_field(); }, [] { throw bad_coded_value(); },
      [] { throw bad_date_value(); },  [] { throw bad_field_type(); },
      [] { throw bad_memrec_rectype(); },
  };
  for (const auto& f : plain) {
    try {
      f();
      ADD_FAILURE();
    } catch (const memrec_exception& e) {
      EXPECT_STREQ(e.what(), "Unknown exception");
    }
  }
  EXPECT_STREQ(bad_field_cast("X").what(), "bad_field_cast: X");
  EXPECT_STREQ(null_field_cast("Y").what(), "null_field_cast: Y");
}

}  // namespace
}  // namespace qn
