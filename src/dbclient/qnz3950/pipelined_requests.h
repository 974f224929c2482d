// Requests a client sends without waiting for the answers (pipelined). YAZ's
// server reads every whole request that has arrived into the association's
// queue, and when it has answered one it takes up the next from within the
// answer's own call: each queued request nests one level deeper on the
// association thread's stack. Some ten thousand requests sent at once took the
// whole stack, and the process. The program defines YAZ's request_head, which
// that loop asks for the next request: below half the thread's stack it is
// YAZ's own; deeper, the queue looks empty to the answer being made, so its
// call returns and the level below takes up the next request. Every request is
// still answered, in order, at a bounded depth.
#pragma once

#include <cstddef>

namespace qn {

// True when YAZ's calls of request_head reach the program's (ztest_main logs
// when they do not).
bool PipelinedRequestBoundActive();

// The stack the calling thread has used, in bytes, and the share of its stack
// below which request_head is YAZ's own (half).
size_t ThreadStackUsed();
size_t PipelinedRequestStackLimit();

}  // namespace qn
