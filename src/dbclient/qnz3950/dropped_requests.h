// Requests YAZ drops from an association's queues without releasing them.
// When YAZ's server closes an association itself (a malformed message, one
// too large, the client's Close), it empties the queues of requests read and
// of answers not yet written by dequeueing each one and letting it go: the
// request, its decoded message and its answer stay allocated for ever, some
// 4 KB per request. One client sending valid requests with a bad message
// behind them, connection after connection, made the process grow without
// bound (16 MB per thousand connections of four requests each). The program
// defines YAZ's request_get, request_release, request_enq and request_deq,
// which call YAZ's own and note on each thread which requests it holds and
// which of them stand in a queue. When an association ends, the requests its
// thread holds outside every queue are the dropped ones (YAZ keeps none in
// hand then) and are released as YAZ releases any other, before YAZ's own
// destroy_association frees the association's requests.
#pragma once

#include <cstddef>

namespace qn {

// True when YAZ's calls of the four functions reach the program's (ztest_main
// logs when they do not).
bool DroppedRequestReleaseActive();

// Releases the calling thread's requests that are in no queue, and gives
// their number; called as an association ends (destroy_association).
size_t ReleaseDroppedRequests();

}  // namespace qn
