// The answer filter and the record hook: which answers reach their target,
// which packets the filter frees, and the record conversion of answers through
// a read hook (never installed in the running system, so tested with one of
// the test's own).
#include "client/evthook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "prog/dbcontext.h"
#include "qncore/teventpool.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

// Calls the answer filter and the record hook directly with hand-made events, without a message
// loop. From the filter the tests read the return value, 1 to deliver and 0 to drop, and killed,
// which says whether a packet must be released. The conversion tests put a read hook into the
// thread's database context and check that records come out longer, with the lengths around them
// rewritten. The hook may put another packet into a4, so after a conversion the tests read the
// packet from the event, not from their old pointer.
int NoHandler(TObject*, _tevent_*) { return 0; }

// Sets only the code and the id besides the address; other payload bytes are the test's to fill.
// The default of 16 bytes leaves room for the sub code at offset 4.
uint8_t* Answer(uint16_t code, uint16_t address, uint16_t id, size_t size = 16) {
  uint8_t* p = AllocPacket(size, address);
  StoreU16(p, code);
  SetPacketId(p, id);
  return p;
}

// Copies the packet's own values into the event, so the packet must be filled in first. a2 counts
// the header too: a payload of 16 gives kPacketHeaderSize + 16.
_tevent_ AnswerEvent(TObject* target, uint16_t command, uint8_t* packet) {
  _tevent_ e{};
  e.cls = kEventClass;
  e.target = target;
  e.command = command;
  e.a1 = LoadU16(packet);
  e.a2 = kPacketHeaderSize + PacketPayloadSize(packet);
  e.a3 = PacketId(packet);
  e.a4 = reinterpret_cast<uintptr_t>(packet);
  return e;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Objects are freed on the primary thread: the test's thread is that thread,
    // so that the last release frees at once instead of posting to an event window.
    SetPrimaryThread();
    object_ = CreateObject(0, nullptr, &NoHandler, nullptr, sizeof(TObject), otObj);
    ASSERT_NE(object_, nullptr);
    // Tests stamp this address on their answers; the filter compares it with what the target holds
    // at the time of the call.
    address_ = CheckIntoServer(object_);
    manager_ = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // Gives back the address held now, which a test may have exchanged for a new one.
    CheckOutServer(object_, address_);
    CloseObject(object_);
    CloseObject(manager_);
  }
  TObject* object_ = nullptr;
  TManager* manager_ = nullptr;
  uint16_t address_ = kNoNetAddress;
};

TEST_F(FilterTest, AnswersPassWhileTheTargetHoldsTheirAddress) {
  for (uint16_t command : {cmServiced, cmRefused}) {
    uint8_t* p = Answer(0x8202, address_, 7);
    _tevent_ e = AnswerEvent(object_, command, p);
    // Starts at a value the filter never gives, so the check below proves that killed was written.
    int killed = -1;
    EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 1) << command;
    EXPECT_EQ(killed, 1) << "an answer carries a packet to release when not delivered";
    FreePacket(p);
  }
  // Once the object has given its address up, an answer to it is dropped.
  uint8_t* p = Answer(0x8202, address_, 8);
  _tevent_ e = AnswerEvent(object_, cmServiced, p);
  // The event was built while the address was still held, like an answer already on its way.
  CheckOutServer(object_, address_);
  int killed = 0;
  EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 0);
  EXPECT_EQ(killed, 1);
  // A new address of the same object does not take the old answer either.
  address_ = CheckIntoServer(object_);
  // If the address were handed out again unchanged, the old answer would wrongly match.
  EXPECT_NE(address_, PacketAddress(p));
  EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 0);
  // The release call frees the packet.
  EXPECT_EQ(FilterAnswerEvent(nullptr, nullptr, p), 1);
}

TEST_F(FilterTest, TimeOutsAreFilteredByTheirAddressAndCarryNoPacket) {
  _tevent_ e{};
  e.cls = kEventClass;
  e.target = object_;
  e.command = cmTimeOut;
  // A time-out has its address in a1 itself, since there is no packet to read it from.
  e.a1 = address_;
  e.a2 = 9;
  int killed = -1;
  EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 1);
  EXPECT_EQ(killed, 0);
  e.a1 = static_cast<uint16_t>(address_ + 0x80);  // the same slot, an earlier use
  EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 0);
  EXPECT_EQ(killed, 0);
}

// Dropping takes both conditions, a manager as target and notice 160. The other rows change one of
// them and must pass.
TEST_F(FilterTest, ChangedReferenceNoticesToManagersAreDropped) {
  struct Case {
    const char* what;
    bool to_manager;
    uint16_t sub_code;
    int expected;
  } cases[] = {
      {"notice 160 to a manager", true, RECORD_REF_CHANGED, 0},
      {"another notice to a manager", true, 161, 1},
      {"notice 160 to an ordinary object", false, RECORD_REF_CHANGED, 1},
  };
  for (const Case& c : cases) {
    TObject* target = c.to_manager ? static_cast<TObject*>(manager_) : object_;
    // The packet carries the target's own address; otherwise the address check would drop it and
    // the row would say nothing about the notice.
    uint16_t address = c.to_manager ? manager_->address : address_;
    uint8_t* p = Answer(kApLockMsg, address, 3);
    StoreU16(p + 4, c.sub_code);
    _tevent_ e = AnswerEvent(target, cmServiced, p);
    int killed = 0;
    EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), c.expected) << c.what;
    // killed is 1 even for the dropped notice, because its packet still has to be released.
    EXPECT_EQ(killed, 1) << c.what;
    FreePacket(p);
  }
}

