// The network core over a scripted driver: the communication thread's
// connection attempts, reconnection timing on the test tick and its reports
// to the core object; delivery of answers by network address; strict server
// errors; the facade with and without a driver.
#include "cltnet/external.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/timers.h"
#include "cltnet/packet.h"
#include "netcore_test_util.h"
#include "platform/tick.h"

namespace qn {
namespace {

using test::LogCapture;
using test::PumpUntil;
using test::Recorder;
using test::Seen;
using test::TestInitData;

constexpr uint32_t kAutoReconnect = 0x40;
constexpr uint32_t kStrict = 0x10000;

// A driver whose connection attempts answer from a script; packets come from
// the packet allocator, and what is freed and sent is recorded.
class ScriptedDriver final : public INetworkDriver {
 public:
  int Init(INetworkDriverEvents* events, INetworkDriverInitData*) override {
    events_ = events;
    return init_result;
  }
  int Terminate() override {
    ++terminated;
    return 0;
  }
  int WaitConnect() override {
    events_->OnBeforeConnect();
    // What the attempt reports while it runs: the real driver refuses the
    // requests left from the connection before, in strict mode a network error
    // each, before the attempt's outcome.
    for (int i = 0; i < errors_during_connect; ++i) events_->OnNetworkError(0);
    std::lock_guard guard(lock_);
    connect_ticks.push_back(port::TickCount());
    int result = -30;
    if (!connect_results.empty()) {
      result = connect_results.front();
      connect_results.pop_front();
    }
    connected_ = result == 0;
    // The connection's own errors, reported once it is made and before the
    // attempt's waiter returns, as the network thread may.
    if (result == 0) {
      events_->OnConnected();
      for (int i = 0; i < errors_once_connected; ++i) events_->OnNetworkError(104);
    }
    errno = result == 0 ? 0 : ETIMEDOUT;
    return result;
  }
  int Disconnect() override {
    ++disconnects;
    connected_ = false;
    return 0;
  }
  int IsConnected() override { return connected_ ? 1 : 0; }
  void Close() override {}
  uint8_t* AllocPacket(uint32_t size, uint16_t address) override {
    return qn::AllocPacket(size, address);
  }
  uint8_t* ReallocPacket(uint8_t* packet, uint32_t size) override {
    return qn::ReallocPacket(packet, size);
  }
  void FreePacket(uint8_t* packet) override {
    {
      std::lock_guard guard(lock_);
      freed.push_back(packet);
    }
    qn::FreePacket(packet);
  }
  uint16_t SendPacket(uint8_t* packet, uint16_t flags, uint16_t, uint16_t) override {
    std::lock_guard guard(lock_);
    sent_flags.push_back(flags);
    sent_payloads.emplace_back(packet, packet + 16);
    if (!accept_sends) return 0;
    qn::FreePacket(packet);
    return 42;
  }
  void CancelPacket(uint16_t) override {}
  int IsCancelled(uint16_t) override { return 0; }
  uint16_t NewPacketId(uint16_t) override { return 2; }
  void RunCallback(INetworkCallback* callback) override {
    if (callback) callback->Run();
  }
  _tevent_* WaitCommEvent(TManager* manager) override { return WaitEventEx(manager, 100); }
  int GetAddresses(sockaddr_in* server, sockaddr_in* client) override {
    *server = sockaddr_in{};
    server->sin_family = AF_INET;
    server->sin_port = htons(11345);
    server->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *client = sockaddr_in{};
    client->sin_family = AF_INET;
    return 3;
  }

  size_t ConnectCount() {
    std::lock_guard guard(lock_);
    return connect_ticks.size();
  }
  std::vector<uint32_t> ConnectTicks() {
    std::lock_guard guard(lock_);
    return connect_ticks;
  }
  bool WasFreed(const uint8_t* packet) {
    std::lock_guard guard(lock_);
    for (const uint8_t* p : freed)
      if (p == packet) return true;
    return false;
  }

