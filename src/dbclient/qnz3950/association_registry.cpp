// The registry of live sessions and running handlers.
#include "dbclient/qnz3950/association_registry.h"

#include "dbclient/qnz3950/session.h"

namespace qn {

// Keeps one mutex-guarded account of sessions, extra waiters and running handlers, so that a
// stopping thread can end the waits and then sleep until the work has drained. BeginStop raises a
// flag and ends the waits registered so far; AddSession, PublishManager and AddWaiter test that
// flag under the same lock, so a manager that arrives later has its wait ended too. LeaveHandler
// and RemoveSession wake WaitIdle, which needs both a zero handler count and an empty session set.
AssociationRegistry& AssociationRegistry::Get() {
  // Association threads may still leave a handler while the process ends.
  static AssociationRegistry* registry = new AssociationRegistry;
  return *registry;
}

void AssociationRegistry::EnterHandler() {
  std::lock_guard<std::mutex> guard(lock_);
  ++in_flight_;
}

void AssociationRegistry::LeaveHandler() {
  std::lock_guard<std::mutex> guard(lock_);
  --in_flight_;
  idle_.notify_all();
}

void AssociationRegistry::AddSession(CZ3950Session* session) {
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.insert(session);
  if (stopping_) session_services::EndManagerWait(session->manager);
}

void AssociationRegistry::RemoveSession(CZ3950Session* session) {
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.erase(session);
  idle_.notify_all();
}

void AssociationRegistry::PublishManager(CZ3950Session* session, TManager* manager) {
  std::lock_guard<std::mutex> guard(lock_);
  session->manager = manager;
  // A session not yet in the set is passed over here; AddSession then ends the wait of the manager
  // stored just above.
  if (stopping_ && sessions_.count(session)) session_services::EndManagerWait(manager);
}

void AssociationRegistry::AddWaiter(TManager* manager) {
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.insert(manager);
  if (stopping_) session_services::EndManagerWait(manager);
}

void AssociationRegistry::RemoveWaiter(TManager* manager) {
  std::lock_guard<std::mutex> guard(lock_);
  // No wake-up is needed, since WaitIdle does not look at the waiters.
  waiters_.erase(manager);
}

void AssociationRegistry::BeginStop() {
  std::lock_guard<std::mutex> guard(lock_);
  stopping_ = true;
  for (CZ3950Session* session : sessions_) session_services::EndManagerWait(session->manager);
  for (TManager* manager : waiters_) session_services::EndManagerWait(manager);
}

bool AssociationRegistry::Stopping() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

void AssociationRegistry::Restart() {
  std::lock_guard<std::mutex> guard(lock_);
  stopping_ = false;
}

bool AssociationRegistry::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  // The wait releases the lock while it sleeps, so handlers can still leave; a state that is
  // already idle returns true at once.
  return idle_.wait_for(guard, limit, [this] { return in_flight_ == 0 && sessions_.empty(); });
}

size_t AssociationRegistry::SessionCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

int AssociationRegistry::HandlersInFlight() const {
  std::lock_guard<std::mutex> guard(lock_);
  return in_flight_;
}

}  // namespace qn
