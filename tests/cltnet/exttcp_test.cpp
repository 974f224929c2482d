// The TCP network driver against the simulated server, with the settable tick
// so that the time-outs of tens of seconds pass at once.
#include "cltnet/exttcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/event_test_util.h"
#include "client/events.h"
#include "client/linmod.h"
#include "cltnet/pcodes.h"
#include "client/manager.h"
#include "client/objects.h"
#include "qncore/teventpool.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "platform/tick.h"
#include "support/thread_sleeps.h"
#include "qnsim/sim_server.h"
#include "cltnet/tcp_driver_test_util.h"

namespace qn {
namespace {

using qnsim::Bytes;
using qnsim::SimPacket;
using qnsim::SimServer;

constexpr uint16_t kAddress = 0x0081;
constexpr uint16_t kHold = 0x0F0F;  // requests with this code get no answer
constexpr uint16_t kEcho = 0x0301;  // requests with this code are echoed

struct InitData : test::TcpInitData {
  InitData() { server = "127.0.0.1:11345"; }
};

// What the driver reported, in order.
struct Report {
  std::string kind;  // recv, refused, timeout, error, disconnected, connecting
  uint16_t id = 0;
  uint16_t code = 0;  // packet code, or the error code
  uint16_t address = 0;
  bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.kind << "(id " << r.id << ", code " << r.code << ", addr " << r.address << ")";
}

class RecordingEvents : public INetworkDriverEvents {
 public:
  INetworkDriver* driver = nullptr;
  std::function<void()> on_disconnected;  // runs on the network thread
  int error_delay_ms = 0;                   // a slow receiver of network errors
  bool throw_on_receive = false;            // a receiver that throws

  void OnPacketReceived(uint8_t* p) override {
    if (throw_on_receive) {
      driver->FreePacket(p);
      throw std::runtime_error("receiver failed");
    }
    Add({"recv", PacketId(p), LoadU16(p), PacketAddress(p)});
    driver->FreePacket(p);
  }
  // A request given up with its connection is reported as "lost", one whose
  // timer ran out as "refused" or "timeout".
  void OnPacketRefused(uint8_t* p, int flag) override {
    EXPECT_TRUE(flag == kNetTimerExpired || flag == kNetLostWithConnection);
    Add({flag == kNetLostWithConnection ? "lost, refused" : "refused", PacketId(p), LoadU16(p),
         PacketAddress(p)});
    driver->FreePacket(p);
  }
  void OnReplyTimeout(uint16_t id, uint16_t address, int flag) override {
    EXPECT_TRUE(flag == kNetTimerExpired || flag == kNetLostWithConnection);
    Add({flag == kNetLostWithConnection ? "lost, timeout" : "timeout", id, 0, address});
  }
  void OnNetworkError(int code) override {
    if (error_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(error_delay_ms));
    Add({"error", 0, static_cast<uint16_t>(code), 0});
  }
  uint8_t* OnBeforeSend(uint8_t* p) override { return p; }
  void OnDisconnected() override {
    Add({"disconnected"});
    if (on_disconnected) on_disconnected();
  }
  bool PostToCommThread(INetworkCallback*) override { return false; }
  void OnBeforeConnect() override { Add({"connecting"}); }

  std::vector<Report> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // Reports other than "connecting".
  std::vector<Report> outcome() {
    std::vector<Report> out;
    for (auto& r : reports())
      if (r.kind != "connecting") out.push_back(r);
    return out;
  }
  bool WaitForCount(size_t n, int ms = 3000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Count() >= n; });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    reports_.clear();
  }

