// Record reads sent together and their answers collected by packet id.
#include "stdmod/readbatch.h"

#include <optional>

#include "client/evcodes.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/queue.h"
#include "cltnet/external.h"
#include "cltnet/pcodes.h"
#include "platform/thread.h"
#include "qncore/exception.h"
#include "stdmod/linerr.h"
#include "stdmod/recreq.h"
#include "stdmod/s_read.h"

namespace qn {
namespace {

// Waits until the manager's queue holds an entry and gives the first one
// without taking it (null for a break marker). False when the manager takes
// no events (it was broken or is closing): its next wait ends at once anyway.
bool PeekNextEvent(TManager* manager, _tevent_*& front) {
  front = nullptr;
  if (!AddObjectRef(manager, kObjectAcceptsEvents)) return false;
  struct Hold {
    TManager* m;
    ~Hold() { ReleaseObject(m); }
  } hold{manager};
  if (!manager->queue) return false;
  const int got = manager->queue->get(front, port::kInfinite, nullptr, false);
  if (got == TQueue<_tevent_>::kTaken && front) return true;
  front = nullptr;
  return got == TQueue<_tevent_>::kBreak;
}

// Takes the event PeekNextEvent showed; null when the wait gave none.
_tevent_* TakeNextEvent(TManager* manager) {
  try {
    _tevent_* e = WaitEventEx(manager, -1);
    return IsWaitEvent(e) ? e : nullptr;
  } catch (const break_exception&) {
    return nullptr;  // throw mode: no event; the manager's next wait ends the same way
  }
}

}  // namespace

void AnswerDeleter::operator()(uint8_t* payload) const { NetFreePacket(payload); }

std::vector<AnswerPtr> ReadRecordPackets(TManager* manager, std::span<const Dref> drefs,
                                         uint16_t lock) {
  std::vector<AnswerPtr> out(drefs.size());
  if (!manager || drefs.empty() || IsMainThread() || !NetIsConnected()) return out;
  if (!manager->no_thread && manager->thread_id != port::CurrentThreadId()) return out;

  // Every request leaves before the first answer is looked at.
  std::vector<uint16_t> ids(drefs.size(), 0);
  size_t pending = 0;
  for (size_t i = 0; i < drefs.size(); ++i) {
    if (drefs[i].type() == 0) continue;  // s_read would raise the failed check
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) repeated = dref_equal(&drefs[j], &drefs[i]);
    if (repeated) continue;
    ids[i] = s_read(manager->address, drefs[i], rfNO_NEED, lock);
    if (ids[i] != 0) ++pending;
  }

  auto slot_of = [&](uint16_t id) -> std::optional<size_t> {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] != 0 && ids[i] == id) return i;
    return std::nullopt;
  };

  while (pending > 0) {
    _tevent_* front = nullptr;
    if (!PeekNextEvent(manager, front) || !front) break;  // a break marker stays queued
    if (!RequestIdOf(front)) break;  // an abort, a signal or a notice: left for the next wait
    // Only this thread takes the manager's events, so what is taken is the
    // answer or time-out just looked at.
    _tevent_* e = TakeNextEvent(manager);
    if (!e) break;
    const std::optional<uint16_t> id = RequestIdOf(e);
    const std::optional<size_t> slot = id ? slot_of(*id) : std::nullopt;
    const uint16_t code = IsAnswerEvent(e) ? static_cast<uint16_t>(e->a1) : 0;
    if (!slot) {
      LogLinErr(5,
                L"Késve érkezett válasz eldobva: cmd:%u code:0x%04x id:0x%04x "
                L"(kötegelt olvasás)\n",
                e->command, code, id.value_or(0));
      FreeEventPayload(e);
      if (!id) break;
      continue;
    }
    if (e->command == cmServiced && code == apWorkSt) {
      FreeEventPayload(e);
      continue;
    }
    if (e->command == cmServiced && code == apRecord) {
      out[*slot].reset(TakeAnswer(e));
    } else {
      LogLinErr(5, L"ReadRecordPackets: %s not read in the batch (cmd:%u code:0x%04x)\n",
                DrefTextW(drefs[*slot]).c_str(), e->command, code);
      FreeEventPayload(e);
    }
    ids[*slot] = 0;
    --pending;
  }
  return out;
}

}  // namespace qn
