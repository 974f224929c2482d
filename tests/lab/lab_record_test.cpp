// Record buffers: creation, layout of inserted and deleted fields, counts,
// growth, attachment of received buffers, copies and the accessors.
#include "lab/lab_record.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "client/linmod.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

using namespace test;

// Copies the body out of the record, so that a snapshot taken before an edit can be compared with
// the body after it.
std::vector<uint8_t> BodyOf(const LabHandle& h) {
  ByteView b = lab_body(&h);
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// Each test starts with an empty book record. scope_ is declared before h_, so the descriptor is
// in place before the handle is made and goes away after it.
class LabRecord : public ::testing::Test {
 protected:
  ScopedDbDescriptor scope_{LabTestDescriptor()};
  LabHandle h_;
  void SetUp() override { ASSERT_EQ(lr_new_empty(&h_, kBookType), 1); }
};

TEST_F(LabRecord, NewEmptyRecord) {
  // The smallest body is three bytes: a reserved byte, the number of fields and the number of
  // fixed fields.
  EXPECT_EQ(BodyOf(h_), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(h_.capacity, 34);
  EXPECT_EQ(h_.changed, 0);
  // A new record's packet holds three bytes more than header and capacity together. After l_grow
  // the capacity is the packet size less the header, as GrowthSizes checks.
  EXPECT_EQ(PacketCapacity(h_.buffer), kLabHeaderSize + 34 + 3);
  ByteView v = rec_view(static_cast<const uint8_t*>(h_.buffer));
  EXPECT_EQ(*v.U16(kLabThNumOff), 0xFFFF);
  EXPECT_EQ(*v.U16(kLabBitsOff), 0);
  auto d = lr_dref(&h_);
  ASSERT_TRUE(d);
  // The reference has a null number but already carries its type, so lr_type works before the
  // record has been stored.
  EXPECT_EQ(d->number(), 0xFFFFFFu);
  EXPECT_EQ(d->type(), kBookType);
  EXPECT_TRUE(dref_is_null(&*d));  // sent as an insertion
  EXPECT_EQ(lr_type(&h_), kBookType);
  EXPECT_EQ(lr_kind(&h_), '5');
  EXPECT_EQ(lg_count(&h_, fLong), 0u);
  EXPECT_EQ(lg_count(&h_, 0), 1u);
  EXPECT_EQ(lg_int(&h_, 0), kBookType);
  // The serial goes on from record to record.
  LabHandle other;
  ASSERT_EQ(lr_new_empty(&other, kBookType), 1);
  EXPECT_EQ(static_cast<uint16_t>(lr_dref(&other)->sub() - d->sub()), 1);
}

TEST(LabRecordTypes, RecordTypeMustLieInTheDescriptor) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  // The cases take both ends of the type range and the first type outside at either end.
  struct Case {
    unsigned type;
    int result;
  } cases[] = {{kFirstType - 1, 0}, {kFirstType, 1}, {kFirstType + kTypeCount - 1, 1},
               {kFirstType + kTypeCount, 0}, {255, 0}};
  for (const auto& c : cases) {
    LabHandle h;
    lab_error = 0;
    EXPECT_EQ(lr_new_empty(&h, c.type), c.result) << c.type;
    if (c.result == 0) {
      // A refused type is reported as 0x1000 plus the type, so 255 gives 0x10FF, and the handle
      // stays without a buffer.
      EXPECT_EQ(lab_error.load(), 0x1000 + c.type);
      EXPECT_EQ(h.buffer, nullptr);
    }
  }
  SetCurrentDbDescriptor(nullptr);
  LabHandle h;
  // Without a descriptor lr_new_empty refuses the type, while lr_new_tight still builds the
  // three-byte body.
  EXPECT_EQ(lr_new_empty(&h, kBookType), 0);
  EXPECT_EQ(lr_new_tight(&h, kBookType), 1);  // no type check
  EXPECT_EQ(BodyOf(h).size(), 3u);
  EXPECT_EQ(lr_kind(&h), 255);  // no descriptor: no kind
}

// A null handle and a handle without a buffer are treated alike: 255 stands for no type or kind,
// and lr_dref yields nothing.
TEST(LabRecordTypes, NullHandlesAndReferences) {
  LabHandle empty;
  EXPECT_EQ(lr_type(nullptr), 255);
  EXPECT_EQ(lr_type(&empty), 255);
  EXPECT_EQ(lr_kind(nullptr), 255);
  EXPECT_EQ(lr_kind(&empty), 255);
  EXPECT_FALSE(lr_dref(nullptr));
  EXPECT_FALSE(lr_dref(&empty));
  EXPECT_EQ(rec_type(nullptr), 255);
  EXPECT_EQ(rec_kind(nullptr), 255);
  // These two calls have no result to compare; the test only needs them to return.
  lr_free(nullptr);
  rec_set_type(nullptr, 3);

  Dref d = Dref::Make(5, 20, 1);
  EXPECT_FALSE(dref_is_new(nullptr));
  EXPECT_FALSE(dref_is_new(&d));
  // The value 0xFFFF in sub is what makes a reference new. It is also the one serial that
  // lr_next_serial leaves out.
  d.set_sub(0xFFFF);
  EXPECT_TRUE(dref_is_new(&d));
  EXPECT_EQ(dref_type(nullptr), 255);
  EXPECT_EQ(dref_kind(nullptr), 255);
  dref_set_type(&d, 21);
  EXPECT_EQ(dref_type(&d), 21);
}

TEST(LabRecordTypes, SerialSkipsFFFF) {
  uint16_t prev = lr_next_serial();
  bool wrapped = false;
  // One round of the serial has 0xFFFF values, 0 to 0xFFFE. 0x20000 calls therefore pass the wrap
  // wherever the counter stood when the test began.
  for (unsigned i = 0; i < 0x20000; ++i) {
    const uint16_t s = lr_next_serial();
    ASSERT_NE(s, 0xFFFF);
    if (prev == 0xFFFE) {
      EXPECT_EQ(s, 0);
      wrapped = true;
    } else {
      EXPECT_EQ(s, static_cast<uint16_t>(prev + 1));
    }
    prev = s;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(LabRecord, FixedFieldsInReverseOrderThenVariableFieldsInOrder) {
  // A = fLong (fixed, 4 bytes), B = fShort (fixed, 2 bytes), C and D C strings.
  ASSERT_EQ(lm_long(&h_, fLong, 0x11223344), 1);
  ASSERT_EQ(lm_int_set(&h_, fShort, 0x5566), 1);
  // Three head bytes with two fields, both fixed, then the field list, then the values with their
  // low byte first. fShort was set later and stands before fLong, in the list as well as in the
  // values.
  EXPECT_EQ(BodyOf(h_), (std::vector<uint8_t>{0, 2, 2, fShort, fLong, 0x66, 0x55, 0x44, 0x33,
                                              0x22, 0x11}));
  ASSERT_EQ(lm_cstr(&h_, fCStr, "\x55\x56"), 1);
  ASSERT_EQ(lm_cstr(&h_, cNote, "\x60"), 1);
  // B, A, C, D with one table entry, for D.
  std::vector<uint8_t> body = BodyOf(h_);
  // Head 3, one table entry 2, field list 4, fixed values 4 + 2, then the strings with their NULs,
  // 3 and 2: 20 bytes.
  ASSERT_EQ(body.size(), 3u + 2 + 4 + 6 + 3 + 2);
  EXPECT_EQ(body[1], 4);  // FldNum
  EXPECT_EQ(body[2], 2);  // FixNum
  // The sum is 3 + 2 + 4 + 6 + 3 = 18. C needs no entry, because it starts where the fixed values
  // end, at 15; so the table has one entry less than there are variable fields.
  EXPECT_EQ(LoadU16(&body[3]), 18);  // D's value starts after C's three bytes
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 5, body.begin() + 9),
            (std::vector<uint8_t>{fShort, fLong, fCStr, cNote}));
  EXPECT_EQ(lg_off(&h_, 0), 9);
  EXPECT_EQ(lg_off(&h_, 1), 11);
  EXPECT_EQ(lg_off(&h_, 2), 15);
  EXPECT_EQ(lg_off(&h_, 3), 18);
  // An index just past the last field gives kLabNone instead of an offset.
  EXPECT_EQ(lg_off(&h_, 4), kLabNone);
  EXPECT_EQ(lg_len(&h_, fCStr), 3u);
  EXPECT_EQ(lg_len(&h_, cNote), 2u);
  EXPECT_EQ(lg_len(&h_, fLong), 4u);

  // A fixed field added now moves every variable value by 1 + its size.
  ASSERT_EQ(lm_byte(&h_, fUByte, 9), 1);
  EXPECT_EQ(lg_offn(&h_, cNote), 18 + 1 + 1);
  EXPECT_EQ(lg_index(&h_, fUByte), 0);
  EXPECT_EQ(lg_long(&h_, fLong), 0x11223344u);
  EXPECT_EQ(lg_int(&h_, fShort), 0x5566);

  // Deleting C, the first variable field, removes the only table entry; D then
  // starts right after A's value.
  ASSERT_EQ(ld_(&h_, fCStr), 1);
  body = BodyOf(h_);
  EXPECT_EQ(body[1], 4);
  EXPECT_EQ(body[2], 3);
  // fLong was the first fixed field set and so is the last in the body, which makes its end the
  // start of the variable values.
  EXPECT_EQ(lg_offn(&h_, cNote), lg_offn(&h_, fLong) + 4);
  EXPECT_EQ(lg_len(&h_, cNote), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lg_ptr(&h_, cNote))), "\x60");
  EXPECT_EQ(lr_check(&h_), 0);

  // Deleting what is not there, and the rest.
  EXPECT_EQ(ld_(&h_, fCStr), -1);
  EXPECT_EQ(ld_(&h_, fShort), 1);
  EXPECT_EQ(ld_(&h_, cNote), 1);
  EXPECT_EQ(ld_(&h_, fUByte), 1);
  EXPECT_EQ(ld_(&h_, fLong), 1);
  // With the last field gone the body is back to its three head bytes; no table entry or list byte
  // is left over.
  EXPECT_EQ(BodyOf(h_), (std::vector<uint8_t>{0, 0, 0}));
}