  int init_result = 0;
  int errors_during_connect = 0;
  int errors_once_connected = 0;
  std::deque<int> connect_results;  // then -30 for every further attempt
  bool accept_sends = true;
  std::atomic<int> terminated{0};
  std::atomic<int> disconnects{0};
  std::vector<uint32_t> connect_ticks;
  std::vector<uint8_t*> freed;
  std::vector<uint16_t> sent_flags;
  std::vector<std::vector<uint8_t>> sent_payloads;

 private:
  std::mutex lock_;
  INetworkDriverEvents* events_ = nullptr;
  std::atomic<bool> connected_{false};
};

class NetCoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FreeingFilter);
  }
  void SetUp() override { Recorder::Clear(); }
  void TearDown() override {
    NetShutdown();
    test::Pump(20);  // frees the communication thread's manager
  }

  // Starts the core over the driver; the core object is `core`.
  void Start(uint32_t flags) {
    init_ = std::make_unique<TestInitData>(flags, core_.object(), "127.0.0.1:11345");
    ASSERT_EQ(GetClientNetworkDriver().Network_Init(&driver_, init_.get()), 0);
  }
  bool WaitKinds(size_t n, int ms = 3000) {
    return PumpUntil([&] { return core_.Kinds().size() >= n; }, ms);
  }
  // Returns once the communication thread has handled everything posted to it
  // so far (it runs its events in order): an attempt seen by the driver has
  // then also had its outcome, and its reconnect deadline, taken from the tick.
  bool SettleCommThread() {
    struct Job final : INetworkCallback {
      void Run() override { ran = true; }
      std::atomic<bool> ran{false};
    };
    auto job = std::make_shared<Job>();
    settle_jobs_.push_back(job);  // kept until the end: it may still run after a failed wait
    if (!GetClientNetworkDriver().PostToCommThread(job.get())) return false;
    return PumpUntil([&] { return job->ran.load(); });
  }

  Recorder core_{0};
  ScriptedDriver driver_;
  std::unique_ptr<TestInitData> init_;
  std::vector<std::shared_ptr<INetworkCallback>> settle_jobs_;
};

TEST_F(NetCoreTest, ReportsInOrderAndDropsTheConnectionOnANetworkError) {
  LogCapture log(5);
  driver_.connect_results = {0, 0};
  port::TestTick tick(1000);
  Start(kAutoReconnect);
  ASSERT_TRUE(WaitKinds(3));
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2}));
  const Seen started = core_.Events(cmNetworkStatus)[0];
  EXPECT_EQ(started.code(), 0);

  // A second connect request while connected changes nothing.
  ASSERT_EQ(PutMessage(GetClientNetworkDriver().comm_thread(), cmNetworkConnect), 1);
  test::Pump(250);
  EXPECT_EQ(driver_.ConnectCount(), 1u);

  // The connection breaks: kind 4 with code 15 and the error, then one
  // attempt 10000 ms later.
  GetClientNetworkDriver().OnNetworkError(104);
  ASSERT_TRUE(WaitKinds(4));
  const Seen error = core_.Events(cmNetworkStatus)[3];
  EXPECT_EQ(error.kind(), 4);
  EXPECT_EQ(error.code(), 15);
  EXPECT_EQ(error.extra(), 104);
  EXPECT_EQ(driver_.disconnects.load(), 1);
  tick.Advance(9999);
  test::Pump(300);
  EXPECT_EQ(driver_.ConnectCount(), 1u);
  tick.Advance(1);
  ASSERT_TRUE(WaitKinds(6));
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2, 4, 6, 2}));
  EXPECT_TRUE(LogCapture::Has(L"OnNetworkError(104)"));
}

