// Record objects: the fields a record type gets, the field factory and the
// checked field cast, and the flags, comparison and copying of fields and
// records.
#include "memrec/memrec.h"

#include <gtest/gtest.h>

#include <string>

#include "lab/lab_record.h"
#include "memrec/memrec_errors.h"
#include "memrec/tfield.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// Type 30 (kind 'B') redeclares the common fields 14 and 15 as strings and
// adds fields 16 and 18 (17 has no field); type 31 (kind 'C') declares a type word no class has; type 32
// has a kind without a schema.
DbDescriptorPtr SchemaDescriptor() {
  // Each Kind call names a first field number, and its words fill the numbers from there on. For
  // 'B', which starts at 14, 0xFFFF falls on 17 and leaves the gap; for 'C', which starts at 16,
  // the word 0x0103 falls on 17. Attribute table 7 is for the 0x2207 field in CastChecksTheClass.
  return DbDescriptorBuilder()
      .RecordType(30, 'B')
      .RecordType(31, 'C')
      .RecordType(32, 'D')
      .Kind('/', 1, std::vector<uint16_t>(15, 0x0201))
      .Kind('B', 14, {0x4100, 0x4100, 0x0604, 0xFFFF, 0x0201})
      .Kind('C', 16, {0x0201, 0x0103, 0x0201})
      .AttrTable(7, {"p", "q"})
      .Build();
}

TEST(MemRecSchema, FieldsComeFromTheCommonAndTheOwnKind) {
  // The scope must stand before the first record is built, because the kind and the field list
  // come from the descriptor in force.
  ScopedDbDescriptor scope(LabTestDescriptor());
  MemRec book(kBookType);
  EXPECT_EQ(book.kind(), '5');
  EXPECT_EQ(book.GetDref().raw().type(), kBookType);
  EXPECT_EQ(book.GetDref().raw().number(), Dref::kNoNumber);
  // 15 common fields plus 24 of the book's own make the 39 that is checked again after
  // SetRecType(99).
  ASSERT_EQ(book.fields().size(), 15u + (fLastBookField - fSByte + 1));
  const std::vector<uint16_t> common = {0x604, 0xA06, 0x4100, 0x904};
  for (const auto& [n, entry] : book.fields()) {
    SCOPED_TRACE(n);
    // Three ranges are told apart: the book's own fields from fSByte on, common fields 1 to 4 with
    // a word each from the list, and the remaining common fields, which share 0x201.
    const uint16_t want = n >= fSByte ? BookFieldType(static_cast<uint8_t>(n))
                          : n <= 4    ? common[n - 1]
                                      : 0x201;
    EXPECT_EQ(entry.type, want);
    EXPECT_EQ(entry.field->Type(), want);
    EXPECT_EQ(entry.field->Count(), 0);
    EXPECT_FALSE(entry.field->IsModified());
  }

  // Neither number is a record type in this descriptor, so the record does not even get the common
  // fields.
  for (uint8_t type : {uint8_t{255}, uint8_t{99}}) {
    MemRec none(type);
    EXPECT_EQ(none.kind(), kNoKind);
    EXPECT_TRUE(none.fields().empty());
  }
  // A kind without a field table gives a kind and only the common fields.
  MemRec bare(kBareType);
  EXPECT_EQ(bare.kind(), 'X');
  EXPECT_EQ(bare.fields().size(), 15u);

  // An unknown type keeps the fields but forgets the kind.
  book.SetRecType(99);
  EXPECT_EQ(book.kind(), kNoKind);
  EXPECT_EQ(book.GetDref().raw().type(), 99);
  // The count stays at 39 because an unknown type only changes the reference's type and the kind;
  // the old book fields are left in place.
  EXPECT_EQ(book.fields().size(), 39u);
  // A known one rebuilds them.
  book.SetRecType(kSubType);
  EXPECT_EQ(book.kind(), '7');
  EXPECT_EQ(book.fields().size(), 18u);
}

