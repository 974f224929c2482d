// Client transactions over a recording driver: opening, appending and sending
// the merged srTranz packet, dropping it, the slot limit, unknown transaction
// ids, a merged packet that cannot grow, failures on throwing threads, and
// parts arriving from several threads.
#include "cltnet/clttrans.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "netcore_test_util.h"

namespace qn {
namespace {

using test::LogCapture;
using test::PumpUntil;
using test::Recorder;
using test::TestInitData;

// One SendPacket call as the driver saw it. The payload is a copy because an accepted packet is
// freed before the call returns.
struct Sent {
  std::vector<uint8_t> payload;
  uint16_t flags, address, answer;
};

// A driver that connects at once, hands out counting packet ids and records
// what it sends; it knows every packet it handed out and has not freed yet.
class RecordingDriver final : public INetworkDriver {
 public:
  int Init(INetworkDriverEvents*, INetworkDriverInitData*) override { return 0; }
  int Terminate() override { return 0; }
  int WaitConnect() override {
    connected = true;
    return 0;
  }
  int Disconnect() override {
    connected = false;
    return 0;
  }
  int IsConnected() override { return connected ? 1 : 0; }
  void Close() override {}
  uint8_t* AllocPacket(uint32_t size, uint16_t address) override {
    uint8_t* p = qn::AllocPacket(size, address);
    std::lock_guard guard(lock_);
    if (p) live_.insert(p);
    return p;
  }
  // On failure the old packet stays in live_ and still belongs to the caller, whether the failure
  // shows as nullptr or, on a thread with kSlotThrow set, as an exception. On success the new
  // pointer replaces the old one in live_, so the caller must drop the old pointer even if the
  // block did not move.
  uint8_t* ReallocPacket(uint8_t* packet, uint32_t size) override {
    if (fail_realloc) {
      if (GetThreadSlot(kSlotThrow))
        throw network_exception(kNetErrNoPacket, nullptr, false, "test", __LINE__, false);
      return nullptr;
    }
    uint8_t* p = qn::ReallocPacket(packet, size);
    std::lock_guard guard(lock_);
    if (p) {
      live_.erase(packet);
      live_.insert(p);
    }
    return p;
  }
  void FreePacket(uint8_t* packet) override {
    if (!packet) return;
    {
      std::lock_guard guard(lock_);
      // erase returns 0 for a pointer that was freed before or never came from this driver, which
      // fails the test at the moment of the bad free.
      EXPECT_EQ(live_.erase(packet), 1u) << "freed twice or not ours";
    }
    qn::FreePacket(packet);
  }
  // An accepted packet is taken over and freed here. A return of 0 or an exception leaves it live,
  // so the caller has to free it. The fixed result 0x7000 lets tests tell a driver send from an id
  // made by NewPacketId.
  uint16_t SendPacket(uint8_t* packet, uint16_t flags, uint16_t address,
                      uint16_t answer) override {
    if (throw_on_send)
      throw network_exception(kNetErrSendFailed, nullptr, false, "test", __LINE__, false);
    if (!packet) return 0;
    std::lock_guard guard(lock_);
    const ByteView view = PacketView(static_cast<const uint8_t*>(packet));
    // Recorded before accept_sends is looked at, so a refused send still counts in sent; a
    // throwing one does not.
    sent.push_back({{view.data(), view.data() + PacketPayloadSize(packet)}, flags, address, answer});
    if (!accept_sends) return 0;
    live_.erase(packet);
    qn::FreePacket(packet);
    return 0x7000;
  }
  void CancelPacket(uint16_t) override {}
  int IsCancelled(uint16_t) override { return 0; }
  // The first id is 0x102, the next 0x104. Steps of two let a test use tr + 2 as an id that no
  // open transaction has, as long as tr is the newest. Atomic, since parts are sent from several
  // threads at once.
  uint16_t NewPacketId(uint16_t) override { return next_id_ += 2; }
  void RunCallback(INetworkCallback* callback) override {
    if (callback) callback->Run();
  }
  _tevent_* WaitCommEvent(TManager* manager) override { return WaitEventEx(manager, 100); }
  int GetAddresses(sockaddr_in*, sockaddr_in*) override { return 3; }

