// A client that does not read its answers. YAZ's server writes one answer each
// time round its event loop, and reads and answers every whole request that
// has arrived each time a client sends more: a client that kept sending and
// read nothing had every answer kept in memory (a few thousand Presents of 100
// records took hundreds of megabytes). The program defines YAZ's ir_read, the
// reading of a client's further requests: while answers of the association
// wait to be written, it writes the next of them instead (YAZ's own output
// step), after waiting for the connection to take it. A client that takes
// nothing for the idle timeout is disconnected, and the log says so. YAZ's
// liveness test reads through ir_read as well, and is let read.
#pragma once

namespace qn {

// True when YAZ's calls of ir_read reach the program's.
bool UnreadAnswersBoundActive();

// Waits until the connection can take more (true), or for at most timeout_ms;
// then it is shut down, so that YAZ's next step on it ends the association,
// and false returned.
bool WaitUntilWritable(int fd, int timeout_ms);

}  // namespace qn