TEST(MemRecSchema, OwnKindOverridesAndUnknownWordsStopTheBuild) {
  ScopedDbDescriptor scope(SchemaDescriptor());
  MemRec b(30);
  // Fields 14 and 15 are replaced, not added, so the sum is 15 common fields plus 16 and 18.
  ASSERT_EQ(b.fields().size(), 17u);
  EXPECT_EQ(b.Field(17), nullptr);
  EXPECT_NE(b.Field(18), nullptr);
  EXPECT_EQ(b.fields().at(13).type, 0x0201);
  EXPECT_EQ(b.fields().at(14).type, 0x4100);
  EXPECT_EQ(b.fields().at(15).type, 0x4100);
  // The override must change the object too, not just the word in the entry: field 15 has to be a
  // string field now.
  EXPECT_NE(dynamic_cast<const TFieldCStr*>(b.Field(15)), nullptr);
  EXPECT_EQ(b.fields().at(16).type, 0x0604);

  EXPECT_THROW(MemRec{31}, bad_field_type);
  MemRec c;
  EXPECT_THROW(c.SetRecType(31), bad_field_type);
  // Fields are built in ascending order and nothing is rolled back: 1 to 15 and 16 are in place
  // when the word of 17 throws, and 18 is never reached.
  EXPECT_EQ(c.fields().size(), 16u);  // the common fields and field 16
  EXPECT_EQ(c.Field(17), nullptr);

  // Type 32 is known, so unlike types 255 and 99 above it gets a kind and the 15 common fields.
  MemRec d(32);
  EXPECT_EQ(d.kind(), 'D');
  EXPECT_EQ(d.fields().size(), 15u);
}

TEST(MemRecSchema, FactoryMakesOneClassPerWord) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  MemRec r;
  // The null pointer argument only carries the expected class into the lambda; its type is used
  // and it is never dereferenced.
  auto is = [&](FldType w, auto* target) {
    using Target = std::remove_pointer_t<decltype(target)>;
    std::unique_ptr<IField> f = r.CreateField(w);
    EXPECT_EQ(f->Type(), w);
    return dynamic_cast<Target*>(f.get()) != nullptr;
  };
  EXPECT_TRUE(is(0x0101, (TFieldSByte*)nullptr));
  EXPECT_TRUE(is(0x0201, (TFieldUByte*)nullptr));
  EXPECT_TRUE(is(0x0302, (TFieldShort*)nullptr));
  EXPECT_TRUE(is(0x0402, (TFieldUShort*)nullptr));
  EXPECT_TRUE(is(0x0504, (TFieldLong*)nullptr));
  EXPECT_TRUE(is(0x0604, (TFieldULong*)nullptr));
  EXPECT_TRUE(is(0x0704, (TFieldFloat*)nullptr));
  EXPECT_TRUE(is(0x0904, (TFieldDate*)nullptr));
  EXPECT_TRUE(is(0x0A06, (TFieldDref*)nullptr));
  EXPECT_TRUE(is(0x4100, (TFieldCStr*)nullptr));
  EXPECT_TRUE(is(0x4200, (TFieldBinary*)nullptr));
  EXPECT_TRUE(is(0x8101, (TFieldSByteArr*)nullptr));
  EXPECT_TRUE(is(0x8201, (TFieldUByteArr*)nullptr));
  EXPECT_TRUE(is(0x8302, (TFieldShortArr*)nullptr));
  EXPECT_TRUE(is(0x8402, (TFieldUShortArr*)nullptr));
  EXPECT_TRUE(is(0x8504, (TFieldLongArr*)nullptr));
  EXPECT_TRUE(is(0x8604, (TFieldULongArr*)nullptr));
  EXPECT_TRUE(is(0x8704, (TFieldFloatArr*)nullptr));
  EXPECT_TRUE(is(0x8904, (TFieldDateArr*)nullptr));
  EXPECT_TRUE(is(0x8A06, (TFieldDrefArr*)nullptr));
  EXPECT_TRUE(is(0xC100, (TFieldCStrArr*)nullptr));
  EXPECT_TRUE(is(0xD00A, (TFieldSubRec*)nullptr));
  EXPECT_TRUE(is(0x2200, (TFieldAttr*)nullptr));
  EXPECT_TRUE(is(0x2100, (TFieldCoded*)nullptr));

  // A zero low byte names no table, so these two fields start unbound and need no table in the
  // descriptor.
  auto attr = r.CreateField(0x2200);
  EXPECT_FALSE(field_cast<TFieldAttr>(attr.get())->value().bound());
  auto coded = r.CreateField(0x2100);
  EXPECT_FALSE(field_cast<TFieldCoded>(coded.get())->value().bound());
  auto bound = r.CreateField(0x2202);
  // The limit is one past the highest bit mask: two names give 1 << 2 = 4, so values 0 to 3 fit. A
  // coded field counts its names instead.
  EXPECT_EQ(field_cast<TFieldAttr>(bound.get())->value().limit(), 4u);
  EXPECT_EQ(field_cast<TFieldCoded>(r.CreateField(0x2101).get())->value().count(), 3);
  // The class is known here but the table in the low byte is not, so the error comes from binding
  // and differs from the one for an unknown word.
  EXPECT_THROW(r.CreateField(0x2205), bad_attr_field);
  EXPECT_THROW(r.CreateField(0x2109), bad_coded_field);
  // Among these are known classes with a wrong size (0x0103, 0x0A04) and the repeated bit 0x8000
  // on classes that have no repeated form: attribute (0xA201, 0xA200), coded (0xA101) and binary
  // (0xC200).
  for (FldType w : {0x0103, 0x0000, 0xA201, 0xA200, 0xA101, 0xC200, 0x0A04, 0xFFFF}) {
    SCOPED_TRACE(w);
    EXPECT_THROW(r.CreateField(w), bad_field_type);
  }
}

