// Typed setters and getters, sub-records, the structural checks and the
// display text of field values.
#include "lab/lab_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cltnet/packet.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// Drives the lm_ setters, lg_ getters, structural checks and lg_text on records laid out by the
// descriptor from LabTestDescriptor. Tests either build a record through the setters or wrap a
// handwritten body with Raw, which lets malformed bytes reach the code. BodyOf copies the body, so
// comparing copies shows whether a call changed a byte. The reason for a refusal is left in the
// shared lab_error and lab_check_detail; a test that must prove a fresh value resets them first. A
// descriptor has to be current before a record is created or wrapped.
std::vector<uint8_t> BodyOf(const LabHandle& h) {
  ByteView b = lab_body(&h);
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// Expected texts that lg_text converts are written in Latin-2 and passed through here; texts given
// as \x55, \x56 and the like are in the internal code already.
std::string Internal(const char* latin2) { return Latin2ToInternal(latin2); }

// Gives each test an empty kBookType record. The descriptor scope is declared before the handle,
// so it is set up first and torn down last.
class LabField : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{LabTestDescriptor()};
  LabHandle h_;
  void SetUp() override { ASSERT_EQ(lr_new_empty(&h_, kBookType), 1); }
};

TEST_F(LabField, SettersChangeCompareAndRefuseWrongTypes) {
  using Set = std::function<int(LabHandle*, unsigned field, int variant)>;
  // The two references differ only in their first number, so a setter that compared just the
  // record type would wrongly report "unchanged".
  const Dref d1 = Dref::Make(10, 20), d2 = Dref::Make(11, 20);
  // One setter with two different values, variant 0 and variant 1, a field whose type suits it and
  // one whose type does not. The error is the code lab_error must hold after the wrong field.
  // Setting an equal value again gives -1 from most setters, but 1 from the two that write a whole
  // array, lm_fixal_set and lm_cstra.
  struct Case {
    const char* name;
    Set set;
    unsigned field;
    unsigned wrong_field;
    uint32_t error;
    int again;  // result of setting the same value again
  } cases[] = {
      {"lm_byte", [](LabHandle* h, unsigned f, int v) { return lm_byte(h, f, v); }, fUByte, fShort, 2, -1},
      {"lm_byte coded", [](LabHandle* h, unsigned f, int v) { return lm_byte(h, f, v); }, fCode, fAttr, 2, -1},
      {"lm_int_set", [](LabHandle* h, unsigned f, int v) { return lm_int_set(h, f, v); }, fShort, fLong, 17, -1},
      {"lm_int_set attr", [](LabHandle* h, unsigned f, int v) { return lm_int_set(h, f, v); }, fAttr, fCode, 17, -1},
      {"lm_long", [](LabHandle* h, unsigned f, int v) { return lm_long(h, f, v); }, fDay, fCStr, 19, -1},
      {"lm_dref", [&](LabHandle* h, unsigned f, int v) { return lm_dref(h, f, v ? &d2 : &d1); }, fDref, fDrefArr, 6, -1},
      {"lm_fix_set", [&](LabHandle* h, unsigned f, int v) { return lm_fix_set(h, f, 6, (v ? d2 : d1).bytes); }, fDref, fDrefArr, 16, -1},
      {"lm_cstr", [](LabHandle* h, unsigned f, int v) { return lm_cstr(h, f, v ? "\x55\x56" : "\x57"); }, fCStr, fStrArr, 3, -1},
      {"lm_vbuff", [](LabHandle* h, unsigned f, int v) { return lm_vbuff(h, f, v ? 3 : 1, "\x01\x02\x03"); }, fBinary, fLong, 23, -1},
      {"lm_byter", [](LabHandle* h, unsigned f, int v) { return lm_byter(h, f, 0, v); }, fUByteArr, fUByte, 2, -1},
      {"lm_intr_set", [](LabHandle* h, unsigned f, int v) { return lm_intr_set(h, f, 0, v); }, fShortArr, fShort, 18, -1},
      {"lm_longr", [](LabHandle* h, unsigned f, int v) { return lm_longr(h, f, 0, v); }, fDayArr, fUByteArr, 20, -1},
      {"lm_drefr", [&](LabHandle* h, unsigned f, int v) { return lm_drefr(h, f, 0, v ? &d2 : &d1); }, fDrefArr, fDref, 9, -1},
      {"lm_cstrr", [](LabHandle* h, unsigned f, int v) { return lm_cstrr(h, f, 0, v ? "\x55\x56" : "\x57"); }, fStrArr, fCStr, 5, -1},
      {"lm_varr", [](LabHandle* h, unsigned f, int v) { return lm_varr(h, f, 0, v ? 2 : 3, "\x55\x00\x56"); }, fStrArr, fCStr, 24, -1},
      {"lm_fixal_set", [](LabHandle* h, unsigned f, int v) { return lm_fixal_set(h, f, v ? 2 : 1, 4, "\1\0\0\0\2\0\0\0"); }, fLongArr, fLong, 16, 1},
      {"lm_cstra", [](LabHandle* h, unsigned f, int v) { return lm_cstra(h, f, v ? "\x55\x0E\x56" : "\x57"); }, fStrArr, fCStr, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LabHandle h;
    ASSERT_EQ(lr_new_empty(&h, kBookType), 1);
    EXPECT_EQ(c.set(&h, c.field, 0), 1);
    const std::vector<uint8_t> first = BodyOf(h);
    // Whatever the second call returns, the bytes must stay the same; the comparison below holds
    // for the setters that answer 1 as well.
    EXPECT_EQ(c.set(&h, c.field, 0), c.again);
    EXPECT_EQ(BodyOf(h), first);
    EXPECT_EQ(c.set(&h, c.field, 1), 1);
    EXPECT_NE(BodyOf(h), first);
    EXPECT_EQ(lr_check(&h), 0);

    // Cleared so that a code left by an earlier call cannot satisfy the check below.
    lab_error = 0;
    const std::vector<uint8_t> before = BodyOf(h);
    EXPECT_EQ(c.set(&h, c.wrong_field, 1), 0);
    EXPECT_EQ(lab_error.load(), c.error);
    EXPECT_EQ(BodyOf(h), before);
  }
}

// The return value tells a change (1) from an equal value (-1), so 77, 77, 78 gives 1, -1, 1.
// Getters for another element size answer 0 and do not cut the four-byte value down.
TEST_F(LabField, FourByteFieldTwiceThenAnotherValue) {
  EXPECT_EQ(lm_long(&h_, fLong, 77), 1);
  EXPECT_EQ(lm_long(&h_, fLong, 77), -1);
  EXPECT_EQ(lm_long(&h_, fLong, 78), 1);
  EXPECT_EQ(lg_long(&h_, fLong), 78u);
  EXPECT_EQ(lg_int(&h_, fLong), 0);  // another element size
  EXPECT_EQ(lg_byte(&h_, fLong), 0);
}

TEST_F(LabField, SetterEdgeCases) {
  // An empty text on an absent field changes nothing.
  EXPECT_EQ(lm_cstr(&h_, fCStr, ""), -1);
  EXPECT_EQ(lm_cstr(&h_, fCStr, nullptr), -1);
  // Three zero bytes are the whole body of a record without fields; neither call may have added an
  // entry to it.
  EXPECT_EQ(BodyOf(h_), (std::vector<uint8_t>{0, 0, 0}));

  // A reference without a record type is refused.
  lab_error = 0;
  // The second number is the record type. Zero there is refused with 6, the same code lm_dref
  // gives for a field of the wrong type.
  const Dref zero = Dref::Make(5, 0);
  EXPECT_EQ(lm_dref(&h_, fDref, &zero), 0);
  EXPECT_EQ(lab_error.load(), 6u);
  EXPECT_EQ(lm_dref(&h_, fDref, nullptr), 0);

  // lm_varr with i = 7 on two elements appends a third.
  ASSERT_EQ(lm_cstrr(&h_, fStrArr, 0, "\x55"), 1);
  ASSERT_EQ(lm_cstrr(&h_, fStrArr, 1, "\x56"), 1);
  EXPECT_EQ(lm_varr(&h_, fStrArr, 7, 2, "\x57\x00"), 1);
  EXPECT_EQ(lg_count(&h_, fStrArr), 3u);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x0E\x56\x0E\x57"));
  EXPECT_EQ(lr_check(&h_), 0);

  // ... but not with bytes from the record's own body.
  lab_error = 0;
  const std::vector<uint8_t> before = BodyOf(h_);
  // The source pointer lies inside the body that the edit would rearrange, so the call is refused
  // with a code of its own, 32, before a byte moves.
  EXPECT_EQ(lm_varr(&h_, fStrArr, 0, 2, lg_elem(&h_, fStrArr, 1)), 0);
  EXPECT_EQ(lab_error.load(), 32u);
  EXPECT_EQ(BodyOf(h_), before);

  // Resizing an element in place moves the elements after it.
  EXPECT_EQ(lm_cstrr(&h_, fStrArr, 1, "\x60\x61\x62"), 1);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x0E\x60\x61\x62\x0E\x57"));
  EXPECT_EQ(lm_cstrr(&h_, fStrArr, 1, "\x60\x61\x62"), -1);
  EXPECT_EQ(lm_cstrr(&h_, fStrArr, 0, ""), 1);  // an empty text deletes the occurrence
  // With occurrence 0 gone the others move down by one: the former occurrence 1 is now occurrence
  // 0.
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x60\x61\x62\x0E\x57"));
  EXPECT_EQ(lr_check(&h_), 0);

  // A plain field's bytes may come from the record itself.
  ASSERT_EQ(lm_vbuff(&h_, fBinary, 4, "\x01\x02\x03\x04"), 1);
  // The source is the second half of the old value, bytes 3 and 4, and the field shrinks from four
  // bytes to two. Unlike lm_varr above, lm_vbuff must cope with this overlap.
  EXPECT_EQ(lm_vbuff(&h_, fBinary, 2, lg_ptr(&h_, fBinary) + 2), 1);
  EXPECT_EQ(lg_len(&h_, fBinary), 2u);
  EXPECT_EQ(lg_ptr(&h_, fBinary)[0], 3);

  // A field number the kind does not allow.
  lab_error = 0;
  EXPECT_EQ(l_newoff(&h_, 40, 1, 1), kLabNone);
  EXPECT_EQ(lab_error.load(), 1u);
  // Zero elements asks for the field to be removed, which is why a null data pointer is acceptable
  // here. The field is absent, so the answer is -1 for no change.
  EXPECT_EQ(lm_fixal_set(&h_, fLongArr, 0, 4, nullptr), -1);  // nothing to delete
}

TEST_F(LabField, StringArrays) {
  // Three one-character elements: count 3, offsets 2 and 4, each ending in NUL.
  ASSERT_EQ(lm_cstra(&h_, fStrArr, "\x55\x0E\x56\x0E\x57"), 1);
  unsigned len = 0;
  const uint8_t* v = lg_elemlen(&h_, fStrArr, 0, &len);
  ASSERT_NE(v, nullptr);
  const std::vector<uint8_t> value(lg_ptr(&h_, fStrArr), lg_ptr(&h_, fStrArr) + lg_len(&h_, fStrArr));
  // The offsets count from the first element, whose own offset 0 is not stored. The elements begin
  // at byte 5, so offset 2 leads to byte 7 and offset 4 to byte 9.
  EXPECT_EQ(value, (std::vector<uint8_t>{3, 2, 0, 4, 0, 0x55, 0, 0x56, 0, 0x57, 0}));
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x0E\x56\x0E\x57"));
  // The length of an element includes its NUL, hence 2 for a single character.
  EXPECT_EQ(lg_elen(&h_, fStrArr, 2), 2u);
  EXPECT_EQ(lr_check(&h_), 0);

  // An escaped pair whose second byte is 0x0E is one character, not a separator.
  ASSERT_EQ(lm_cstra(&h_, fStrArr, "\x55\x03\x0E\x0E\x56"), 1);
  // The split is 0x55 with the pair 0x03 0x0E, then the separator, then 0x56. Splitting at each
  // 0x0E byte would give three elements.
  EXPECT_EQ(lg_count(&h_, fStrArr), 2u);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x03\x0E\x0E\x56"));

  // 255 elements fit the one-byte count; 256 are refused and change nothing.
  std::string text(255, '\x55');
  // Overwriting the odd positions 1 to 253 makes 127 separators.
  for (size_t i = 1; i < text.size(); i += 2) text[i] = 0x0E;  // 128 elements
  std::string many;
  for (int i = 0; i < 255; ++i) many += i ? "\x0E\x58" : "\x58";
  ASSERT_EQ(lm_cstra(&h_, fStrArr, many.c_str()), 1);
  EXPECT_EQ(lg_count(&h_, fStrArr), 255u);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), many);
  const std::vector<uint8_t> before = BodyOf(h_);
  lab_error = 0;
  // The refusal has to come before the first write, because the 255 elements already stored must
  // survive it.
  EXPECT_EQ(lm_cstra(&h_, fStrArr, (many + "\x0E\x58").c_str()), 0);
  EXPECT_EQ(lab_error.load(), 4u);
  EXPECT_EQ(BodyOf(h_), before);
  EXPECT_EQ(lm_cstra(&h_, fStrArr, text.c_str()), 1);  // shrinking in place
  EXPECT_EQ(lg_count(&h_, fStrArr), 128u);
  EXPECT_EQ(lr_check(&h_), 0);

  // A null text is refused, whereas an empty one removes the field; afterwards lg_cstra gives no
  // value at all, not an empty string.
  EXPECT_EQ(lm_cstra(&h_, fStrArr, nullptr), 0);
  EXPECT_EQ(lm_cstra(&h_, fStrArr, ""), 1);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::nullopt);
}

