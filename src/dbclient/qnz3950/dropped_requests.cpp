// The program's request_get, request_release and request_enq: YAZ's own,
// noting which requests each thread holds and which queues it uses, so that
// the requests YAZ dropped can be released when their association ends (see
// the header).
#include "dbclient/qnz3950/dropped_requests.h"

#include <unordered_set>

#include "dbclient/qnz3950/yaz_next.h"

extern "C" {
void* request_get(void* queue);
void request_release(void* request);
void request_enq(void* queue, void* request);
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
  static const Dequeue deq = YazNext<Dequeue>("request_deq");
  return deq;
}

// What the thread holds: the requests got and not released, the queues
// requests were got for or put in, and how many requests it has got in all (no
// queue can lead to more than that). YAZ's threaded server serves each
// association on a thread of its own, so these are the association's.
struct HeldRequests {
  std::unordered_set<void*> requests;
  std::unordered_set<void*> queues;
  size_t got = 0;
};

HeldRequests& Held() {
  thread_local HeldRequests held;
  return held;
}

}  // namespace

bool DroppedRequestReleaseActive() {
  return ReachedByYaz("request_get", &request_get) && YazGetRequest() != nullptr &&
         ReachedByYaz("request_release", &request_release) && YazReleaseRequest() != nullptr &&
         ReachedByYaz("request_enq", &request_enq) && YazEnqueue() != nullptr &&
         YazDequeue() != nullptr;
}

size_t ReleaseDroppedRequests() {
  const ReleaseRequest release = YazReleaseRequest();
  const Dequeue deq = YazDequeue();
  HeldRequests& held = Held();
  if (!release || !deq) return 0;
  // What YAZ's destroy would release: what its queues lead to. A request
  // reached that the thread no longer holds was released already.
  std::unordered_set<void*> dropped = held.requests;
  for (void* queue : held.queues) {
    for (size_t steps = 0; steps <= held.got; ++steps) {
      void* request = deq(queue);
      if (!request) break;
      dropped.erase(request);
    }
  }
  const size_t dropped_count = dropped.size();
  // Each held request once, by YAZ's own release: it frees the decoded message
  // and puts the request on its queue's free list, which YAZ frees with the
  // association.
  const std::unordered_set<void*> requests = std::move(held.requests);
  held = HeldRequests{};
  for (void* request : requests) release(request);
  return dropped_count;
}

}  // namespace qn

extern "C" void* request_get(void* queue) {
  const qn::GetRequest next = qn::YazGetRequest();
  void* request = next ? next(queue) : nullptr;
  if (request) {
    qn::HeldRequests& held = qn::Held();
    held.requests.insert(request);
    held.queues.insert(queue);
    ++held.got;
  }
  return request;
}

extern "C" void request_release(void* request) {
  qn::Held().requests.erase(request);
  if (const qn::ReleaseRequest next = qn::YazReleaseRequest()) next(request);
}

extern "C" void request_enq(void* queue, void* request) {
  qn::Held().queues.insert(queue);
  if (const qn::Enqueue next = qn::YazEnqueue()) next(queue, request);
}