// Three variable fields need two table entries. Deleting cNote takes out its table entry (2
// bytes), its list byte (1) and its value (3), so the start of fBinary has to move back by 6.
TEST_F(LabRecord, DeletingAMiddleVariableFieldKeepsTheOthersReadable) {
  ASSERT_EQ(lm_cstr(&h_, fCStr, "\x55"), 1);
  ASSERT_EQ(lm_cstr(&h_, cNote, "\x56\x57"), 1);
  ASSERT_EQ(lm_vbuff(&h_, fBinary, 3, "\x01\x02\x03"), 1);
  ASSERT_EQ(lm_long(&h_, fLong, 7), 1);
  ASSERT_EQ(ld_(&h_, cNote), 1);
  EXPECT_EQ(lr_check(&h_), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lg_ptr(&h_, fCStr))), "\x55");
  EXPECT_EQ(lg_len(&h_, fBinary), 3u);
  EXPECT_EQ(lg_ptr(&h_, fBinary)[2], 3);
  EXPECT_EQ(lg_long(&h_, fLong), 7u);
  // Only one variable field remains after this, so the table disappears as well.
  ASSERT_EQ(ld_(&h_, fBinary), 1);  // the last one
  EXPECT_EQ(lr_check(&h_), 0);
  EXPECT_EQ(lg_len(&h_, fCStr), 2u);
}