TEST_F(LabField, Getters) {
  ASSERT_EQ(lm_int_set(&h_, fShort, 0xFFFE), 1);
  ASSERT_EQ(lm_long(&h_, fThousandths, 1995), 1);
  ASSERT_EQ(lm_intr_set(&h_, fUShortArr, 0, 7), 1);
  // Only occurrence 0 exists, so index 5 appends and the value becomes occurrence 1, as the reads
  // below confirm.
  ASSERT_EQ(lm_intr_set(&h_, fUShortArr, 5, 0x8001), 1);
  // The same two bytes are read signed here and unsigned in the next line: 0xFFFE is -2 or 65534.
  // Likewise 0x8001 further down is 32769 - 65536 = -32767.
  EXPECT_EQ(lg_int(&h_, fShort), -2);
  EXPECT_EQ(lg_uint(&h_, fShort), 0xFFFE);
  EXPECT_EQ(lg_intr(&h_, fShort, 0), -2);
  EXPECT_EQ(lg_intr(&h_, fShort, 1), 0);  // a plain field has only occurrence 0
  EXPECT_EQ(lg_uintr(&h_, fUShortArr, 1), 0x8001);
  EXPECT_EQ(lg_intr(&h_, fUShortArr, 1), -32767);
  EXPECT_EQ(lg_uintr(&h_, fUShortArr, 2), 0);
  EXPECT_EQ(lg_uint(&h_, fUShortArr), 7);  // a plain getter reads occurrence 0
  EXPECT_DOUBLE_EQ(lg_uthousandths(&h_, fThousandths), 1.995);
  EXPECT_EQ(lg_thousandths(&h_, fLong), 0);
  // The value begins with its count byte, so element 1 of two-byte elements lies 1 + 1 * 2 = 3
  // bytes after the start of the value.
  EXPECT_EQ(lg_felem(&h_, fUShortArr, 1, 2), lg_offn(&h_, fUShortArr) + 3);
  EXPECT_EQ(lg_felem(&h_, fUShortArr, 2, 2), kLabNone);
  EXPECT_EQ(lg_velem(&h_, fUShortArr, 0), kLabNone);  // not variable-length
  EXPECT_EQ(lg_felem(&h_, fShort, 0, 2), kLabNone);

  LabHandle none;
  // On a handle without a buffer lg_int gives 255 for field 0, while the other getters tried here
  // give 0 or a null pointer.
  EXPECT_EQ(lg_int(&none, 0), 255);
  EXPECT_EQ(lg_count(&none, 0), 0u);
  EXPECT_EQ(lg_long(&none, fLong), 0u);
  EXPECT_EQ(lg_ptr(&none, fLong), nullptr);
}

