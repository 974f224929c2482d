// What a session's manager object holds in its queue before a request: events
// left there while no request waited (the wake-up of every manager when the
// server connection breaks, late answers) are dropped before the next request
// waits, so that they are not taken for its answer; a stop's break marker stays.
#include <gtest/gtest.h>

#include "client/events.h"
#include "client/evcodes.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/queue.h"
#include "cltnet/netcore_test_util.h"
#include "dbclient/qnz3950/session.h"

namespace qn {
namespace {

class SessionEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FreeingFilter);
  }
  void TearDown() override {
    if (session_.manager) CloseObject(session_.manager);
    session_.manager = nullptr;
    test::Pump(10);
  }
  size_t Queued() { return session_.manager->queue->size(); }

  CZ3950Session session_;
};

TEST_F(SessionEventsTest, WakeUpsLeftWhileIdleAreDroppedBeforeTheNextRequest) {
  EnsureManager(&session_);
  ASSERT_NE(nullptr, session_.manager);
  // The connection breaks while the association is idle: every manager gets
  // a cmSignal, and nobody waits for it.
  AbortManagerObjects(2);
  ASSERT_TRUE(test::PumpUntil([&] { return Queued() == 1; }));
  TManager* manager = session_.manager;
  EnsureManager(&session_);
  EXPECT_EQ(manager, session_.manager);
  EXPECT_EQ(0u, Queued());
}

TEST_F(SessionEventsTest, AStopsBreakMarkerStays) {
  EnsureManager(&session_);
  AbortManagerObjects(2);
  ASSERT_TRUE(test::PumpUntil([&] { return Queued() == 1; }));
  session_services::EndManagerWait(session_.manager);
  ASSERT_EQ(2u, Queued());
  EnsureManager(&session_);
  // The stale wake-up is gone; the marker that ends the wait is kept.
  ASSERT_EQ(1u, Queued());
  _tevent_* event = nullptr;
  EXPECT_EQ(TQueue<_tevent_>::kBreak, session_.manager->queue->get(event, 0, nullptr, true));
}

}  // namespace
}  // namespace qn
