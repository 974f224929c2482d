// A send that fails leaves the caller's packet as the caller gave it and
// nothing behind: no queue entry, no timer, no replacement packet. With the
// network core's packet filter wrapping every outgoing packet, a failed send
// frees the envelope and not the caller's packet (which the caller then frees
// itself, once), and a send that succeeds frees the caller's packet and sends
// the envelope. Memory running out at any step of the queueing (a hook of the
// driver raises std::bad_alloc there) gives the usual failure and leaves
// nothing queued that the caller's free would leave dangling.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/objects.h"
#include "client/thsearch.h"
#include "cltnet/external.h"
#include "cltnet/exttcp.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "netcore_test_util.h"
#include "platform/tick.h"
#include "qnsim/sim_server.h"
#include "stdmod/sendreq.h"
#include "cltnet/tcp_driver_test_util.h"

namespace qn {
namespace {

using Step = CTcpNetDriver::QueueStep;

constexpr uint16_t kHold = 0x0F0F;  // the server never answers
constexpr uint16_t kEnvelope = 0x0125;

// Which packets the driver freed, and how often each.
class FreeLedger {
 public:
  void Add(const uint8_t* p) {
    std::lock_guard lock(mu_);
    ++count_[p];
  }
  int Count(const uint8_t* p) {
    std::lock_guard lock(mu_);
    auto it = count_.find(p);
    return it == count_.end() ? 0 : it->second;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    count_.clear();
  }

 private:
  std::mutex mu_;
  std::map<const uint8_t*, int> count_;
};

// Fails the chosen queueing step while armed.
class StepFault {
 public:
  void Arm(Step step) {
    std::lock_guard lock(mu_);
    armed_ = true;
    step_ = step;
  }
  void Disarm() {
    std::lock_guard lock(mu_);
    armed_ = false;
  }
  void At(Step step) {
    std::lock_guard lock(mu_);
    if (armed_ && step == step_) throw std::bad_alloc();
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  Step step_ = Step::kPut;
};

// ---------------------------------------------------------------------------
// The network core's packet filter in mode 2 over the TCP driver

// Wraps every packet into an envelope: the packet code 0x0125 followed by the
// whole payload, under the same header.
class EnvelopeFilter : public IPacketFilter {
 public:
  uint8_t* Wrap(uint8_t* packet, uint16_t code) override {
    const size_t n = std::min<size_t>(PacketPayloadSize(packet), PacketCapacity(packet));
    uint8_t* envelope = NetAllocPacket(static_cast<uint32_t>(n + 2), PacketAddress(packet));
    PacketHeader header = ReadPacketHeader(packet);
    header.payload_size = static_cast<uint16_t>(std::max<size_t>(n + 2, kPacketMinPayload));
    WritePacketHeader(envelope, header);
    StoreU16(envelope, code);
    std::memcpy(envelope + 2, packet, n);
    std::lock_guard lock(mu_);
    pairs_.push_back({packet, envelope});
    return envelope;
  }
  uint8_t* Unwrap(uint8_t*) override { return nullptr; }
  int GetMode() override { return 2; }

  struct Pair {
    uint8_t* packet;
    uint8_t* envelope;
  };
  std::vector<Pair> pairs() {
    std::lock_guard lock(mu_);
    return pairs_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    pairs_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Pair> pairs_;
};

class FilterInitData : public test::TestInitData {
 public:
  FilterInitData(TObject* core, std::string server, IPacketFilter* filter)
      : TestInitData(0, core, std::move(server)), filter_(filter) {}
  void* GetPacketFilter() override { return filter_; }

 private:
  IPacketFilter* filter_;
};

class WrappedSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FreeingFilter);
  }
  void SetUp() override {
    test::Recorder::Clear();
    server_.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});
    ASSERT_TRUE(server_.Listen());
    init_ = std::make_unique<FilterInitData>(core_.object(),
                                             "127.0.0.1:" + std::to_string(server_.port()), &filter_);
    CTcpNetDriver* driver = CreateTcpNetDriver();
    driver->SetTestHooks({[this](Step s) { fault_.At(s); },
                          [this](const uint8_t* p) { freed_.Add(p); },
                          nullptr});
    ASSERT_EQ(GetClientNetworkDriver().Network_Init(driver, init_.get()), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return core_.CountKind(kNetStatusConnected) == 1; }));
    address_ = owner_.TakeAddress();
  }
  void TearDown() override {
    SetThreadSlot(kSlotThrow, 0, 0);
    NetShutdown();
    test::Pump(20);
    server_.Stop();
  }

  // The one pair the filter made since it was cleared.
  EnvelopeFilter::Pair OnlyPair() {
    auto pairs = filter_.pairs();
    EXPECT_EQ(pairs.size(), 1u);
    return pairs.empty() ? EnvelopeFilter::Pair{nullptr, nullptr} : pairs.back();
  }

  port::TestTick tick_{1000};
  qnsim::SimServer server_;
  test::Recorder core_{0};
  test::Recorder owner_{1};
  EnvelopeFilter filter_;
  std::unique_ptr<FilterInitData> init_;
  FreeLedger freed_;
  StepFault fault_;
  uint16_t address_ = 0;
};

