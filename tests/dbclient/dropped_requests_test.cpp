// Requests YAZ drops from a queue: YAZ's calls reach the program's queue
// functions, and when an association ends the requests held outside every
// queue go back to their queue's free list, while queued ones stay for YAZ.
#include "dbclient/qnz3950/dropped_requests.h"

#include <gtest/gtest.h>
#include <yaz/backend.h>

extern "C" {
void request_initq(void* queue);
void* request_get(void* queue);
void request_enq(void* queue, void* request);
void* request_deq(void* queue);
void request_release(void* request);
void request_delq(void* queue);
}

namespace qn {
namespace {

// YAZ's queue of requests (session.h, not installed): head, tail, free list
// and count.
struct RequestQueue {
  void* head = nullptr;
  void* tail = nullptr;
  void* free_list = nullptr;
  int count = 0;
};

TEST(DroppedRequests, YazsCallsReachTheProgramsQueueFunctions) {
  ASSERT_NE(nullptr, statserv_getcontrol());
  EXPECT_TRUE(DroppedRequestReleaseActive());
}

TEST(DroppedRequests, OnlyRequestsOutsideEveryQueueAreReleased) {
  RequestQueue queue;
  request_initq(&queue);
  void* dropped = request_get(&queue);
  void* queued = request_get(&queue);
  void* released = request_get(&queue);
  ASSERT_TRUE(dropped && queued && released);
  request_enq(&queue, dropped);
  request_enq(&queue, queued);
  request_release(released);  // on the free list already
  ASSERT_EQ(released, queue.free_list);
  // YAZ's close empties the queue without releasing; here the first request.
  ASSERT_EQ(dropped, request_deq(&queue));

  EXPECT_EQ(1u, ReleaseDroppedRequests());
  EXPECT_EQ(dropped, queue.free_list);  // released, in front of the other
  EXPECT_EQ(queued, queue.head);        // still YAZ's to take
  EXPECT_EQ(1, queue.count);
  EXPECT_EQ(0u, ReleaseDroppedRequests());

  ASSERT_EQ(queued, request_deq(&queue));
  request_release(queued);
  EXPECT_EQ(0u, ReleaseDroppedRequests());
  request_delq(&queue);  // frees the free list, as YAZ's destroy does
}

}  // namespace
}  // namespace qn
