// Requests YAZ drops from its queues: YAZ's calls reach the program's
// request_get and request_release, and when an association ends every request
// its thread holds is released once, whether it stands in a queue, was dropped
// from one, or is still reached from a queue through a link YAZ left behind.
#include "dbclient/qnz3950/dropped_requests.h"

#include <gtest/gtest.h>
#include <yaz/backend.h>

#include <set>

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
  RequestQueue() { request_initq(this); }
  ~RequestQueue() { request_delq(this); }  // frees the free list, as YAZ's destroy does
  void* head = nullptr;
  void* tail = nullptr;
  void* free_list = nullptr;
  int count = 0;
};

// YAZ's destroy_association: what the queue leads to is released.
void ReleaseWhatTheQueueLeadsTo(RequestQueue& queue) {
  while (void* request = request_deq(&queue)) request_release(request);
}

// The requests `queue` gives out again, which are those on its free list.
std::set<void*> TakeFreeList(RequestQueue& queue, int count) {
  std::set<void*> taken;
  for (int i = 0; i < count; ++i) taken.insert(request_get(&queue));
  for (void* request : taken) request_release(request);
  return taken;
}

TEST(DroppedRequests, YazsCallsReachTheProgramsQueueFunctions) {
  ASSERT_NE(nullptr, statserv_getcontrol());
  EXPECT_TRUE(DroppedRequestReleaseActive());
}

TEST(DroppedRequests, QueuedAndDroppedRequestsAreReleasedOnce) {
  RequestQueue queue;
  void* dropped = request_get(&queue);
  void* queued = request_get(&queue);
  void* released = request_get(&queue);
  ASSERT_TRUE(dropped && queued && released);
  request_enq(&queue, dropped);
  request_enq(&queue, queued);
  request_release(released);
  // YAZ's close empties the queue without releasing; here the first request.
  ASSERT_EQ(dropped, request_deq(&queue));

  EXPECT_EQ(1u, ReleaseDroppedRequests());
  EXPECT_EQ(nullptr, queue.head);
  EXPECT_EQ(0, queue.count);
  ReleaseWhatTheQueueLeadsTo(queue);  // nothing left for YAZ
  EXPECT_EQ((std::set<void*>{dropped, queued, released}), TakeFreeList(queue, 3));
  EXPECT_EQ(0u, ReleaseDroppedRequests());
}

TEST(DroppedRequests, ARequestReachedThroughAStaleLinkIsReleasedOnce) {
  // YAZ's queue keeps a dequeued request's link to the next one: an answer
  // queued for writing leads on to the requests its close dropped behind it.
  RequestQueue incoming;
  RequestQueue outgoing;
  void* answered = request_get(&incoming);
  void* dropped = request_get(&incoming);
  request_enq(&incoming, answered);
  request_enq(&incoming, dropped);
  ASSERT_EQ(answered, request_deq(&incoming));  // taken up
  ASSERT_EQ(dropped, request_deq(&incoming));   // the close's purge
  request_enq(&outgoing, answered);             // its answer, to be written

  EXPECT_EQ(0u, ReleaseDroppedRequests());  // both were reached from a queue
  ReleaseWhatTheQueueLeadsTo(outgoing);     // a second release would be a double free
  ReleaseWhatTheQueueLeadsTo(incoming);
  EXPECT_EQ((std::set<void*>{answered, dropped}), TakeFreeList(incoming, 2));
}

TEST(DroppedRequests, ARequestReleasedAndStillLinkedIsNotReleasedAgain) {
  RequestQueue incoming;
  RequestQueue outgoing;
  void* first = request_get(&incoming);
  void* second = request_get(&incoming);
  request_enq(&incoming, first);
  request_enq(&incoming, second);
  ASSERT_EQ(first, request_deq(&incoming));
  ASSERT_EQ(second, request_deq(&incoming));
  request_release(second);           // answered and released already
  request_enq(&outgoing, first);     // leads on to the released one
  EXPECT_EQ(0u, ReleaseDroppedRequests());
  ReleaseWhatTheQueueLeadsTo(outgoing);
  EXPECT_EQ((std::set<void*>{first, second}), TakeFreeList(incoming, 2));
}

}  // namespace
}  // namespace qn
