// The non-template part of the queues: logging a visitor's exception.
#include "client/queue.h"

#include "client/log.h"
#include "qncore/codeset.h"

namespace qn::queue_internal {

void LogVisitorException(const char* what) {
  std::wstring text = Latin2ToWStr(what ? what : "");
  LogChannel(kLogChannelEvents, L"EVENTS", 1, L"TQueue::process: %s\n", text.c_str());
}

}  // namespace qn::queue_internal
