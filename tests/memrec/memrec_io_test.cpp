// Reading record objects from record buffers and writing them back: every
// field class against buffers built with the record layer's own setters, the
// rules for references and kinds, value errors, malformed buffers, the
// simulated catalogue's records, and the inline buffer.
#include "memrec/memrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "cltnet/packet.h"
#include "common/dbdesc_loader.h"
#include "lab/lab_field.h"
#include "lab/lab_layout.h"
#include "lab/lab_record.h"
#include "memrec/inline_buffer.h"
#include "memrec/memrec_errors.h"
#include "memrec/tfield.h"
#include "qnsim/catalogue.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// Copies the body for a byte comparison of two records. The record's own reference is not part of
// it and has to be compared separately.
std::vector<uint8_t> BodyOf(const LabHandle& h) {
  ByteView b = lab_body(&h);
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// The tests use the result without a check, so F has to be the class that the descriptor gives to
// field n.
template <class F>
F* As(MemRec& m, uint16_t n) {
  return field_cast<F>(m.Field(n));
}
// Needed for sub-records, which elements() hands out as const objects.
template <class F>
const F* As(const MemRec& m, uint16_t n) {
  return field_cast<F>(m.Field(n));
}

// A sub-record of kind '7' with a name and a number.
void MakeSub(LabHandle* s, const char* name_internal, uint32_t number) {
  ASSERT_EQ(lr_new_empty(s, kSubType), 1);
  // A null name leaves sName out, which gives the tests a sub-record with a missing field.
  if (name_internal) {
    ASSERT_EQ(lm_cstr(s, sName, name_internal), 1);
  }
  ASSERT_EQ(lm_long(s, sNumber, number), 1);
}

const uint32_t kFloatBits = 0x3FC00000;  // 1.5f

// A book holding a value in every field, set in ascending field order with
// the record layer's setters.
void MakeFullBook(LabHandle* h) {
  ASSERT_EQ(lr_new_empty(h, kBookType), 1);
  const Dref link = Dref::Make(77, kBookType, 3), other = Dref::Make(78, kSubType);
  ASSERT_EQ(lm_cstr(h, cNote, "\x5A\x5B"), 1);
  ASSERT_EQ(lm_long(h, cDate, 738001), 1);
  ASSERT_EQ(lm_byte(h, fSByte, 0xFE), 1);
  ASSERT_EQ(lm_byte(h, fUByte, 200), 1);
  // The setters take plain bit patterns. 0xFFFE is stored here and reads back as -2 through the
  // signed field class.
  ASSERT_EQ(lm_int_set(h, fShort, 0xFFFE), 1);
  ASSERT_EQ(lm_int_set(h, fUShort, 65000), 1);
  ASSERT_EQ(lm_long(h, fLong, 0xFFFFFFF0u), 1);
  ASSERT_EQ(lm_long(h, fULong, 4000000000u), 1);
  ASSERT_EQ(lm_long(h, fThousandths, kFloatBits), 1);
  ASSERT_EQ(lm_long(h, fDay, 738000), 1);
  ASSERT_EQ(lm_dref(h, fDref, &link), 1);
  ASSERT_EQ(lm_byte(h, fCode, 2), 1);
  ASSERT_EQ(lm_int_set(h, fAttr, 3), 1);
  ASSERT_EQ(lm_cstr(h, fCStr, "\x55\x56"), 1);
  // The zero in the middle shows that the length comes from the record and not from a search for a
  // NUL.
  ASSERT_EQ(lm_vbuff(h, fBinary, 3, "\x01\x00\x02"), 1);
  ASSERT_EQ(lm_byter(h, fSByteArr, 0, 0xFF), 1);
  ASSERT_EQ(lm_byter(h, fSByteArr, 1, 1), 1);
  ASSERT_EQ(lm_byter(h, fUByteArr, 0, 250), 1);
  ASSERT_EQ(lm_intr_set(h, fShortArr, 0, 0x8000), 1);
  ASSERT_EQ(lm_intr_set(h, fUShortArr, 0, 1), 1);
  ASSERT_EQ(lm_intr_set(h, fUShortArr, 1, 2), 1);
  ASSERT_EQ(lm_intr_set(h, fUShortArr, 2, 3), 1);
  ASSERT_EQ(lm_longr(h, fLongArr, 0, 0x80000000u), 1);
  ASSERT_EQ(lm_longr(h, fULongArr, 0, 0xFFFFFFFFu), 1);
  ASSERT_EQ(lm_longr(h, fThousandthsArr, 0, kFloatBits), 1);
  // 364513 is the lowest day number that reading accepts; AbsentFieldsAndValueErrors tries the one
  // below it.
  ASSERT_EQ(lm_longr(h, fDayArr, 0, 364513), 1);
  ASSERT_EQ(lm_longr(h, fDayArr, 1, 800000), 1);
  ASSERT_EQ(lm_drefr(h, fDrefArr, 0, &link), 1);
  ASSERT_EQ(lm_drefr(h, fDrefArr, 1, &other), 1);
  ASSERT_EQ(lm_cstrr(h, fStrArr, 0, "\x57"), 1);
  ASSERT_EQ(lm_cstrr(h, fStrArr, 1, "\x58\x59"), 1);
  LabHandle s1, s2;
  // One sub-record has a name and one has none, so the two occurrences differ in length and in the
  // fields they hold.
  MakeSub(&s1, "\x61", 1);
  MakeSub(&s2, nullptr, 2);
  ASSERT_EQ(lm_subr(h, fSubRec, 0, &s1), 1);
  ASSERT_EQ(lm_subr(h, fSubRec, 1, &s2), 1);
  // Looks into the sub-records too, so a mistake made here fails here and not in the test that
  // uses the book.
  ASSERT_EQ(lr_check_all(h), 0);
}

class MemRecIo : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{LabTestDescriptor()};
};

