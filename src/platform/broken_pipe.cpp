// SIGPIPE and SIGXFSZ ignored for the process (see the header).
#include "platform/broken_pipe.h"

#include <signal.h>

namespace qn::port {

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace qn::port
