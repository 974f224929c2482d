// Network addresses lent to an association's manager for one handler call.
#include "dbclient/qnz3950/address_lease.h"

#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

// The manager while the object registry knows it (tests may give a session
// stand-ins that are no objects: those are left alone).
TManager* LiveManager(TManager* manager) {
  return manager && IsObjectValid(manager) ? manager : nullptr;
}
TManager* LiveManager(CZ3950Session* session) {
  return session ? LiveManager(session->manager) : nullptr;
}

}  // namespace

bool LendServerAddress(TManager* manager) {
  manager = LiveManager(manager);
  if (!manager || manager->address != kNoNetAddress) return true;
  manager->address = CheckIntoServerWithin(manager, kAddressWaitMs);
  return manager->address != kNoNetAddress;
}

bool LendServerAddress(CZ3950Session* session) { return LendServerAddress(LiveManager(session)); }

ServerAddressLease::ServerAddressLease(CZ3950Session* session)
    : session_(session), ok_(LendServerAddress(session)) {}

ServerAddressLease::~ServerAddressLease() { GiveBackServerAddress(session_); }

void GiveBackServerAddress(CZ3950Session* session) {
  TManager* manager = LiveManager(session);
  if (!manager || manager->address == kNoNetAddress) return;
  const uint16_t address = manager->address;
  manager->address = kNoNetAddress;
  CheckOutServer(manager, address);
}

}  // namespace qn
