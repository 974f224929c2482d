// What the stop of the Z39.50 server needs to know about the associations: the
// live sessions (so that their waits on the server can be ended) and the
// handlers running at this moment (so that the runtime is torn down only after
// the last has returned). YAZ's association threads enter and leave it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

namespace qn {

class CZ3950Session;
struct TManager;

class AssociationRegistry {
 public:
  static AssociationRegistry& Get();

  // A handler starts and ends on an association thread.
  void EnterHandler();
  void LeaveHandler();

  // A session is created by Init and closed by Close.
  void AddSession(CZ3950Session* session);
  void RemoveSession(CZ3950Session* session);
  // Gives the session its (new) manager object; during a stop its wait is ended.
  void PublishManager(CZ3950Session* session, TManager* manager);

  // A manager object other than a session's that an association thread waits
  // on (the library-record load's): during a stop its wait is ended too.
  void AddWaiter(TManager* manager);
  void RemoveWaiter(TManager* manager);

  // From now on Init refuses new associations; the waits of every live session
  // and every added waiter on the server are ended.
  void BeginStop();
  bool Stopping() const;
  // Accepts associations again (the start of a server run).
  void Restart();

  // Waits until no handler runs and no session is left, at most `limit`; true
  // when that state was reached.
  bool WaitIdle(std::chrono::milliseconds limit);

  size_t SessionCount() const;
  int HandlersInFlight() const;

 private:
  AssociationRegistry() = default;

  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::set<CZ3950Session*> sessions_;
  std::set<TManager*> waiters_;
  int in_flight_ = 0;
  bool stopping_ = false;
};

// Marks one handler call on the calling association thread.
class HandlerScope {
 public:
  HandlerScope() { AssociationRegistry::Get().EnterHandler(); }
  ~HandlerScope() { AssociationRegistry::Get().LeaveHandler(); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
};

}  // namespace qn
