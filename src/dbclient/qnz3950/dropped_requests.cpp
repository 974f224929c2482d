// The program's request_get, request_release, request_enq and request_deq:
// YAZ's own, noting which requests each thread holds and which stand in a
// queue, so that those YAZ dropped can be released (see the header).
#include "dbclient/qnz3950/dropped_requests.h"

#include <unordered_map>
#include <vector>

#include "dbclient/qnz3950/yaz_next.h"

extern "C" {
void* request_get(void* queue);
void request_release(void* request);
void request_enq(void* queue, void* request);
void* request_deq(void* queue);
}

namespace qn {

namespace {

using GetRequest = void* (*)(void*);
using ReleaseRequest = void (*)(void*);
using Enqueue = void (*)(void*, void*);
using Dequeue = void* (*)(void*);

GetRequest YazGetRequest() {
  static const GetRequest next = YazNext<GetRequest>("request_get");
  return next;
}

ReleaseRequest YazReleaseRequest() {
  static const ReleaseRequest next = YazNext<ReleaseRequest>("request_release");
  return next;
}

Enqueue YazEnqueue() {
  static const Enqueue next = YazNext<Enqueue>("request_enq");
  return next;
}

Dequeue YazDequeue() {
  static const Dequeue next = YazNext<Dequeue>("request_deq");
  return next;
}

// The requests the thread holds (got and not released), each with whether it
// stands in a queue. YAZ's threaded server serves each association on a
// thread of its own, so a thread's requests are those of its association.
std::unordered_map<void*, bool>& HeldRequests() {
  thread_local std::unordered_map<void*, bool> held;
  return held;
}

void NoteQueued(void* request, bool queued) {
  auto& held = HeldRequests();
  const auto found = held.find(request);
  if (found != held.end()) found->second = queued;
}

}  // namespace

bool DroppedRequestReleaseActive() {
  return ReachedByYaz("request_get", &request_get) && YazGetRequest() != nullptr &&
         ReachedByYaz("request_release", &request_release) && YazReleaseRequest() != nullptr &&
         ReachedByYaz("request_enq", &request_enq) && YazEnqueue() != nullptr &&
         ReachedByYaz("request_deq", &request_deq) && YazDequeue() != nullptr;
}

size_t ReleaseDroppedRequests() {
  const ReleaseRequest release = YazReleaseRequest();
  if (!release) return 0;
  auto& held = HeldRequests();
  std::vector<void*> dropped;
  for (const auto& [request, queued] : held)
    if (!queued) dropped.push_back(request);
  for (void* request : dropped) {
    held.erase(request);
    // YAZ's own release: frees the decoded message and puts the request on
    // its queue's free list, which YAZ frees with the association.
    release(request);
  }
  return dropped.size();
}

}  // namespace qn

extern "C" void* request_get(void* queue) {
  const qn::GetRequest next = qn::YazGetRequest();
  void* request = next ? next(queue) : nullptr;
  if (request) qn::HeldRequests()[request] = false;
  return request;
}

extern "C" void request_release(void* request) {
  qn::HeldRequests().erase(request);
  if (const qn::ReleaseRequest next = qn::YazReleaseRequest()) next(request);
}

extern "C" void request_enq(void* queue, void* request) {
  if (const qn::Enqueue next = qn::YazEnqueue()) next(queue, request);
  qn::NoteQueued(request, true);
}

extern "C" void* request_deq(void* queue) {
  const qn::Dequeue next = qn::YazDequeue();
  void* request = next ? next(queue) : nullptr;
  if (request) qn::NoteQueued(request, false);
  return request;
}