TEST_F(MemRecIo, EveryClassReadsAndWritesBackTheSameBytes) {
  LabHandle h;
  MakeFullBook(&h);
  // A new record has a null number in its reference. A real one is needed to see that the
  // reference is read and written back.
  const Dref own = Dref::Make(4242, kBookType, 1);
  rec_set_dref(h.buffer, own);
  MemRec m(h);
  EXPECT_EQ(m.kind(), '5');
  EXPECT_TRUE(m.GetDref() == CDref(own));

  EXPECT_EQ(As<TFieldDate>(m, cDate)->value().day, 738001);
  // MakeFullBook leaves cNumber and cLink unset. Their field objects exist all the same, with a
  // count of 0.
  EXPECT_EQ(As<TFieldULong>(m, cNumber)->Count(), 0);
  EXPECT_EQ(As<TFieldCStr>(m, cNote)->value(), "\x5A\x5B");
  EXPECT_EQ(As<TFieldDref>(m, cLink)->Count(), 0);
  // The same kind of bits gives different values by class: 0xFE is -2 as a signed byte, and
  // 0xFFFFFFF0 is -16 as a signed long.
  EXPECT_EQ(As<TFieldSByte>(m, fSByte)->value(), -2);
  EXPECT_EQ(As<TFieldUByte>(m, fUByte)->value(), 200);
  EXPECT_EQ(As<TFieldShort>(m, fShort)->value(), -2);
  EXPECT_EQ(As<TFieldUShort>(m, fUShort)->value(), 65000);
  EXPECT_EQ(As<TFieldLong>(m, fLong)->value(), -16);
  EXPECT_EQ(As<TFieldULong>(m, fULong)->value(), 4000000000u);
  EXPECT_EQ(As<TFieldFloat>(m, fThousandths)->value(), 1.5f);
  EXPECT_EQ(As<TFieldDate>(m, fDay)->value().day, 738000);
  EXPECT_TRUE(As<TFieldDref>(m, fDref)->value() == CDref(Dref::Make(77, kBookType, 3)));
  EXPECT_EQ(As<TFieldCoded>(m, fCode)->value().value(), 2);
  EXPECT_EQ(As<TFieldAttr>(m, fAttr)->value().value(), 3);
  EXPECT_EQ(As<TFieldCStr>(m, fCStr)->value(), "\x55\x56");
  const CBinaryFld& bin = As<TFieldBinary>(m, fBinary)->value();
  ASSERT_EQ(bin.length(), 3u);
  EXPECT_EQ(std::memcmp(bin.data(), "\x01\x00\x02", 3), 0);
  EXPECT_EQ(As<TFieldSByteArr>(m, fSByteArr)->elements(), (std::vector<int8_t>{-1, 1}));
  EXPECT_EQ(As<TFieldUByteArr>(m, fUByteArr)->elements(), (std::vector<uint8_t>{250}));
  EXPECT_EQ(As<TFieldShortArr>(m, fShortArr)->elements(), (std::vector<int16_t>{-32768}));
  EXPECT_EQ(As<TFieldUShortArr>(m, fUShortArr)->elements(), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(As<TFieldLongArr>(m, fLongArr)->elements(), (std::vector<int32_t>{INT32_MIN}));
  EXPECT_EQ(As<TFieldULongArr>(m, fULongArr)->elements(), (std::vector<uint32_t>{0xFFFFFFFFu}));
  EXPECT_EQ(As<TFieldFloatArr>(m, fThousandthsArr)->elements(), (std::vector<float>{1.5f}));
  EXPECT_EQ(As<TFieldDateArr>(m, fDayArr)->elements(),
            (std::vector<CDateVal>{CDateVal(364513), CDateVal(800000)}));
  EXPECT_EQ(As<TFieldDrefArr>(m, fDrefArr)->elements(),
            (std::vector<CDref>{CDref(Dref::Make(77, kBookType, 3)), CDref(Dref::Make(78, kSubType))}));
  EXPECT_EQ(As<TFieldCStrArr>(m, fStrArr)->elements(),
            (std::vector<std::string>{"\x57", "\x58\x59"}));
  const auto& subs = As<TFieldSubRec>(m, fSubRec)->elements();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].kind(), '7');
  // A sub-record read from a book has no reference of its own, so it gets the one made from its
  // type alone.
  EXPECT_TRUE(subs[0].GetDref() == CDref(kSubType));
  EXPECT_EQ(As<TFieldCStr>(subs[0], sName)->value(), "\x61");
  EXPECT_EQ(As<TFieldULong>(subs[0], sNumber)->value(), 1u);
  EXPECT_EQ(As<TFieldCStr>(subs[1], sName)->Count(), 0);
  EXPECT_EQ(As<TFieldULong>(subs[1], sNumber)->value(), 2u);
  // Filling the fields from a record must not look like an edit, so no field may be flagged as
  // modified.
  for (const auto& [n, entry] : m.fields()) EXPECT_FALSE(entry.field->IsModified()) << n;

  LabHandle out;
  ASSERT_TRUE(m.Write(out));
  EXPECT_EQ(lr_check_all(&out), 0);
  // The layout depends on the order in which fields are set. The bodies are equal only because
  // MakeFullBook goes in ascending field order, as Write does; another order would give the same
  // values in other bytes.
  EXPECT_EQ(BodyOf(out), BodyOf(h));
  // The reference lies outside the body, so the comparison above does not cover it.
  EXPECT_TRUE(CDref(*lr_dref(&out)) == CDref(own));
  EXPECT_TRUE(MemRec(out) == m);
}