 private:
  size_t Count() {
    size_t n = 0;
    for (auto& r : reports_) n += r.kind != "connecting";
    return n;
  }
  void Add(Report r) {
    std::lock_guard lock(mu_);
    reports_.push_back(r);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

// Answers kEcho requests, holds everything else.
void EchoSome(SimServer& server, const SimPacket& p) {
  if (p.code() == kEcho) server.Answer(p, p.payload);
}

Bytes AnswerFrame(uint16_t id, uint16_t code, uint16_t address = kAddress) {
  SimPacket a;
  a.packet_id = id;
  a.address = address;
  a.payload.assign(16, 0);
  a.payload[0] = static_cast<uint8_t>(code);
  a.payload[1] = static_cast<uint8_t>(code >> 8);
  return qnsim::EncodePacketFrame(a);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class TcpDriverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    server_.SetHandler(&EchoSome);
    ASSERT_TRUE(server_.Listen());
    init_.server = "127.0.0.1:" + std::to_string(server_.port());
    driver_ = CreateTcpNetDriver();
    events_.driver = driver_;
    driver_->SetTestHooks({nullptr, nullptr, [this](uint16_t, bool) { ++resends_; }});
    ASSERT_EQ(driver_->Init(&events_, &init_), 0);
  }
  void TearDown() override {
    if (driver_) driver_->Terminate();
    server_.Stop();
  }
  // Waits until the driver has handled n resend requests in all: a resend
  // timer is armed at the tick of that moment, so the tick may move on.
  bool WaitResends(int n) {
    for (int i = 0; i < 500 && resends_.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return resends_.load() >= n;
  }

  std::future<int> StartConnect() {
    return std::async(std::launch::async, [this] {
      int r = driver_->WaitConnect();
      last_error_ = errno;
      return r;
    });
  }
  bool WaitDisconnected() {
    for (int i = 0; i < 200 && driver_->IsConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !driver_->IsConnected();
  }
  // Connects and waits until the server has the answer to its offer.
  void Connect() {
    const size_t before = server_.frames().size();
    ASSERT_EQ(StartConnect().get(), 0);
    ASSERT_TRUE(server_.WaitUntil(
        [&] {
          auto f = server_.frames();
          return f.size() > before && f.back().cmd == qnsim::kCmdAnswerOffer;
        },
        2000));
  }
  // Sends a 16-byte request with the code; returns its id.
  uint16_t Send(uint16_t code, uint16_t flags = 0x1E11, uint16_t answer = 1) {
    uint8_t* p = driver_->AllocPacket(16, 0xFFFF);
    StoreU16(p, code);
    uint16_t id = driver_->SendPacket(p, flags, kAddress, answer);
    EXPECT_NE(id, 0);
    return id;
  }
  size_t ServerCount(uint16_t id) {
    size_t n = 0;
    for (auto& p : server_.packets()) n += p.packet_id == id;
    return n;
  }
  bool ServerGot(uint16_t id, size_t times = 1) {
    return server_.WaitUntil([&] { return ServerCount(id) >= times; }, 2000);
  }
  // Moves the tick on and gives the network thread a scan.
  void Advance(uint32_t ms) {
    tick_.Advance(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  port::TestTick tick_{1000};
  std::atomic<int> resends_{0};
  SimServer server_;
  InitData init_;
  RecordingEvents events_;
  CTcpNetDriver* driver_ = nullptr;
  int last_error_ = 0;
};

TEST_F(TcpDriverTest, ConnectOfferAndExchange) {
  for (uint16_t magic : {uint16_t{0xBAAB}, uint16_t{0x1234}}) {
    SCOPED_TRACE(magic);
    server_.SetOptions({.session = 7, .magic = magic});
    Connect();
    EXPECT_EQ(driver_->IsConnected(), 1);
    EXPECT_EQ(driver_->session(), 7);
    auto frames = server_.frames();
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames.back().cmd, 12);
    EXPECT_EQ(frames.back().a, 7);
    EXPECT_EQ(frames.back().b, magic);  // the magic exactly as offered
    EXPECT_EQ(frames.back().c, 7);

    const uint16_t id = Send(kEcho);
    ASSERT_TRUE(events_.WaitForCount(1));
    EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", id, kEcho, kAddress}}));
    auto seen = server_.packets().back();
    EXPECT_EQ(seen.packet_id, id);
    EXPECT_EQ(seen.queue_id, id);
    EXPECT_EQ(seen.flags, 0x1E11);
    EXPECT_EQ(seen.session, 7);
    EXPECT_EQ(seen.address, kAddress);
    EXPECT_EQ(seen.reserved, 0u);

    // The answer freed the request: nothing is left to time out.
    Advance(40000);
    EXPECT_EQ(events_.outcome().size(), 1u);

    sockaddr_in srv{}, cli{};
    EXPECT_EQ(driver_->GetAddresses(&srv, &cli), 3);
    EXPECT_EQ(ntohs(srv.sin_port), server_.port());
    EXPECT_EQ(cli.sin_addr.s_addr, 0u);

    events_.Clear();
    driver_->Disconnect();
    EXPECT_EQ(driver_->IsConnected(), 0);
    events_.Clear();
  }
}

TEST_F(TcpDriverTest, ANudgeWakesASleepingNetworkThreadAndChangesNothingElse) {
  server_.SetOptions({.session = 4});
  Connect();
  // The same pauses with and without nudges: the difference is the network
  // thread's wake-ups, each one followed by its sleep once its polling ends.
  auto sleeps_over = [&](bool nudge) {
    const long before = test::ProcessSleeps();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (nudge) driver_->Nudge();
    }
    return test::ProcessSleeps() - before;
  };
  const long quiet = sleeps_over(false);
  const long nudged = sleeps_over(true);
  EXPECT_GE(nudged - quiet, 15) << "quiet " << quiet << ", nudged " << nudged;

  // A nudge gives the driver nothing to do: a request and its answer go as before.
  const uint16_t id = Send(kEcho);
  ASSERT_TRUE(events_.WaitForCount(1));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", id, kEcho, kAddress}}));
  driver_->Nudge();
  EXPECT_EQ(events_.outcome().size(), 1u);
}

TEST_F(TcpDriverTest, PriorityTwoOvertakesQueuedPriorityOne) {
  server_.SetOptions({.session = 3, .send_offer = false});
  auto connecting = StartConnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<uint16_t> ones;
  for (int i = 0; i < 5; ++i) ones.push_back(Send(kHold, 0x1E11));
  const uint16_t two = Send(kHold, 0x1E12);
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdOffer, 3, qnsim::kOfferMagic, 0}));
  ASSERT_EQ(connecting.get(), 0);
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.packets().size() == 6; }, 2000));
  auto got = server_.packets();
  EXPECT_EQ(got[0].packet_id, two);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i + 1].packet_id, ones[i]);
  // Sent before the first offer: the header carries no session.
  for (auto& p : got) EXPECT_EQ(p.session, 0xFFFF);
}