TEST_F(NetCoreTest, ErrorsReportedBeforeAConnectionWasMadeDoNotEndIt) {
  // The requests left from a connection that broke are refused when the next
  // attempt begins, and in strict mode each refusal is a network error. Those
  // errors reached the communication thread after the new connection's
  // success, and ended it at once: a restarted server's new session dropped
  // every time clients were busy.
  driver_.connect_results = {0, 0};
  driver_.errors_during_connect = 3;
  port::TestTick tick(1000);
  Start(kAutoReconnect);
  ASSERT_TRUE(WaitKinds(3));
  ASSERT_TRUE(SettleCommThread());
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2}));
  EXPECT_EQ(driver_.disconnects.load(), 0);
  // An error of the connection made is one: it ends it, and a reconnect follows.
  driver_.errors_during_connect = 0;
  GetClientNetworkDriver().OnNetworkError(104);
  ASSERT_TRUE(WaitKinds(4));
  EXPECT_EQ(driver_.disconnects.load(), 1);
  ASSERT_TRUE(SettleCommThread());
  // So is one that the new connection reports at once, before the attempt's
  // waiter has returned: the connection counts from when it was made.
  driver_.errors_once_connected = 1;
  tick.Advance(10000);
  ASSERT_TRUE(WaitKinds(7));
  ASSERT_TRUE(SettleCommThread());
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2, 4, 6, 2, 4}));
  EXPECT_EQ(driver_.disconnects.load(), 2);
}

TEST_F(NetCoreTest, RetriesEvery10000MsWhileTheServerIsAway) {
  port::TestTick tick(0xFFFFF000);  // the attempts cross the tick's wrap
  Start(kAutoReconnect);
  ASSERT_TRUE(PumpUntil([&] { return driver_.ConnectCount() == 1; }));
  for (size_t attempt = 2; attempt <= 4; ++attempt) {
    ASSERT_TRUE(SettleCommThread());
    tick.Advance(9999);
    test::Pump(150);
    EXPECT_EQ(driver_.ConnectCount(), attempt - 1);
    tick.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return driver_.ConnectCount() == attempt; }));
  }
  const std::vector<uint32_t> ticks = driver_.ConnectTicks();
  ASSERT_EQ(ticks.size(), 4u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 10000u) << i;
  // Failed attempts with reconnection on are never reported as kind 1.
  EXPECT_EQ(core_.CountKind(1), 0);
  EXPECT_EQ(core_.CountKind(0), 1);
}

TEST_F(NetCoreTest, WithoutAutoReconnectAFailedAttemptIsReportedOnce) {
  port::TestTick tick(5);
  Start(0);
  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(1) == 1; }));
  const Seen failed = core_.Events(cmNetworkStatus).back();
  EXPECT_EQ(failed.code(), -30);
  EXPECT_EQ(failed.extra(), ETIMEDOUT);
  tick.Advance(60000);
  test::Pump(300);
  EXPECT_EQ(driver_.ConnectCount(), 1u);
  EXPECT_EQ(core_.CountKind(1), 1);

  // cmNetworkError while not connected still reports kind 4 (and schedules
  // nothing without auto-reconnect).
  GetClientNetworkDriver().OnNetworkError(0);
  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(4) == 1; }));
  EXPECT_EQ(driver_.disconnects.load(), 0);
  tick.Advance(60000);
  test::Pump(300);
  EXPECT_EQ(driver_.ConnectCount(), 1u);
}

