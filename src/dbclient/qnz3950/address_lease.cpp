// Network addresses lent to an association's manager for one handler call.
#include "dbclient/qnz3950/address_lease.h"

#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

// The session's manager while the object registry knows it (tests may give a
// session stand-ins that are no objects: those are left alone).
TManager* LiveManager(CZ3950Session* session) {
  if (!session || !session->manager || !IsObjectValid(session->manager)) return nullptr;
  return session->manager;
}

}  // namespace

ServerAddressLease::ServerAddressLease(CZ3950Session* session) : session_(session) {
  TManager* manager = LiveManager(session);
  if (!manager || manager->address != kNoNetAddress) return;
  manager->address = CheckIntoServerWithin(manager, kAddressWaitMs);
  ok_ = manager->address != kNoNetAddress;
}

ServerAddressLease::~ServerAddressLease() { GiveBackServerAddress(session_); }

void GiveBackServerAddress(CZ3950Session* session) {
  TManager* manager = LiveManager(session);
  if (!manager || manager->address == kNoNetAddress) return;
  const uint16_t address = manager->address;
  manager->address = kNoNetAddress;
  CheckOutServer(manager, address);
}

}  // namespace qn