// A long queue of packets of mixed sizes and priorities, waiting for the
// offer, leaves in priority order (arrival order within a priority), each
// packet exactly once and whole, however many share a write.
TEST_F(TcpDriverTest, ALongQueueLeavesInPriorityOrderEachPacketWhole) {
  server_.SetOptions({.session = 3, .send_offer = false});
  auto connecting = StartConnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t sizes[] = {16, 90, 1000, 3000, 40};
  const uint16_t flags[] = {0x1E11, 0x1E11, 0x1E12, 0x1E10, 0x1E11};
  struct Sent {
    uint16_t id;
    int priority;
    size_t size;
    uint8_t mark;
  };
  std::vector<Sent> sent;
  for (int i = 0; i < 200; ++i) {
    const size_t size = sizes[i % 5];
    uint8_t* p = driver_->AllocPacket(static_cast<uint32_t>(size), 0xFFFF);
    StoreU16(p, kHold);
    p[size - 1] = static_cast<uint8_t>(i);
    const uint16_t id = driver_->SendPacket(p, flags[i % 5], kAddress, 1);
    ASSERT_NE(id, 0);
    sent.push_back({id, flags[i % 5] & 3, size, static_cast<uint8_t>(i)});
  }
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Sent& a, const Sent& b) { return a.priority > b.priority; });
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdOffer, 3, qnsim::kOfferMagic, 0}));
  ASSERT_EQ(connecting.get(), 0);
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.packets().size() >= sent.size(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = server_.packets();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].packet_id, sent[i].id);
    ASSERT_EQ(got[i].payload.size(), sent[i].size);
    EXPECT_EQ(got[i].code(), kHold);
    EXPECT_EQ(got[i].payload.back(), sent[i].mark);
  }
}

TEST_F(TcpDriverTest, ResendAfter138HoldsLaterFramesUntilItIsOut) {
  Connect();
  const uint16_t a = Send(kHold);
  const uint16_t b = Send(kHold);
  ASSERT_TRUE(ServerGot(a) && ServerGot(b));
  // A resend for an id the client does not hold changes nothing.
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdResend, 0, 0x7770, 0}));
  // Resend request for a, then b's answer, in one write.
  ASSERT_TRUE(server_.SendRaw(Cat({qnsim::EncodeFrame({qnsim::kCmdResend, 0, a, 0}),
                                   AnswerFrame(b, 0x8001)})));
  ASSERT_TRUE(WaitResends(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events_.outcome().empty());  // b's answer waits behind the resend
  EXPECT_EQ(ServerCount(a), 1u);
  Advance(501);
  ASSERT_TRUE(ServerGot(a, 2));
  ASSERT_TRUE(events_.WaitForCount(1));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", b, 0x8001, kAddress}}));
  auto again = server_.packets().back();
  EXPECT_EQ(again.packet_id, a);
  EXPECT_EQ(again.flags, 0x1E11);
  // The answer to a frees it; a later resend request finds nothing.
  ASSERT_TRUE(server_.SendRaw(AnswerFrame(a, 0x8002)));
  ASSERT_TRUE(events_.WaitForCount(2));
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdResend, 0, a, 0}));
  Advance(501);
  EXPECT_EQ(ServerCount(a), 2u);
  EXPECT_EQ(server_.packets().size(), 3u);
}