TEST_F(MemRecIo, ReferencesAndKinds) {
  LabHandle h;
  MakeFullBook(&h);
  const Dref own = Dref::Make(1234, kBookType, 1);
  rec_set_dref(h.buffer, own);

  // Built for the type: the same field objects, the cleared reference, no
  // modified flags.
  MemRec typed(kBookType);
  // Kept to show that Read fills the field objects in place, so that pointers taken earlier stay
  // valid.
  IField* before = typed.Field(fCStr);
  // Gives the field another value and sets its modified flag, both of which the read has to
  // replace.
  As<TFieldUByte>(typed, fUByte)->SetValue(9);
  typed.Read(h);
  EXPECT_EQ(typed.Field(fCStr), before);
  // The record's number 1234 is not taken over: an object built for a type keeps its cleared
  // reference.
  EXPECT_TRUE(typed.GetDref() == CDref(kBookType));
  EXPECT_EQ(typed.GetDref().raw().number(), 0xFFFFFFu);
  EXPECT_EQ(typed.GetDref().raw().sub(), 0);
  EXPECT_FALSE(typed.Field(fUByte)->IsModified());
  EXPECT_EQ(As<TFieldUByte>(typed, fUByte)->value(), 200);

  // Other kinds are refused by a typed object and read by an untyped one.
  LabHandle sub;
  MakeSub(&sub, "\x55", 5);
  // The kind is checked before any field is touched, so the next line still finds the value of the
  // earlier read.
  EXPECT_THROW(typed.Read(sub), bad_memrec_rectype);
  EXPECT_EQ(As<TFieldUByte>(typed, fUByte)->value(), 200);
  MemRec any;
  // An untyped object takes its kind, and with it its set of fields, from the record.
  any.Read(sub);
  EXPECT_EQ(any.kind(), '7');
  EXPECT_EQ(As<TFieldULong>(any, sNumber)->value(), 5u);

  // No record: an untyped object gets no fields and a null reference.
  LabHandle empty;
  MemRec none(empty);
  EXPECT_TRUE(none.fields().empty());
  EXPECT_TRUE(none.GetDref().null_flag());
  // A handle without a record has no kind that could match, so a typed object refuses it.
  EXPECT_THROW(typed.Read(empty), bad_memrec_rectype);
}