TEST_F(LabRecord, CountPassing255SwitchesToTheThreeByteForm) {
  // Index 9999 lies past the end, so each call appends. The count still fits in the single byte in
  // front of the elements.
  for (unsigned i = 0; i < 255; ++i) ASSERT_EQ(lm_longr(&h_, fLongArr, 9999, i), 1);
  uint8_t* v = lg_ptr(&h_, fLongArr);
  EXPECT_EQ(v[0], 255);
  ASSERT_EQ(lm_longr(&h_, fLongArr, 9999, 255), 1);  // the 256th element
  v = lg_ptr(&h_, fLongArr);
  // A first byte of 0 says that the count follows in the next two bytes. The elements then start
  // at 3 instead of 1, so every reader has to look at this byte first.
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(LoadU16(v + 1), 256);
  EXPECT_EQ(lg_count(&h_, fLongArr), 256u);
  EXPECT_EQ(lg_longr(&h_, fLongArr, 255), 255u);
  EXPECT_EQ(lg_longr(&h_, fLongArr, 0), 0u);
  while (lg_count(&h_, fLongArr) > 3) ASSERT_EQ(ld_nro(&h_, fLongArr, 1), 1);
  // Occurrence 1 was deleted again and again, so the elements left are the first one and the last
  // two: 0, 254 and 255.
  v = lg_ptr(&h_, fLongArr);
  EXPECT_EQ(v[0], 0);  // removing never switches back
  EXPECT_EQ(LoadU16(v + 1), 3);
  EXPECT_EQ(lg_count(&h_, fLongArr), 3u);
  // Three bytes of count and three elements of four bytes, 15 in all.
  EXPECT_EQ(lg_len(&h_, fLongArr), 3u + 12);
  EXPECT_EQ(lg_longr(&h_, fLongArr, 1), 254u);
  EXPECT_EQ(lg_longr(&h_, fLongArr, 2), 255u);
  EXPECT_EQ(lr_check(&h_), 0);

  // The same for a string array, whose element offsets follow the wider count.
  char text[2] = {0x55, 0};
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(lm_cstrr(&h_, fStrArr, 9999, text), 1);
  v = lg_ptr(&h_, fStrArr);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(LoadU16(v + 1), 256);
  // Each string takes two bytes, the letter and its NUL, so element 255 starts 510 bytes after
  // element 0.
  EXPECT_EQ(lg_velem(&h_, fStrArr, 255) - lg_velem(&h_, fStrArr, 0), 255 * 2);
  EXPECT_EQ(lr_check(&h_), 0);
  while (lg_count(&h_, fStrArr) > 3) ASSERT_EQ(ld_nro(&h_, fStrArr, 0), 1);
  EXPECT_EQ(lg_ptr(&h_, fStrArr)[0], 0);
  EXPECT_EQ(lg_count(&h_, fStrArr), 3u);
  // lg_cstra joins the elements with 0x0E between them and none at the end.
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x0E\x55\x0E\x55"));
  EXPECT_EQ(lr_check(&h_), 0);
}

