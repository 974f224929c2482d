// Writes to a pipe or socket whose reader has gone fail with EPIPE, for the
// writer to handle, instead of ending the process with SIGPIPE.
#pragma once

namespace qn::port {

// Ignores SIGPIPE for the whole process. The program's main calls it before it
// writes anything: its log may go to standard error, and standard error may be
// a pipe whose reader has gone (a pager quit, a `tee` ended).
void IgnoreBrokenPipes();

}  // namespace qn::port
