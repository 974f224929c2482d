// The network core with the TCP driver against the simulated server: the
// status kinds in order across an orderly close and a reconnection; answers
// delivered before the disconnection is reported; requests in flight ended
// when the connection is lost; a reset; a server that never offers; attempts
// every 10000 ms while the server is away. The test tick stands for the
// clock, so no test waits real seconds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "../client/event_test_util.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "netcore_test_util.h"
#include "platform/tick.h"
#include "qnsim/sim_server.h"
#include "support/zserver.h"

namespace qn {
namespace {

using test::LogCapture;
using test::PumpUntil;
using test::Recorder;
using test::Seen;
using test::TestInitData;

constexpr uint32_t kAutoReconnect = 0x40;

std::string Address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class NetCoreSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FreeingFilter);
  }
  void SetUp() override { Recorder::Clear(); }
  void TearDown() override {
    NetShutdown();
    test::Pump(20);
  }

  void Start(uint32_t flags, uint16_t port) {
    init_ = std::make_unique<TestInitData>(flags, core_.object(), Address(port));
    ASSERT_EQ(NetStartDriver(init_.get()), 0);
  }
  bool WaitKinds(size_t n, int ms = 5000) {
    return PumpUntil([&] { return core_.Kinds().size() >= n; }, ms);
  }
  // Sends a request that wants an answer; its owner is `owner`.
  uint16_t Request(uint16_t address, uint16_t code) {
    uint8_t* p = NetAllocPacket(16, address);
    StoreU16(p, code);
    const uint16_t id = NetSendPacket(p, 0x1E11, address, 1);
    EXPECT_NE(id, 0);
    return id;
  }
  // Everything the owner was told about requests: answers, refusals, time-outs.
  static size_t Outcomes(const Recorder& r) {
    return r.Events(cmServiced).size() + r.Events(cmRefused).size() + r.Events(cmTimeOut).size();
  }

  port::TestTick tick_{1000};
  Recorder core_{0};
  std::unique_ptr<TestInitData> init_;
};

TEST_F(NetCoreSimTest, OrderlyCloseDeliversBothAnswersThenReportsAndReconnects) {
  LogCapture log(5);
  qnsim::SimServer server;
  ASSERT_TRUE(server.Listen());
  server.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});  // answers by hand
  Start(kAutoReconnect, server.port());
  ASSERT_TRUE(WaitKinds(3));
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2}));
  EXPECT_TRUE(NetIsConnected());
  char text[64];
  EXPECT_EQ(NetAddressText(text, sizeof text), 3);
  EXPECT_EQ(std::string(text), Address(server.port()) + "/tcp@any");

  Recorder owner(1), waiting(2);
  const uint16_t address = owner.TakeAddress();
  const uint16_t id1 = Request(address, 0x0201);
  const uint16_t id2 = Request(address, 0x0202);
  const uint16_t unanswered = Request(waiting.TakeAddress(), 0x0203);
  ASSERT_TRUE(server.WaitUntil([&] { return server.packets().size() == 3; }, 3000));
  const std::vector<qnsim::SimPacket> got = server.packets();
  ASSERT_TRUE(server.Answer(got[0], {0x01, 0x82, 0, 0}));
  ASSERT_TRUE(server.Answer(got[1], {0x02, 0x82, 0, 0}));
  server.CloseOrderly();

  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(4) == 1 && Outcomes(waiting) == 1; }));
  const std::vector<Seen> all = Recorder::Snapshot();
  std::vector<uint16_t> answered;
  size_t disconnection = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].who == 1 && all[i].command == cmServiced) {
      EXPECT_LT(i, disconnection) << "an answer came after the disconnection report";
      answered.push_back(static_cast<uint16_t>(all[i].a3));
    }
    if (all[i].who == 0 && all[i].command == cmNetworkStatus && all[i].kind() == 4) {
      disconnection = i;
      EXPECT_EQ(all[i].code(), 15);
      EXPECT_EQ(all[i].extra(), 0);  // an orderly close
    }
  }
  EXPECT_EQ(answered, (std::vector<uint16_t>{id1, id2}));
  EXPECT_TRUE(LogCapture::Has(L"SEND "));  // the dumps of what was sent and answered
  EXPECT_TRUE(LogCapture::Has(L"SERV "));
  // The request the server never answered is ended, not left waiting.
  const auto refused = waiting.Events(cmRefused);
  const auto timed_out = waiting.Events(cmTimeOut);
  ASSERT_EQ(refused.size() + timed_out.size(), 1u);
  if (!timed_out.empty()) {
    EXPECT_EQ(timed_out[0].a2, unanswered);
  } else {
    EXPECT_EQ(refused[0].a3, unanswered);
  }

  // 10000 ms later the core connects again to the server, which still listens.
  tick_.Advance(9999);
  test::Pump(300);
  EXPECT_EQ(core_.CountKind(6), 1);
  tick_.Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(2) == 2; }));
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2, 4, 6, 2}));
  EXPECT_EQ(server.connections(), 2);

  // The shutdown disconnects in order: frame 15 reaches the server.
  NetShutdown();
  EXPECT_TRUE(server.WaitUntil(
      [&] {
        for (const qnsim::Frame& f : server.frames())
          if (f.cmd == qnsim::kCmdDisconnect) return true;
        return false;
      },
      3000));
  EXPECT_FALSE(NetIsConnected());
  EXPECT_EQ(GetNetworkDriver(), nullptr);
}