TEST_F(LabField, SubRecords) {
  LabHandle sub;
  ASSERT_EQ(lr_new_empty(&sub, kSubType), 1);
  ASSERT_EQ(lm_cstr(&sub, sName, "\x55\x56"), 1);
  ASSERT_EQ(lm_long(&sub, sNumber, 42), 1);
  ASSERT_EQ(lm_subr(&h_, fSubRec, 0, &sub), 1);
  // The handle is changed after it was stored in occurrence 0. That occurrence must keep 42, which
  // shows that lm_subr puts a copy of the body into the outer record.
  ASSERT_EQ(lm_long(&sub, sNumber, 43), 1);
  ASSERT_EQ(lm_subr(&h_, fSubRec, 1, &sub), 1);
  EXPECT_EQ(lg_count(&h_, fSubRec), 2u);
  EXPECT_EQ(lr_check_all(&h_), 0);

  LabHandle out;
  ASSERT_EQ(lg_subr(&h_, fSubRec, 0, &out), 1);
  EXPECT_EQ(lr_type(&out), kSubType);
  EXPECT_EQ(lg_long(&out, sNumber), 42u);
  EXPECT_STREQ(reinterpret_cast<char*>(lg_ptr(&out, sName)), "\x55\x56");
  // A missing occurrence and a field that holds no sub-records are both answered with 0.
  EXPECT_EQ(lg_subr(&h_, fSubRec, 2, &out), 0);
  EXPECT_EQ(lg_subr(&h_, fCStr, 0, &out), 0);

  LabHandle empty_sub;
  ASSERT_EQ(lr_new_empty(&empty_sub, kSubType), 1);
  EXPECT_EQ(lm_subr(&h_, fSubRec, 0, &empty_sub), 1);  // no fields: the occurrence goes
  // Storing a sub-record without fields removed occurrence 0, so the one holding 43 has moved to
  // its place.
  EXPECT_EQ(lg_count(&h_, fSubRec), 1u);
  ASSERT_EQ(lg_subr(&h_, fSubRec, 0, &out), 1);
  EXPECT_EQ(lg_long(&out, sNumber), 43u);
  LabHandle no_buffer;
  EXPECT_EQ(lm_subr(&h_, fSubRec, 0, &no_buffer), 0);
}

