// Stand-ins for the session's manager objects and the server connection, so
// that the gateway's session code can be tested without the event system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn::test {

// Managers are tokens (aligned as objects are, so that code that asks the
// object registry about one may convert it); dropped hit sets and ended waits
// are recorded.
struct FakeManagers {
  static inline std::set<TManager*> live;
  static inline std::vector<uint16_t> killed;
  static inline int created = 0;
  static inline bool fail_create = false;
  static inline bool throw_on_kill = false;
  static inline std::vector<std::max_align_t> tokens = std::vector<std::max_align_t>(64);

  static TManager* Create() {
    if (fail_create) return nullptr;
    auto* m = reinterpret_cast<TManager*>(&tokens[static_cast<size_t>(created++ % 64)]);
    live.insert(m);
    return m;
  }
  static bool IsValid(TManager* m) { return live.count(m) != 0; }
  static void Close(TManager* m) { live.erase(m); }
  static bool Kill(TManager*, uint16_t number) {
    if (throw_on_kill) throw std::runtime_error("kill failed");
    killed.push_back(number);
    return true;
  }
  static void EndWait(TManager*) {}
  static int DropStale(TManager*) { return 0; }

  static session_services::Services Install() {
    live.clear();
    killed.clear();
    created = 0;
    fail_create = false;
    throw_on_kill = false;
    return session_services::SetServicesForTest(
        {&Create, &IsValid, &Close, &Kill, &EndWait, &DropStale});
  }
};

// The connection checks of a server that is there (or not): the descriptor
// and the library record loaded, every load successful.
struct FakeConnection {
  static bool Yes() { return true; }
  static bool No() { return false; }
  static int LoadOk() { return 0; }
  static connection_services::Services Connected() { return {&Yes, &Yes, &Yes, &LoadOk}; }
  static connection_services::Services Disconnected() { return {&No, &Yes, &Yes, &LoadOk}; }
};

// For a fixture's lifetime: the fake managers (reset) and a connected server;
// the services in use before come back when it ends.
class FakeServicesScope {
 public:
  FakeServicesScope()
      : managers_(FakeManagers::Install()),
        connection_(connection_services::SetServicesForTest(FakeConnection::Connected())) {}
  ~FakeServicesScope() {
    connection_services::SetServicesForTest(connection_);
    session_services::SetServicesForTest(managers_);
  }
  FakeServicesScope(const FakeServicesScope&) = delete;
  FakeServicesScope& operator=(const FakeServicesScope&) = delete;

 private:
  session_services::Services managers_;
  connection_services::Services connection_;
};

}  // namespace qn::test
