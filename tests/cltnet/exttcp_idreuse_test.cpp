// Packet ids come round again: 16 bits, advanced by 2 for each packet, while a
// kept packet and its timers live up to 34 s (a reply timer even longer). An
// id that a packet still holds is never issued again, so that an answer, a
// refusal, a reply time-out, a resend or a cancel request of one packet never
// ends, replaces or frees another: each test drives the id counter round to a
// held id (NewPacketId) and checks that both packets get what is theirs and
// that every packet the test sent is freed in the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/objects.h"
#include "cltnet/exttcp.h"
#include "cltnet/packet.h"
#include "platform/tick.h"
#include "qnsim/sim_server.h"
#include "cltnet/tcp_driver_test_util.h"

namespace qn {
namespace {

using Step = CTcpNetDriver::QueueStep;

constexpr uint16_t kKillCode = 0x0110;

std::string Recv(uint16_t id, uint16_t address) {
  return "recv " + std::to_string(id) + " @" + std::to_string(address);
}
std::string Refused(uint16_t id, uint16_t code, uint16_t address) {
  return "refused " + std::to_string(id) + " code " + std::to_string(code) + " @" +
         std::to_string(address);
}
std::string Timeout(uint16_t id, uint16_t address) {
  return "timeout " + std::to_string(id) + " @" + std::to_string(address);
}

using InitData = test::TcpInitData;

// What the driver reports, as text; answers and refused packets are freed by
// their owner.
class Events : public INetworkDriverEvents, public test::ReportLog {
 public:
  INetworkDriver* driver = nullptr;
  void OnPacketReceived(uint8_t* p) override {
    Add(Recv(PacketId(p), PacketAddress(p)));
    driver->FreePacket(p);
  }
  void OnPacketRefused(uint8_t* p, int) override {
    Add(Refused(PacketId(p), LoadU16(p), PacketAddress(p)));
    driver->FreePacket(p);
  }
  void OnReplyTimeout(uint16_t id, uint16_t address, int) override { Add(Timeout(id, address)); }
  void OnNetworkError(int) override {}
  uint8_t* OnBeforeSend(uint8_t* p) override { return p; }
  void OnDisconnected() override {}
  bool PostToCommThread(INetworkCallback*) override { return false; }
  void OnBeforeConnect() override {}
};

// A driver connected to a simulated server that never answers by itself,
// with a count of every packet the driver frees and a queueing step that can
// be made to fail.
class Rig {
 public:
  // kConnected: connected to the server. kConnecting: the server has not
  // offered a session yet, so what is sent waits in the queue until Offer()
  // (while the test tick stays within the connect timer's 4000 ms). kIdle:
  // not connected, the queue waits until Connect().
  enum Mode { kConnected, kConnecting, kIdle };
  bool Start(Mode mode) {
    server_.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});
    server_.SetOptions({.session = 3, .send_offer = mode != kConnecting});
    if (!server_.Listen()) return false;
    init_.server = "127.0.0.1:" + std::to_string(server_.port());
    driver_ = CreateTcpNetDriver();
    driver_->SetTestHooks({[this](Step s) {
                             std::lock_guard lock(mu_);
                             if (fail_put_ && s == Step::kPut) throw std::bad_alloc();
                           },
                           [this](const uint8_t* p) {
                             std::lock_guard lock(mu_);
                             ++freed_[p];
                           },
                           nullptr});
    events_.driver = driver_;
    if (driver_->Init(&events_, &init_) != 0) return false;
    if (mode == kIdle) return true;
    if (mode == kConnected) return Connect();
    connecting_ = std::async(std::launch::async, [this] { return driver_->WaitConnect(); });
    if (!server_.WaitUntil([&] { return server_.connected(); }, 2000)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }
  bool Offer() {
    return server_.SendFrame({qnsim::kCmdOffer, 3, qnsim::kOfferMagic, 0}) && connecting_.get() == 0;
  }
  bool Connect() {
    return std::async(std::launch::async, [this] { return driver_->WaitConnect(); }).get() == 0;
  }
  ~Rig() { Stop(); }
  void Stop() {
    if (driver_) driver_->Terminate();
    driver_ = nullptr;
    server_.Stop();
  }