// A record whose sub-records nest `levels` deep.
void Nest(LabHandle* book, unsigned levels) {
  // Builds from the inside out: the innermost record is wrapped levels - 1 times and the result
  // goes into the book. It needs a field of its own, because storing a sub-record without fields
  // removes the occurrence. A failed ASSERT here leaves only this helper, not the calling test.
  LabHandle inner;
  ASSERT_EQ(lr_new_empty(&inner, kSubType), 1);
  ASSERT_EQ(lm_long(&inner, sNumber, 1), 1);
  for (unsigned i = 1; i < levels; ++i) {
    LabHandle outer;
    ASSERT_EQ(lr_new_empty(&outer, kSubType), 1);
    ASSERT_EQ(lm_subr(&outer, sNested, 0, &inner), 1);
    inner = std::move(outer);
  }
  ASSERT_EQ(lm_subr(book, fSubRec, 0, &inner), 1);
}

TEST_F(LabField, CheckAllFollowsSubRecordsToABoundedDepth) {
  Nest(&h_, kLabMaxSubrecDepth);
  EXPECT_EQ(lr_check_all(&h_), 0);
  LabHandle deep;
  ASSERT_EQ(lr_new_empty(&deep, kBookType), 1);
  Nest(&deep, kLabMaxSubrecDepth + 1);
  // lr_check looks at the book's own body and finds it sound; only lr_check_all descends and meets
  // the level beyond the limit.
  EXPECT_EQ(lr_check(&deep), 0);
  EXPECT_EQ(lr_check_all(&deep), kLabCheckFailed);
  EXPECT_EQ(lab_check_detail.load(), kLabDetailTooDeep);

  // A sub-record occurrence with a malformed body gives that occurrence's result.
  LabHandle bad;
  ASSERT_EQ(lr_new_empty(&bad, kBookType), 1);
  // lm_varr stores the bytes without reading them as a record. They announce one field of which
  // two are fixed, which is detail 2 in the table of malformed bodies below.
  ASSERT_EQ(lm_varr(&bad, fSubRec, 0, 3, "\x00\x01\x02"), 1);  // fewer fields than fixed ones
  EXPECT_EQ(lr_check(&bad), 0);
  EXPECT_EQ(lr_check_all(&bad), kLabCheckFailed);
  EXPECT_EQ(lab_check_detail.load(), 2u);
}