TEST_F(TcpDriverTest, CancelWhileQueuedAndAfterItLeft) {
  server_.SetOptions({.session = 5, .send_offer = false});
  auto connecting = StartConnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint16_t queued = Send(kHold);
  driver_->CancelPacket(queued);  // never left: freed, nothing goes to the server
  EXPECT_EQ(driver_->IsCancelled(queued), 1);
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdOffer, 5, qnsim::kOfferMagic, 0}));
  ASSERT_EQ(connecting.get(), 0);

  const uint16_t sent = Send(kHold);
  ASSERT_TRUE(ServerGot(sent));
  driver_->CancelPacket(sent);  // the server has it: it is told to drop it
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.packets().size() == 2; }, 2000));
  auto got = server_.packets();
  EXPECT_EQ(got[0].packet_id, sent);
  const SimPacket& kill = got[1];
  EXPECT_EQ(kill.code(), 0x0110);
  EXPECT_EQ(qnsim::Get16(kill.payload.data() + 2), sent);
  EXPECT_EQ(kill.payload.size(), 16u);
  EXPECT_EQ(kill.flags, 0x1F07);
  EXPECT_EQ(kill.address, 0xFFFF);
  EXPECT_EQ(kill.session, 5);
  EXPECT_EQ(kill.queue_id, kill.packet_id);
  EXPECT_NE(kill.packet_id, sent);
  // Nothing of the cancelled requests is left to report.
  Advance(200000);
  EXPECT_TRUE(events_.outcome().empty());
}

TEST_F(TcpDriverTest, CancelledRing) {
  // Ids that the driver never issued: each cancel asks the server (idle, so
  // the requests wait in the queue).
  driver_->CancelPacket(0);
  EXPECT_EQ(driver_->IsCancelled(0), 0);
  for (uint16_t id = 100; id <= 116; id += 2) driver_->CancelPacket(id);  // 9 ids
  driver_->CancelPacket(116);  // again: recorded once
  EXPECT_EQ(driver_->IsCancelled(100), 0);  // the ninth overwrote the oldest
  for (uint16_t id = 102; id <= 116; id += 2) EXPECT_EQ(driver_->IsCancelled(id), 1) << id;
  driver_->CancelPacket(100);  // overwrites 102, not a second slot of 116
  EXPECT_EQ(driver_->IsCancelled(102), 0);
  EXPECT_EQ(driver_->IsCancelled(116), 1);

  // Ids go 2, 4, ..., 65534, 2, ...; issuing an id again takes it out of the ring.
  CTcpNetDriver* fresh = CreateTcpNetDriver();
  EXPECT_EQ(fresh->NewPacketId(0), 2);
  EXPECT_EQ(fresh->NewPacketId(0), 4);
  fresh->CancelPacket(20);  // its cancel request takes id 6
  EXPECT_EQ(fresh->IsCancelled(20), 1);
  uint16_t id = 6;
  while (id != 65534) {
    uint16_t next = fresh->NewPacketId(0);
    ASSERT_EQ(next, id + 2);
    id = next;
    if (id == 20) {
      EXPECT_EQ(fresh->IsCancelled(20), 0);
    }
  }
  EXPECT_EQ(fresh->NewPacketId(0), 2);
  fresh->Terminate();
}

