// Stand-ins for the session's manager objects and the server connection, so
// that the gateway's session code can be tested without the event system.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn::test {

// Managers are tokens; dropped hit sets and ended waits are recorded.
struct FakeManagers {
  static inline std::set<TManager*> live;
  static inline std::vector<uint16_t> killed;
  static inline int created = 0;
  static inline bool fail_create = false;
  static inline bool throw_on_kill = false;
  static inline std::vector<char> tokens = std::vector<char>(64);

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

}  // namespace qn::test