  size_t Live() {
    std::lock_guard guard(lock_);
    return live_.size();
  }
  bool IsLive(uint8_t* p) {
    std::lock_guard guard(lock_);
    return live_.count(p) != 0;
  }

  std::atomic<bool> connected{false};
  std::atomic<bool> fail_realloc{false};
  bool accept_sends = true;
  bool throw_on_send = false;
  std::vector<Sent> sent;

 private:
  std::mutex lock_;
  std::set<uint8_t*> live_;
  std::atomic<uint16_t> next_id_{0x100};
};

RecordingDriver* g_driver = nullptr;

// Packets kept by exceptions go back to the driver, as the event system's
// release does through the network facade.
void ReleaseToDriver(uint8_t* p) { NetFreePacket(p); }

// Puts a RecordingDriver behind the network facade, so the tests call NetSendTrPacket as a client
// would and then look at three things: what reached the driver, which transaction slots are taken,
// and which packets are still live. TearDown repeats the last two checks after each test, so a
// leak shows up in the test that caused it.
class TransactionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FreeingFilter);
  }
  void SetUp() override {
    Recorder::Clear();
    g_driver = &driver_;
    // A network_exception can own a packet. Its release has to go through this driver, or the
    // packet would stay in live_ and count as a leak. The former hook is kept and put back in
    // TearDown.
    previous_release_ = SetNetworkExceptionPacketRelease(&ReleaseToDriver);
    init_ = std::make_unique<TestInitData>(0, core_.object(), "127.0.0.1:11345");
    ASSERT_EQ(GetClientNetworkDriver().Network_Init(&driver_, init_.get()), 0);
    // Connecting completes while events are pumped. Without this wait the first Begin could find
    // no connection and return 0.
    ASSERT_TRUE(PumpUntil([&] { return driver_.connected.load(); }));
  }
  void TearDown() override {
    // A test that stopped early may have left the slot set, and the cleanup below should run in
    // the non-throwing mode.
    SetThreadSlot(kSlotThrow, 0, 0);
    EXPECT_EQ(OpenSlots(), 0u) << "a test left a transaction open";
    // Transactions a failing test left open must not reach the next test.
    for (uint8_t*& slot : GetClientNetworkDriver().transactions()) {
      // Empty slots hold nullptr, which FreePacket ignores. Once the slots are emptied, a packet
      // still live below is a leak outside the slots.
      driver_.FreePacket(slot);
      slot = nullptr;
    }
    EXPECT_EQ(driver_.Live(), 0u) << "packets not freed";
    NetShutdown();
    test::Pump(20);
    SetNetworkExceptionPacketRelease(previous_release_);
    g_driver = nullptr;
  }

  // A slot holds the growing merged packet of one open transaction, and nullptr marks it free.
  static size_t OpenSlots() {
    size_t n = 0;
    for (uint8_t* slot : GetClientNetworkDriver().transactions()) n += slot != nullptr;
    return n;
  }
  // A packet of the driver with the code, the rest of the payload 0x11, 0x22...
  uint8_t* Packet(uint16_t code, size_t size, uint16_t address = 0x0101) {
    uint8_t* p = driver_.AllocPacket(static_cast<uint32_t>(size), address);
    // The filler depends on the offset, so a part copied to the wrong place or cut short does not
    // compare equal. Offset 2 holds 0x22, offset 14 holds 0xEE, and offset 15 starts again at 0.
    for (size_t i = 2; i < size; ++i) p[i] = static_cast<uint8_t>(0x11 * (i % 15));
    StoreU16(p, code);
    return p;
  }
  // Opens a transaction and returns its id, or 0 if it was refused. The area after kTranzNameOff
  // is cleared first so that the name ends in a NUL; the name must be shorter than that area, as
  // its length is not checked.
  uint16_t Begin(const char* name = "") {
    uint8_t* p = Packet(srTrBegin, kTranzBeginSize);
    std::memset(p + kTranzNameOff, 0, kTranzBeginSize - kTranzNameOff);
    std::memcpy(p + kTranzNameOff, name, std::strlen(name));
    return NetSendTrPacket(p, 0x1E11, 0xFFFF, 1, 0);
  }
  // Ends or aborts transaction tr with a 16-byte closing packet. The default flags and address,
  // and the answer value 270, differ from what the tests give to parts, so a check on the sent
  // packet shows whose values it carries.
  uint16_t Close(uint16_t code, uint16_t tr, uint16_t flags = 0x1E12, uint16_t address = 0x0202) {
    return NetSendTrPacket(Packet(code, 16), flags, address, 270, tr);
  }

  Recorder core_{0};
  RecordingDriver driver_;
  std::unique_ptr<TestInitData> init_;
  NetPacketRelease previous_release_ = nullptr;
};

