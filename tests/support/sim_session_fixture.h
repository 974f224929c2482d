// A test fixture with the simulated Quenrel server serving its sample
// catalogue, the network core connected to it, the catalogue's descriptor as
// the current one, and a manager without a thread of its own on which
// requests wait for their answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/netcore_test_util.h"
#include "common/dbdesc.h"
#include "qnsim/catalogue.h"
#include "qnsim/session.h"

namespace qn::test {

class SimSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &FreeingFilter);
  }
  void SetUp() override {
    Recorder::Clear();
    catalogue_ = qnsim::Catalogue::Sample();
    ASSERT_NE(catalogue_, nullptr);
    previous_ = CurrentDbDescriptor();
    SetCurrentDbDescriptor(std::make_shared<DbDescriptor>(catalogue_->descriptor()));
    session_ = std::make_unique<qnsim::Session>(server_, catalogue_);
    ASSERT_TRUE(server_.Listen());
    init_ = std::make_unique<TestInitData>(0, core_.object(),
                                           "127.0.0.1:" + std::to_string(server_.port()));
    ASSERT_EQ(NetStartDriver(init_.get()), 0);
    ASSERT_TRUE(PumpUntil([&] { return core_.CountKind(2) == 1; }));
    manager_ = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    CloseObject(manager_);
    NetShutdown();
    Pump(20);
    session_.reset();
    server_.Stop();
    SetCurrentDbDescriptor(previous_);
  }

  std::shared_ptr<const qnsim::Catalogue> catalogue_;
  DbDescriptorPtr previous_;
  qnsim::SimServer server_;
  std::unique_ptr<qnsim::Session> session_;
  Recorder core_{1};
  std::unique_ptr<TestInitData> init_;
  TManager* manager_ = nullptr;
};

}  // namespace qn::test