TEST_F(NetCoreTest, ThreadEndsOnFinalStatusUnknownCommandOrFailedInit) {
  struct Case {
    int init_result;
    int connect_result;
    uint16_t command;  // posted after the start, 0 for none
    std::vector<int> kinds;
    const wchar_t* terminating;
  } cases[] = {
      {0, 3, 0, {0, 6, 5}, L"CommThread: terminating (status:3,"},
      {0, 0, cmReconnect, {0, 6, 2}, L"CommThread: terminating (status:15,"},
      {3, 0, 0, {0}, L"CommThread: terminating (status:3,"},
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    Recorder::Clear();
    ScriptedDriver driver;
    driver.init_result = c.init_result;
    driver.connect_results = {c.connect_result};
    TestInitData init(kAutoReconnect, core_.object(), "x");
    ASSERT_EQ(GetClientNetworkDriver().Network_Init(&driver, &init), 0);
    ASSERT_TRUE(PumpUntil([&] { return core_.Kinds().size() >= c.kinds.size(); }));
    if (c.command) PutMessage(GetClientNetworkDriver().comm_thread(), c.command);
    ASSERT_TRUE(PumpUntil([&] { return LogCapture::Has(c.terminating); })) << c.connect_result;
    EXPECT_EQ(core_.Kinds(), c.kinds);
    if (c.init_result) {
      EXPECT_EQ(core_.Events(cmNetworkStatus)[0].code(), 3);
    }
    if (c.command) {
      EXPECT_TRUE(LogCapture::Has(L"CommThread: Ismeretlen parancs [1834]"));
    }
    EXPECT_GE(driver.disconnects.load(), 1);  // the thread's last act
    NetShutdown();
    EXPECT_EQ(driver.terminated.load(), 1);
    EXPECT_EQ(init.released, 1);
    test::Pump(20);
  }
}

TEST_F(NetCoreTest, ShutdownEndsTheThreadTerminatesTheDriverAndReleasesTheStartUpData) {
  driver_.connect_results = {0};
  Start(kAutoReconnect);
  ASSERT_TRUE(WaitKinds(3));
  // A second start while the thread runs takes nothing.
  ScriptedDriver other;
  TestInitData other_init(0, core_.object(), "x");
  EXPECT_EQ(GetClientNetworkDriver().Network_Init(&other, &other_init), 3);
  NetShutdown();
  EXPECT_EQ(driver_.terminated.load(), 1);
  EXPECT_EQ(init_->released, 1);
  EXPECT_EQ(other.terminated.load(), 0);
  EXPECT_EQ(GetNetworkDriver(), nullptr);
  EXPECT_EQ(GetClientNetworkDriver().comm_thread(), nullptr);
}

TEST_F(NetCoreTest, CallbacksPostedToTheCommThreadRunThere) {
  struct Job : INetworkCallback {
    void Run() override { thread = std::this_thread::get_id(); }
    std::atomic<std::thread::id> thread{};
  } job;
  driver_.connect_results = {0};
  Start(0);
  ASSERT_TRUE(WaitKinds(3));
  ASSERT_TRUE(GetClientNetworkDriver().PostToCommThread(&job));
  ASSERT_TRUE(PumpUntil([&] { return job.thread.load() != std::thread::id(); }));
  EXPECT_NE(job.thread.load(), std::this_thread::get_id());
}

TEST_F(NetCoreTest, CommThreadRunsTheEventSystemsTimers) {
  port::TestTick tick(100);
  Start(0);
  ASSERT_TRUE(WaitKinds(1));
  ASSERT_NE(PutTimedMessage(core_.object(), 50000, cmProgAlive, 7), 0u);
  tick.Advance(49999);
  test::Pump(250);
  EXPECT_TRUE(core_.Events(cmProgAlive).empty());
  tick.Advance(2);  // a timer is due once the tick has passed its deadline
  ASSERT_TRUE(PumpUntil([&] { return core_.Events(cmProgAlive).size() == 1; }));
  EXPECT_EQ(core_.Events(cmProgAlive)[0].a1, 7u);
}

TEST_F(NetCoreTest, DisconnectionSignalsManagersButNotTheCommThread) {
  LogCapture log(5);
  driver_.connect_results = {0};
  Start(0);
  ASSERT_TRUE(WaitKinds(3));
  TManager* waiting = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  ASSERT_NE(waiting, nullptr);
  GetClientNetworkDriver().OnDisconnected();
  test::Pump(150);
  _tevent_* signal = WaitEventEx(waiting, 0);
  ASSERT_TRUE(IsWaitEvent(signal));
  EXPECT_EQ(signal->command, cmSignal);
  EXPECT_EQ(signal->a1, 2u);
  // The exempt communication thread goes on: it still takes requests.
  EXPECT_FALSE(LogCapture::Has(L"Ismeretlen parancs"));
  GetClientNetworkDriver().OnNetworkError(0);
  ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(4) == 1; }));
  CloseObject(waiting);
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------