TEST_F(TransactionTest, PartsAreMergedInOrderAndSentTogetherAtTheEnd) {
  LogCapture log(5);
  const uint16_t tr = Begin("NAME");
  ASSERT_NE(tr, 0);
  EXPECT_EQ(OpenSlots(), 1u);
  // Payloads hold 16 bytes at least.
  uint8_t* first = Packet(0x0301, 16, 0x0101);
  uint8_t* second = Packet(0x0302, 20, 0x0101);
  // The bytes are copied now because NetSendTrPacket takes the packets over; first and second must
  // not be read after the two calls below.
  const std::vector<uint8_t> first_bytes(first, first + 16), second_bytes(second, second + 20);
  const uint16_t id1 = NetSendTrPacket(first, 0x1E11, 0xFFFF, 1, tr);
  const uint16_t id2 = NetSendTrPacket(second, 0x1E11, 0x0303, 1, tr);
  EXPECT_NE(id1, 0);
  EXPECT_NE(id2, 0);
  EXPECT_NE(id1, id2);
  // Parts get ids of their own at once, although they are only appended to the merged packet.
  EXPECT_TRUE(driver_.sent.empty()) << "nothing leaves before the end";

  // The end returns what the driver's SendPacket returned, not the transaction id.
  EXPECT_EQ(Close(srTrEnd, tr, 0x1E12, 0x0202), 0x7000);
  ASSERT_EQ(driver_.sent.size(), 1u);
  const Sent& s = driver_.sent[0];
  EXPECT_EQ(s.flags, 0x1E12);
  EXPECT_EQ(s.address, 0x0202);
  EXPECT_EQ(s.answer, 270);
  const std::vector<uint8_t>& m = s.payload;
  // The srTrBegin payload of 34 bytes, then each part with a 6-byte head: 6 + 16 = 22 and 6 + 20 =
  // 26, 82 in all.
  ASSERT_EQ(m.size(), 34u + 22u + 26u);
  EXPECT_EQ(LoadU16(m.data()), srTranz);
  EXPECT_EQ(m[kTranzCountOff], 2);
  EXPECT_EQ(std::memcmp(m.data() + kTranzNameOff, "NAME\0", 5), 0);
  // Part heads: size, the part's packet id, its address; then its payload.
  EXPECT_EQ(LoadU16(m.data() + 34), 16);
  EXPECT_EQ(LoadU16(m.data() + 36), id1);
  EXPECT_EQ(LoadU16(m.data() + 38), 0x0101);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 40, m.begin() + 56), first_bytes);
  EXPECT_EQ(LoadU16(m.data() + 56), 20);
  EXPECT_EQ(LoadU16(m.data() + 58), id2);
  EXPECT_EQ(LoadU16(m.data() + 60), 0x0303);  // the address argument overrides the header's
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 62, m.end()), second_bytes);

  EXPECT_EQ(OpenSlots(), 0u);
  EXPECT_EQ(LogCapture::Count(L"TRANSACTION: trBegin"), 1);
  // The logged sizes include the head: 34 + 6 + 16 = 56, then 56 + 6 + 20 = 82.
  EXPECT_TRUE(LogCapture::Has(L"OldSize: 34 NewSize: 16 Size: 56 Code:0x0301"));
  EXPECT_TRUE(LogCapture::Has(L"OldSize: 56 NewSize: 20 Size: 82 Code:0x0302"));
  EXPECT_EQ(LogCapture::Count(L"trEnd"), 1);
}

