// A request that finds every network address in use waits for one to be given
// back and gives up when none comes: the client gets diagnostic 14, the log
// says why, the session's manager holds nothing, and an address given back
// later serves the next request.
#include <gtest/gtest.h>
#include <yaz/odr.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/events.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "dbclient/qnz3950/address_lease.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"
#include "dbclient/session_manager_fixture.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::LogCapture;

// A request's outcome as the client sees it.
struct Outcome {
  int code = 0;
  std::string text;
};

template <class Request>
Outcome OutcomeOf(const Request& r) {
  return {r.errcode, r.errstring ? r.errstring : ""};
}

class AddressWaitTimeoutTest : public test::SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    if (HasFatalFailure()) return;
    GiveBackServerAddress(&session_);  // idle, as after Init: the session holds none
    odr_ = odr_createmem(ODR_ENCODE);
    // Every address is taken by someone else.
    for (TObject& holder : holders_) {
      const uint16_t address = CheckIntoServer(&holder);
      ASSERT_NE(address, kNoNetAddress);
      held_.push_back(address);
    }
    ASSERT_EQ(CheckIntoServer(&holders_[0]), kNoNetAddress);
    previous_bound_ = SetAddressWaitBoundForTesting(20);  // instead of kAddressWaitMs
  }
  void TearDown() override {
    SetAddressWaitBoundForTesting(previous_bound_);
    for (size_t i = 0; i < held_.size(); ++i)
      if (held_[i] != kNoNetAddress) CheckOutServer(&holders_[i], held_[i]);
    odr_destroy(odr_);
    SessionManagerTest::TearDown();
  }

  ODR odr_ = nullptr;
  std::vector<TObject> holders_ = std::vector<TObject>(127);
  std::vector<uint16_t> held_;
  uint32_t previous_bound_ = 0;
};

TEST_F(AddressWaitTimeoutTest, EachRequestGetsDiagnostic14AndTheSessionKeepsNothing) {
  LogCapture log(1);
  const std::pair<const char*, std::function<Outcome()>> requests[] = {
      {"search",
       [&] {
         bend_search_rr r{};
         r.stream = odr_;
         BendSearch(&session_, &r);
         return OutcomeOf(r);
       }},
      {"fetch",
       [&] {
         bend_fetch_rr r{};
         r.stream = odr_;
         r.number = 1;
         BendFetch(&session_, &r);
         return OutcomeOf(r);
       }},
      {"present",
       [&] {
         bend_present_rr r{};
         r.stream = odr_;
         BendPresent(&session_, &r);
         return OutcomeOf(r);
       }},
      {"scan",
       [&] {
         bend_scan_rr r{};
         r.stream = odr_;
         BendScan(&session_, &r);
         return OutcomeOf(r);
       }},
  };
  int calls = 0;
  for (const auto& [name, call] : requests) {
    const Outcome outcome = call();
    ++calls;
    EXPECT_EQ(14, outcome.code) << name;
    EXPECT_EQ(kFatalProcessingError, outcome.text) << name;
    EXPECT_EQ(manager_->address, kNoNetAddress) << name;
    EXPECT_EQ(IsAddressAllowed(manager_, 0), 0) << name;
    EXPECT_EQ(LogCapture::Count(L"Out of free network addresses.\n"), calls) << name;
  }
  // Nothing else was logged: no address was given back that was not held.
  EXPECT_EQ(static_cast<int>(LogCapture::Snapshot().size()), calls);
  for (size_t i = 0; i < held_.size(); ++i)
    EXPECT_EQ(GetObjectByAddress(held_[i]), &holders_[i]) << i;
}