TEST_F(NetCoreSimTest, ResetReportsTheErrorAndEndsTheRequestInFlight) {
  qnsim::SimServer server;
  ASSERT_TRUE(server.Listen());
  server.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});  // never answers
  Start(0, server.port());
  ASSERT_TRUE(WaitKinds(3));
  Recorder owner(1);
  const uint16_t id = Request(owner.TakeAddress(), 0x0201);
  ASSERT_TRUE(server.WaitUntil([&] { return server.packets().size() == 1; }, 3000));
  server.Reset();

  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(4) >= 1 && Outcomes(owner) == 1; }));
  const Seen error = core_.Events(cmNetworkStatus)[3];
  EXPECT_EQ(error.kind(), 4);
  EXPECT_EQ(error.code(), 15);
  EXPECT_EQ(error.extra(), ECONNRESET);
  const auto timed_out = owner.Events(cmTimeOut);
  if (!timed_out.empty()) {
    EXPECT_EQ(timed_out[0].a2, id);
  }
  // Without auto-reconnect nothing follows by itself.
  tick_.Advance(20000);
  test::Pump(300);
  EXPECT_EQ(core_.CountKind(6), 1);
  EXPECT_FALSE(NetIsConnected());
}

TEST_F(NetCoreSimTest, NoOfferGivesMinus30After4000Ms) {
  qnsim::SimServer::Options options;
  options.send_offer = false;
  qnsim::SimServer server(options);
  ASSERT_TRUE(server.Listen());
  Start(0, server.port());
  ASSERT_TRUE(WaitKinds(2));
  ASSERT_TRUE(server.WaitUntil([&] { return server.connections() == 1; }, 3000));
  tick_.Advance(3999);
  test::Pump(300);
  EXPECT_EQ(core_.CountKind(1), 0);
  tick_.Advance(2);
  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(1) == 1; }));
  const Seen failed = core_.Events(cmNetworkStatus).back();
  EXPECT_EQ(failed.kind(), 1);
  EXPECT_EQ(failed.code(), -30);
  EXPECT_EQ(failed.extra(), ETIMEDOUT);
  // The time-out came first as a network error, which the core logs, as for a refusal.
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 4, 1}));
  const Seen error = core_.Events(cmNetworkStatus)[2];
  EXPECT_EQ(error.code(), 15);
  EXPECT_EQ(error.extra(), ETIMEDOUT);
}

TEST_F(NetCoreSimTest, ShutdownDuringAConnectAttemptEndsAtOnce) {
  qnsim::SimServer::Options options;
  options.send_offer = false;
  qnsim::SimServer server(options);
  ASSERT_TRUE(server.Listen());
  Start(kAutoReconnect, server.port());
  ASSERT_TRUE(WaitKinds(2));
  ASSERT_TRUE(server.WaitUntil([&] { return server.connections() == 1; }, 3000));
  const auto start = std::chrono::steady_clock::now();
  NetShutdown();  // the tick stands still: only the shutdown can end the attempt
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(GetNetworkDriver(), nullptr);
  EXPECT_EQ(init_->released, 1);
}

TEST_F(NetCoreSimTest, AttemptsEvery10000MsWhileTheServerIsAwayThenConnects) {
  // A port on which nothing listens yet, outside the range that other tests'
  // outgoing connections take their local ports from.
  const uint16_t port = static_cast<uint16_t>(test::FreeLoopbackPort());
  Start(kAutoReconnect, port);
  ASSERT_TRUE(WaitKinds(2));
  // The test tick runs ahead of real time in steps of 500 ms, so the threads
  // see it late by a few steps; a refused attempt also waits out the connect
  // timer (4000 ms) before the next 10000 ms begin. Only the lower bound is
  // tight: attempts never follow each other sooner than 10000 ms. The upper
  // bound only catches an attempt that does not come at all in its round.
  constexpr uint32_t kStep = 500;
  for (int i = 0; i < 400 && core_.CountKind(6) < 3; ++i) {
    tick_.Advance(kStep);
    test::Pump(15);
  }
  std::vector<uint32_t> attempts;
  for (const Seen& s : core_.Events(cmNetworkStatus))
    if (s.kind() == 6) attempts.push_back(s.tick);
  ASSERT_EQ(attempts.size(), 3u);
  for (size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], 10000u) << i;
    EXPECT_LE(attempts[i] - attempts[i - 1], 40000u) << i;
  }
  EXPECT_EQ(core_.CountKind(1), 0);  // with auto-reconnect, failures are not reported as kind 1
  EXPECT_EQ(core_.CountKind(2), 0);

  // The server comes back on that port: the next attempt connects.
  qnsim::SimServer server;
  ASSERT_TRUE(server.Listen("127.0.0.1", port));
  for (int i = 0; i < 400 && core_.CountKind(2) == 0; ++i) {
    tick_.Advance(kStep);
    test::Pump(15);
  }
  EXPECT_EQ(core_.CountKind(2), 1);
  EXPECT_TRUE(NetIsConnected());
}

}  // namespace
}  // namespace qn