// Both packets are the merged one held in the slot and the closing one just passed in. An end
// without parts behaves like an abort: it returns 0 and the driver sees no send.
TEST_F(TransactionTest, EmptyEndAndAnyAbortSendNothingAndFreeBothPackets) {
  struct Case {
    uint16_t close;
    int parts;
  } cases[] = {{srTrEnd, 0}, {srTrAbort, 0}, {srTrAbort, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close);
    SCOPED_TRACE(c.parts);
    const uint16_t tr = Begin();
    for (int i = 0; i < c.parts; ++i) NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, tr);
    EXPECT_EQ(Close(c.close, tr), 0);
    EXPECT_TRUE(driver_.sent.empty());
    EXPECT_EQ(OpenSlots(), 0u);
    EXPECT_EQ(driver_.Live(), 0u);
  }
}

TEST_F(TransactionTest, SixteenTransactionsAtMostAndClosingOneMakesRoom) {
  LogCapture log(5);
  std::vector<uint16_t> open;
  for (size_t i = 0; i < kTransactionSlots; ++i) open.push_back(Begin());
  EXPECT_EQ(std::set<uint16_t>(open.begin(), open.end()).size(), kTransactionSlots);
  // With all slots taken, the seventeenth srTrBegin is refused, and its packet is freed rather
  // than handed back.
  EXPECT_EQ(Begin(), 0);
  EXPECT_EQ(LogCapture::Count(L"A tranzakció meghiúsult: túl sok tranzakció van folyamatban."), 1);
  EXPECT_EQ(driver_.Live(), kTransactionSlots) << "the refused srTrBegin is freed";

  // Each transaction keeps its own parts while the others are open.
  NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, open[5]);
  EXPECT_EQ(Close(srTrAbort, open[3]), 0);
  const uint16_t again = Begin();
  EXPECT_NE(again, 0);
  // Slots fill from the lowest index, so open[3] was in slot 3 and the new transaction lands
  // there. The packet id of the stored packet is the transaction id.
  EXPECT_EQ(PacketId(GetClientNetworkDriver().transactions()[3]), again) << "lowest free slot";
  open[3] = again;
  EXPECT_NE(Close(srTrEnd, open[5]), 0);
  ASSERT_EQ(driver_.sent.size(), 1u);
  EXPECT_EQ(driver_.sent[0].payload[kTranzCountOff], 1);
  // open[5] has already ended, so its abort is refused with 0. That is harmless here, since the
  // refused closing packet is freed too.
  for (uint16_t tr : open) Close(srTrAbort, tr);
}

