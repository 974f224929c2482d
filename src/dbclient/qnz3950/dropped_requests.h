// Requests YAZ drops from an association's queues without releasing them.
// When YAZ's server closes an association itself (a message that does not
// decode, the client's Close), it empties the queues of requests read and of
// answers not yet written by dequeueing each one and letting it go: the
// request, its decoded message and its answer stay allocated for ever, some
// 4 KB per request. One client sending valid requests with a bad message
// behind them, connection after connection, made the process grow without
// bound (16 MB per thousand connections of four requests each).
// YAZ's queue does not clear a dequeued request's link to the one behind it,
// so the queue of answers can still lead to requests that were dropped, and
// YAZ then writes and releases some of them after all: which ones is known
// only by walking the queues as YAZ does.
// The program defines YAZ's request_get, request_release and request_enq,
// which call YAZ's own and note on each thread the requests it holds and the
// queues it uses. When an association ends, its queues are emptied with YAZ's
// own request_deq and every request still held is released once, as YAZ
// releases any other, before YAZ's own destroy_association frees the
// association's requests. YAZ keeps none in hand at that moment.
#pragma once

#include <cstddef>

namespace qn {

// True when YAZ's calls of request_get, request_release and request_enq reach
// the program's (ztest_main logs when they do not).
bool DroppedRequestReleaseActive();

// Empties the queues of the calling thread's requests and releases every
// request the thread still holds; gives the number of those that stood in no
// queue (the dropped ones). Called as an association ends.
size_t ReleaseDroppedRequests();

}  // namespace qn
