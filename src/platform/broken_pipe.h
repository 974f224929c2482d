// Writes to a pipe or socket whose reader has gone fail with EPIPE, and writes
// past the process's file size limit (ulimit -f) fail with EFBIG, for the
// writer to handle, instead of ending the process with SIGPIPE or SIGXFSZ.
#pragma once

namespace qn::port {

// Ignores SIGPIPE for the whole process. The program's main calls it before it
// writes anything: its log may go to standard error, and standard error may be
// a pipe whose reader has gone (a pager quit, a `tee` ended).
void IgnoreBrokenPipes();

// Ignores SIGXFSZ for the whole process: a log file (or a downloaded database
// descriptor) that reaches the file size limit loses what does not fit, and
// the server goes on. The program's main calls it with IgnoreBrokenPipes.
void IgnoreFileSizeLimit();

}  // namespace qn::port