  // Sends a request that wants an answer; its id, 0 when the send failed
  // (the packet is then freed here, as its caller would).
  // With `answer` false the packet wants no answer, as a hit set's kill does.
  uint16_t Send(uint16_t code, uint16_t address, size_t size = 16, bool answer = true) {
    uint8_t* p = driver_->AllocPacket(static_cast<uint32_t>(size), 0xFFFF);
    StoreU16(p, code);
    sent_.push_back({p, FreeCount(p)});
    const uint16_t id = driver_->SendPacket(p, answer ? 0x1E11 : 0x1E01, address, answer ? 1 : 0);
    if (id == 0) driver_->FreePacket(p);
    return id;
  }
  void FailPut(bool fail) {
    std::lock_guard lock(mu_);
    fail_put_ = fail;
  }
  // Draws ids until the next one the counter gives is `id`.
  void RoundTo(uint16_t id) {
    const uint16_t before = id == 2 ? 65534 : static_cast<uint16_t>(id - 2);
    for (int i = 0; i < 40000; ++i)
      if (driver_->NewPacketId(0) == before) return;
    ADD_FAILURE() << "the id counter did not come round to " << id;
  }
  // The packets the server got, as (id, code, payload size), in order.
  std::vector<std::string> ServerGot() {
    std::vector<std::string> out;
    for (const auto& p : server_.packets())
      out.push_back(std::to_string(p.packet_id) + " code " + std::to_string(p.code()) + " size " +
                    std::to_string(p.payload.size()));
    return out;
  }
  bool ServerHas(size_t n) {
    return server_.WaitUntil([&] { return server_.packets().size() >= n; }, 2000);
  }
  // After Stop: the packets sent that were never freed.
  size_t Leaked() {
    size_t n = 0;
    for (const Sent& s : sent_) n += FreeCount(s.packet) <= s.freed_before;
    return n;
  }

  qnsim::SimServer& server() { return server_; }
  CTcpNetDriver* driver() { return driver_; }
  Events& events() { return events_; }

 private:
  struct Sent {
    const uint8_t* packet;
    int freed_before;  // frees of that address before it was this packet
  };
  int FreeCount(const uint8_t* p) {
    std::lock_guard lock(mu_);
    auto it = freed_.find(p);
    return it == freed_.end() ? 0 : it->second;
  }

  qnsim::SimServer server_;
  InitData init_;
  Events events_;
  CTcpNetDriver* driver_ = nullptr;
  std::future<int> connecting_;
  std::mutex mu_;
  bool fail_put_ = false;
  std::map<const uint8_t*, int> freed_;
  std::vector<Sent> sent_;
};

std::string Got(uint16_t id, uint16_t code, size_t size) {
  return std::to_string(id) + " code " + std::to_string(code) + " size " + std::to_string(size);
}

class TcpDriverIdReuseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  port::TestTick tick_{1000};
};

// A sent request whose id comes round: the new request gets another id; the
// answer to the old one ends only the old one, and each unanswered request
// gets its own reply time-out.
TEST_F(TcpDriverIdReuseTest, AnAnswerOrATimeOutEndsOnlyTheRequestOfItsOwnId) {
  for (bool answer_old : {false, true}) {
    SCOPED_TRACE(answer_old ? "old request answered" : "no answer");
    Rig rig;
    ASSERT_TRUE(rig.Start(Rig::kConnected));
    const uint16_t old_id = rig.Send(0x0F01, 0x0081, 24);
    ASSERT_TRUE(rig.ServerHas(1));
    rig.RoundTo(old_id);
    const uint16_t new_id = rig.Send(0x0F02, 0x0082);
    EXPECT_NE(new_id, old_id);
    ASSERT_TRUE(rig.ServerHas(2));
    EXPECT_EQ(rig.ServerGot(), (std::vector<std::string>{Got(old_id, 0x0F01, 24),
                                                         Got(new_id, 0x0F02, 16)}));
    std::vector<std::string> expected;
    if (answer_old) {
      qnsim::SimPacket a;
      a.packet_id = old_id;
      a.address = 0x0081;
      a.payload.assign(16, 0);
      a.payload[0] = 0x01;
      a.payload[1] = 0x80;
      ASSERT_TRUE(rig.server().SendPacket(a));
      ASSERT_TRUE(rig.events().WaitFor(1));
      expected.push_back(Recv(old_id, 0x0081));
    } else {
      expected.push_back(Timeout(old_id, 0x0081));
    }
    expected.push_back(Timeout(new_id, 0x0082));
    std::sort(expected.begin(), expected.end());
    tick_.Advance(40000);
    rig.events().WaitFor(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rig.events().sorted(), expected);
    rig.Stop();
    EXPECT_EQ(rig.Leaked(), 0u);
  }
}

