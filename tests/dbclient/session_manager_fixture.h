// A test with an association session and the manager object its handlers
// use, made without a thread of its own and closed after each test.
#pragma once

#include <gtest/gtest.h>

#include "../client/event_test_util.h"
#include "client/events.h"
#include "client/manager.h"
#include "client/objects.h"
#include "dbclient/qnz3950/session.h"

namespace qn::test {

class SessionManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &FilterRecord::Filter);
  }
  void SetUp() override {
    manager_ = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager_, nullptr);
    session_.manager = manager_;
  }
  void TearDown() override {
    session_.manager = nullptr;
    CloseObject(manager_);
    RunPosted();
  }

  CZ3950Session session_;
  TManager* manager_ = nullptr;
};

}  // namespace qn::test