TEST_F(LabRecord, OccurrenceDeletion) {
  for (const char* t : {"\x55", "\x56\x56", "\x57\x57\x57"}) ASSERT_EQ(lm_cstrr(&h_, fStrArr, 99, t), 1);
  ASSERT_EQ(lm_long(&h_, fLong, 1), 1);
  ASSERT_EQ(lm_cstr(&h_, fCStr, "\x60"), 1);  // a later variable field
  // The occurrences are 0 to 2, so 3 is past the end. The deletion returns -1 and takes nothing
  // out, where a setter would have appended.
  EXPECT_EQ(ld_nro(&h_, fStrArr, 3), -1);
  EXPECT_EQ(ld_nro(&h_, fCStr, 1), -1);  // a plain field has only occurrence 0
  EXPECT_EQ(ld_nro(&h_, fUByte, 0), -1);
  ASSERT_EQ(ld_nro(&h_, fStrArr, 1), 1);
  EXPECT_EQ(lg_cstra(&h_, fStrArr), std::string("\x55\x0E\x57\x57\x57"));
  // The field after the array is read again because its offset had to move when the middle string
  // went.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lg_ptr(&h_, fCStr))), "\x60");
  ASSERT_EQ(ld_nro(&h_, fStrArr, 0), 1);
  ASSERT_EQ(ld_nro(&h_, fStrArr, 0), 1);  // count 1: the whole field goes
  EXPECT_EQ(lg_index(&h_, fStrArr), -1);
  ASSERT_EQ(ld_nro(&h_, fCStr, 0), 1);
  EXPECT_EQ(lr_check(&h_), 0);
  // What is left is the head, one list byte and the four bytes of fLong.
  EXPECT_EQ(BodyOf(h_).size(), 3u + 1 + 4);
}