TEST_F(WrappedSendTest, AFailedSendFreesTheEnvelopeAndLeavesThePacketWithItsCaller) {
  // NetSendPacket: the caller's packet comes back unfreed; the envelope goes.
  fault_.Arm(Step::kPut);
  uint8_t* packet = NetAllocPacket(16, address_);
  StoreU16(packet, kHold);
  EXPECT_EQ(NetSendPacket(packet, 0x1E11, address_, 1), 0);
  const EnvelopeFilter::Pair pair = OnlyPair();
  ASSERT_EQ(pair.packet, packet);
  ASSERT_EQ(freed_.Count(packet), 0) << "a send that failed freed its caller's packet";
  EXPECT_EQ(freed_.Count(pair.envelope), 1) << "the envelope of a send that failed was not freed";
  EXPECT_EQ(LoadU16(packet), kHold);  // still the caller's, as given
  NetFreePacket(packet);
  EXPECT_EQ(freed_.Count(packet), 1);

  // The senders that make their own packet free it after a failed send,
  // once; the throwing thread gets network_exception 130 and the same
  // outcome. (A hit set's drop sent by SendPayload while the server was away
  // was lost so, its packet never freed.)
  const std::vector<uint8_t> payload = {0x0F, 0x0F, 1, 2};  // kHold
  const std::string term = "a";
  const uint16_t index_word = 1;
  const std::pair<const char*, std::function<uint16_t()>> senders[] = {
      {"NetSendMessage", [&] { return NetSendMessage(address_, 1, kHold, 1, 2, 3, 4, 5); }},
      {"SendPayload", [&] { return SendPayload(address_, payload, 0x1E11, 1, 0); }},
      {"SendSearchTerms",
       [&] {
         return SendSearchTerms(address_, 1, &index_word, &term, 10, 0, 1, 0, 0, 0, nullptr, 0);
       }},
  };
  for (const auto& [name, send] : senders) {
    for (bool throwing : {false, true}) {
      SCOPED_TRACE(std::string(name) + (throwing ? ", throwing" : ", not throwing"));
      filter_.Clear();
      freed_.Clear();
      SetThreadSlot(kSlotThrow, throwing ? 1 : 0, 0);
      uint16_t id = 0xFFFF;
      int code = 0;
      try {
        id = send();
      } catch (const network_exception& e) {
        code = e.code();
      }
      SetThreadSlot(kSlotThrow, 0, 0);
      if (throwing) {
        EXPECT_EQ(code, 130);
      } else {
        EXPECT_EQ(id, 0);
      }
      const EnvelopeFilter::Pair sent = OnlyPair();
      EXPECT_EQ(freed_.Count(sent.packet), 1);
      EXPECT_EQ(freed_.Count(sent.envelope), 1);
    }
  }
  fault_.Disarm();

  // Nothing of the failed sends was queued: the one packet that goes out is
  // the envelope of the send that succeeds, and its packet is freed for it.
  filter_.Clear();
  freed_.Clear();
  const uint16_t id = NetSendMessage(address_, 1, kHold, 7, 0, 0, 0, 0);
  ASSERT_NE(id, 0);
  const EnvelopeFilter::Pair sent = OnlyPair();
  EXPECT_EQ(freed_.Count(sent.packet), 1);
  EXPECT_EQ(freed_.Count(sent.envelope), 0);  // kept until answered
  ASSERT_TRUE(server_.WaitUntil([&] { return !server_.packets().empty(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto got = server_.packets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].packet_id, id);
  EXPECT_EQ(got[0].code(), kEnvelope);
  EXPECT_EQ(qnsim::Get16(got[0].payload.data() + 2), kHold);
  EXPECT_EQ(qnsim::Get16(got[0].payload.data() + 4), 7);
}

// ---------------------------------------------------------------------------
// The TCP driver alone: memory running out while a packet is queued

using DriverInitData = test::TcpInitData;

// Records refusals and reply time-outs by packet id; refused packets go back
// to their owner, who frees them.
class DriverEvents : public INetworkDriverEvents, public test::ReportLog {
 public:
  INetworkDriver* driver = nullptr;
  void OnPacketReceived(uint8_t* p) override { driver->FreePacket(p); }
  void OnPacketRefused(uint8_t* p, int) override {
    Add("refused " + std::to_string(PacketId(p)));
    driver->FreePacket(p);
  }
  void OnReplyTimeout(uint16_t id, uint16_t, int) override { Add("timeout " + std::to_string(id)); }
  void OnNetworkError(int) override {}
  uint8_t* OnBeforeSend(uint8_t* p) override { return p; }
  void OnDisconnected() override {}
  bool PostToCommThread(INetworkCallback*) override { return false; }
  void OnBeforeConnect() override {}
};

class QueueFailureTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kAddress = 0x0081;
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    server_.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});
    // Connected, but no session offered yet: what is sent waits in the queue.
    server_.SetOptions({.session = 3, .send_offer = false});
    ASSERT_TRUE(server_.Listen());
    init_.server = "127.0.0.1:" + std::to_string(server_.port());
    driver_ = CreateTcpNetDriver();
    driver_->SetTestHooks({[this](Step s) { fault_.At(s); },
                           [this](const uint8_t* p) { freed_.Add(p); },
                          nullptr});
    events_.driver = driver_;
    ASSERT_EQ(driver_->Init(&events_, &init_), 0);
  }
  void TearDown() override {
    SetThreadSlot(kSlotThrow, 0, 0);
    if (driver_) driver_->Terminate();
    server_.Stop();
  }

  port::TestTick tick_{1000};
  qnsim::SimServer server_;
  DriverInitData init_;
  DriverEvents events_;
  FreeLedger freed_;
  StepFault fault_;
  CTcpNetDriver* driver_ = nullptr;
};

