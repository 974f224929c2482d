// A session's manager holds a network address only while a handler call lends
// it one: the lease takes one when the manager has none and gives back
// whichever the manager holds when the call ends.
#include "dbclient/qnz3950/address_lease.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "client/events.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "dbclient/qnz3950/session.h"
#include "dbclient/session_manager_fixture.h"

namespace qn {
namespace {

using AddressLeaseTest = test::SessionManagerTest;

TEST_F(AddressLeaseTest, AnIdleSessionHoldsNoAddressAndACallHoldsOne) {
  // The manager is made with an address, as Init makes it; Init gives it back.
  const uint16_t made_with = manager_->address;
  ASSERT_NE(made_with, kNoNetAddress);
  GiveBackServerAddress(&session_);
  EXPECT_EQ(manager_->address, kNoNetAddress);
  EXPECT_EQ(GetObjectByAddress(made_with), nullptr);

  uint16_t during = kNoNetAddress;
  {
    ServerAddressLease lease(&session_);
    EXPECT_TRUE(lease.ok());
    during = manager_->address;
    ASSERT_NE(during, kNoNetAddress);
    EXPECT_NE(during, made_with);  // the slot's reuse counter moved on
    EXPECT_EQ(GetObjectByAddress(during), manager_);
  }
  EXPECT_EQ(manager_->address, kNoNetAddress);
  // An answer that comes later for the call's address finds no object.
  EXPECT_EQ(GetObjectByAddress(during), nullptr);
  GiveBackServerAddress(&session_);  // nothing held: nothing happens
  EXPECT_EQ(manager_->address, kNoNetAddress);
}

TEST_F(AddressLeaseTest, AManagerMadeDuringTheCallGivesItsAddressBackAtTheEnd) {
  GiveBackServerAddress(&session_);
  TManager* replacement = nullptr;
  {
    ServerAddressLease lease(&session_);
    // The call replaces the session's manager (as EnsureManager does for one
    // that became invalid); the new one comes with an address of its own.
    replacement = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(replacement, nullptr);
    ASSERT_NE(replacement->address, kNoNetAddress);
    session_.manager = replacement;
  }
  EXPECT_EQ(replacement->address, kNoNetAddress);
  session_.manager = manager_;
  CloseObject(replacement);
}

TEST_F(AddressLeaseTest, StandInsAndMissingManagersAreLeftAlone) {
  // Not an object of the registry (a test's stand-in): the lease neither reads
  // nor writes it.
  std::vector<char> token(1);
  session_.manager = reinterpret_cast<TManager*>(token.data());
  {
    ServerAddressLease lease(&session_);
    EXPECT_TRUE(lease.ok());
  }
  session_.manager = nullptr;
  {
    ServerAddressLease lease(&session_);
    EXPECT_TRUE(lease.ok());
  }
  ServerAddressLease no_session(nullptr);
  EXPECT_TRUE(no_session.ok());
  session_.manager = manager_;
}

TEST_F(AddressLeaseTest, WithEveryAddressInUseTheCallGetsTheOneGivenBack) {
  GiveBackServerAddress(&session_);
  std::vector<TObject> holders(127);
  std::vector<uint16_t> held;
  for (TObject& holder : holders) {
    const uint16_t address = CheckIntoServer(&holder);
    if (address != kNoNetAddress) held.push_back(address);
  }
  ASSERT_EQ(CheckIntoServer(&holders[0]), kNoNetAddress);  // the table is full
  {
    // Give one back while the lease waits (it waits up to kAddressWaitMs).
    std::thread release([&] { CheckOutServer(&holders[0], held[0]); });
    ServerAddressLease lease(&session_);
    release.join();
    EXPECT_TRUE(lease.ok());
    EXPECT_NE(manager_->address, kNoNetAddress);
  }
  for (size_t i = 1; i < held.size(); ++i) CheckOutServer(&holders[i], held[i]);
}

}  // namespace
}  // namespace qn