// A handle over a raw body, without the checks of lr_attach.
LabHandle Raw(uint8_t type, const std::vector<uint8_t>& body) {
  LabHandle h;
  h.buffer = MakeRawRecord(type, body);
  // The capacity is exactly the body size, leaving no room to grow. It is 16 bits wide, so a body
  // passed here must stay below 65536 bytes.
  h.capacity = static_cast<uint16_t>(body.size());
  // The kind is looked up at this moment, so the descriptor meant for the record must be current
  // before the call.
  h.kind = db_kind_desc(db_type_kind(type));
  return h;
}

// An empty raw-bytes value reads nothing outside the body, wherever it stands:
// the check accepts it as the last value too, so a record built or edited by
// the setters stays sound.
TEST_F(LabField, EmptyValueIsSoundAtTheBodyEnd) {
  // A length of zero still creates the field, unlike an empty text in lm_cstr, which leaves an
  // absent field absent.
  ASSERT_EQ(lm_vbuff(&h_, fBinary, 0, nullptr), 1);
  EXPECT_EQ(lr_check(&h_), 0) << lab_check_detail.load();
  EXPECT_EQ(lg_len(&h_, fBinary), 0u);
  ASSERT_EQ(lm_cstr(&h_, fCStr, "\x55"), 1);
  EXPECT_EQ(lr_check(&h_), 0) << lab_check_detail.load();
  ASSERT_EQ(ld_(&h_, fCStr), 1);  // the empty value is last again
  EXPECT_EQ(lr_check(&h_), 0) << lab_check_detail.load();
  EXPECT_EQ(lg_len(&h_, fBinary), 0u);
  EXPECT_EQ(lr_check_all(&h_), 0);
}