uint8_t* Answer(uint16_t address, uint16_t code, uint16_t id, size_t size = 24) {
  uint8_t* p = AllocPacket(size, address);
  StoreU16(p, code);
  SetPacketId(p, id);
  return p;
}

TEST_F(NetCoreTest, AnswersGoToTheObjectHoldingTheAddress) {
  LogCapture log(5);
  Start(0);
  Recorder owner(1), other(2);
  const uint16_t address = owner.TakeAddress();
  other.TakeAddress();
  uint8_t* answer = Answer(address, 0x8FF0, 0x1234);
  std::memcpy(answer + 12, "\xA0\0", 2);  // a CWI text
  uint8_t* refused = Answer(address, 0x8FF0, 0x1236);
  std::memcpy(refused + 12, "\xA0\0", 2);
  GetClientNetworkDriver().OnPacketReceived(answer);
  GetClientNetworkDriver().OnPacketRefused(refused, 1);
  GetClientNetworkDriver().OnReplyTimeout(0x1238, address, 1);
  ASSERT_TRUE(PumpUntil([&] { return owner.Events(cmTimeOut).size() == 1; }));

  const auto serviced = owner.Events(cmServiced);
  ASSERT_EQ(serviced.size(), 1u);
  EXPECT_EQ(serviced[0].a1, 0x8FF0u);
  EXPECT_EQ(serviced[0].a2, 16u + 24u);
  EXPECT_EQ(serviced[0].a3, 0x1234u);
  EXPECT_EQ(serviced[0].a4, reinterpret_cast<uintptr_t>(answer));
  EXPECT_EQ(serviced[0].a5, 0u);
  EXPECT_EQ(serviced[0].payload[12], 0xE1);  // answers get their texts converted
  const auto refusals = owner.Events(cmRefused);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].a3, 0x1236u);
  EXPECT_EQ(refusals[0].payload[12], 0xA0);  // a refused request is ours: left alone
  const auto timeouts = owner.Events(cmTimeOut);
  EXPECT_EQ(timeouts[0].a1, address);  // the address first, then the packet id
  EXPECT_EQ(timeouts[0].a2, 0x1238u);
  EXPECT_TRUE(other.Events(cmServiced).empty());
  // Delivered packets belong to the receiver, who freed them.
  EXPECT_TRUE(driver_.WasFreed(answer));
  EXPECT_TRUE(LogCapture::Has(L"SERV "));
  EXPECT_TRUE(LogCapture::Has(L"REFU "));
}

TEST_F(NetCoreTest, AnswerThatNobodyCanTakeIsDroppedAndFreed) {
  Start(0);
  // The owner gave its address back; a manager that held it was freed.
  Recorder owner(1);
  const uint16_t given_back = owner.TakeAddress();
  owner.GiveBackAddress();
  TManager* manager = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  ASSERT_NE(manager, nullptr);
  const uint16_t freed = manager->address;
  CloseObject(manager);
  test::Pump(20);
  for (uint16_t address : {given_back, freed}) {
    LogCapture log(5);
    uint8_t* late = Answer(address, 0x8200, 8);
    GetClientNetworkDriver().OnPacketReceived(late);
    EXPECT_TRUE(driver_.WasFreed(late));
    wchar_t line[64];
    swprintf(line, 64, L"Address entry 0x%04x mismatch", address);
    EXPECT_TRUE(LogCapture::Has(line)) << address;
    GetClientNetworkDriver().OnReplyTimeout(10, address, 1);  // nobody to tell
  }
  // An object that holds the address but takes no events any more.
  {
    LogCapture log(5);
    Recorder closing(2);
    const uint16_t address = closing.TakeAddress();
    SetObjectState(closing.object(), kObjectRegistered);
    uint8_t* late = Answer(address, 0x8200, 8);
    GetClientNetworkDriver().OnPacketReceived(late);
    EXPECT_TRUE(driver_.WasFreed(late));
    EXPECT_TRUE(LogCapture::Has(L"was unexceptedly destroyed."));
  }
  test::Pump(50);
  EXPECT_EQ(Recorder::Snapshot().size(), core_.Events(cmNetworkStatus).size());
}