TEST_F(TransactionTest, UnknownTransactionIdsAndIdZero) {
  LogCapture log(5);
  const uint16_t tr = Begin();
  // Closing what is not open fails and leaves the open one alone.
  EXPECT_EQ(Close(srTrEnd, tr + 2), 0);
  // Id 0 must not match an empty slot.
  EXPECT_EQ(Close(srTrAbort, 0), 0);
  EXPECT_EQ(LogCapture::Count(L"A tranzakció meghiúsult: rossz tranzakció azonosító."), 2);
  EXPECT_EQ(OpenSlots(), 1u);
  // Just the open transaction's packet is live, so both refused closing packets were freed.
  EXPECT_EQ(driver_.Live(), 1u);
  // A part of no open transaction, and one without a transaction, go out on
  // their own with their own flags.
  EXPECT_EQ(NetSendTrPacket(Packet(0x0301, 20), 0x1E01, 0xFFFF, 0, tr + 2), 0x7000);
  EXPECT_EQ(NetSendTrPacket(Packet(0x0302, 20), 0x1E12, 0x0404, 270, 0), 0x7000);
  ASSERT_EQ(driver_.sent.size(), 2u);
  EXPECT_EQ(LoadU16(driver_.sent[0].payload.data()), 0x0301);
  EXPECT_EQ(driver_.sent[0].flags, 0x1E01);
  EXPECT_EQ(driver_.sent[0].answer, 0);
  EXPECT_EQ(LoadU16(driver_.sent[1].payload.data()), 0x0302);
  EXPECT_EQ(driver_.sent[1].flags, 0x1E12);
  EXPECT_EQ(driver_.sent[1].address, 0x0404);
  // An end returns 0 when nothing was appended, which proves that the two packets above were not
  // merged into this transaction.
  EXPECT_EQ(Close(srTrEnd, tr), 0) << "the open one still has no parts";
}

TEST_F(TransactionTest, APartThatDoesNotFitGivesTheTransactionUp) {
  LogCapture log(5);
  // One byte above the packet size limit.
  uint16_t tr = Begin();
  EXPECT_NE(NetSendTrPacket(Packet(0x0301, 100), 0x1E11, 0xFFFF, 1, tr), 0);
  // The merged packet is 34 + 6 + 100 = 140 bytes by now. A part of 65000 - 140 - 6 = 64854 bytes
  // would just fit, so 64855 makes the total 65001.
  const size_t too_big = 65000 - (34 + 106) - 6 + 1;
  const uint16_t big = NetSendTrPacket(Packet(0x0302, too_big), 0x1E11, 0xFFFF, 1, tr);
  EXPECT_EQ(big, 0);
  EXPECT_EQ(LogCapture::Count(L"A tranzakció meghiúsult: nincs elég memória."), 1);
  EXPECT_EQ(OpenSlots(), 0u);
  // Giving up frees both the merged packet, with the part already in it, and the part that did not
  // fit.
  EXPECT_EQ(driver_.Live(), 0u);
  EXPECT_EQ(Close(srTrEnd, tr), 0) << "given up, no longer open";
  EXPECT_TRUE(driver_.sent.empty());

  // Exactly at the limit it still fits.
  tr = Begin();
  // The other side of the limit: 34 + 6 + 64960 = 65000 bytes.
  EXPECT_NE(NetSendTrPacket(Packet(0x0302, 65000 - 34 - 6), 0x1E11, 0xFFFF, 1, tr), 0);
  EXPECT_NE(Close(srTrEnd, tr), 0);
  ASSERT_EQ(driver_.sent.size(), 1u);
  EXPECT_EQ(driver_.sent[0].payload.size(), 65000u);

  // The driver cannot enlarge it (out of memory).
  driver_.fail_realloc = true;
  tr = Begin();
  EXPECT_EQ(NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, tr), 0);
  EXPECT_EQ(LogCapture::Count(L"A tranzakció meghiúsult: nincs elég memória."), 2);
  EXPECT_EQ(OpenSlots(), 0u);
}