// The time-outs of one request: when each report comes, on the settable tick.
TEST_F(TcpDriverTest, RefusedReplyAndKeepTimers) {
  struct Case {
    const char* name;
    uint16_t flags, answer;
    bool connected;
    uint32_t quiet_until;    // nothing reported up to here (ms after sending)
    std::string kind;        // what is reported just after
    uint32_t keep_resend;    // when connected: a 138 this long after sending is ignored
  } cases[] = {
      {"unsent, answer asked", 0x1E11, 1, false, 16500, "refused", 0},
      {"unanswered", 0x1E11, 1, true, 33550, "timeout", 0},
      {"60 units", 0x3C11, 1, true, 66550, "timeout", 0},
      {"127 units", 0x7F11, 1, true, 140250, "timeout", 0},
      // Waiting unsent longer than it is kept: freed at 34100, and the owner
      // still hears of it by the reply time-out, never by a refusal.
      {"127 units, unsent", 0x7F11, 1, false, 140250, "timeout", 0},
      {"no answer asked", 0x1E11, 0, true, 0, "", 34100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connected && !driver_->IsConnected()) Connect();
    events_.Clear();
    const uint32_t start = tick_.Now();
    const uint16_t id = Send(kHold, c.flags, c.answer);
    if (c.connected) {
      ASSERT_TRUE(ServerGot(id));
    }
    if (c.keep_resend) {
      // Kept for 34100 ms: a resend request just before is served, one just
      // after finds nothing.
      const uint16_t other = Send(kHold, c.flags, c.answer);
      ASSERT_TRUE(ServerGot(other));
      tick_.Set(start + c.keep_resend - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int handled = resends_.load();
      ASSERT_TRUE(server_.SendFrame({qnsim::kCmdResend, 0, id, 0}));
      ASSERT_TRUE(WaitResends(handled + 1));  // handled while the packet is still kept
      Advance(501);
      EXPECT_TRUE(ServerGot(id, 2));
      ASSERT_TRUE(server_.SendFrame({qnsim::kCmdResend, 0, other, 0}));
      ASSERT_TRUE(WaitResends(handled + 2));
      Advance(501);
      EXPECT_EQ(ServerCount(other), 1u);
      EXPECT_TRUE(events_.outcome().empty());
      continue;
    }
    // The keep time passes on its own first, as it would in real time.
    if (c.quiet_until > CTcpNetDriver::kKeepTime) {
      tick_.Set(start + CTcpNetDriver::kKeepTime + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    tick_.Set(start + c.quiet_until - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(events_.outcome().empty());
    tick_.Set(start + c.quiet_until + 1);
    ASSERT_TRUE(events_.WaitForCount(1));
    EXPECT_EQ(events_.outcome(), (std::vector<Report>{{c.kind, id, c.kind == "refused" ? kHold : uint16_t{0}, kAddress}}));
    // The other timers went with it.
    Advance(300000);
    EXPECT_EQ(events_.outcome().size(), 1u);
  }
}

// Releasing packets with many timers in the table: each answer's release ends
// only its own request, and a block that merely carries a held request's id
// (a received answer freed late) leaves that request's timers alone.
TEST_F(TcpDriverTest, ReleasesAmongManyTimersEndOnlyTheirOwnRequests) {
  Connect();
  constexpr int kRequests = 600;
  std::vector<uint16_t> ids;
  for (int i = 0; i < kRequests; ++i) ids.push_back(Send(kHold));
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.packets().size() >= kRequests; }, 5000));

  Bytes answers;
  std::vector<uint16_t> answered, open;
  for (int i = 0; i < kRequests; ++i) {
    if (i % 5 == 0) {
      const Bytes frame = AnswerFrame(ids[i], 0x8001);
      answers.insert(answers.end(), frame.begin(), frame.end());
      answered.push_back(ids[i]);
    } else {
      open.push_back(ids[i]);
    }
  }
  ASSERT_TRUE(server_.SendRaw(answers));
  ASSERT_TRUE(events_.WaitForCount(answered.size(), 5000));

  uint8_t* stranger = driver_->AllocPacket(16, kAddress);
  SetPacketId(stranger, open[7]);
  driver_->FreePacket(stranger);

  events_.Clear();
  tick_.Advance(33551);
  ASSERT_TRUE(events_.WaitForCount(open.size(), 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::vector<uint16_t> timed_out;
  for (const Report& r : events_.outcome()) {
    EXPECT_EQ(r.kind, "timeout");
    timed_out.push_back(r.id);
  }
  std::sort(timed_out.begin(), timed_out.end());
  std::sort(open.begin(), open.end());
  EXPECT_EQ(timed_out, open);
  // Nothing is left: the keep timers went with the reply time-outs.
  Advance(300000);
  EXPECT_EQ(events_.outcome().size(), open.size());
}

TEST_F(TcpDriverTest, AWorkStatusAnswerLeavesTheRequestItsReplyTimeOut) {
  // The server says the request is at work, and then says nothing more: the
  // request is told of a time-out a whole reply time after the work status,
  // as it would have been told had nothing come. Its id stays taken till then.
  Connect();
  events_.Clear();
  const uint32_t start = tick_.Now();
  const uint16_t id = Send(kHold);
  ASSERT_TRUE(ServerGot(id));
  tick_.Set(start + 20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(server_.SendRaw(AnswerFrame(id, apWorkSt)));
  ASSERT_TRUE(events_.WaitForCount(1));
  tick_.Set(start + 20000 + 33550 - 500);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", id, apWorkSt, kAddress}}));
  tick_.Set(start + 20000 + 33550 + 600);
  ASSERT_TRUE(events_.WaitForCount(2));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", id, apWorkSt, kAddress},
                                                    {"timeout", id, 0, kAddress}}));

  // A work status followed by the answer: the answer ends the wait, and no
  // time-out follows.
  events_.Clear();
  const uint32_t again = tick_.Now();
  const uint16_t other = Send(kHold);
  ASSERT_TRUE(ServerGot(other));
  ASSERT_TRUE(server_.SendRaw(Cat({AnswerFrame(other, apWorkSt), AnswerFrame(other, 0x8001)})));
  ASSERT_TRUE(events_.WaitForCount(2));
  tick_.Set(again + 200000);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", other, apWorkSt, kAddress},
                                                    {"recv", other, 0x8001, kAddress}}));
}