TEST_F(NetCoreTest, ReconnectDropsTheConnectionAndConnectsAgainLater) {
  driver_.connect_results = {0, 0};
  port::TestTick tick(7);
  Start(kAutoReconnect);
  ASSERT_TRUE(WaitKinds(3));
  ASSERT_TRUE(NetReconnect());
  ASSERT_TRUE(PumpUntil([&] { return driver_.disconnects.load() == 1; }));
  ASSERT_TRUE(SettleCommThread());
  tick.Advance(10000);
  ASSERT_TRUE(WaitKinds(5));
  // A reconnection asked for is no error: no kind 4.
  EXPECT_EQ(core_.Kinds(), (std::vector<int>{0, 6, 2, 6, 2}));
}

TEST_F(NetCoreTest, StrictModeCountsCriticalErrorsRefusalsAndTimeOutsAsNetworkErrors) {
  struct Case {
    uint16_t command;  // cmServiced, cmRefused or cmTimeOut
    uint16_t error;    // saError code for answers
    int flag;          // of a refusal or a time-out
    bool drops;
    const wchar_t* line;  // the level-1 line it gets, if any
  } cases[] = {
      {cmServiced, 83, 0, false, nullptr},
      {cmServiced, 212, 0, true, L"Quenrel szerver kritikus hiba"},
      {cmServiced, 109, 0, true, L"Quenrel szerver kritikus hiba"},
      {cmRefused, 0, kNetTimerExpired, true, L"Quenrel szerver refused hiba"},
      {cmTimeOut, 0, kNetTimerExpired, true, L"Quenrel szerver timeout hiba."},
      // Given up with the connection: still the owner's, so that its wait
      // ends, but the connection's loss is the one error.
      {cmRefused, 0, kNetLostWithConnection, false, nullptr},
      {cmTimeOut, 0, kNetLostWithConnection, false, nullptr},
  };
  Start(kStrict);
  ASSERT_TRUE(WaitKinds(2));
  Recorder owner(1);
  const uint16_t address = owner.TakeAddress();
  int drops = 0;
  for (const Case& c : cases) {
    LogCapture log(1);
    const size_t delivered = Recorder::Snapshot().size() - core_.Kinds().size();
    if (c.command == cmTimeOut) {
      GetClientNetworkDriver().OnReplyTimeout(4, address, c.flag);
    } else {
      uint8_t* p = Answer(address, 0x8FF0, 4);
      StoreU16(p + 4, c.error);
      if (c.command == cmServiced) GetClientNetworkDriver().OnPacketReceived(p);
      else GetClientNetworkDriver().OnPacketRefused(p, c.flag);
    }
    if (c.line) EXPECT_TRUE(LogCapture::Has(c.line)) << c.command << " " << c.flag;
    else EXPECT_FALSE(LogCapture::Has(L"Quenrel szerver")) << c.command << " " << c.flag;
    drops += c.drops;
    // Delivered in every case; a kind-4 report (code 15, extra 0) on top when it drops.
    ASSERT_TRUE(PumpUntil([&] {
      return Recorder::Snapshot().size() - core_.Kinds().size() == delivered + 1 &&
             core_.CountKind(4) == drops;
    })) << c.command << " " << c.error;
    test::Pump(150);
    EXPECT_EQ(core_.CountKind(4), drops) << c.command << " " << c.error;
  }
  for (const Seen& s : core_.Events(cmNetworkStatus))
    if (s.kind() == 4) {
      EXPECT_EQ(s.code(), 15);
      EXPECT_EQ(s.extra(), 0);
    }
}