TEST_F(TransactionTest, TheOneBytePartCountIsNeverOverrun) {
  LogCapture log(3);
  const uint16_t tr = Begin();
  for (unsigned i = 0; i < kTranzMaxParts; ++i)
    ASSERT_NE(NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, tr), 0) << i;
  EXPECT_NE(Close(srTrEnd, tr), 0);
  ASSERT_EQ(driver_.sent.size(), 1u);
  EXPECT_EQ(driver_.sent[0].payload[kTranzCountOff], 255);
  // 34 + 255 * 22 = 5644 bytes, far below the packet size limit, so it is the part count that
  // stops the next part.
  EXPECT_EQ(driver_.sent[0].payload.size(), 34u + 255u * 22u);

  // One part more would wrap the count: the transaction is given up instead.
  const uint16_t full = Begin();
  for (unsigned i = 0; i < kTranzMaxParts; ++i)
    NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, full);
  // A 256th part would turn the one-byte count into 0. The refusal has its own log text, apart
  // from the one for missing memory.
  EXPECT_EQ(NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, full), 0);
  EXPECT_TRUE(LogCapture::Has(L"A tranzakció meghiúsult: túl sok kérés a tranzakcióban."));
  EXPECT_EQ(OpenSlots(), 0u);
  EXPECT_EQ(driver_.sent.size(), 1u);
}

// The order of the cases matters. "too many" needs all slots taken, and "no memory" comes last
// because it gives up the transaction last and leaves fail_realloc on. Only the other fifteen ids
// are in open, for the aborts at the end.
TEST_F(TransactionTest, OnAThrowingThreadFailuresRaise132WithTheFailingPacket) {
  struct Case {
    const char* what;
    std::function<uint16_t()> step;
    uint16_t failing_code;
  };
  std::vector<uint16_t> open;
  for (size_t i = 0; i < kTransactionSlots - 1; ++i) open.push_back(Begin());
  const uint16_t last = Begin();
  const Case cases[] = {
      {"too many", [&] { return Begin(); }, srTrBegin},
      {"bad id", [&] { return Close(srTrEnd, last + 2); }, srTrEnd},
      {"no memory", [&] {
         driver_.fail_realloc = true;
         return NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, last);
       }, 0x0301},
  };
  // Set after the slots are filled, so that only the steps under test run in throwing mode.
  SetThreadSlot(kSlotThrow, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.step();
      ADD_FAILURE() << "no exception";
    } catch (const network_exception& e) {
      // In the "no memory" case the driver itself throws kNetErrNoPacket without a packet. The
      // caller must still see kNetErrTransaction, carrying the part it tried to send and not the
      // merged packet.
      EXPECT_EQ(e.code(), kNetErrTransaction);
      ASSERT_NE(e.packet(), nullptr);
      EXPECT_EQ(LoadU16(e.packet()), c.failing_code);
      EXPECT_NE(std::string(e.what()).find("cltnet/clttrans"), std::string::npos) << e.what();
    }
  }
  SetThreadSlot(kSlotThrow, 0, 0);
  // The exceptions freed their packets; the transaction that could not grow
  // is gone, the others stay open.
  EXPECT_EQ(OpenSlots(), kTransactionSlots - 1);
  // One live packet per open slot: the three failing packets and the merged packet of last are
  // gone.
  EXPECT_EQ(driver_.Live(), kTransactionSlots - 1);
  for (uint16_t tr : open) Close(srTrAbort, tr);
}

TEST_F(TransactionTest, AMergedPacketTheDriverDoesNotTakeIsFreed) {
  uint16_t tr = Begin();
  NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, tr);
  driver_.accept_sends = false;
  // The driver returned 0 and so did not take the packet. By then the slot is empty too, which
  // leaves the transaction code as the one that has to free it.
  EXPECT_EQ(Close(srTrEnd, tr), 0);
  EXPECT_EQ(driver_.sent.size(), 1u);
  EXPECT_EQ(driver_.Live(), 0u);

  tr = Begin();
  NetSendTrPacket(Packet(0x0301, 16), 0x1E11, 0xFFFF, 1, tr);
  // The driver now throws before it records or frees anything, so the merged packet has to be
  // freed while the exception is on its way to the caller.
  driver_.throw_on_send = true;
  SetThreadSlot(kSlotThrow, 1, 0);
  EXPECT_THROW(Close(srTrEnd, tr), network_exception);
  SetThreadSlot(kSlotThrow, 0, 0);
  EXPECT_EQ(OpenSlots(), 0u);
  EXPECT_EQ(driver_.Live(), 0u);
}

