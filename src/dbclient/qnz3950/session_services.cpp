// The session's manager objects and hit-set drops, behind one replaceable table.
// A hit set is dropped with srThKill from the session manager's address; no
// answer is awaited.

#include "client/manager.h"
#include "client/objects.h"
#include "client/queue.h"
#include "client/include/qnclient.h"
#include "dbclient/qnz3950/service_table.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/teventpool.h"
#include "stdmod/linerr.h"

namespace qn::session_services {

namespace {

TManager* DefaultCreate() {
  return CreateManager(0, kManagerNoThread | kManagerNoAddress, nullptr, nullptr);
}

bool DefaultIsValid(TManager* manager) { return IsObjectValid(manager) != 0; }

void DefaultClose(TManager* manager) { CloseObject(manager); }

bool DefaultKillHitSet(TManager* manager, uint16_t hit_set_number) {
  return ThKill(manager, hit_set_number);
}

// A break marker in the queue: the consumer's wait ends without an event, and
// the request it waited for fails.
void DefaultEndWait(TManager* manager) {
  if (!AddObjectRef(manager, kObjectRegistered)) return;
  if (manager->queue) manager->queue->put(nullptr);
  ReleaseObject(manager);
}

// Only the association thread takes from its manager's queue, and others only
// append to it, so an event seen at the front is still there to be taken.
int DefaultDropStale(TManager* manager) {
  if (!AddObjectRef(manager, kObjectRegistered)) return 0;
  int dropped = 0;
  if (TQueue<_tevent_>* queue = manager->queue) {
    _tevent_* event = nullptr;
    while (queue->get(event, 0, nullptr, false) == TQueue<_tevent_>::kTaken) {
      queue->get(event, 0, nullptr, true);
      FreeEventPayload(event);
      ReleaseEvent(event);
      ++dropped;
    }
  }
  ReleaseObject(manager);
  return dropped;
}

ServiceTable<Services>& Table() {
  return ServiceTableOf(Services{&DefaultCreate, &DefaultIsValid, &DefaultClose, &DefaultKillHitSet,
                                 &DefaultEndWait, &DefaultDropStale});
}

const Services& Current() { return Table().Get(); }

}  // namespace

TManager* CreateSessionManager() { return Current().create(); }
bool IsManagerValid(TManager* manager) { return manager && Current().is_valid(manager); }
void CloseSessionManager(TManager* manager) {
  if (manager) Current().close(manager);
}
bool KillHitSet(TManager* manager, uint16_t hit_set_number) {
  return Current().kill_hit_set(manager, hit_set_number);
}
void EndManagerWait(TManager* manager) {
  if (manager) Current().end_wait(manager);
}

int DropStaleEvents(TManager* manager) {
  const Services services = Current();
  return manager && services.drop_stale ? services.drop_stale(manager) : 0;
}

Services SetServicesForTest(const Services& services) { return Table().Replace(services); }

}  // namespace qn::session_services