TEST_F(TcpDriverTest, AnAnswerToAnotherAddressLeavesTheRequestWaiting) {
  // An answer with the request's id that names another address is not the
  // request's: it is dropped, and the request still gets its own answer, or
  // its time-out when none comes.
  Connect();
  events_.Clear();
  const uint32_t start = tick_.Now();
  const uint16_t a = Send(kHold);
  const uint16_t b = Send(kHold);
  ASSERT_TRUE(ServerGot(a) && ServerGot(b));
  ASSERT_TRUE(server_.SendRaw(Cat({AnswerFrame(a, 0x8001, kAddress ^ 0x40),
                                   AnswerFrame(b, 0x8002, kAddress ^ 0x40)})));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events_.outcome().empty());
  ASSERT_TRUE(server_.SendRaw(AnswerFrame(b, 0x8002)));
  ASSERT_TRUE(events_.WaitForCount(1));
  tick_.Set(start + CTcpNetDriver::kKeepTime + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  tick_.Set(start + 33550 + 600);
  ASSERT_TRUE(events_.WaitForCount(2));
  EXPECT_EQ(events_.outcome(),
            (std::vector<Report>{{"recv", b, 0x8002, kAddress}, {"timeout", a, 0, kAddress}}));
}

TEST_F(TcpDriverTest, OrderlyCloseAfterTwoAnswersDeliversBothFirst) {
  Connect();
  const uint16_t a = Send(kHold);
  const uint16_t b = Send(kHold);
  ASSERT_TRUE(ServerGot(a) && ServerGot(b));
  ASSERT_TRUE(server_.SendRaw(Cat({AnswerFrame(a, 0x8001), AnswerFrame(b, 0x8002)})));
  server_.CloseOrderly();
  ASSERT_TRUE(events_.WaitForCount(4));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", a, 0x8001, kAddress},
                                                    {"recv", b, 0x8002, kAddress},
                                                    {"disconnected"},
                                                    {"error", 0, 0, 0}}));
  EXPECT_TRUE(WaitDisconnected());
}

TEST_F(TcpDriverTest, ResetReportsTheErrorAndEndsRequestsInFlight) {
  Connect();
  const uint16_t a = Send(kHold);
  ASSERT_TRUE(ServerGot(a));
  server_.Reset();
  ASSERT_TRUE(events_.WaitForCount(2));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"error", 0, ECONNRESET, 0},
                                                    {"lost, timeout", a, 0, kAddress}}));
  EXPECT_TRUE(WaitDisconnected());
  // The driver connects again; the new offer's session replaces the old one.
  server_.SetOptions({.session = 9});
  Connect();
  EXPECT_EQ(driver_->session(), 9);
  EXPECT_EQ(server_.connections(), 2);
}

// A network thread ended by an exception leaves no connection behind: the
// owner is told, as of a broken connection, and the request in flight ends.
TEST_F(TcpDriverTest, ANetworkThreadEndedByAnExceptionReportsAnError) {
  Connect();
  const uint16_t a = Send(kHold);
  const uint16_t b = Send(kHold);
  ASSERT_TRUE(ServerGot(b));
  events_.throw_on_receive = true;
  ASSERT_TRUE(server_.SendRaw(AnswerFrame(a, 0x8001)));
  ASSERT_TRUE(events_.WaitForCount(2));
  const auto reports = events_.outcome();
  EXPECT_NE(std::find(reports.begin(), reports.end(), Report{"lost, timeout", b, 0, kAddress}),
            reports.end());
  EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                         [](const Report& r) { return r.kind == "error"; }),
            reports.end());
  EXPECT_EQ(driver_->IsConnected(), 0);
}

TEST_F(TcpDriverTest, ConnectFailures) {
  // No offer: -30 with ETIMEDOUT once the connect timer has run 4000 ms, and
  // the time-out is reported as a network error, as a refusal is.
  // The error is reported before the waiter learns that the attempt failed,
  // so that whoever reacts to the failure has the error first, however slow
  // its receiver is.
  server_.SetOptions({.send_offer = false});
  events_.Clear();
  events_.error_delay_ms = 200;
  auto connecting = StartConnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  Advance(3999);
  EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  Advance(2);
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"error", 0, ETIMEDOUT, 0}}));
  EXPECT_EQ(connecting.get(), -30);
  EXPECT_EQ(last_error_, ETIMEDOUT);
  events_.error_delay_ms = 0;
  EXPECT_TRUE(server_.WaitUntil([&] { return !server_.connected(); }, 2000));

  // Close while no connection exists ends the wait at once.
  connecting = StartConnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  driver_->Close();
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(connecting.get(), -30);
  EXPECT_EQ(last_error_, ETIMEDOUT);

  // Nobody listening: the refusal is reported at once, the attempt ends with
  // the connect timer.
  events_.Clear();
  const uint16_t port = server_.port();
  server_.Stop();
  init_.server = "127.0.0.1:" + std::to_string(port);
  Advance(5000);  // the previous attempt's leftovers are gone
  // Its end is reported once; on a loaded machine the report may be late, and
  // it must not be taken for the next attempt's.
  events_.WaitForCount(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  events_.Clear();
  connecting = StartConnect();
  ASSERT_TRUE(events_.WaitForCount(1));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"error", 0, ECONNREFUSED, 0}}));
  EXPECT_EQ(connecting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Advance(4001);
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(connecting.get(), -30);
  EXPECT_EQ(last_error_, ETIMEDOUT);
  // The refused attempt's socket is gone when its timer runs: no second report.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"error", 0, ECONNREFUSED, 0}}));
}