TEST_F(QueueFailureTest, MemoryRunningOutAtAnyStepOfTheQueueingLeavesNothingQueued) {
  auto connecting = std::async(std::launch::async, [this] { return driver_->WaitConnect(); });
  ASSERT_TRUE(server_.WaitUntil([&] { return server_.connected(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  struct Case {
    Step step;
    const char* name;
  };
  const Case steps[] = {{Step::kIndex, "index"}, {Step::kKeepTimer, "keep timer"}, {Step::kPut, "put"}};
  struct Mode {
    uint16_t flags, answer;
  };
  const Mode modes[] = {{0x1E11, 1}, {0x1E01, 0}};
  for (const Case& c : steps) {
    for (const Mode& m : modes) {
      for (bool throwing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(m.flags) +
                     (throwing ? ", throwing" : ""));
        // Each case counts its own frees: the allocator may give the next
        // case's packet the address that the last one freed.
        freed_.Clear();
        uint8_t* p = driver_->AllocPacket(16, 0xFFFF);
        StoreU16(p, kHold);
        fault_.Arm(c.step);
        SetThreadSlot(kSlotThrow, throwing ? 1 : 0, 0);
        uint16_t id = 0xFFFF;
        int code = 0;
        bool escaped = false;
        try {
          id = driver_->SendPacket(p, m.flags, kAddress, m.answer);
        } catch (const network_exception& e) {
          code = e.code();
        } catch (const std::bad_alloc&) {
          escaped = true;
        }
        SetThreadSlot(kSlotThrow, 0, 0);
        fault_.Disarm();
        EXPECT_FALSE(escaped) << "std::bad_alloc escaped the send";
        if (throwing) {
          EXPECT_EQ(code, 130);
        } else if (!escaped) {
          EXPECT_EQ(id, 0);
        }
        EXPECT_EQ(freed_.Count(p), 0);
        driver_->FreePacket(p);  // still the caller's: it frees it
      }
    }
  }
  // Only the packet sent afterwards goes out, and only its reply time-out is
  // ever reported.
  uint8_t* p = driver_->AllocPacket(24, 0xFFFF);
  StoreU16(p, kHold);
  const uint16_t ok = driver_->SendPacket(p, 0x1E11, kAddress, 1);
  ASSERT_NE(ok, 0);
  ASSERT_TRUE(server_.SendFrame({qnsim::kCmdOffer, 3, qnsim::kOfferMagic, 0}));
  ASSERT_EQ(connecting.get(), 0);
  ASSERT_TRUE(server_.WaitUntil([&] { return !server_.packets().empty(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto got = server_.packets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].packet_id, ok);
  EXPECT_EQ(got[0].payload.size(), 24u);
  tick_.Advance(40000);
  ASSERT_TRUE(events_.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.reports(), (std::vector<std::string>{"timeout " + std::to_string(ok)}));
}

}  // namespace
}  // namespace qn