TEST_F(MemRecIo, AbsentFieldsAndValueErrors) {
  LabHandle h;
  MakeFullBook(&h);
  MemRec m(h);
  LabHandle sparse;
  ASSERT_EQ(lr_new_empty(&sparse, kBookType), 1);
  ASSERT_EQ(lm_byte(&sparse, fUByte, 1), 1);
  m.Read(sparse);
  EXPECT_EQ(m.Field(fShort)->Count(), 0);
  // Callers have to look at Count() first, since value() alone cannot show that the field was
  // missing from the last record.
  EXPECT_EQ(As<TFieldShort>(m, fShort)->value(), -2);  // absent keeps the old value
  EXPECT_EQ(m.Field(fUShortArr)->Count(), 0);          // repeated becomes empty
  EXPECT_EQ(As<TFieldUByte>(m, fUByte)->value(), 1);

  // A refused date ends the read: fields before it are read, fields after it
  // keep their contents.
  MemRec again(h);
  LabHandle bad;
  ASSERT_EQ(lr_new_empty(&bad, kBookType), 1);
  ASSERT_EQ(lm_byte(&bad, fUByte, 7), 1);
  // One below the lowest accepted day. Fields are read in ascending order, so fUByte is taken,
  // fDay throws and fCStr is never reached.
  ASSERT_EQ(lm_long(&bad, fDay, 364512), 1);
  ASSERT_EQ(lm_cstr(&bad, fCStr, "\x60"), 1);
  EXPECT_THROW(again.Read(bad), bad_date_value);
  EXPECT_EQ(As<TFieldUByte>(again, fUByte)->value(), 7);
  // This is the text from the full book and not the "\x60" of the refused record, so after an
  // exception the object holds a mix of both.
  EXPECT_EQ(As<TFieldCStr>(again, fCStr)->value(), "\x55\x56");
  lm_long(&bad, fDay, 364513);
  // Only the day was corrected in the same record, so the exception above came from that value
  // alone.
  EXPECT_NO_THROW(again.Read(bad));
  EXPECT_EQ(As<TFieldDate>(again, fDay)->value().day, 364513);

  // Codes and attributes outside their tables.
  LabHandle codes;
  ASSERT_EQ(lr_new_empty(&codes, kBookType), 1);
  // The full book reads with code 2, so 3 is the first value beyond the table.
  ASSERT_EQ(lm_byte(&codes, fCode, 3), 1);
  EXPECT_THROW(MemRec{codes}, bad_coded_value);
  // The code has to be valid again here: it is read before the attribute and would otherwise throw
  // first.
  ASSERT_EQ(lm_byte(&codes, fCode, 0), 1);
  ASSERT_EQ(lm_int_set(&codes, fAttr, 4), 1);
  EXPECT_THROW(MemRec{codes}, bad_attr_value);
  // A date element out of range too.
  LabHandle days;
  ASSERT_EQ(lr_new_empty(&days, kBookType), 1);
  ASSERT_EQ(lm_longr(&days, fDayArr, 0, 5), 1);
  EXPECT_THROW(MemRec{days}, bad_date_value);
}