// The exception to the ownership rule: without a connection or a driver, a return of 0 leaves the
// packet with the caller, while the refusals in the tests above free it. A caller that sees 0
// cannot tell the two apart by the result alone.
TEST_F(TransactionTest, NotConnectedOrNoDriverLeavesThePacketWithTheCaller) {
  uint8_t* p = Packet(srTrBegin, kTranzBeginSize, 0x0101);
  driver_.connected = false;
  EXPECT_EQ(NetSendTrPacket(p, 0x1E11, 0x0505, 1, 0), 0);
  EXPECT_TRUE(driver_.IsLive(p));
  EXPECT_EQ(LoadU16(p), srTrBegin);
  // The address argument 0x0505 has not been written into the header, so the caller can use the
  // packet again as it was.
  EXPECT_EQ(PacketAddress(p), 0x0101) << "untouched";
  EXPECT_EQ(OpenSlots(), 0u);
  driver_.FreePacket(p);

  NetShutdown();
  test::Pump(20);
  // Allocated without the driver, which is no longer attached, and freed the same way. TearDown
  // will call NetShutdown a second time after this test.
  uint8_t* q = qn::AllocPacket(16, 1);
  EXPECT_EQ(NetSendTrPacket(q, 0x1E11, 0xFFFF, 1, 0), 0);
  qn::FreePacket(q);
}

TEST_F(TransactionTest, PartsFromSeveralThreadsAreAllAppendedWhole) {
  const uint16_t tr = Begin();
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Size, address and code all follow from the thread number, so a part mixed from two
        // threads would contradict itself. Thread 2, for example, sends 18 bytes with address
        // 0x0102 and code 0x0302.
        uint8_t* p = driver_.AllocPacket(16 + t, static_cast<uint16_t>(0x0100 + t));
        StoreU16(p, static_cast<uint16_t>(0x0300 + t));
        NetSendTrPacket(p, 0x1E11, 0xFFFF, 1, tr);
      }
    });
  }
  // All parts must be in before the end. A part arriving after it would find no open transaction
  // and go out on its own.
  for (std::thread& th : threads) th.join();
  EXPECT_NE(Close(srTrEnd, tr), 0);
  ASSERT_EQ(driver_.sent.size(), 1u);
  const std::vector<uint8_t>& m = driver_.sent[0].payload;
  // 4 * 40 = 160 parts, which stays below the limit of 255.
  EXPECT_EQ(m[kTranzCountOff], kThreads * kEach);
  // Walk the parts: each is whole, and its address and code name its thread.
  size_t at = kTranzBeginSize;
  std::set<uint16_t> ids;
  int parts = 0;
  while (at < m.size()) {
    // Checked before the head is read, so a wrong size in an earlier part stops the walk instead
    // of reading past the end.
    ASSERT_LE(at + kTranzPartHeadSize, m.size());
    const uint16_t n = LoadU16(m.data() + at);
    const uint16_t address = LoadU16(m.data() + at + 4);
    ids.insert(LoadU16(m.data() + at + 2));
    ASSERT_GE(address, 0x0100);
    ASSERT_LT(address, 0x0100 + kThreads);
    EXPECT_EQ(n, 16 + (address - 0x0100));
    EXPECT_EQ(LoadU16(m.data() + at + 6), 0x0300 + (address - 0x0100));
    at += kTranzPartHeadSize + n;
    ++parts;
  }
  // Landing exactly on the end means that no bytes lie between or after the parts.
  EXPECT_EQ(at, m.size());
  EXPECT_EQ(parts, kThreads * kEach);
  // No id was given out twice, even across threads.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qn