// A server name that cannot be resolved is named in the log once, at level 1,
// however often the connection is tried again; the connect itself fails.
TEST_F(TcpDriverTest, AServerNameThatCannotBeResolvedIsLoggedOnce) {
  test::LogCapture log(1);
  init_.server = "nosuchhost.invalid:" + std::to_string(server_.port());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connecting = StartConnect();
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(connecting.get(), -30);
  }
  EXPECT_EQ(1,
            test::LogCapture::Count(L"A Quenrel szerver címe nem oldható fel (nosuchhost.invalid:"));
  EXPECT_FALSE(server_.connected());
}

TEST_F(TcpDriverTest, MalformedFramesEndTheConnectionWith87) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  auto bad_size = [] {
    Bytes f = AnswerFrame(2, 0x8001);
    f[8 + 14] = 17;  // the header says 17 payload bytes, the frame carries 16
    return f;
  };
  std::vector<Case> cases = {
      {"command 137", qnsim::EncodeFrame({137, 0, 0, 0})},
      {"command 142", qnsim::EncodeFrame({142, 0, 0, 0})},
      {"length 15", qnsim::EncodeFrame({141, 0, 2, 15})},
      {"length 65017", qnsim::EncodeFrame({141, 0, 2, 65017})},
      {"header size differs", bad_size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    events_.Clear();
    const uint16_t a = Send(kHold);
    ASSERT_TRUE(ServerGot(a));
    // A good answer and a no-operation first: handled before the bad frame.
    ASSERT_TRUE(server_.SendRaw(Cat({AnswerFrame(a, 0x8001), qnsim::EncodeFrame({139, 0, 0, 0}), c.bytes})));
    ASSERT_TRUE(events_.WaitForCount(2));
    EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", a, 0x8001, kAddress}, {"error", 0, 87, 0}}));
    EXPECT_TRUE(WaitDisconnected());
    EXPECT_TRUE(server_.WaitUntil([&] { return !server_.connected(); }, 2000));
  }
  // Half a frame and then the end of the stream: a clean drop.
  Connect();
  events_.Clear();
  Bytes half = AnswerFrame(2, 0x8001);
  half.resize(20);
  ASSERT_TRUE(server_.SendRaw(half));
  server_.CloseOrderly();
  ASSERT_TRUE(events_.WaitForCount(2));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"disconnected"}, {"error", 0, 0, 0}}));
}

TEST_F(TcpDriverTest, FrameSplitOverReadsAndManyFramesInOneRead) {
  Connect();
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Send(kHold));
  for (auto id : ids) ASSERT_TRUE(ServerGot(id));
  Bytes one = AnswerFrame(ids[0], 0x8001);
  ASSERT_TRUE(server_.SendRaw(Bytes(one.begin(), one.begin() + 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(server_.SendRaw(Bytes(one.begin() + 5, one.begin() + 20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(events_.outcome().empty());
  ASSERT_TRUE(server_.SendRaw(Bytes(one.begin() + 20, one.end())));
  ASSERT_TRUE(events_.WaitForCount(1));
  ASSERT_TRUE(server_.SendRaw(Cat({AnswerFrame(ids[1], 0x8002), qnsim::EncodeFrame({139, 0, 0, 0}),
                                   AnswerFrame(ids[2], 0x8003)})));
  ASSERT_TRUE(events_.WaitForCount(3));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"recv", ids[0], 0x8001, kAddress},
                                                    {"recv", ids[1], 0x8002, kAddress},
                                                    {"recv", ids[2], 0x8003, kAddress}}));
}

TEST_F(TcpDriverTest, DisconnectWritesFrame15LastAndRefusesWhatCameAfter) {
  server_.SetOptions({.session = 4});
  Connect();
  const uint16_t held = Send(kHold);
  ASSERT_TRUE(ServerGot(held));
  uint16_t late = 0;
  events_.on_disconnected = [&] { late = Send(kHold); };
  driver_->Disconnect();
  EXPECT_EQ(driver_->IsConnected(), 0);
  ASSERT_TRUE(server_.WaitUntil([&] { return !server_.connected(); }, 2000));
  auto frames = server_.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().cmd, 15);
  EXPECT_EQ(frames.back().a, 4);
  EXPECT_EQ(frames.back().b, 0xABBA);
  EXPECT_EQ(frames.back().c, 4);
  EXPECT_EQ(ServerCount(late), 0u);
  ASSERT_TRUE(events_.WaitForCount(3));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"lost, timeout", held, 0, kAddress},
                                                    {"disconnected"},
                                                    {"lost, refused", late, kHold, kAddress}}));
  // Close while connected changes nothing; here it is not connected any more.
  driver_->Close();
}

