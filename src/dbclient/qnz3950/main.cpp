// The process entry of qnz3950, the Z39.50 server in front of a Quenrel
// library server.
#include "client/runframe.h"
#include "dbclient/qnz3950/ztest.h"
#include "platform/allocator.h"
#include "platform/broken_pipe.h"
#include "platform/console_control.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a descriptor 0, 1 or 2 left closed would be
  // taken by a file or socket of the program, and standard error written into it.
  qn::port::KeepStandardStreamsOpen();
  // Before any thread exists: every thread of the process inherits the blocked
  // console signals, and only the console control thread takes them.
  qn::port::BlockConsoleSignals();
  // A log on standard error whose pipe has lost its reader loses its lines;
  // the server goes on.
  qn::port::IgnoreBrokenPipes();
  // So does a log file at the file size limit (ulimit -f).
  qn::port::IgnoreFileSizeLimit();
  // One thread per association: shared allocator arenas keep each one small.
  qn::port::LimitAllocatorArenas();
  return qn::ProcessMain(argc, argv, &qn::AppMain);
}
