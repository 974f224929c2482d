// Payloads of the key searches, srThNew, srThLife and the query requests: the
// layouts, the codes by mode, and the refusals where a field cannot hold the
// request.
#include "client/thsearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/queue.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/exception.h"

#include <thread>

namespace qn {
namespace {

TEST(KeySearchPayload, LayoutAndCodes) {
  const Dref a = Dref::Make(1, 49), b = Dref::Make(2, 49);
  const uint16_t words[] = {11, 0x800C};
  const Dref* drefs[] = {&a, &b};
  // The size is 62 fixed bytes plus 8 for each key: a 2-byte index word and a 6-byte reference.
  // The words come first, so the references start at 62 + 2 * 2 = 66 and 72. Bit 15 of 0x800C goes
  // out unchanged.
  auto p = MakeKeySearchPayload(srFindKeyRec, 2, words, drefs, 0xFFFF, 1, 0x100, 511, 49, 4);
  ASSERT_EQ(p.size(), 62u + 16);
  ByteView v(p.data(), p.size());
  EXPECT_EQ(*v.U16(0), srFindKeyRec);
  EXPECT_EQ(*v.U16(4), 511);
  EXPECT_EQ(*v.U16(6), 4);
  EXPECT_EQ(*v.U16(8), 0xFFFF);
  EXPECT_EQ(*v.U8(10), 2);
  // The 0x100 passed above is not zero, yet only its low byte is stored, so the field reads 0.
  EXPECT_EQ(*v.U8(11), 0);  // the low byte of NeedTh
  EXPECT_EQ(*v.U16(12), 0xFFFF);
  EXPECT_EQ(*v.U8(22), 49);
  EXPECT_EQ(*v.U8(23), 0xFF);
  EXPECT_EQ(*v.U16(60), 1);
  EXPECT_EQ(*v.U16(62), 11);
  EXPECT_EQ(*v.U16(64), 0x800C);
  EXPECT_EQ(*v.U24(66), 1u);
  EXPECT_EQ(*v.U24(72), 2u);

  struct ModeCase { uint32_t flags; uint16_t code; };
  // Bit 0 clear selects an "Or" code, and 0x10 selects counting instead of finding.
  for (ModeCase m : {ModeCase{0x10, srOrCountKeys}, {0x11, srCountKeys}, {0, srOrFindKey},
                     {1, srFindKeyRec}})
    EXPECT_EQ(KeySearchCode(m.flags), m.code) << m.flags;
}

TEST(KeySearchPayload, MoreKeysThanARequestHoldsAreRefused) {
  std::vector<uint16_t> words(31, 11);
  const Dref d = Dref::Make(1, 49);
  std::vector<const Dref*> drefs(31, &d);
  // 30 keys are the limit and take 30 * 8 = 240 bytes. One more gives an empty vector and no
  // exception, unlike MakeSearchRequest, so a caller has to test for emptiness before sending.
  EXPECT_EQ(MakeKeySearchPayload(srFindKeyRec, 30, words.data(), drefs.data(), 0xFFFF, 25, 1,
                                 511, 49, 4)
                .size(),
            62u + 240);
  EXPECT_TRUE(MakeKeySearchPayload(srFindKeyRec, 31, words.data(), drefs.data(), 0xFFFF, 25, 1,
                                   511, 49, 4)
                  .empty());
}

TEST(HitSetPayloads, ThNewAndThLife) {
  const Dref drefs[] = {Dref::Make(5, 49), Dref::Make(6, 49)};
  auto p = MakeThNewPayload(2, drefs, 0x11FF);
  // Six fixed bytes with the count at offset 4, then 6 for each reference: 6 + 2 * 6 = 18. The
  // second reference starts at 12, and its first byte is the low byte of its number, 6. With a
  // count of 0 the pointer may be null.
  ASSERT_EQ(p.size(), 18u);
  EXPECT_EQ(*ByteView(p.data(), p.size()).U16(4), 2);
  EXPECT_EQ(p[12], 6);
  EXPECT_EQ(MakeThNewPayload(0, nullptr, 511).size(), 6u);
  // The last argument is reduced to 0 or 1 in the final byte, so 7 is sent as 1.
  EXPECT_EQ(MakeThLifePayload(srThLife, 5, 7), (std::vector<uint8_t>{0x0C, 0, 5, 0, 1}));
  EXPECT_EQ(MakeThLifePayload(srThLifeEx, 5, 0), (std::vector<uint8_t>{0x16, 0, 5, 0, 0}));
}

TEST(QueryPayload, TextBinaryAndBlocks) {
  auto q = MakeQueryPayload("KERESS", QRUN_EXECUTE, {}, {});
  // Code, flags and size take 2 bytes each. The size counts the closing NUL, hence 7 for the six
  // letters.
  ASSERT_EQ(q.size(), 6u + 7);
  ByteView v(q.data(), q.size());
  EXPECT_EQ(*v.U16(0), srQCompile);
  EXPECT_EQ(*v.U16(2), QRUN_EXECUTE);
  EXPECT_EQ(*v.U16(4), 7);
  EXPECT_EQ(*v.CStr(6), "KERESS");

  // A parameter block of size 10 and no set-lookup block.
  std::vector<uint8_t> pars = {10, 0, 1, 0, 'a', 'b', 'c', 'd', 'e', 0, 0xEE};
  // The block's first word gives its own length, 10, so the eleventh byte, 0xEE, is not copied.
  // The builder itself adds QRUN_HAS_PARS to the flags.
  auto withp = MakeQueryPayload("Q", QRUN_EXECUTE, ByteView(pars.data(), pars.size()), {});
  ASSERT_EQ(withp.size(), 6u + 2 + 10);
  EXPECT_EQ(*ByteView(withp.data(), withp.size()).U16(2), QRUN_EXECUTE | QRUN_HAS_PARS);
  EXPECT_EQ(std::vector<uint8_t>(withp.begin() + 8, withp.end()),
            std::vector<uint8_t>(pars.begin(), pars.begin() + 10));
  // A block shorter than its size word.
  EXPECT_TRUE(MakeQueryPayload("Q", 1, ByteView(pars.data(), 9), {}).empty());

  const std::vector<uint8_t> bin = {1, 2, 0, 4};
  // The length is passed explicitly because the data contains a zero byte. kQueryBinary selects
  // srQRun and is removed from the flags sent; no NUL is added, so the size is 6 + 4.
  auto b = MakeQueryPayload(std::string_view(reinterpret_cast<const char*>(bin.data()), 4),
                            kQueryBinary | QRUN_EXPLAIN, {}, {});
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(*ByteView(b.data(), b.size()).U16(0), srQRun);
  EXPECT_EQ(*ByteView(b.data(), b.size()).U16(2), QRUN_EXPLAIN);
  EXPECT_EQ(b[8], 0);  // binary bytes kept as they are

  // A text too long for its 16-bit size is refused before anything is built.
  EXPECT_TRUE(MakeQueryPayload(std::string(0xFFFF, 'a'), 1, {}, {}).empty());
  // The whole payload may be 65000 bytes at most: 6 + 64993 + 1 is accepted, one character more is
  // not.
  EXPECT_TRUE(MakeQueryPayload(std::string(64994, 'a'), 1, {}, {}).empty());  // 65001 bytes
  EXPECT_EQ(MakeQueryPayload(std::string(64993, 'a'), 1, {}, {}).size(), 65000u);
}

TEST(QueryPayload, StringListBlock) {
  const char* strings[] = {"ab", nullptr, "c"};
  // Size word, string count, then the strings with their NULs: 2 + 2 + 3 + 1 + 2 = 10. A null
  // pointer is written as an empty string, which keeps the later strings at their positions.
  const std::vector<uint8_t> want = {10, 0, 3, 0, 'a', 'b', 0, 0, 'c', 0};
  EXPECT_EQ(MakeStringListBlock(3, strings), want);
  const std::string big(70000, 'x');
  const char* huge[] = {big.c_str()};
  EXPECT_TRUE(MakeStringListBlock(1, huge).empty());
}

// Queues a hand-made answer with the packet id 10 on the manager.
void QueueAnswer(TManager* m, uint16_t code, std::vector<uint8_t> rest) {
  uint8_t* p = AllocPacket(2 + rest.size(), 0);
  StoreU16(p, code);
  // An empty vector's data() may be null, which memcpy must not be given even for length 0.
  if (!rest.empty()) std::memcpy(p + 2, rest.data(), rest.size());
  PacketHeader h = ReadPacketHeader(p);
  // WaitThNew is called with the same id, 10. It is set both in the packet header and in the
  // event, and the event's length is 16 more than the payload size.
  h.packet_id = 10;
  h.payload_size = static_cast<uint16_t>(2 + rest.size());
  WritePacketHeader(p, h);
  Message(m, cmServiced, code, 16 + h.payload_size, 10, reinterpret_cast<uintptr_t>(p));
}

// What follows the code in an apThNew answer: a 2-byte hit set number and a 4-byte hit count.
std::vector<uint8_t> ThNewRest(uint16_t number, uint32_t count) {
  ByteWriter w;
  w.U16(number);
  w.U32(count);
  return w.Take();
}

std::vector<uint8_t> SaErrorRest(uint16_t err) {
  ByteWriter w;
  // A request code comes before the error number, so the error that WaitThNew reports is the
  // second word here.
  w.U16(srFindKeyRec);
  w.U16(err);
  w.Zeros(7);
  return w.Take();
}

TEST(WaitThNew, HitSetNumberAndCount) {
  InitObjects(nullptr, nullptr, 0, 0);
  InitEvents(nullptr, nullptr);
  TManager* m = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> answers;
    uint16_t number;
    uint32_t hits;
    int code;  // of the exception in throw mode; 0: none
  };
  // A count of 0 yields number 0 even though the answer names set 5. apWorkSt is passed over and
  // the wait goes on, KEY_NOT_FOUND counts as an empty result and not as an error, and a one-byte
  // rest is too short to hold the number and count.
  const Case cases[] = {
      {"hits", {{apThNew, ThNewRest(5, 12)}}, 5, 12, 0},
      {"a hit set without hits", {{apThNew, ThNewRest(5, 0)}}, 0, 0, 0},
      {"work in progress first", {{apWorkSt, {}}, {apThNew, ThNewRest(7, 1)}}, 7, 1, 0},
      {"no hit", {{saError, SaErrorRest(KEY_NOT_FOUND)}}, 0, 0, 0},
      {"server error", {{saError, SaErrorRest(212)}}, 0, 0, 212},
      {"short answer", {{apThNew, {5}}}, 0, 0, errBadPacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [code, rest] : c.answers) QueueAnswer(m, code, rest);
    // 99 appears in no row, so a result that WaitThNew fails to write shows up.
    uint16_t number = 99;
    uint32_t hits = 99;
    int code = 0;
    // Throw mode is set in the thread that makes the call. The exception has to be caught there
    // too, as one leaving a std::thread's function ends the process; join() then makes the
    // captured results ready to read.
    std::thread t([&] {
      SetThreadSlot(kSlotThrow, 1, 0);
      try {
        number = WaitThNew(m, &hits, 10);
      } catch (const quenrel_exception& e) {
        code = e.code();
      }
      SetThreadSlot(kSlotThrow, 0, 0);
    });
    t.join();
    EXPECT_EQ(code, c.code);
    if (!c.code) {
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(hits, c.hits);
    }
    // The rows share one manager and one packet id, so an answer left behind would be taken by the
    // next row.
    EXPECT_EQ(m->queue->size(), 0u);
  }
  uint32_t hits = 5;
  // Packet id 0 returns without waiting for an answer and still clears the hit count.
  EXPECT_EQ(WaitThNew(m, &hits, 0), 0);  // nothing was sent
  EXPECT_EQ(hits, 0u);
  CloseObject(m);
}

}  // namespace
}  // namespace qn