TEST(MemRecFields, CastChecksTheClass) {
  ScopedDbDescriptor scope(SchemaDescriptor());
  TFieldAttr attr(0x2207);
  EXPECT_EQ(field_cast<TFieldAttr>(static_cast<IField*>(&attr)), &attr);
  TFieldSubRec sub(0xD01E);
  EXPECT_EQ(field_cast<TFieldSubRec>(static_cast<IField*>(&sub)), &sub);

  TFieldSByte sbyte(0x0101);
  try {
    field_cast<TFieldUByte>(static_cast<IField*>(&sbyte));
    ADD_FAILURE();
  } catch (const bad_field_cast& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the type name is left open.
    EXPECT_EQ(std::string(e.what()).rfind("bad_field_cast: qn::TField<", 0), 0u) << e.what();
  }
  try {
    field_cast<TFieldUByte>(static_cast<IField*>(nullptr));
    ADD_FAILURE();
  } catch (const null_field_cast& e) {
    EXPECT_EQ(std::string(e.what()).rfind("null_field_cast: qn::TField<", 0), 0u) << e.what();
  }
  // A field built with another class's word is still refused.
  TFieldUByte liar(0x0101);
  // The object's class decides, not its type word: the word 0x0101 belongs to TFieldSByte, but the
  // object is a TFieldUByte.
  EXPECT_THROW(field_cast<TFieldSByte>(static_cast<IField*>(&liar)), bad_field_cast);
}

TEST(MemRecFields, ClearSetsTheModifiedFlagOnlyWhenAValueGoes) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  TFieldULong present(0x0604);
  present.SetValue(9);
  // TakeModified returns the flag and resets it, so the flag seen after Clear can only come from
  // Clear itself.
  present.TakeModified();
  present.Clear();
  EXPECT_TRUE(present.IsModified());
  EXPECT_EQ(present.Count(), 0);
  EXPECT_EQ(present.value(), 0u);
  EXPECT_TRUE(present.TakeModified());
  EXPECT_FALSE(present.TakeModified());

  TFieldULong absent(0x0604);
  absent.Clear();
  EXPECT_FALSE(absent.IsModified());
  TFieldULong absent_modified(0x0604);
  absent_modified.SetValue(1);
  absent_modified.Clear();
  absent_modified.Clear();
  EXPECT_TRUE(absent_modified.IsModified());  // the scalar keeps an older flag

  TFieldUShortArr full(0x8402);
  full.SetElements({1, 2});
  full.TakeModified();
  full.Clear();
  EXPECT_TRUE(full.IsModified());
  EXPECT_EQ(full.Count(), 0);
  // With no elements left, this Clear resets the flag that the first one set, whereas a scalar in
  // the same state leaves its flag alone.
  full.Clear();
  EXPECT_FALSE(full.IsModified());  // the repeated form does not

  // A coded field that took a value of another table clears to its own.
  TFieldCoded own(0x2100);
  TFieldCoded other(0x2101);
  other.SetValue(CCoded(0x2101, 2));
  // The value in own is unbound, so it accepts the binding to table 1 along with the value; the
  // field's word stays 0x2100, and Clear goes back to that word.
  own.Assign(other);
  EXPECT_EQ(own.value().table_word(), 0x2101);
  own.Clear();
  EXPECT_FALSE(own.value().bound());
  EXPECT_EQ(own.Type(), 0x2100);
}