// ---------------------------------------------------------------------------
// The facade
// ---------------------------------------------------------------------------

TEST_F(NetCoreTest, FacadeWithoutADriverGivesNeutralResultsButStillFrees) {
  ASSERT_EQ(GetNetworkDriver(), nullptr);
  EXPECT_EQ(NetAllocPacket(16, 1), nullptr);
  EXPECT_EQ(NetNewPacket(16), nullptr);
  EXPECT_EQ(NetReallocPacket(nullptr, 16), nullptr);
  uint8_t* p = AllocPacket(16, 1);
  EXPECT_EQ(NetSendPacket(p, 0x1E11, 1, 1), 0);
  EXPECT_EQ(NetSendMessage(1, 1, 1, 2, 3, 4, 5, 6), 0);
  EXPECT_FALSE(NetIsConnected());
  EXPECT_FALSE(NetIsCancelled(2));
  NetCancelPacket(2);
  EXPECT_FALSE(NetReconnect());
  char text[8] = "xxxxxxx";
  EXPECT_EQ(NetAddressText(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  NetFreePacket(p);  // freed all the same (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(NetFreePacket(nullptr), 0);
}

TEST_F(NetCoreTest, FacadeForwardsToTheDriver) {
  Start(0);
  uint8_t* p = NetAllocPacket(20, 0x0101);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PacketAddress(p), 0x0101);
  EXPECT_EQ(PacketPayloadSize(p), 20);
  EXPECT_EQ(NetSendPacket(p, 0x1E11, 0, 1), 42);

  ASSERT_EQ(NetSendMessage(0x0101, 1, 0x0110, 2, 3, 4, 5, 6), 42);
  ASSERT_EQ(NetSendMessage(0x0101, 0, 7, 0, 0, 0, 0, 0), 42);
  ASSERT_EQ(driver_.sent_flags.size(), 3u);
  EXPECT_EQ(driver_.sent_flags[1], 0x1E11);
  EXPECT_EQ(driver_.sent_flags[2], 0x1E01);
  const std::vector<uint8_t>& words = driver_.sent_payloads[1];
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(LoadU16(words.data() + 2 * i), i == 0 ? 0x0110 : i + 1);
  // A message the driver does not take is freed, not lost.
  driver_.accept_sends = false;
  EXPECT_EQ(NetSendMessage(0x0101, 1, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(driver_.freed.size(), 1u);

  char text[64];
  EXPECT_EQ(NetAddressText(text, sizeof text), 3);
  EXPECT_STREQ(text, "127.0.0.1:11345/tcp@any");
  char cut[10];
  std::memset(cut, 'x', sizeof cut);
  EXPECT_EQ(NetAddressText(cut, sizeof cut), 3);
  EXPECT_STREQ(cut, "127.0.0.1");
}

TEST_F(NetCoreTest, StartRefusesStartUpDataThatIsNotTcpAndReleasesIt) {
  struct OtherData : INetworkDriverInitData {
    uint32_t GetFlags() override { return 0; }
    TObject* GetCoreObject() override { return nullptr; }
    const char* GetDriverType() override { return "udp"; }
    void Release() override { ++released; }
    void* GetPacketFilter() override { return nullptr; }
    int released = 0;
  } other;
  LogCapture log(5);
  EXPECT_EQ(NetStartDriver(&other), 3);
  EXPECT_EQ(other.released, 1);
  EXPECT_TRUE(LogCapture::Has(L"A hálózat típusa érvénytelen!"));
  EXPECT_EQ(GetNetworkDriver(), nullptr);
}

}  // namespace
}  // namespace qn
