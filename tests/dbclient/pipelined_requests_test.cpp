// The program's request_head: YAZ's calls reach it, it gives YAZ's answer in
// the upper half of a thread's stack, and an empty queue below it (so that
// YAZ's nesting of pipelined requests stops there and unwinds).
#include "dbclient/qnz3950/pipelined_requests.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <yaz/backend.h>

#include <cstring>

extern "C" void* request_head(void* queue);

namespace qn {
namespace {

// A queue as YAZ lays it out: the head first.
struct FakeQueue {
  void* head;
  void* tail;
  void* list;
  int num;
};

struct Probe {
  FakeQueue* queue;
  size_t depth_bytes;  // stack to use before asking
  void* answer = nullptr;
  size_t used = 0;
};

// Uses about `bytes` of stack in 4 KiB frames, then asks for the queue's head.
__attribute__((noinline)) void* AskAtDepth(Probe* probe, size_t bytes) {
  volatile char frame[4096];
  std::memset(const_cast<char*>(frame), 0, sizeof frame);
  void* head = nullptr;
  if (bytes > sizeof frame) {
    head = AskAtDepth(probe, bytes - sizeof frame);
  } else {
    probe->used = ThreadStackUsed();
    head = request_head(probe->queue);
  }
  frame[0] = 1;  // the frame stays live across the call (no tail call)
  return head;
}

void* RunProbe(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->answer = AskAtDepth(probe, probe->depth_bytes);
  return nullptr;
}

// Runs the probe on a thread with a 1 MiB stack.
Probe AskOnThread(FakeQueue* queue, size_t depth_bytes) {
  Probe probe{queue, depth_bytes};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  EXPECT_EQ(0, pthread_create(&thread, &attributes, &RunProbe, &probe));
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return probe;
}

TEST(PipelinedRequests, YazsCallsReachTheProgramsRequestHead) {
  // YAZ's server library is loaded in a program that runs the server.
  ASSERT_NE(nullptr, statserv_getcontrol());
  EXPECT_TRUE(PipelinedRequestBoundActive());
}

TEST(PipelinedRequests, TheQueueLooksEmptyOnlyBelowHalfTheStack) {
  int request = 0;
  FakeQueue queue{&request, &request, nullptr, 1};
  FakeQueue empty{nullptr, nullptr, nullptr, 0};
  struct Case {
    FakeQueue* queue;
    size_t depth_bytes;
    void* expected;
  } cases[] = {
      {&queue, 16 * 1024, &request},  // shallow: YAZ's head
      {&queue, 384 * 1024, &request},  // still above half of 1 MiB
      {&queue, 640 * 1024, nullptr},   // below half: empty
      {&empty, 16 * 1024, nullptr},    // an empty queue stays empty
  };
  for (const Case& c : cases) {
    const Probe probe = AskOnThread(c.queue, c.depth_bytes);
    EXPECT_EQ(c.expected, probe.answer) << c.depth_bytes << " bytes deep, " << probe.used << " used";
  }
}

}  // namespace
}  // namespace qn