TEST(LabCheck, EachDetailFromAMalformedBody) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  // A body holds a zero byte, the number of fields, the number of fixed ones, a two-byte offset
  // for each variable value after the first, the field list and then the values. In the sound
  // example two fields, one of them fixed, are listed at bytes 3 and 4; the four-byte value starts
  // at 5 and the string at 9. Offsets count from the body start: in the body with entry 5 the
  // first string starts at 7, so 5 points in front of it.
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> body;
    uint32_t detail;  // 0: sound
  } cases[] = {
      {"sound", kBookType, {0, 2, 1, fLong, fCStr, 1, 2, 3, 4, 0x55, 0}, 0},
      {"empty", kBookType, {0, 0, 0}, 0},
      {"type one past the last", kFirstType + kTypeCount, {0, 0, 0}, 1},
      {"type before the first", kFirstType - 1, {0, 0, 0}, 1},
      {"fewer fields than fixed", kBookType, {0, 1, 2, fLong, 1, 2, 3, 4}, 2},
      {"value at the body end", kBookType, {0, 1, 0, fCStr}, 3},
      {"body shorter than 3", kBookType, {0, 0}, 3},
      {"fixed value past the end", kBookType, {0, 1, 1, fLong, 1, 2}, 3},
      {"table entry before the value in front", kBookType,
       {0, 2, 0, 5, 0, fCStr, cNote, 0x55, 0, 0x56, 0}, 3},
      {"table entry past the end", kBookType, {0, 2, 0, 99, 0, fCStr, cNote, 0x55, 0}, 3},
      {"field outside its kind", kBookType, {0, 1, 0, 40, 0x55, 0}, 4},
      {"field 0", kBookType, {0, 1, 1, 0, 1, 0}, 4},
      {"kind without fields", kBareType, {0, 1, 0, fCStr, 0x55, 0}, 4},
      {"fixed field in the variable area", kBookType, {0, 1, 0, fLong, 1, 2, 3, 4}, 5},
      {"C string in the fixed area", kBookType, {0, 1, 1, fCStr, 0x55, 0}, 6},
      {"repeated in the fixed area", kBookType, {0, 1, 1, fLongArr, 1, 1, 2, 3, 4}, 6},
      {"count 0", kBookType, {0, 1, 0, fLongArr, 0, 0, 0}, 7},
      {"three-byte count cut off", kBookType, {0, 1, 0, fLongArr, 0, 1}, 7},
      {"fixed elements past the end", kBookType, {0, 1, 0, fLongArr, 2, 1, 2, 3, 4}, 8},
      {"element offset past the end", kBookType, {0, 1, 0, fStrArr, 2, 9, 0, 0x55, 0}, 9},
      {"element offsets out of order", kBookType,
       {0, 1, 0, fStrArr, 3, 4, 0, 2, 0, 0x55, 0, 0x56, 0}, 9},
      {"offset table past the end", kBookType, {0, 1, 0, fStrArr, 200, 2, 0}, 9},
      {"element without NUL before it", kBookType, {0, 1, 0, fStrArr, 2, 1, 0, 0x55, 0x56, 0}, 9},
      {"C string without NUL", kBookType, {0, 1, 0, fCStr, 0x55, 0x56}, 10},
      {"string array without final NUL", kBookType, {0, 1, 0, fStrArr, 2, 2, 0, 0x55, 0, 0x56}, 10},
  };
  for (const auto& c : cases) {
    LabHandle h = Raw(c.type, c.body);
    // Preset to a value no case expects, so a sound body passes only if lr_check itself writes 0.
    lab_check_detail = 99;
    EXPECT_EQ(lr_check(&h), c.detail ? kLabCheckFailed : 0) << c.what;
    EXPECT_EQ(lab_check_detail.load(), c.detail) << c.what;
  }
  // This has to follow the loop, since the cases above need the descriptor. An empty body that was
  // sound before now fails with detail 1, as an unknown record type does.
  SetCurrentDbDescriptor(nullptr);
  LabHandle h = Raw(kBookType, {0, 0, 0});
  EXPECT_EQ(lr_check(&h), kLabCheckFailed);  // no descriptor
  EXPECT_EQ(lab_check_detail.load(), 1u);
}

