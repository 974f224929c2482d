// Requests a client sends without waiting for the answers (pipelined). YAZ's
// server reads every whole request that has arrived into the association's
// queue, and when it has answered one it takes up the next from within the
// answer's own call: each queued request nests one level deeper on the
// association thread's stack. Some ten thousand requests sent at once took the
// whole stack, and the process. The program defines YAZ's request_head, which
// that loop asks for the next request: while less than half of the thread's
// stack is in use it is YAZ's own; beyond that, the queue looks empty to the
// answer being made, so its call returns and the level below takes up the
// next request. Every request is
// still answered, in order, at a bounded depth.
// A Search asks YAZ whether its association is still there before its result
// counts (bend_assoc_is_alive), and YAZ's test reads every whole request that
// has arrived into the queue, to be answered from within the same nesting: a
// client that kept sending kept every answer unwritten until it stopped, about
// 17 KB of memory for each request (1.7 GB for 100 000). AssociationAlive asks
// YAZ only when no byte of a further request waits on the connection; when
// one does, the client is there, and its requests are read after the answers
// to those already read have gone out.
#pragma once

#include <yaz/backend.h>

#include <cstddef>

namespace qn {

// True when YAZ's calls of request_head, create_association and
// destroy_association reach the program's (ztest_main logs when they do not).
bool PipelinedRequestBoundActive();

// The stack the calling thread has used, in bytes, and the use up to which
// request_head is YAZ's own (half of the thread's stack).
size_t ThreadStackUsed();
size_t PipelinedRequestStackLimit();
// The calling thread's whole stack, in bytes (0 when it cannot be known).
size_t ThreadStackSize();

// Whether the calling thread's association is still there (see above); without
// its connection (association_connection.h), YAZ's test answers.
bool AssociationAlive(bend_association association);

}  // namespace qn