TEST_F(TcpDriverTest, DisconnectStillSendsQueuedRequestsThatWantNoAnswer) {
  Connect();
  // A burst of requests without answers, then the disconnect at once: those
  // still queued when the disconnect request is handled leave before frame 15.
  std::vector<uint16_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Send(kHold, 0x1E02, 0));
  driver_->Disconnect();
  ASSERT_TRUE(server_.WaitUntil([&] { return !server_.connected(); }, 5000));
  for (uint16_t id : ids) EXPECT_EQ(ServerCount(id), 1u) << id;
  auto frames = server_.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().cmd, 15);
}

TEST_F(TcpDriverTest, SendAndAllocationFailures) {
  EXPECT_EQ(driver_->SendPacket(nullptr, 0x1E11, kAddress, 1), 0);
  uint8_t* p = driver_->AllocPacket(16, 0xFFFF);
  EXPECT_EQ(driver_->SendPacket(p, 0x1E11, 0xFFFF, 1), 0);  // no address anywhere
  EXPECT_EQ(driver_->SendPacket(p, 0x1E11, 0, 1), 0);
  EXPECT_EQ(driver_->AllocPacket(65001, kAddress), nullptr);
  uint8_t* big = driver_->ReallocPacket(p, 65000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(driver_->ReallocPacket(big, 65001), nullptr);

  SetThreadSlot(kSlotThrow, 1, 0);
  try {
    driver_->SendPacket(big, 0x1E11, 0xFFFF, 1);
    ADD_FAILURE() << "no exception";
  } catch (const network_exception& e) {
    EXPECT_EQ(e.code(), 130);
  }
  try {
    driver_->AllocPacket(65001, kAddress);
    ADD_FAILURE() << "no exception";
  } catch (const network_exception& e) {
    EXPECT_EQ(e.code(), 129);
  }
  SetThreadSlot(kSlotThrow, 0, 0);
  driver_->FreePacket(big);
  driver_->FreePacket(nullptr);
  // Nothing was queued: no refusal ever comes.
  Advance(20000);
  EXPECT_TRUE(events_.outcome().empty());
}

// While a resend holds up the reading of frames, the input fills up to its cap
// and the socket is left alone (not read, and no busy loop on its hang-up).
TEST_F(TcpDriverTest, FullInputIsNotReadUntilTheFramesMoveOn) {
  Connect();
  const uint16_t a = Send(kHold);
  ASSERT_TRUE(ServerGot(a));
  Bytes flood = qnsim::EncodeFrame({qnsim::kCmdResend, 0, a, 0});
  const size_t nops = CTcpNetDriver::kInputCap / 8 + 4000;
  for (size_t i = 0; i < nops; ++i) {
    Bytes nop = qnsim::EncodeFrame({qnsim::kCmdNop, 0, 0, 0});
    flood.insert(flood.end(), nop.begin(), nop.end());
  }
  ASSERT_TRUE(server_.SendRaw(flood));
  server_.CloseOrderly();
  timespec t0{}, t1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
  const double cpu_ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  EXPECT_LT(cpu_ms, 200.0);
  EXPECT_TRUE(events_.outcome().empty());  // the end of the stream is not read yet
  EXPECT_EQ(driver_->IsConnected(), 1);
  Advance(501);
  EXPECT_TRUE(ServerGot(a, 2));
  ASSERT_TRUE(events_.WaitForCount(3));
  EXPECT_EQ(events_.outcome(), (std::vector<Report>{{"disconnected"}, {"error", 0, 0, 0},
                                                    {"lost, timeout", a, 0, kAddress}}));
}

TEST_F(TcpDriverTest, CommunicationThreadWaitsAtMost100MsForItsNextEvent) {
  TManager* comm = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  ASSERT_NE(comm, nullptr);
  std::thread thread([&] {  // a communication thread is never the primary thread
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitCode(driver_->WaitCommEvent(comm)), kWaitTimedOut);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    Message(comm, 6193, 42);  // the manager's handler only queues it
    _tevent_* event = driver_->WaitCommEvent(comm);
    ASSERT_TRUE(IsWaitEvent(event));
    EXPECT_EQ(event->command, 6193);
    EXPECT_EQ(event->a1, 42u);
  });
  thread.join();

  struct Work : INetworkCallback {
    int runs = 0;
    void Run() override { ++runs; }
  } work;
  driver_->RunCallback(&work);
  driver_->RunCallback(nullptr);
  EXPECT_EQ(work.runs, 1);
  CloseObject(comm);
}

}  // namespace
}  // namespace qn