// Reads of unchecked bodies (as the fuzzers feed them): each value is found at
// its offset with its length, and a field whose list entry, offset or end
// lies past the body end reads as none, never outside the body.
TEST(LabRead, ValuesOfUncheckedBodies) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  constexpr int kNone = -1;
  // What a getter must find for one field. Field 300 does not fit the one-byte field list and must
  // read as none, not wrap round to 44.
  struct Read {
    unsigned field;
    int off;  // body offset of element 0, kNone for none
    unsigned len;
  };
  // In the first body the list takes bytes 3 to 5, so the fixed values start at 6 and 10 and the
  // string at 14. When the last string loses its NUL, its length shrinks to the one byte left. A
  // fixed value that is cut short reads as none.
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    std::vector<Read> reads;
  } cases[] = {
      {"common and kind fixed fields, then a C string",
       {0, 3, 2, cNumber, fLong, fCStr, 1, 2, 3, 4, 5, 6, 7, 8, 0x55, 0},
       {{cNumber, 6, 4}, {fLong, 10, 4}, {fCStr, 14, 2}, {fShort, kNone, 0}, {300, kNone, 0}}},
      {"last value cut by the body end",
       {0, 3, 2, cNumber, fLong, fCStr, 1, 2, 3, 4, 5, 6, 7, 8, 0x55},
       {{cNumber, 6, 4}, {fLong, 10, 4}, {fCStr, 14, 1}}},
      {"field list cut by the body end", {0, 5, 4, cNumber, fLong},
       {{cNumber, kNone, 0}, {fLong, kNone, 0}, {fCStr, kNone, 0}}},
      {"fixed value cut by the body end", {0, 2, 2, fShort, fLong, 1, 2, 3, 4, 5},
       {{fShort, 5, 2}, {fLong, kNone, 0}}},
      {"table entry past the end", {0, 2, 0, 99, 0, fCStr, cNote, 0x55, 0},
       {{fCStr, 7, 2}, {cNote, kNone, 0}}},
      {"repeated fixed elements", {0, 2, 1, fShort, fShortArr, 9, 9, 2, 1, 0, 2, 0},
       {{fShort, 5, 2}, {fShortArr, 8, 2}}},
  };
  for (const auto& c : cases) {
    LabHandle h = Raw(kBookType, c.body);
    const uint8_t* body = lab_body(&h).data();
    for (const Read& r : c.reads) {
      // A nonzero start value shows that the getter also sets the length to 0 when it finds
      // nothing.
      unsigned len = 99;
      const uint8_t* p = lg_elemlen(&h, r.field, 0, &len);
      if (r.off == kNone) {
        EXPECT_EQ(p, nullptr) << c.what << " field " << r.field;
        EXPECT_EQ(len, 0u) << c.what << " field " << r.field;
        continue;
      }
      ASSERT_NE(p, nullptr) << c.what << " field " << r.field;
      EXPECT_EQ(p - body, r.off) << c.what << " field " << r.field;
      EXPECT_EQ(len, r.len) << c.what << " field " << r.field;
      EXPECT_LE(size_t(p - body) + len, c.body.size()) << c.what << " field " << r.field;
    }
  }
  // The second element of the array, and one past its count.
  LabHandle h = Raw(kBookType, {0, 2, 1, fShort, fShortArr, 9, 9, 2, 1, 0, 2, 0});
  // The array's count stands at byte 7 and its elements start at 8, so element 1 is at 8 + 2 = 10.
  // Index 2 equals the count and is already outside.
  unsigned len = 0;
  const uint8_t* second = lg_elemlen(&h, fShortArr, 1, &len);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second - lab_body(&h).data(), 10);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(lg_count(&h, fShortArr), 2u);
  EXPECT_EQ(lg_elemlen(&h, fShortArr, 2, &len), nullptr);
}

// Runs lg_text into a buffer one byte larger than the size it is told and filled with '#'. The
// returned length must point at the terminating NUL; the spare byte keeps that look-up inside the
// buffer even if the length equals the size. With size 0 the first byte is returned, which must
// still be '#'.
std::string Text(std::vector<uint8_t> value, FldType type, const char* mask = nullptr,
                 size_t size = 64) {
  std::vector<char> out(size + 1, '#');
  const size_t n = lg_text(ByteView(value.data(), value.size()), type, mask, out.data(), size);
  if (size == 0) return std::string(out.data(), 1);  // untouched
  EXPECT_EQ(out[n], 0);
  return std::string(out.data(), n);
}

// Lowest byte first, as the record stores its numbers: 12345 becomes 0x39, 0x30, 0, 0.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

TEST(LabText, Thousandths) {
  // Values are rounded to hundredths, halves upwards: 12345 gives 12,35 and 1995 gives 2,00. The
  // decimals are dropped only if both are zero, so the largest value keeps ",30". Rounding that
  // one goes past 32 bits, as 4294967295 + 5 no longer fits, and must not wrap.
  struct Case {
    uint32_t v;
    const char* text;
  } cases[] = {{12345, "12,35"}, {12004, "12"}, {1995, "2"}, {1994, "1,99"}, {5, "0,01"},
               {4, "0"},         {0, "0"},      {999999, "1000"}, {4294967295u, "4294967,30"}};
  for (const auto& c : cases) EXPECT_EQ(Text(U32(c.v), kFtThousandths), Internal(c.text)) << c.v;
}

