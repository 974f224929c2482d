// The read of a client's requests, one whole request at a time. YAZ's TCP
// transport takes up to 4 KiB from the connection at once, and YAZ's server
// decodes and answers every whole request among them before it writes any
// answer: a client that sent a few kilobytes of Presents and read nothing had
// all of them answered into memory (141 Presents of 1400 records, one write,
// took some 40 MB; a hundred such clients, 4 GB). The program's read, which
// replaces the transport's for the association's connection (a plain TCP or
// Unix one; under TLS the transport reads through its session), looks at what
// has arrived (MSG_PEEK) and takes from the connection no more than the bytes
// of the next request. A further request stays in the connection, which stays
// readable, so YAZ comes back for it once round its event loop; by then the
// answers waiting have been written first (unread_answers.h).
#pragma once

#include <yaz/comstack.h>

namespace qn {

// YAZ's cs_get for a connection: -1 on an error (the connection's cerrno:
// CSYSERR, or CSBUFSIZE past its max_recv_bytes), 0 when the client closed
// with nothing pending, 1 while the request is not whole (io_pending then says
// CS_WANT_READ), else the length of the whole request now at the start of
// *buf (YAZ's buffer, grown with xrealloc as YAZ's own read grows it, and
// ended with a zero byte). A client that closes in the middle of a request has
// the part that came returned, as YAZ's read returns it; during a stop (the
// server shuts the connections itself) the part is dropped and 0 returned.
int ReadOneRequest(COMSTACK link, char** buf, int* bufsize);

// Takes out of the connection what the client sent and the association will
// no longer read (requests behind a Close; at most 1 MiB in all), before the
// connection closes: closed with bytes unread, or with bytes arriving after
// the close, a TCP connection is reset, and the answers still on their way
// are lost. Without `linger`, only what has arrived. With it, the server's
// side is then ended (shutdown), and what the client still sends is taken in
// until the client has every answer, ends its side or fails, or 2 s have
// passed.
void DiscardUnreadRequests(int fd, bool linger);

// The bytes of an unfinished request taken so far on the calling thread are
// dropped (its association ends, or a new one begins).
void ForgetPartialRequest();

}  // namespace qn
