// The non-template part of the queues: logging a visitor's exception.
#include "client/queue.h"

#include <cstdio>

namespace qn::queue_internal {

void LogVisitorException(const char* what) {
  std::fprintf(stderr, "TQueue::process: %s\n", what ? what : "");
}

}  // namespace qn::queue_internal