TEST_F(LabRecord, GrowthSizes) {
  ASSERT_EQ(l_grow(&h_, 5), 1);
  EXPECT_EQ(PacketCapacity(h_.buffer), 64u);
  EXPECT_EQ(h_.capacity, 64 - kLabHeaderSize);
  // The new size is 3 + 5. l_grow raises CurrSize itself, so the caller has to fill the room it
  // gained.
  EXPECT_EQ(rec_curr_size(h_.buffer), 8);

  // CurrSize 100 with an 11-byte text needing 20 more.
  std::vector<uint8_t> body(100, 0);
  const std::string text = "0123456789";
  LabHandle h;
  ASSERT_EQ(lr_attach(&h, MakeRawRecord(kBookType, body, &text)), 1);
  // The capacity covers the body and the text: 100 + 10 characters + the NUL.
  EXPECT_EQ(h.capacity, 111);
  ASSERT_EQ(l_grow(&h, 20), 1);
  // 120 bytes of body and 11 of text come to 131 after the header, for which the packet becomes
  // 192 bytes.
  EXPECT_EQ(PacketCapacity(h.buffer), 192u);
  // CurrSize counts the body alone. The text lies behind it and has to be moved each time the body
  // grows.
  EXPECT_EQ(rec_curr_size(h.buffer), 120);
  EXPECT_EQ(rec_view(static_cast<const uint8_t*>(h.buffer)).CStr(rec_text_off(h.buffer)), text);
}

TEST_F(LabRecord, SizeLimits) {
  // 255 fields at most.
  LabHandle big;
  ScopedDbDescriptor wide(DbDescriptorBuilder()
                              .RecordType(30, 'w')
                              .Kind('/', 1, std::vector<uint16_t>(15, 0x201))
                              .Kind('w', 1, std::vector<uint16_t>(255, 0x201))
                              .Build());
  ASSERT_EQ(lr_new_empty(&big, 30), 1);
  // The number of fields is kept in one byte, so the loop fills the record to the highest count
  // there is.
  for (unsigned n = 1; n <= 255; ++n) ASSERT_EQ(lm_byte(&big, n, static_cast<uint8_t>(n)), 1) << n;
  EXPECT_EQ(BodyOf(big)[1], 255);
  // Room for a further field is refused with kLabNone, and the record stays sound and readable.
  EXPECT_EQ(l_newoff(&big, 3, 1, 0), kLabNone);  // would be the 256th
  EXPECT_EQ(lr_check(&big), 0);
  EXPECT_EQ(lg_byte(&big, 200), 200);
}

TEST_F(LabRecord, PacketLimitIsNeverPassed) {
  std::vector<uint8_t> bytes(64000, 0x41);
  // The body is now 64004 bytes: head 3, list byte 1 and the value. The three calls after the
  // snapshot ask for more than the packet limit leaves.
  ASSERT_EQ(lm_vbuff(&h_, fBinary, bytes.size(), bytes.data()), 1);
  const std::vector<uint8_t> before = BodyOf(h_);
  EXPECT_EQ(lm_vbuff(&h_, fBinary, 65000, std::vector<uint8_t>(65000).data()), 0);
  EXPECT_EQ(lm_cstr(&h_, fCStr, std::string(2000, 'x').c_str()), 0);
  EXPECT_EQ(l_grow(&h_, 2000), 0);
  // A refused call must not leave a half-made change, so the whole body is compared and not just
  // its size.
  EXPECT_EQ(BodyOf(h_), before);
  // Up to the limit exactly.
  const size_t room = kLabMaxBuffer - kLabHeaderSize - before.size() - 3;
  EXPECT_EQ(l_newoff(&h_, fStrArr, room, 0), before.size() + 3);
  EXPECT_EQ(PacketCapacity(h_.buffer), kLabMaxBuffer);
}