TEST(MemRecIoAttr, AttributeBytesAreLittleEndian) {
  NameTable nine;
  for (int i = 0; i < 9; ++i) nine.push_back(std::string(1, static_cast<char>('a' + i)));
  ScopedDbDescriptor scope(DbDescriptorBuilder()
                               .RecordType(40, 'Q')
                               .Kind('/', 1, {0x0201})
                               .Kind('Q', 16, {0x2203})
                               .AttrTable(3, nine)
                               .Build());
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, 40), 1);
  // The bytes 02 01 are stored in this order and must read as 0x0102, which is 258. With the bytes
  // swapped it would be 0x0201, or 513.
  ASSERT_EQ(lm_fix_set(&h, 16, 2, "\x02\x01"), 1);
  MemRec m(h);
  EXPECT_EQ(As<TFieldAttr>(m, 16)->value().value(), 0x0102);
}

TEST_F(MemRecIo, WritingSkipsWhatHasNoValue) {
  // Nothing present: false, and an empty record carrying the reference.
  MemRec blank(kBookType);
  LabHandle h;
  // The handle starts with a sub-record, to show that Write replaces whatever the handle held
  // before.
  ASSERT_EQ(lr_new_empty(&h, kSubType), 1);
  // False means that no field had a value and is not an error: the handle still receives a record.
  EXPECT_FALSE(blank.Write(h));
  ASSERT_NE(h.buffer, nullptr);
  EXPECT_EQ(lr_type(&h), kBookType);
  EXPECT_EQ(BodyOf(h), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(CDref(*lr_dref(&h)) == blank.GetDref());

  // Three sub-records, the middle one empty: two occurrences.
  MemRec m(kBookType);
  MemRec a(kSubType), b(kSubType), c(kSubType);
  As<TFieldULong>(a, sNumber)->SetValue(1);
  As<TFieldULong>(c, sNumber)->SetValue(3);
  // b has no values and is left out, so c moves up from index 2 to occurrence 1. Positions of
  // sub-records are not kept when one of them is empty.
  As<TFieldSubRec>(m, fSubRec)->SetElements({a, b, c});
  // An empty and a one-letter string: occurrences of 1 and 2 bytes.
  As<TFieldCStrArr>(m, fStrArr)->SetElements({"", "\x55"});
  ASSERT_TRUE(m.Write(h));
  EXPECT_EQ(lr_check_all(&h), 0);
  ASSERT_EQ(lg_count(&h, fSubRec), 2u);
  LabHandle occ;
  ASSERT_EQ(lg_subr(&h, fSubRec, 1, &occ), 1);
  EXPECT_EQ(lg_long(&occ, sNumber), 3u);
  ASSERT_EQ(lg_count(&h, fStrArr), 2u);
  EXPECT_EQ(lg_elen(&h, fStrArr, 0), 1u);
  EXPECT_EQ(lg_elen(&h, fStrArr, 1), 2u);
  MemRec back(h);
  EXPECT_EQ(As<TFieldCStrArr>(back, fStrArr)->elements(), (std::vector<std::string>{"", "\x55"}));
  EXPECT_EQ(back.Field(fSubRec)->Count(), 2);

  // A cleared scalar deletes the field; a record without a reference is
  // refused before anything is written.
  MemRec cleared(h);
  As<TFieldCStr>(cleared, cNote)->SetValue("\x55");
  // Clearing makes the count 0, and Write then leaves the field out of the record.
  cleared.Field(fStrArr)->Clear();
  LabHandle out;
  ASSERT_TRUE(cleared.Write(out));
  EXPECT_EQ(lg_count(&out, fStrArr), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(lg_ptr(&out, cNote)), "\x55");
  LabHandle null_out;
  // An object made from an empty handle has a null reference, which Write cannot put into a
  // record.
  MemRec no_ref(null_out);
  try {
    no_ref.Write(out);
    // Reached only if Write did not throw, so a missing exception fails the test.
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "CDref: DREF shouldn't be NULL");
  }
  // out held the record written just above. When Write refuses, that record is gone too, so a
  // caller cannot count on the old contents after the exception.
  EXPECT_EQ(out.buffer, nullptr);
}

