// Client transactions through the TCP driver to the simulated server: the
// parts leave as one srTranz packet, and the server's answer to it comes back
// to the address the transaction was ended with.
#include <gtest/gtest.h>

#include <string>

#include "../client/event_test_util.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "cltnet/clttrans.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "netcore_test_util.h"
#include "platform/tick.h"
#include "qnsim/sim_server.h"

namespace qn {
namespace {

using test::PumpUntil;
using test::Recorder;
using test::TestInitData;

// The object and event systems are initialised once for the suite, while the driver is started
// inside a test. TearDown runs before the members are destroyed, so the driver stops while the
// core_ recorder and the init data it was given still exist.
class TransactionSimTest : public ::testing::Test {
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

  port::TestTick tick_{1000};
  Recorder core_{0};
  std::unique_ptr<TestInitData> init_;
};

TEST_F(TransactionSimTest, TheMergedPacketCrossesTheWireAndItsAnswerComesBack) {
  qnsim::SimServer server;  // echoes every packet as its answer
  ASSERT_TRUE(server.Listen());
  init_ = std::make_unique<TestInitData>(0, core_.object(),
                                         "127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(NetStartDriver(init_.get()), 0);
  // A zero from NetStartDriver does not mean the link is up. A transaction packet sent before
  // NetIsConnected holds would be turned down with 0.
  ASSERT_TRUE(PumpUntil([] { return NetIsConnected(); }));

  Recorder owner(1);
  const uint16_t address = owner.TakeAddress();
  uint8_t* begin = NetAllocPacket(kTranzBeginSize, address);
  StoreU16(begin, srTrBegin);
  // Transaction id 0 goes with srTrBegin; the id returned here ties the parts and the end to it.
  // Address 0xFFFF keeps the one already in the packet header.
  const uint16_t tr = NetSendTrPacket(begin, 0x1E11, 0xFFFF, 1, 0);
  ASSERT_NE(tr, 0);
  uint16_t ids[2];
  for (int i = 0; i < 2; ++i) {
    uint8_t* part = NetAllocPacket(16 + 4 * i, address);
    StoreU16(part, static_cast<uint16_t>(0x0301 + i));
    ids[i] = NetSendTrPacket(part, 0x1E11, 0xFFFF, 1, tr);
    ASSERT_NE(ids[i], 0);
  }
  uint8_t* end = NetAllocPacket(16, address);
  StoreU16(end, srTrEnd);
  // The end packet's address and returned id become those of the merged packet, so the answer
  // finds owner.
  const uint16_t sent = NetSendTrPacket(end, 0x1E11, address, 1, tr);
  ASSERT_NE(sent, 0);

  ASSERT_TRUE(PumpUntil([&] { return owner.Events(cmServiced).size() == 1; }));
  const std::vector<qnsim::SimPacket> got = server.packets();
  ASSERT_EQ(got.size(), 1u) << "one packet for the whole transaction";
  const qnsim::SimPacket& m = got[0];
  EXPECT_EQ(m.code(), srTranz);
  EXPECT_EQ(m.address, address);
  EXPECT_EQ(m.packet_id, sent);
  // 34 + 22 + 26 = 82 bytes. The part heads start at 34 and 56, with the id 2 bytes in and the
  // part's own code 6 bytes in.
  ASSERT_EQ(m.payload.size(), kTranzBeginSize + (6 + 16) + (6 + 20));
  EXPECT_EQ(m.payload[kTranzCountOff], 2);
  EXPECT_EQ(LoadU16(m.payload.data() + 36), ids[0]);
  EXPECT_EQ(LoadU16(m.payload.data() + 40), 0x0301);
  EXPECT_EQ(LoadU16(m.payload.data() + 56), 20);
  EXPECT_EQ(LoadU16(m.payload.data() + 58), ids[1]);
  EXPECT_EQ(LoadU16(m.payload.data() + 62), 0x0302);

  const test::Seen answer = owner.Events(cmServiced)[0];
  EXPECT_EQ(answer.a1, srTranz);
  EXPECT_EQ(answer.a3, sent);
  // The server echoes, so an equal payload shows that both directions carried the merged packet
  // whole.
  EXPECT_EQ(answer.payload, m.payload);
}

}  // namespace
}  // namespace qn
