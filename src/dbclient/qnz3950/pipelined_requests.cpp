// The program's request_head: YAZ's own, except that deep in a thread's stack
// an association's queue of requests looks empty; its create_association and
// destroy_association note the association thread's connection for the
// liveness test that does not read further requests (see the header).
#include "dbclient/qnz3950/pipelined_requests.h"

#include <pthread.h>
#include <sys/socket.h>
#include <yaz/comstack.h>

#include <cstdint>

#include "dbclient/qnz3950/yaz_next.h"

extern "C" {
void* request_head(void* queue);
void* create_association(void* channel, COMSTACK link, const char* apdufile);
void destroy_association(void* association);
}

namespace qn {

namespace {

using RequestHead = void* (*)(void*);
using CreateAssociation = void* (*)(void*, COMSTACK, const char*);
using DestroyAssociation = void (*)(void*);

RequestHead YazRequestHead() {
  static const RequestHead next = YazNext<RequestHead>("request_head");
  return next;
}

CreateAssociation YazCreateAssociation() {
  static const CreateAssociation next = YazNext<CreateAssociation>("create_association");
  return next;
}

DestroyAssociation YazDestroyAssociation() {
  static const DestroyAssociation next = YazNext<DestroyAssociation>("destroy_association");
  return next;
}

// YAZ's threaded server runs each association on a thread of its own.
thread_local int t_association_socket = -1;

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

bool PipelinedRequestBoundActive() {
  return ReachedByYaz("request_head", &request_head) && YazRequestHead() != nullptr &&
         ReachedByYaz("create_association", &create_association) &&
         YazCreateAssociation() != nullptr &&
         ReachedByYaz("destroy_association", &destroy_association) &&
         YazDestroyAssociation() != nullptr;
}

int AssociationSocket() { return t_association_socket; }

bool AssociationAlive(bend_association association) {
  const int fd = t_association_socket;
  if (fd >= 0) {
    char byte = 0;
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return true;
  }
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

extern "C" void* create_association(void* channel, COMSTACK link, const char* apdufile) {
  const qn::CreateAssociation next = qn::YazCreateAssociation();
  if (!next) return nullptr;
  void* association = next(channel, link, apdufile);
  if (association && link) qn::t_association_socket = cs_fileno(link);
  return association;
}

extern "C" void destroy_association(void* association) {
  qn::t_association_socket = -1;
  if (const qn::DestroyAssociation next = qn::YazDestroyAssociation()) next(association);
}
