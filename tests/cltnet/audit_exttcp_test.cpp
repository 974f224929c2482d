// The TCP driver's packet ownership and its writing side against the
// simulated server: a refused packet is out of the send queue for good; a
// packet id that comes round again while the old packet is still kept is
// passed over, so both packets go out and are reported; a server that stops
// reading makes the driver wait for the socket (no busy loop) and lose
// nothing, and a disconnect that cannot be written out is given up after the
// wait limit; a protocol error ends the requests in flight as any other loss
// of the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/objects.h"
#include "cltnet/exttcp.h"
#include "cltnet/packet.h"
#include "platform/tick.h"
#include "qnsim/sim_server.h"
#include "cltnet/tcp_driver_test_util.h"

namespace qn {
namespace {

constexpr uint16_t kAddress = 0x0081;
constexpr uint16_t kHold = 0x0F0F;

using InitData = test::TcpInitData;

// Counts what the driver reports; refused packets go back to their owner, who frees them.
class Events : public INetworkDriverEvents {
 public:
  INetworkDriver* driver = nullptr;
  void OnPacketReceived(uint8_t* p) override {
    driver->FreePacket(p);
    Add(received);
  }
  void OnPacketRefused(uint8_t* p, int) override {
    driver->FreePacket(p);
    Add(refused);
  }
  void OnReplyTimeout(uint16_t, uint16_t, int) override { Add(timeouts); }
  void OnNetworkError(int) override {}
  uint8_t* OnBeforeSend(uint8_t* p) override { return p; }
  void OnDisconnected() override {}
  bool PostToCommThread(INetworkCallback*) override { return false; }
  void OnBeforeConnect() override {}

  bool WaitFor(const int& counter, int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(3), [&] { return counter >= n; });
  }
  int Get(const int& counter) {
    std::lock_guard lock(mu);
    return counter;
  }
  int received = 0, refused = 0, timeouts = 0;

