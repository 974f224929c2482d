// The program's request_head: YAZ's own, except that deep in a thread's stack
// an association's queue of requests looks empty; and the liveness test that
// does not read further requests (see the header).
#include "dbclient/qnz3950/pipelined_requests.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>

#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/yaz_next.h"

extern "C" void* request_head(void* queue);

namespace qn {

namespace {

using RequestHead = void* (*)(void*);

RequestHead YazRequestHead() {
  static const RequestHead next = YazNext<RequestHead>("request_head");
  return next;
}

// The calling thread's stack: its highest address and its size, looked up
// once per thread (the stack grows down on every platform the program runs on).
struct ThreadStack {
  uintptr_t top = 0;
  size_t size = 0;
};

const ThreadStack& CurrentThreadStack() {
  thread_local const ThreadStack stack = [] {
    ThreadStack found;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low) {
      found.top = reinterpret_cast<uintptr_t>(low) + size;
      found.size = size;
    }
    pthread_attr_destroy(&attributes);
    return found;
  }();
  return stack;
}

}  // namespace

size_t ThreadStackUsed() {
  const ThreadStack& stack = CurrentThreadStack();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // A frame outside the thread's stack (a sanitizer's own stack) counts as none.
  return here < stack.top && stack.top - here <= stack.size ? stack.top - here : 0;
}

size_t PipelinedRequestStackLimit() { return CurrentThreadStack().size / 2; }

size_t ThreadStackSize() { return CurrentThreadStack().size; }

bool PipelinedRequestBoundActive() {
  return ReachedByYaz("request_head", &request_head) && YazRequestHead() != nullptr &&
         AssociationConnectionActive();
}

bool AssociationAlive(bend_association association) {
  const int fd = AssociationSocket();
  if (fd >= 0) {
    char byte = 0;
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return true;
  }
  const YazLivenessTest test;
  return bend_assoc_is_alive(association) != 0;
}

}  // namespace qn

// YAZ's queue of requests (session.h, not installed) begins with its head.
extern "C" void* request_head(void* queue) {
  const qn::RequestHead next = qn::YazRequestHead();
  void* head = next ? next(queue) : *static_cast<void**>(queue);
  if (head && qn::ThreadStackUsed() > qn::PipelinedRequestStackLimit()) return nullptr;
  return head;
}