TEST_F(FilterTest, OtherClassesAndCommandsAlwaysPass) {
  uint8_t* p = Answer(0x8202, 0x1234, 3);  // an address nobody holds
  _tevent_ e = AnswerEvent(object_, cmServiced, p);
  // With the event class this answer would be dropped for its unheld address, so its passing shows
  // that the class is looked at first.
  e.cls = 0;
  int killed = -1;
  EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 1);
  EXPECT_EQ(killed, 0);
  // With the class back in place, it is now the command that lets the event pass.
  e.cls = kEventClass;
  for (uint16_t command : {cmInit, cmNetworkStatus, cmProgAlive}) {
    e.command = command;
    EXPECT_EQ(FilterAnswerEvent(&e, &killed, nullptr), 1) << command;
  }
  FreePacket(p);
}

// --- Record conversion ---

// A read hook that sets the note field, so that every record grows.
int g_hook_calls = 0;
// Puts text into a field that was empty and counts the call, so a test sees both how many records
// were converted and that they grew.
int NoteHook(LabHandle* h) {
  ++g_hook_calls;
  return lm_cstr(h, test::cNote, "converted") ? 1 : 0;
}

// Conversion needs two things, a read hook in the thread's context and the thread slot set to 1.
// SetUp provides both, and tests take them away one at a time.
class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.read_hook = &NoteHook;
    SetThreadDbContext(&db_);
    SetThreadSlot(kSlotRecordConvert, 1, 0);
    g_hook_calls = 0;
  }
  void TearDown() override {
    SetThreadSlot(kSlotRecordConvert, 0, 0);
    // The context belongs to this fixture and dies with it, so the thread must not keep a pointer
    // to it.
    SetThreadDbContext(nullptr);
  }
  // A record buffer of the test's book type (header, body, no text).
  std::vector<uint8_t> Record() {
    LabHandle h;
    EXPECT_TRUE(lr_alloc(&h, test::kBookType, 3));
    ByteView v = rec_view(static_cast<const uint8_t*>(h.buffer));
    // Copies up to the text offset only, so the record has no text and any note added later makes
    // it longer.
    return std::vector<uint8_t>(v.data(), v.data() + rec_text_off(h.buffer));
  }
  // Installed when the fixture is constructed, before a test asks for a record of the book type.
  test::ScopedDbDescriptor descriptor_{test::LabTestDescriptor()};
  DbContext db_;
};

