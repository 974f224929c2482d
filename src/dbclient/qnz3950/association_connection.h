// The connection of the association that the calling thread serves. YAZ's
// threaded server runs each association on a thread of its own and makes its
// state there (create_association); the program defines create_association
// and destroy_association to note the connection for that thread, and counts
// the answers YAZ has made for it (each answer is encoded once, through the
// program's z_GDU) and those it has written whole (YAZ writes through the
// connection's put function, which the program wraps for this). The count is
// what the liveness test and the reading of further requests go by (see
// pipelined_requests.h and unread_answers.h).
// Its read is the program's (request_reader.h), which takes one whole request
// at a time. The connection's address function is wrapped too: once the peer has reset
// the connection, the transport's gives null, and YAZ's Init copied that with
// strlen (a client that sent an Init behind other requests and reset the
// connection ended the process); the peer's address as it was when the
// association was made stands in. Its close takes out first what the client
// sent and the association will not read (requests behind a Close), and a TCP
// connection waits up to 2 s for the client to take its last answers: closing
// a connection with bytes unread, or with more coming, resets it and loses the
// answers still on their way.
#pragma once

#include <yaz/comstack.h>
#include <yaz/zgdu.h>

namespace qn {

// True when YAZ's calls of create_association and destroy_association reach
// the program's.
bool AssociationConnectionActive();

// The calling thread's association: its connection's descriptor, or -1.
int AssociationSocket();

// True when the calling thread's client has reset its connection, or both of
// its directions are shut (false without a watched connection): its answer
// can no longer reach it.
bool AssociationPeerGone();

// An answer encoded for the calling thread's association (nothing elsewhere).
void NoteAnswerMade(const Z_GDU* gdu);
// The next request of the calling thread's association has come (it is being
// decoded): how soon after the last answer it came decides whether the thread
// looks for the request after the next answer before it sleeps.
void NoteRequestComing();
// Whether the association thread, once its answers are written, looks for its
// client's next request for a short while before it sleeps: while the client
// sent its last request soon after the answer before, and not once an answer
// that ends the connection (a Close, a refused Init, an HTTP answer with
// "Connection: close") has been made.
bool LooksForNextRequest();
// A Close that the server sends (an answer about to be encoded) is logged
// with the peer's address and its reason: at level 3 the answer to a
// client's own Close, at level 2 the closes of the server's own (the idle
// time-out, a service it does not offer, a malformed request).
void LogServerClose(const Z_GDU* gdu);
// The end of the calling thread's connection (YAZ's destroy of its
// association): logged at level 3 with the peer's address when the server sent
// no Close on it (the client left, the connection ended before an Init, or a
// stop shut it, which the line says), unless its last request was an SRU one.
void LogConnectionEnd();
// Answers made and not yet written whole, and the number of writes YAZ has
// asked for on the connection so far.
int AnswersNotWritten();
unsigned AnswerWrites();
// The count starts again from none (when YAZ turns out to have nothing to write).
void ForgetAnswersNotWritten();

// While YAZ's liveness test of the association runs on the calling thread:
// it reads the connection through ir_read, which then reads as YAZ's does.
class YazLivenessTest {
 public:
  YazLivenessTest();
  ~YazLivenessTest();
  YazLivenessTest(const YazLivenessTest&) = delete;
  YazLivenessTest& operator=(const YazLivenessTest&) = delete;
  static bool Running();

 private:
  bool outer_;
};

// The kind of the request last decoded for the calling thread's association,
// the one its handlers then take up: an SRU request's terms (searchRetrieve,
// scan) are UTF-8, a Z39.50 request's ISO-8859-2 (or what its Init negotiated,
// which YAZ's client converts). One connection may carry both kinds.
void NoteSruRequest();
void NoteZ3950Request();
bool RequestIsSru();

// The largest request a client may send is z39maxrecordsize (YAZ's
// maxrecordsize). YAZ's server sets it on the connection when it takes up the
// association's first request; until then the transport's default of 128 MiB
// held, and a client that never ended its first request had that much kept
// for it. The server notes the size once its settings are read, and
// WatchConnection sets it on each connection as its association is made
// (YAZ's own settings block is not to be had on the association's thread
// before its first request).
void SetRequestSizeLimit(int bytes);
// The size noted by SetRequestSizeLimit (0 before).
int RequestSizeLimit();

// What create_association notes of a connection (its descriptor, its
// address, the wrapped functions) and destroy_association forgets; tests call
// them directly.
void WatchConnection(COMSTACK link);
void ForgetConnection();

}  // namespace qn