TEST_F(LabRecord, InThrowModeAFailedGrowthThrowsAndChangesNothing) {
  std::vector<uint8_t> bytes(60000, 0x41);
  ASSERT_EQ(lm_fixal_set(&h_, fUByteArr, 60000, 1, bytes.data()), 1);
  const std::vector<uint8_t> before = BodyOf(h_);
  // Replacing the array by one of the same size fits once the old one is gone.
  ASSERT_EQ(lm_fixal_set(&h_, fUByteArr, 60000, 1, bytes.data()), 1);
  EXPECT_EQ(BodyOf(h_), before);
  // One that does not fit leaves the old array in place.
  EXPECT_EQ(lm_fixal_set(&h_, fUByteArr, 64990, 1, std::vector<uint8_t>(64990).data()), 0);
  EXPECT_EQ(BodyOf(h_), before);

  // From here on a growth that fails throws network_exception instead of returning 0. The slot
  // belongs to the thread, so it must be set back at the end or later tests would run in this
  // mode.
  SetThreadSlot(kSlotThrow, 1, 0);
  // Runs a call and returns the code of the exception it threw, or 0 if it threw none, so that a
  // missing exception shows up as a wrong code.
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const network_exception& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { lm_cstr(&h_, fCStr, std::string(6000, 'x').c_str()); }), kNetErrNoPacket);
  EXPECT_EQ(code([&] { lm_fixal_set(&h_, fUByteArr, 64990, 1, std::vector<uint8_t>(64990).data()); }),
            kNetErrNoPacket);
  EXPECT_EQ(code([&] { l_grow(&h_, 6000); }), kNetErrNoPacket);
  LabHandle other;
  EXPECT_EQ(code([&] { lr_alloc(&other, kBookType, 65000); }), kNetErrNoPacket);
  // The failed calls above must leave the record as it was, in this mode too.
  EXPECT_EQ(BodyOf(h_), before);
  EXPECT_EQ(lm_byte(&h_, fUByte, 1), 1);  // what fits still works
  SetThreadSlot(kSlotThrow, 0, 0);
  EXPECT_EQ(l_grow(&h_, 6000), 0);
}

TEST(LabAttach, ReceivedBuffersAreCheckedFirst) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  // fCStr "\x55" as the one field: n 1, f 0, list [27], value 55 00.
  const std::vector<uint8_t> good = {0, 1, 0, fCStr, 0x55, 0};
  const std::string text = "rec";
  {
    LabHandle h;
    ASSERT_EQ(lr_attach(&h, MakeRawRecord(kBookType, good, &text, 40)), 1);
    // Six bytes of body, three of text and the NUL make 10.
    EXPECT_EQ(h.capacity, good.size() + 4);
    // Attaching also looks up the description of the record's kind and keeps it in the handle.
    EXPECT_EQ(h.kind.get(), CurrentDbDescriptor()->KindDescOf('5'));
    EXPECT_EQ(lg_len(&h, fCStr), 2u);
    // Growing keeps the text after the body.
    ASSERT_EQ(lm_cstr(&h, fCStr, "\x56\x57\x58"), 1);
    EXPECT_EQ(rec_view(static_cast<const uint8_t*>(h.buffer)).CStr(rec_text_off(h.buffer)), text);
  }
  // The rows are raw buffers with one defect each. lr_attach takes them over in the loop, so none
  // of them may be used or freed afterwards.
  struct Case {
    const char* what;
    uint8_t* rec;
  } cases[] = {
      {"packet shorter than the header", NewPacket(20)},
      {"body shorter than 3 bytes", MakeRawRecord(kBookType, {0, 0})},
      {"body beyond the packet", [] {
         uint8_t* r = MakeRawRecord(kBookType, {0, 0, 0});
         // The size field now claims 200 bytes, though the packet was made for a body of three.
         PacketView(r).PutU16(kLabCurrSizeOff, 200);
         return r;
       }()},
      {"text without its NUL in the packet", [&] {
         uint8_t* r = MakeRawRecord(kBookType, good, &text);
         // The last byte of the packet is the NUL of the text; without it a reader would run past
         // the end.
         PacketView(r).PutU8(PacketCapacity(r) - 1, 'x');
         return r;
       }()},
      {"record type outside the descriptor", MakeRawRecord(kFirstType + kTypeCount, good)},
      {"malformed body", MakeRawRecord(kBookType, {0, 1, 0, fCStr, 0x55})},
  };
  for (const auto& c : cases) {
    LabHandle h;
    EXPECT_EQ(lr_attach(&h, c.rec), 0) << c.what;  // the buffer is freed (ASan checks)
    EXPECT_EQ(h.buffer, nullptr);
    // The accessors accept the empty handle that a refused buffer leaves and report no fields.
    EXPECT_EQ(lg_count(&h, fCStr), 0u);
  }
  LabHandle h;
  EXPECT_EQ(lr_attach(&h, nullptr), 0);
  EXPECT_EQ(lr_attach(nullptr, MakeRawRecord(kBookType, good)), 0);
}