TEST_F(ConversionTest, WithoutTheSwitchOrAHookEveryEventPassesUnchanged) {
  uint8_t* p = Answer(kApRecord, 1, 1, 64);
  _tevent_ e = AnswerEvent(nullptr, cmServiced, p);
  SetThreadSlot(kSlotRecordConvert, 0, 0);
  EXPECT_EQ(RecordHook(nullptr, &e), 1);
  // Set back before the hook is removed, so that each check has a single reason to pass the event
  // through.
  SetThreadSlot(kSlotRecordConvert, 1, 0);
  db_.read_hook = nullptr;
  EXPECT_EQ(RecordHook(nullptr, &e), 1);
  EXPECT_EQ(e.a4, reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(g_hook_calls, 0);
  SetEventMode(1);
  db_.read_hook = &NoteHook;
  EXPECT_EQ(RecordHook(nullptr, &e), 1) << "mode 1 never converts";
  // The fixture does not restore the mode, so the test does.
  SetEventMode(0);
  EXPECT_EQ(g_hook_calls, 0);
  FreePacket(p);
}

TEST_F(ConversionTest, ARecordAnswerCarriesTheConvertedBuffer) {
  std::vector<uint8_t> rec = Record();
  uint8_t* p = AllocPacket(rec.size(), 1);
  std::memcpy(p, rec.data(), rec.size());
  StoreU16(p + 2, kApRecord);  // ReqComm: the answer code
  _tevent_ e = AnswerEvent(nullptr, cmServiced, p);
  // AnswerEvent took a1 from the first payload word, which here belongs to the record and is not
  // an answer code.
  e.a1 = kApRecord;
  EXPECT_EQ(RecordHook(nullptr, &e), 1);
  EXPECT_EQ(g_hook_calls, 1);
  LabHandle h;
  // Attaches to the packet the event names now; growing the record may have moved it away from p.
  ASSERT_TRUE(lr_attach(&h, reinterpret_cast<uint8_t*>(e.a4)));
  ASSERT_NE(lg_ptr(&h, test::cNote), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(lg_ptr(&h, test::cNote)), "converted");
}

// An apQueryFields payload: items of (flags, records).
std::vector<uint8_t> QueryFields(const std::vector<std::pair<uint32_t, int>>& items,
                                 const std::vector<uint8_t>& record) {
  // The head is 8 bytes: the code, a 32-bit value that must survive the rebuild, and the number of
  // items.
  std::vector<uint8_t> out(8, 0);
  StoreU16(out.data(), kApQueryFields);
  StoreU32(out.data() + 2, 0xA1B2C3D4);
  StoreU16(out.data() + 6, static_cast<uint16_t>(items.size()));
  for (auto [flags, count] : items) {
    // Each item starts with 62 bytes, with the flags at 23 and the byte length of its record area
    // at 60.
    std::vector<uint8_t> head(62, 0);
    StoreU32(head.data() + 23, flags);
    // Every record brings a length word of 2 bytes, so two records of 100 bytes make an area of 2
    // * 102 = 204.
    StoreU16(head.data() + 60, static_cast<uint16_t>(count * (record.size() + 2)));
    out.insert(out.end(), head.begin(), head.end());
    for (int i = 0; i < count; ++i) {
      uint8_t len[2];
      // The length counts its own two bytes: 102 for a record of 100.
      StoreU16(len, static_cast<uint16_t>(record.size() + 2));
      out.insert(out.end(), len, len + 2);
      out.insert(out.end(), record.begin(), record.end());
    }
  }
  return out;
}

TEST_F(ConversionTest, QueryFieldsAreRebuiltWithConvertedRecordsOfMarkedItemsOnly) {
  std::vector<uint8_t> rec = Record();
  // Four records in three items, of which only the two in the first item qualify.
  std::vector<uint8_t> in = QueryFields({{0x80, 2}, {0x8080, 1}, {0, 1}}, rec);
  uint8_t* p = AllocPacket(in.size(), 1);
  std::memcpy(p, in.data(), in.size());
  _tevent_ e = AnswerEvent(nullptr, cmServiced, p);
  EXPECT_EQ(RecordHook(nullptr, &e), 1);
  EXPECT_EQ(g_hook_calls, 2) << "only the items with 0x80 and without 0x8000";
  uint8_t* out = reinterpret_cast<uint8_t*>(e.a4);
  ASSERT_NE(out, nullptr);
  ByteView v = PacketView(static_cast<const uint8_t*>(out));
  // The event's size must follow the rebuilt packet, which is longer than the old one.
  EXPECT_EQ(e.a2, kPacketHeaderSize + PacketPayloadSize(out));
  EXPECT_EQ(v.U32(2).value(), 0xA1B2C3D4u);
  EXPECT_EQ(v.U16(6).value(), 3);
  // First item: two grown records, each with its own length word.
  uint16_t area = v.U16(8 + 60).value();
  uint16_t first = v.U16(8 + 62).value();
  EXPECT_GT(first, rec.size() + 2);
  // Both records began equal and got the same note, so they grew to the same length.
  EXPECT_EQ(area, 2 * first);
  LabHandle h;
  // The record is copied without its length word into a packet of its own, since a handle cannot
  // be attached to the middle of another packet.
  uint8_t* copy = AllocPacket(first - 2, 1);
  std::memcpy(copy, v.data() + 8 + 62 + 2, first - 2);
  ASSERT_TRUE(lr_attach(&h, copy));
  EXPECT_NE(lg_ptr(&h, test::cNote), nullptr);
  // The other two items are copied unchanged.
  size_t second = 8 + 62 + area;
  EXPECT_EQ(v.U16(second + 60).value(), rec.size() + 2);
  size_t third = second + 62 + rec.size() + 2;
  EXPECT_EQ(v.U16(third + 60).value(), rec.size() + 2);
  EXPECT_EQ(std::memcmp(v.data() + third + 62 + 2, rec.data(), rec.size()), 0);
  FreePacket(out);
}

TEST_F(ConversionTest, AFailedQueryFieldsConversionLeavesNoFreedPacketInTheEvent) {
  std::vector<uint8_t> rec = Record();
  std::vector<uint8_t> in = QueryFields({{0x80, 1}}, rec);
  // The item now claims 500 bytes of records where the payload holds one small record.
  StoreU16(in.data() + 8 + 60, 500);  // the area runs past the payload
  uint8_t* p = AllocPacket(in.size(), 1);
  std::memcpy(p, in.data(), in.size());
  _tevent_ e = AnswerEvent(nullptr, cmServiced, p);
  EXPECT_EQ(RecordHook(nullptr, &e), 0);
  EXPECT_EQ(e.a4, 0u) << "the old packet is freed and not named";
  // Pointer, size and class are cleared together, so nobody further on can read or free the packet
  // again.
  EXPECT_EQ(e.a2, 0u);
  EXPECT_EQ(e.cls, 0) << "nobody takes the event";
}

}  // namespace
}  // namespace qn
