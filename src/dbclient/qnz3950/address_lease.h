// An association holds a network address only while a request of its own may
// talk to the server. The 127 addresses are the server connection's and are
// shared by the whole process; an association that kept one from Init to Close
// would lock every later client out once 127 sat idle. So each handler call
// lends the session's manager an address and takes it back when it returns; an
// answer that comes later for a returned address finds no object and is dropped.
#pragma once

#include <cstdint>

namespace qn {

class CZ3950Session;
struct TManager;

// How long a request waits for an address while every one is in use.
inline constexpr uint32_t kAddressWaitMs = 5000;

// Gives the manager (when it exists, is valid and holds none) an address,
// waiting up to kAddressWaitMs while all are in use; false when none came free.
// The lease below, a manager made during a request and the library-record
// load's manager use it; the address goes back with the lease or the manager.
bool LendServerAddress(TManager* manager);
// The same for the session's manager.
bool LendServerAddress(CZ3950Session* session);

// For one handler call of an association.
class ServerAddressLease {
 public:
  // Gives the session's manager (when it exists and is valid) an address,
  // waiting up to kAddressWaitMs while all are in use. A manager made during the
  // call (EnsureManager) is lent one when it is created.
  explicit ServerAddressLease(CZ3950Session* session);
  // Takes back the address of the session's manager, whichever it is by then.
  ~ServerAddressLease();
  ServerAddressLease(const ServerAddressLease&) = delete;
  ServerAddressLease& operator=(const ServerAddressLease&) = delete;

  // False when the manager needed an address and none came free: the request
  // must not reach the server (its answer could not come back).
  bool ok() const { return ok_; }
  // The session is gone (Close frees it) before the lease ends: nothing to take back.
  void Forget() { session_ = nullptr; }

 private:
  CZ3950Session* session_;
  bool ok_ = true;
};

// Takes back the address the session's manager holds, if any.
void GiveBackServerAddress(CZ3950Session* session);

}  // namespace qn