// A raw sub-record field value holding one occurrence of the given body.
std::vector<uint8_t> BookWithSubBody(const std::vector<uint8_t>& sub_body) {
  // Body: reserved, FldNum 1, FixNum 0, field fSubRec, value: count 1, data.
  std::vector<uint8_t> body = {0, 1, 0, fSubRec, 1};
  // The bytes go in unchecked, which lets a test place a broken sub-record inside a sound book.
  for (uint8_t b : sub_body) body.push_back(b);
  return body;
}

TEST_F(MemRecIo, MalformedSubRecordsAreErrorsNotCrashes) {
  // The outer record is sound; its one sub-record is not (FldNum 1 but no
  // field list).
  LabHandle h;
  // lr_attach accepts this buffer, so the damage only shows when MemRec comes to read the
  // occurrence.
  ASSERT_EQ(lr_attach(&h, MakeRawRecord(kBookType, BookWithSubBody({0, 1, 0}))), 1);
  EXPECT_THROW(MemRec{h}, bad_memrec_rectype);

  // Sub-records nested deeper than the record layer's check allows.
  LabHandle deep;
  ASSERT_EQ(lr_new_empty(&deep, kSubType), 1);
  ASSERT_EQ(lm_long(&deep, sNumber, 1), 1);
  // Each round wraps the record so far in a new one and moves the result back to deep, so the
  // first record ends up innermost, one level below what is allowed.
  for (unsigned level = 0; level < kLabMaxSubrecDepth + 1; ++level) {
    LabHandle outer;
    ASSERT_EQ(lr_new_empty(&outer, kSubType), 1);
    ASSERT_EQ(lm_subr(&outer, sNested, 0, &deep), 1);
    deep = std::move(outer);
  }
  EXPECT_THROW(MemRec{deep}, bad_memrec_rectype);

  // A value shorter than its class needs (an untyped object keeping fields
  // of another kind reads a record of that other kind).
  MemRec stale(kSubType);
  // The fields of the sub-record stay in place, but the object no longer refuses other kinds, so
  // the next Read meets fields of the wrong class.
  stale.SetRecType(99);
  LabHandle book;
  ASSERT_EQ(lr_new_empty(&book, kBookType), 1);
  // The value is one byte long while the class needs four. The length has to be checked before the
  // copy, or the read would run into the bytes behind it.
  ASSERT_EQ(lm_byte(&book, fUByte, 1), 1);  // field 17: one byte, read as 32 bits
  ASSERT_EQ(lm_int_set(&book, fShort, 1), 1);
  EXPECT_THROW(stale.Read(book), bad_field_type);
}

