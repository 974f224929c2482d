// The simulated server's record of the client's traffic: a server that keeps
// none still answers every packet, and the record, turned on, holds what came
// from then on.
#include <gtest/gtest.h>

#include "qnsim/sim_server.h"
#include "support/qnsim_client.h"

namespace qnsim {
namespace {

using qnsim_test::Payload;
using qnsim_test::RawSimClient;

TEST(SimServerTraffic, KeptOnlyWhileRecorded) {
  SimServer sim(SimServer::Options{.record_traffic = false});
  ASSERT_TRUE(sim.Listen());
  RawSimClient c(sim.port());
  ASSERT_TRUE(c.connected());
  for (uint16_t code : {0x0301, 0x0302, 0x0303}) {
    auto echo = c.Ask(Payload(code));
    ASSERT_TRUE(echo) << code;
    EXPECT_EQ(echo->code(), code);
  }
  EXPECT_TRUE(sim.packets().empty());
  EXPECT_TRUE(sim.frames().empty());

  sim.SetOptions(SimServer::Options{});  // the default records
  auto echo = c.Ask(Payload(0x0304));
  ASSERT_TRUE(echo);
  ASSERT_TRUE(sim.WaitUntil([&] { return sim.packets().size() == 1; }, 2000));
  EXPECT_EQ(sim.packets()[0].code(), 0x0304);
  ASSERT_EQ(sim.frames().size(), 1u);
  EXPECT_EQ(sim.frames()[0].cmd, kCmdPacketToServer);
}

}  // namespace
}  // namespace qnsim