TEST_F(AddressWaitTimeoutTest, AnAddressGivenBackAfterTheWaitServesTheNextRequest) {
  LogCapture log(1);
  {
    ServerAddressLease lease(&session_);
    EXPECT_FALSE(lease.ok());
  }
  EXPECT_EQ(manager_->address, kNoNetAddress);
  // The holder gives its address back after the request gave up: nobody is
  // waiting for it any more, and it stays free.
  CheckOutServer(&holders_[9], held_[9]);
  EXPECT_EQ(GetObjectByAddress(held_[9]), nullptr);
  const uint16_t returned = held_[9];
  held_[9] = kNoNetAddress;
  EXPECT_EQ(manager_->address, kNoNetAddress);
  {
    ServerAddressLease lease(&session_);
    EXPECT_TRUE(lease.ok());
    EXPECT_EQ(manager_->address & 0x7F, returned & 0x7F);
    EXPECT_NE(manager_->address, returned);  // a new address of the same slot
    EXPECT_EQ(GetObjectByAddress(manager_->address), manager_);
  }
  EXPECT_EQ(manager_->address, kNoNetAddress);
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses.\n"), 1);
  EXPECT_EQ(LogCapture::Count(L"is not owning"), 0);
}

// A session made while every address is in use (its Init) gets its manager all
// the same: it holds no address until a request needs one, and that request
// waits for one as any other does.
TEST_F(AddressWaitTimeoutTest, AnInitWhileEveryAddressIsInUseStillMakesTheManager) {
  LogCapture log(1);
  CZ3950Session fresh;
  ASSERT_NO_THROW(EnsureManager(&fresh, ManagerUse::kIdle));
  ASSERT_NE(fresh.manager, nullptr);
  EXPECT_EQ(fresh.manager->address, kNoNetAddress);
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses.\n"), 0);
  {
    ServerAddressLease lease(&fresh);
    EXPECT_FALSE(lease.ok());
  }
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses.\n"), 1);
  CheckOutServer(&holders_[3], held_[3]);
  held_[3] = kNoNetAddress;
  {
    ServerAddressLease lease(&fresh);
    EXPECT_TRUE(lease.ok());
    EXPECT_NE(fresh.manager->address, kNoNetAddress);
  }
  EXPECT_EQ(fresh.manager->address, kNoNetAddress);
  CloseObject(fresh.manager);
  fresh.manager = nullptr;
  test::RunPosted();
}

// A manager made during a request (the session had none left) waits for an
// address as the lease does: one given back meanwhile serves it; when none
// comes, the request fails, the log says why, and the session keeps its
// manager, without an address, for the next request.
TEST_F(AddressWaitTimeoutTest, AManagerMadeForARequestWaitsForAnAddress) {
  LogCapture log(1);
  CZ3950Session fresh;
  {
    ServerAddressLease lease(&fresh);  // no manager yet: nothing to lend
    EXPECT_TRUE(lease.ok());
    EXPECT_THROW(EnsureManager(&fresh), runtime_exception);
    ASSERT_NE(fresh.manager, nullptr);
    EXPECT_EQ(fresh.manager->address, kNoNetAddress);
  }
  EXPECT_EQ(LogCapture::Count(L"Out of free network addresses.\n"), 1);
  TManager* kept = fresh.manager;
  CloseObject(kept);  // gone as after a reconnect: the next request makes another
  test::RunPosted();
  {
    // The address does come back: the wait may take as long as a loaded
    // machine needs to start the releasing thread.
    const uint32_t short_bound = SetAddressWaitBoundForTesting(10000);
    ServerAddressLease lease(&fresh);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      CheckOutServer(&holders_[5], held_[5]);
    });
    EXPECT_NO_THROW(EnsureManager(&fresh));
    release.join();
    SetAddressWaitBoundForTesting(short_bound);
    held_[5] = kNoNetAddress;
    ASSERT_NE(fresh.manager, nullptr);
    EXPECT_NE(fresh.manager->address, kNoNetAddress);
    EXPECT_EQ(GetObjectByAddress(fresh.manager->address), fresh.manager);
  }
  EXPECT_EQ(fresh.manager->address, kNoNetAddress);
  CloseObject(fresh.manager);
  fresh.manager = nullptr;
  test::RunPosted();
}

}  // namespace
}  // namespace qn