TEST(MemRecIoCatalogue, SampleRecordsRoundTrip) {
  auto cat = qnsim::Catalogue::Sample();
  ASSERT_TRUE(cat);
  DbdescImage image;
  // The descriptor comes from the module bytes of the sample catalogue and not from
  // LabTestDescriptor, so types and kinds fit the sample records.
  ASSERT_EQ(LoadDbdescPE32Bytes(ByteView(cat->module().data(), cat->module().size()), image), 0u);
  ScopedDbDescriptor scope(image.descriptor);
  size_t records = 0, subrecords = 0;
  for (uint8_t type : {qnsim::kTypeLibrary, qnsim::kTypeBook, qnsim::kTypeCorporate,
                       qnsim::kTypePerson, qnsim::kTypeCopy, qnsim::kTypePlace,
                       qnsim::kTypeBranch}) {
    for (const Dref& d : cat->OfType(type)) {
      SCOPED_TRACE(DrefText(d));
      const qnsim::SimRecord* r = cat->Find(d);
      ASSERT_NE(r, nullptr);
      // lr_attach takes over the buffer it is given, so it gets a copy and the catalogue keeps its
      // own.
      uint8_t* p = AllocPacket(r->buffer.size(), 0xFFFF);
      std::memcpy(p, r->buffer.data(), r->buffer.size());
      LabHandle h;
      ASSERT_EQ(lr_attach(&h, p), 1);
      MemRec m(h);
      EXPECT_TRUE(m.GetDref() == CDref(d));
      for (const auto& [n, entry] : m.fields())
        if (ft_is_subrec(entry.type)) subrecords += entry.field->Count();
      LabHandle out;
      ASSERT_TRUE(m.Write(out));
      EXPECT_EQ(lr_check_all(&out), 0);
      // Compares the objects by reading the written record once more. The loop below then compares
      // the stored bytes field by field.
      EXPECT_TRUE(MemRec(out) == m);
      // Every value the record holds comes back byte for byte.
      ByteView body = lab_body(&h);
      const LabLayout l = *LabLayout::Read(body);
      // Goes by the fields of the source record. Comparing whole bodies would also demand the same
      // order of fields, which a stored record need not share with Write.
      for (unsigned i = 0; i < l.n; ++i) {
        const unsigned n = *lab_field_at(body, l, i);
        ASSERT_EQ(lg_len(&out, n), lg_len(&h, n)) << n;
        EXPECT_EQ(std::memcmp(lg_ptr(&out, n), lg_ptr(&h, n), lg_len(&h, n)), 0) << n;
      }
      EXPECT_FALSE(m.ToText(0).empty());
      ++records;
    }
  }
  // Guards against a test that passes because the loops found nothing to check.
  EXPECT_GT(records, 150u);
  EXPECT_GT(subrecords, 0u);
}

TEST(InlineBuffer, GrowsByFoursAndComesBackInline) {
  TInlineBuffer<256> b(200);
  EXPECT_TRUE(b.IsInline());
  for (uint32_t i = 0; i < 200; ++i) b.Data()[i] = static_cast<uint8_t>(i);
  // One byte more than fits inline. The capacity is multiplied by four until it is enough, 256 to
  // 1024, and the bytes written so far move along.
  b.Resize(257);
  EXPECT_FALSE(b.IsInline());
  EXPECT_EQ(b.Capacity(), 1024u);
  EXPECT_EQ(b.Size(), 257u);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(b.Data()[i], i);
  b.Resize(1000);
  EXPECT_EQ(b.Capacity(), 1024u);
  b.Resize(5000);
  // 1024 times four is 4096, still short of 5000, so the step is taken twice.
  EXPECT_EQ(b.Capacity(), 16384u);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(b.Data()[i], i);
  b.Resize(10);
  // 10 bytes fit inline again, so the buffer returns there with its first bytes kept.
  EXPECT_TRUE(b.IsInline());
  EXPECT_EQ(b.Capacity(), 256u);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(b.Data()[i], i);
  TInlineBuffer<1024> big(1025);
  // The constructor follows the same rule: 1025 is one too many for 1024, which gives 4096.
  EXPECT_EQ(big.Capacity(), 4096u);
}

}  // namespace
}  // namespace qn