// A request still waiting in the queue whose id comes round, for another
// request, for a cancel request or for a send that fails: the waiting request
// is still refused when its time is up, with its own packet and address.
TEST_F(TcpDriverIdReuseTest, AnUnsentRequestIsStillRefusedWhenItsIdComesRound) {
  enum class Next { kRequest, kCancel, kFailedSend };
  const struct {
    const char* name;
    Next next;
  } cases[] = {{"another request", Next::kRequest},
               {"a cancel request", Next::kCancel},
               {"a send that fails", Next::kFailedSend}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.Start(Rig::kIdle));
    const uint16_t old_id = rig.Send(0x0F01, 0x0081);
    ASSERT_NE(old_id, 0);
    rig.RoundTo(old_id);
    std::vector<std::string> expected{Refused(old_id, 0x0F01, 0x0081)};
    switch (c.next) {
      case Next::kRequest: {
        const uint16_t new_id = rig.Send(0x0F02, 0x0082);
        EXPECT_NE(new_id, old_id);
        expected.push_back(Refused(new_id, 0x0F02, 0x0082));
        break;
      }
      case Next::kCancel:
        rig.driver()->CancelPacket(100);  // held by nobody: a cancel request is queued
        break;
      case Next::kFailedSend:
        rig.FailPut(true);
        EXPECT_EQ(rig.Send(0x0F02, 0x0082), 0);
        rig.FailPut(false);
        break;
    }
    std::sort(expected.begin(), expected.end());
    tick_.Advance(16501);
    rig.events().WaitFor(expected.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rig.events().sorted(), expected);
    // Refused requests never leave.
    ASSERT_TRUE(rig.Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(rig.ServerGot().empty());
    rig.Stop();
    EXPECT_EQ(rig.Leaked(), 0u);
  }
}

// The server asks for a request again; its id comes round before the resend
// is due. The request still goes out again, and nothing is left unfreed.
TEST_F(TcpDriverIdReuseTest, AResendStillGoesOutWhenItsIdComesRound) {
  Rig rig;
  ASSERT_TRUE(rig.Start(Rig::kConnected));
  const uint16_t old_id = rig.Send(0x0F01, 0x0081, 24);
  ASSERT_TRUE(rig.ServerHas(1));
  ASSERT_TRUE(rig.server().SendFrame({qnsim::kCmdResend, 0, old_id, 0}));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the resend waits its 500 ms
  rig.RoundTo(old_id);
  const uint16_t new_id = rig.Send(0x0F02, 0x0082);
  EXPECT_NE(new_id, old_id);
  ASSERT_TRUE(rig.ServerHas(2));
  tick_.Advance(501);
  rig.ServerHas(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig.ServerGot(), (std::vector<std::string>{Got(old_id, 0x0F01, 24),
                                                       Got(new_id, 0x0F02, 16),
                                                       Got(old_id, 0x0F01, 24)}));
  rig.Stop();
  EXPECT_EQ(rig.Leaked(), 0u);
}

// The id of a cancel request that waits in the queue comes round: the cancel
// request still goes out, beside the new request.
TEST_F(TcpDriverIdReuseTest, ACancelRequestStillLeavesWhenItsIdComesRound) {
  Rig rig;
  ASSERT_TRUE(rig.Start(Rig::kConnecting));
  rig.driver()->CancelPacket(100);
  // The id the cancel request took: the one before the next.
  const uint16_t kill_id = static_cast<uint16_t>(rig.driver()->NewPacketId(0) - 2);
  rig.RoundTo(kill_id);
  const uint16_t new_id = rig.Send(0x0F02, 0x0082);
  EXPECT_NE(new_id, kill_id);
  ASSERT_TRUE(rig.Offer());
  rig.ServerHas(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rig.ServerGot(), (std::vector<std::string>{Got(kill_id, kKillCode, 16),
                                                       Got(new_id, 0x0F02, 16)}));
}