TEST(LabAttach, CopyOfABuffer) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  const std::vector<uint8_t> body = {0, 1, 0, fCStr, 0x55, 0};
  const std::string text = "abc", empty;
  for (const std::string* t : {&text, &empty, static_cast<const std::string*>(nullptr)}) {
    PacketPtr rec(MakeRawRecord(kBookType, body, t, 100));
    PacketPtr copy(rec_copy(rec.get()));
    ASSERT_NE(copy, nullptr);
    // The copy is cut to what is used: header, body and the text with its NUL. "abc" adds 4 bytes,
    // an empty text 1 and no text 0.
    const size_t size = kLabHeaderSize + body.size() + (t ? t->size() + 1 : 0);
    EXPECT_EQ(PacketCapacity(copy.get()), size);
    EXPECT_EQ(std::memcmp(copy.get() + kLabHeaderSize, rec.get() + kLabHeaderSize, size - kLabHeaderSize), 0);
    // An empty text is copied with its NUL but does not set the bit, so the bit alone cannot tell
    // an empty text from none.
    const bool has_text = t && !t->empty();
    EXPECT_EQ((rec_bits(copy.get()) & kLabBitRecStr) != 0, has_text);
  }
  EXPECT_EQ(rec_copy(nullptr), nullptr);
  PacketPtr bad(MakeRawRecord(kBookType, body));
  // A size field that points beyond the packet makes rec_copy return null instead of reading past
  // the end.
  PacketView(bad.get()).PutU16(kLabCurrSizeOff, 999);
  EXPECT_EQ(rec_copy(bad.get()), nullptr);
}

TEST(LabAttach, HandleOwnsItsBuffer) {
  ScopedDbDescriptor scope(LabTestDescriptor());
  LabHandle a;
  ASSERT_EQ(lr_new_empty(&a, kBookType), 1);
  ASSERT_EQ(lm_long(&a, fLong, 5), 1);
  LabHandle b(std::move(a));
  // The moved-from handle is empty, so only b frees the buffer.
  EXPECT_EQ(a.buffer, nullptr);
  EXPECT_EQ(lg_long(&b, fLong), 5u);
  LabHandle c;
  ASSERT_EQ(lr_new_empty(&c, kBookType), 1);
  c = std::move(b);  // c's old buffer is freed
  EXPECT_EQ(lg_long(&c, fLong), 5u);
  ASSERT_EQ(lr_new_empty(&c, kSubType), 1);  // so is the buffer a new record replaces
  EXPECT_EQ(lr_type(&c), kSubType);
  // release gives up the buffer without freeing it, so the caller has to call rec_free.
  uint8_t* raw = c.release();
  EXPECT_EQ(c.buffer, nullptr);
  rec_free(raw);
}

}  // namespace
}  // namespace qn