 private:
  void Add(int& counter) {
    std::lock_guard lock(mu);
    ++counter;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
};

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Holds the server's reader inside a packet's handler until opened. The
// fixture owns it and opens it before the server stops, so that a test that
// ends early cannot leave the reader waiting on a gate that is gone.
class ReaderGate {
 public:
  // Waits until opened.
  void Hold() {
    std::unique_lock lock(mu_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return held_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, open_ = false;
};

class TcpDriverAuditTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    server_.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});  // never answers
    ASSERT_TRUE(server_.Listen());
    init_.server = "127.0.0.1:" + std::to_string(server_.port());
    driver_ = CreateTcpNetDriver();
    events_.driver = driver_;
    ASSERT_EQ(driver_->Init(&events_, &init_), 0);
  }
  void TearDown() override {
    gate_.Open();
    if (driver_) driver_->Terminate();
    server_.Stop();
  }
  void Connect() {
    auto connecting = std::async(std::launch::async, [this] { return driver_->WaitConnect(); });
    ASSERT_EQ(connecting.get(), 0);
  }
  uint16_t Send(uint16_t code, size_t size = 16, uint16_t flags = 0x1E11, uint16_t answer = 1) {
    uint8_t* p = driver_->AllocPacket(static_cast<uint32_t>(size), 0xFFFF);
    StoreU16(p, code);
    const uint16_t id = driver_->SendPacket(p, flags, kAddress, answer);
    EXPECT_NE(id, 0);
    return id;
  }
  // Polls the server's packets (SimServer::WaitUntil holds its lock for the
  // last check, so its predicate must not read the server).
  bool Eventually(const std::function<bool()>& pred, int ms = 2000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
  size_t ServerCount(uint16_t id) {
    size_t n = 0;
    for (auto& p : server_.packets()) n += p.packet_id == id;
    return n;
  }

  port::TestTick tick_{1000};
  ReaderGate gate_;  // before the server: still there while it stops
  qnsim::SimServer server_;
  InitData init_;
  Events events_;
  CTcpNetDriver* driver_ = nullptr;
};

TEST_F(TcpDriverAuditTest, ARefusedPacketNeverLeavesAfterTheConnectionComesUp) {
  const uint16_t refused = Send(kHold);
  tick_.Advance(16501);
  ASSERT_TRUE(events_.WaitFor(events_.refused, 1));
  // Once connected, a later packet goes out; the refused one (already freed
  // by its owner) is not in the queue any more.
  Connect();
  const uint16_t later = Send(kHold);
  ASSERT_TRUE(Eventually([&] { return ServerCount(later) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ServerCount(refused), 0u);
  EXPECT_EQ(server_.packets().size(), 1u);
  EXPECT_EQ(events_.Get(events_.refused), 1);
  EXPECT_EQ(events_.Get(events_.timeouts), 0);
}

TEST_F(TcpDriverAuditTest, AnIdThatComesRoundAgainWhileItsPacketIsKeptIsPassedOver) {
  // Connected but not yet offered a session: packets wait in the queue, kept.
  server_.SetOptions({.session = 3, .send_offer = false});
  auto connecting = std::async(std::launch::async, [this] { return driver_->WaitConnect(); });
  ASSERT_TRUE(Eventually([&] { return server_.connected(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint16_t id = Send(kHold);
  for (int i = 0; i < 32766; ++i) ASSERT_NE(driver_->NewPacketId(0), id);
  // The counter is back at the held id: the new packet gets the next one.
  const uint16_t again = Send(kHold, 24);
  ASSERT_EQ(again, static_cast<uint16_t>(id + 2));
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdOffer, 3, qnsim::kOfferMagic, 0}));
  ASSERT_EQ(connecting.get(), 0);
  // Both packets go out, once each, with their own sizes.
  ASSERT_TRUE(Eventually([&] { return ServerCount(id) >= 1 && ServerCount(again) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = server_.packets();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].packet_id, id);
  EXPECT_EQ(got[0].payload.size(), 16u);
  EXPECT_EQ(got[1].packet_id, again);
  EXPECT_EQ(got[1].payload.size(), 24u);
  // Each reply time-out is reported once.
  tick_.Advance(40000);
  ASSERT_TRUE(events_.WaitFor(events_.timeouts, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.Get(events_.timeouts), 2);
  EXPECT_EQ(events_.Get(events_.refused), 0);
}

TEST_F(TcpDriverAuditTest, AServerThatStopsReadingIsWaitedForWithoutSpinningAndLosesNothing) {
  // The server's reader stops inside the first packet's handler until released.
  server_.SetHandler([this](qnsim::SimServer&, const qnsim::SimPacket&) { gate_.Hold(); });
  Connect();
  // Connected with nothing to write: the thread sleeps in its poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double idle = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(ProcessCpuMs() - idle, 200.0) << "the network thread spins while it has nothing to write";
  constexpr int kPackets = 400;  // 26 MB: more than the socket buffers hold
  std::vector<uint16_t> ids;
  for (int i = 0; i < kPackets; ++i) ids.push_back(Send(kHold, kPacketMaxPayload, 0x1E01, 0));
  ASSERT_TRUE(gate_.WaitHeld(std::chrono::seconds(3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the buffers fill up
  const double before = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(ProcessCpuMs() - before, 200.0) << "the network thread spins while it cannot write";
  EXPECT_LT(server_.packets().size(), static_cast<size_t>(kPackets));
  gate_.Open();
  ASSERT_TRUE(Eventually([&] { return server_.packets().size() == kPackets; }, 10000));
  auto got = server_.packets();
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_EQ(got[i].packet_id, ids[i]) << i;
    EXPECT_EQ(got[i].payload.size(), kPacketMaxPayload) << i;
  }
  EXPECT_EQ(driver_->IsConnected(), 1);
}

TEST_F(TcpDriverAuditTest, ADisconnectThatCannotBeWrittenEndsAfterTheWaitLimit) {
  driver_->Terminate();
  driver_ = CreateTcpNetDriver(300);
  events_.driver = driver_;
  ASSERT_EQ(driver_->Init(&events_, &init_), 0);
  server_.SetHandler([this](qnsim::SimServer&, const qnsim::SimPacket&) { gate_.Hold(); });
  Connect();
  for (int i = 0; i < 400; ++i) Send(kHold, kPacketMaxPayload, 0x1E01, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the socket is full
  const auto start = std::chrono::steady_clock::now();
  driver_->Disconnect();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  // The connection is dropped once the wait is given up.
  EXPECT_TRUE(Eventually([&] { return driver_->IsConnected() == 0; }, 5000));
  gate_.Open();
  EXPECT_TRUE(Eventually([&] { return !server_.connected(); }, 10000));
}

TEST_F(TcpDriverAuditTest, AProtocolErrorEndsTheRequestsInFlight) {
  Connect();
  const uint16_t held = Send(kHold);
  const uint16_t unanswered = Send(kHold, 16, 0x1E11, 0);  // no answer wanted: only freed
  ASSERT_TRUE(Eventually([&] { return ServerCount(held) == 1 && ServerCount(unanswered) == 1; }));
  ASSERT_TRUE(server_.SendFrame({142, 0, 0, 0}));  // an unknown command
  ASSERT_TRUE(events_.WaitFor(events_.timeouts, 1));
  EXPECT_TRUE(Eventually([&] { return driver_->IsConnected() == 0; }));
  // Nothing else is left to report later.
  tick_.Advance(200000);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.Get(events_.timeouts), 1);
  EXPECT_EQ(events_.Get(events_.refused), 0);
}

}  // namespace
}  // namespace qn