TEST(LabText, EachTypeWord) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  const Dref d = Dref::Make(1234, 49, 2);
  // A value, its type word and the display text. A code without a table entry falls back to its
  // number, and a value that cannot be read gives the text HIBA. The last two types are 0x504 and
  // 0x4100 with 0x8000 added: the value then starts with a count, and the elements are joined by
  // 0x0E.
  struct Case {
    std::vector<uint8_t> value;
    FldType type;
    std::string text;
  } cases[] = {
      {{0xFB}, 0x101, "-5"},  // the signed byte is not converted
      {{0xFB}, 0x201, Internal("251")},
      {{0xFB, 0xFF}, 0x302, Internal("-5")},
      {{0xFB, 0xFF}, 0x402, Internal("65531")},
      {U32(0xFFFFFFFF), 0x504, Internal("-1")},
      {U32(0xFFFFFFFF), 0x604, Internal("4294967295")},
      {U32(730179), 0x904, "20000229"},
      {U32(0xFFFFFFFF), 0x904, DayText(0xFFFFFFFF)},
      {std::vector<uint8_t>(d.bytes, d.bytes + 6), 0xA06, Internal("b1234.2")},
      {{0x55, 0x03, 0x33, 0}, 0x4100, "\x55\x03\x33"},
      {{1, 2, 3}, 0x4200, Internal("<k\xF3" "d>")},
      {{2}, 0x2101, Internal("kett\xF5")},
      {{7}, 0x2101, Internal("7")},  // no such entry
      {{1}, 0x2109, Internal("1")},  // no such table
      {{0xAB, 0x00}, 0x2202, Internal("00AB")},
      {{1, 2}, 0x5015, Internal("HIBA")},
      {{1}, 0x504, Internal("HIBA")},  // too short to read
      {{2, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 0x8504, Internal("1") + "\x0E" + Internal("-2")},
      {{3, 2, 0, 4, 0, 0x55, 0, 0x56, 0, 0x57, 0}, 0xC100, "\x55\x0E\x56\x0E\x57"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.value, c.type), c.text) << std::hex << c.type;

  // The code tables go with the descriptor, so the value that gave a word above now shows as its
  // number.
  SetCurrentDbDescriptor(nullptr);
  EXPECT_EQ(Text({2}, 0x2101), Internal("2"));  // without code tables: the number
}

TEST(LabText, OutputSizeAndMask) {
  const std::vector<uint8_t> text = {0x55, 0x56, 0x03, 0x33, 0x57, 0};
  EXPECT_EQ(Text(text, 0x4100, nullptr, 3), "\x55\x56");  // the cut escape goes too
  EXPECT_EQ(Text(text, 0x4100, nullptr, 1), "");
  EXPECT_EQ(Text(text, 0x4100, nullptr, 0), "#");  // nothing written
  // The size includes the NUL, so 4 leaves room for three bytes. The third would be 0x03 without
  // its partner, and half a pair may not be written; at size 5 the pair fits and 0x57 is left out.
  EXPECT_EQ(Text(text, 0x4100, nullptr, 4), "\x55\x56");
  EXPECT_EQ(Text(text, 0x4100, nullptr, 5), "\x55\x56\x03\x33");

  // Placeholders take characters (a pair as one), literals are converted, the
  // rest of the text follows; a used-up text gives blanks.
  EXPECT_EQ(Text(text, 0x4100, "A-AX"), std::string("\x55") + Internal("-") + "\x56\x03\x33\x57");
  EXPECT_EQ(Text(text, 0x4100, "AA"), "\x55\x56\x03\x33\x57");
  // After 0x55 the text is empty, so both '9' placeholders give 0x20, while the blank between them
  // is a literal and goes through the conversion.
  EXPECT_EQ(Text({0x55, 0}, 0x4100, "A9 9"), std::string("\x55\x20") + Internal(" ") + "\x20");
  EXPECT_EQ(Text({0x55, 0}, 0x4100, "\xE1" "A"), Internal("A") + "\x55");  // 0xE1 stands for 'A'
  EXPECT_EQ(Text(text, 0x4100, "A-AX", 4), std::string("\x55") + Internal("-") + "\x56");

  // A repeated value stops when the output is full.
  const std::vector<uint8_t> arr = {3, 2, 0, 4, 0, 0x55, 0, 0x56, 0, 0x57, 0};
  EXPECT_EQ(Text(arr, 0xC100, nullptr, 4), "\x55\x0E\x56");
  EXPECT_EQ(Text(arr, 0xC100, "A", 64), "\x55\x0E\x56\x0E\x57");
  // Each element starts the mask afresh: its one character fills the first 'A' and the second
  // becomes a blank, without borrowing from the next element.
  EXPECT_EQ(Text(arr, 0xC100, "AA", 64), "\x55\x20\x0E\x56\x20\x0E\x57\x20");  // mask per element
}

}  // namespace
}  // namespace qn
