// The record hook on a record answer that the record layer refuses: the buffer
// goes, and the event is left naming no packet and taken by nobody; a record
// that the read hook fails to convert still reaches the event as the buffer
// the handle holds, and the handler is skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/context.h"
#include "client/evcodes.h"
#include "client/evthook.h"
#include "client/linmod.h"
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

int g_calls = 0;
int g_result = 1;
int CountingHook(LabHandle* h) {
  ++g_calls;
  if (g_result) lm_cstr(h, test::cNote, "converted");
  return g_result;
}

class RecordAnswerAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.read_hook = &CountingHook;
    SetThreadDbContext(&db_);
    SetThreadSlot(kSlotRecordConvert, 1, 0);
    g_calls = 0;
    g_result = 1;
  }
  void TearDown() override {
    SetThreadSlot(kSlotRecordConvert, 0, 0);
    SetThreadDbContext(nullptr);
  }
  // An apRecord answer holding a sound record buffer of the book type.
  uint8_t* RecordAnswer() {
    LabHandle h;
    EXPECT_TRUE(lr_alloc(&h, test::kBookType, 3));
    const size_t size = rec_text_off(h.buffer);
    uint8_t* p = AllocPacket(size, 1);
    std::memcpy(p, h.buffer, size);
    StoreU16(p + 2, apRecord);
    return p;
  }
  static _tevent_ Event(uint8_t* p) {
    _tevent_ e{};
    e.cls = kEventClass;
    e.command = cmServiced;
    e.a1 = apRecord;
    e.a2 = kPacketHeaderSize + PacketPayloadSize(p);
    e.a3 = PacketId(p);
    e.a4 = reinterpret_cast<uintptr_t>(p);
    return e;
  }
  test::ScopedDbDescriptor descriptor_{test::LabTestDescriptor()};
  DbContext db_;
};

TEST_F(RecordAnswerAuditTest, ARefusedRecordLeavesNoFreedPacketInTheEvent) {
  uint8_t* p = RecordAnswer();
  StoreU16(p + kLabCurrSizeOff, 0x7000);  // a body far past the packet
  _tevent_ e = Event(p);
  EXPECT_EQ(RecordHook(nullptr, &e), 0);
  EXPECT_EQ(g_calls, 0) << "the hook never sees a refused buffer";
  EXPECT_EQ(e.a4, 0u);
  EXPECT_EQ(e.a2, 0u);
  EXPECT_EQ(e.cls, 0) << "nobody takes the event";
}

TEST_F(RecordAnswerAuditTest, AFailedConversionSkipsTheHandlerAndTheEventKeepsTheBuffer) {
  g_result = 0;
  uint8_t* p = RecordAnswer();
  _tevent_ e = Event(p);
  EXPECT_EQ(RecordHook(nullptr, &e), 0);
  EXPECT_EQ(g_calls, 1);
  ASSERT_NE(e.a4, 0u);
  uint8_t* held = reinterpret_cast<uint8_t*>(e.a4);
  EXPECT_EQ(e.a2, kPacketHeaderSize + PacketPayloadSize(held));
  LabHandle h;
  EXPECT_TRUE(lr_attach(&h, held)) << "the event names a sound, live buffer";
}

}  // namespace
}  // namespace qn