// Ids not in use come as before (2, 4, 6, ...); a held id is passed over
// only while its packet is held, and is issued again on the next round.
TEST_F(TcpDriverIdReuseTest, AHeldIdIsPassedOverOnlyWhileItIsHeld) {
  Rig rig;
  ASSERT_TRUE(rig.Start(Rig::kIdle));
  EXPECT_EQ(rig.Send(0x0F01, 0x0081), 2);
  EXPECT_EQ(rig.driver()->NewPacketId(0), 4);
  EXPECT_EQ(rig.Send(0x0F02, 0x0081), 6);
  rig.RoundTo(2);
  EXPECT_EQ(rig.driver()->NewPacketId(0), 4);  // 2 is held
  EXPECT_EQ(rig.Send(0x0F03, 0x0081), 8);      // so is 6
  rig.driver()->CancelPacket(2);               // never left: freed
  rig.RoundTo(2);
  EXPECT_EQ(rig.Send(0x0F04, 0x0081), 2);
}

// Every id held (32767 packets kept): a send fails as a refusal of the queue
// does and leaves its packet with the caller; once a packet goes, its id is
// the one the next send gets.
TEST_F(TcpDriverIdReuseTest, WhenEveryIdIsHeldASendFailsUntilOneIsFree) {
  Rig rig;
  ASSERT_TRUE(rig.Start(Rig::kConnected));
  for (uint32_t i = 0; i < 32767; ++i) ASSERT_NE(rig.Send(0x0F01, 0x0081), 0) << i;
  ASSERT_TRUE(rig.server().WaitUntil([&] { return rig.server().packets().size() >= 32767; }, 20000));
  {
    test::LogCapture log(1);
    EXPECT_EQ(rig.Send(0x0F02, 0x0081), 0);
    EXPECT_TRUE(test::LogCapture::Has(L"exttcp: every packet id is in use"));
  }
  EXPECT_NE(rig.driver()->NewPacketId(0), 0);  // still a number for whoever asks
  qnsim::SimPacket a;
  a.packet_id = 1000;
  a.address = 0x0081;
  a.payload.assign(16, 0);
  ASSERT_TRUE(rig.server().SendPacket(a));  // the answer frees the request with id 1000
  ASSERT_TRUE(rig.events().WaitFor(1));
  EXPECT_EQ(rig.Send(0x0F03, 0x0081), 1000);
  rig.Stop();
  EXPECT_EQ(rig.Leaked(), 0u);
}


// Packets that want no answer (a hit set's kill among them) are kept 34 s once
// they have left, in case the server asks for them again; a busy gateway sends
// more of them in that time than there are ids. Their ids come round to new
// packets and the old ones go: sends never fail for want of an id, and nothing
// is left unfreed.
TEST_F(TcpDriverIdReuseTest, IdsOfPacketsThatWantNoAnswerComeRoundOnceTheyHaveLeft) {
  Rig rig;
  ASSERT_TRUE(rig.Start(Rig::kConnected));
  constexpr size_t kBatch = 3000;
  size_t sent = 0;
  while (sent < 33000) {  // more than the 32767 ids
    for (size_t i = 0; i < kBatch; ++i) ASSERT_NE(rig.Send(kKillCode, 0x0081, 4, false), 0) << sent + i;
    sent += kBatch;
    ASSERT_TRUE(rig.server().WaitUntil([&] { return rig.server().packets().size() >= sent; }, 10000));
  }
  // And a request that wants an answer still gets one of its own.
  const uint16_t id = rig.Send(0x0F01, 0x0081);
  ASSERT_NE(id, 0);
  rig.Stop();
  EXPECT_EQ(rig.Leaked(), 0u);
}

}  // namespace
}  // namespace qn