TEST(MemRecFields, EqualsAndAssign) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  LabHandle empty;
  TFieldLong a(0x0504), b(0x0504);
  a.SetValue(5);
  b.SetValue(6);
  a.Read(empty, fLong);  // absent, the value stays
  b.Read(empty, fLong);
  EXPECT_EQ(a.value(), 5);
  // Two absent fields are equal whatever values they still hold, here 5 and 6.
  EXPECT_TRUE(a.Equals(b));
  b.SetValue(6);
  // Now b is present and a is still absent, which makes them unequal from either side.
  EXPECT_FALSE(a.Equals(b));
  EXPECT_FALSE(b.Equals(a));
  a.SetValue(6);
  EXPECT_TRUE(a.Equals(b));

  // Different type words are unequal before any cast.
  TFieldAttr unbound(0x2200), table2(0x2202);
  EXPECT_FALSE(unbound.Equals(table2));
  TFieldSubRec s1(0xD015), s2(0xD016);
  EXPECT_FALSE(s1.Equals(s2));
  // The same word on another class is a cast error.
  TFieldUByte liar(0x0504);
  // Equal words let the comparison go on to the cast, and the cast then finds the wrong class.
  EXPECT_THROW(a.Equals(liar), bad_field_cast);

  TFieldUShortArr r1(0x8402), r2(0x8402);
  r1.SetElements({1, 2, 3});
  r2.SetElements({1, 2});
  // A shared beginning is not enough; the element counts must match as well.
  EXPECT_FALSE(r1.Equals(r2));
  r2.SetElements({1, 2, 3});
  EXPECT_TRUE(r1.Equals(r2));

  // Assign copies value and flags but keeps the type word.
  TFieldLong target(0x0504);
  target.Assign(a);
  EXPECT_TRUE(target.Equals(a));
  // The flag comes from a, whose last SetValue left it set; target itself was never given a value.
  EXPECT_TRUE(target.IsModified());
  EXPECT_THROW(target.Assign(r1), bad_field_cast);
  TFieldAttr other_table(0x2202);
  TFieldAttr bound(0x2202);
  bound.SetValue(CAttr(0x2202, 3));
  other_table.Assign(bound);
  EXPECT_EQ(other_table.value().value(), 3);
  // A bound attribute refuses an unbound source, and the refused assignment leaves the old value 3
  // in place.
  EXPECT_THROW(other_table.Assign(unbound), bad_attr_field);
  EXPECT_EQ(other_table.value().value(), 3);

  // The repeated form takes the other's type word as well.
  s2.SetElements({MemRec(kSubType)});
  s1.Assign(s2);
  // Without the new word, s1 would still name the type of 0xD015 while holding elements of the
  // type of 0xD016.
  EXPECT_EQ(s1.Type(), 0xD016);
  EXPECT_EQ(s1.Count(), 1);
  std::unique_ptr<IField> clone = s1.Clone();
  EXPECT_TRUE(clone->Equals(s1));
  EXPECT_TRUE(clone->IsModified());
}

TEST(MemRecFields, RecordsCompareFieldsAndCopyDeeply) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  MemRec a(kBookType);
  field_cast<TFieldCStr>(a.Field(fCStr))->SetValue("\x55");
  MemRec b(a);
  EXPECT_TRUE(a == b);
  field_cast<TFieldCStr>(b.Field(fCStr))->SetValue("\x57");
  EXPECT_FALSE(a == b);
  // The copy owns its own field objects, so the change made through b must not show in a.
  EXPECT_EQ(field_cast<TFieldCStr>(a.Field(fCStr))->value(), "\x55");
  b = a;
  EXPECT_TRUE(a == b);
  const MemRec& same = b;
  // This is self-assignment through a reference: a copy that emptied its target before reading the
  // source would lose the fields here.
  b = same;
  EXPECT_TRUE(a == b);

  // References are not compared; kinds and field sets are.
  b.SetRecType(kBookType);
  field_cast<TFieldCStr>(b.Field(fCStr))->SetValue("\x55");
  const Dref d = Dref::Make(5, kBookType);
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, kBookType), 1);
  rec_set_dref(h.buffer, d);
  MemRec read_one(h);
  EXPECT_FALSE(read_one.GetDref() == b.GetDref());
  field_cast<TFieldCStr>(read_one.Field(fCStr))->SetValue("\x55");
  // The references differ, as just checked, yet the records are equal because their kinds and
  // field values are.
  EXPECT_TRUE(read_one == b);
  EXPECT_FALSE(MemRec(kSubType) == MemRec(kBookType));
  MemRec fewer(kBookType);
  fewer.SetRecType(99);  // kind 255, same fields
  // The fields are the same on both sides, so the kind alone makes the difference.
  EXPECT_FALSE(fewer == MemRec(kBookType));

  // Modified flags, one field or all.
  MemRec m(kBookType);
  field_cast<TFieldUByte>(m.Field(fUByte))->SetValue(1);
  field_cast<TFieldShort>(m.Field(fShort))->SetValue(2);
  m.ResetModified(fUByte);
  EXPECT_FALSE(m.Field(fUByte)->IsModified());
  EXPECT_TRUE(m.Field(fShort)->IsModified());
  m.ResetModified(200);
  // Without a number the call also reaches fShort, whose flag the call for fUByte left set.
  m.ResetModified();
  EXPECT_FALSE(m.Field(fShort)->IsModified());
}

}  // namespace
}  // namespace qn
