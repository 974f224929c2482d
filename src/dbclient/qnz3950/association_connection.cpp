// The association thread's connection and its count of answers not yet
// written: the program's create_association and destroy_association, and the
// wrappers of the connection's put and address functions (the put looks for
// the client's next request for a while before the thread sleeps).
#include "dbclient/qnz3950/association_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <yaz/matchstr.h>
#include <yaz/tcpip.h>
#include <yaz/unix.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <span>
#include <string>

#include "client/log.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/dropped_requests.h"
#include "dbclient/qnz3950/request_reader.h"
#include "dbclient/qnz3950/yaz_next.h"
#include "platform/socket.h"
#include "qncore/codeset.h"
#include "qncore/console.h"

extern "C" {
void* create_association(void* channel, COMSTACK link, const char* apdufile);
void destroy_association(void* association);
}

namespace qn {

namespace {

using CreateAssociation = void* (*)(void*, COMSTACK, const char*);
using DestroyAssociation = void (*)(void*);
using Put = int (*)(COMSTACK, char*, int);
using AddressText = const char* (*)(COMSTACK);
using CloseLink = void (*)(COMSTACK);

CreateAssociation YazCreateAssociation() {
  static const CreateAssociation next = YazNext<CreateAssociation>("create_association");
  return next;
}

DestroyAssociation YazDestroyAssociation() {
  static const DestroyAssociation next = YazNext<DestroyAssociation>("destroy_association");
  return next;
}

// The put and address functions of the transport that connections are wrapped
// for (the first one seen; a connection of another transport is not wrapped).
std::atomic<Put> g_transport_put{nullptr};
std::atomic<AddressText> g_transport_address{nullptr};
std::atomic<CloseLink> g_transport_close{nullptr};
// The server's z39maxrecordsize, once its settings are read (0 before).
std::atomic<int> g_request_size_limit{0};

thread_local int t_socket = -1;
thread_local int t_answers_not_written = 0;
thread_local unsigned t_writes = 0;
thread_local bool t_in_liveness_test = false;
thread_local bool t_sru = false;
thread_local bool t_close_sent = false;
// The peer's address as it was when the association was made.
thread_local std::string t_peer;

// After an answer has gone, the association thread looks at its connection
// for a short while before YAZ's loop sleeps on it, while its client sent its
// last request soon after the answer before (a tool that reads records one by
// one) and hardly any other association thread looks so: the next request is
// then taken up without the wake-up of a sleeping thread first. A client that
// takes longer, or many clients at once, leave the processors to the work.
constexpr auto kLookForRequest = std::chrono::microseconds(300);
thread_local std::chrono::steady_clock::time_point t_answer_gone{};
thread_local bool t_client_quick = true;
// An answer made ends the connection once it is written (a Close, a refused
// Init, an HTTP answer that says so): nothing follows it to look for.
thread_local bool t_last_answer_made = false;

// Whether the connection ends after this answer.
bool EndsConnection(const Z_GDU* gdu) {
  if (!gdu) return false;
  if (gdu->which == Z_GDU_Z3950 && gdu->u.z3950) {
    const Z_APDU* apdu = gdu->u.z3950;
    if (apdu->which == Z_APDU_close) return true;
    return apdu->which == Z_APDU_initResponse && apdu->u.initResponse &&
           apdu->u.initResponse->result && !*apdu->u.initResponse->result;
  }
  if (gdu->which == Z_GDU_HTTP_Response && gdu->u.HTTP_Response) {
    const char* connection = z_HTTP_header_lookup(gdu->u.HTTP_Response->headers, "Connection");
    return connection && yaz_strcasecmp(connection, "close") == 0;
  }
  return false;
}

void LookForNextRequest(int fd) {
  static constexpr int kFew = 2;  // looks while fewer others look
  static std::atomic<int> looking{0};
  if (looking.fetch_add(1, std::memory_order_relaxed) < kFew) {
    pollfd entry{fd, POLLIN, 0};
    port::PollUntil(std::span<pollfd>(&entry, 1), t_answer_gone + kLookForRequest, nullptr);
  }
  looking.fetch_sub(1, std::memory_order_relaxed);
}

int PutAnswer(COMSTACK link, char* buffer, int size) {
  const Put put = g_transport_put.load();
  const int result = put ? put(link, buffer, size) : -1;
  ++t_writes;
  if (result == 0 && t_answers_not_written > 0) --t_answers_not_written;
  if (result == 0) {
    t_answer_gone = std::chrono::steady_clock::now();
    if (LooksForNextRequest()) LookForNextRequest(cs_fileno(link));
  }
  return result;
}

// The peer's address: once the peer has gone (reset), the transport has none
// and gives null, which YAZ's Init copies with strlen; the address noted when
// the association was made stands in.
const char* PeerAddress(COMSTACK link) {
  const AddressText address = g_transport_address.load();
  const char* text = address ? address(link) : nullptr;
  return text ? text : t_peer.c_str();
}

// The connection closes once the requests it still holds are taken out: the
// program reads one request at a time, so that a client's requests behind its
// Close (or behind the server's own Close) are still in the connection, and a
// connection closed with bytes unread, or with more coming after, is reset,
// which throws away the answers still on their way to the client, the Close
// among them.
void CloseLinkAfterUnread(COMSTACK link) {
  // At a stop the server ends the connections itself and waits for nobody.
  DiscardUnreadRequests(cs_fileno(link),
                        link->type == tcpip_type && !AssociationRegistry::Get().Stopping());
  if (const CloseLink close = g_transport_close.load()) close(link);
}

// The configured limit, where it is below the transport's own. YAZ's local
// (unix) sockets have none (0): they take the configured limit as well, as a
// limit of 0 would refuse every request.
void BoundRequestSize(COMSTACK link) {
  const int limit = g_request_size_limit.load();
  if (limit > 0 && (link->max_recv_bytes <= 0 || limit < link->max_recv_bytes))
    cs_set_max_recv_bytes(link, limit);
}

}  // namespace

void SetRequestSizeLimit(int bytes) { g_request_size_limit.store(bytes); }
int RequestSizeLimit() { return g_request_size_limit.load(); }

bool AssociationConnectionActive() {
  return ReachedByYaz("create_association", &create_association) &&
         YazCreateAssociation() != nullptr &&
         ReachedByYaz("destroy_association", &destroy_association) &&
         YazDestroyAssociation() != nullptr;
}

int AssociationSocket() { return t_socket; }

bool AssociationPeerGone() {
  if (t_socket < 0) return false;
  // A reset, or both directions shut. A client's end of its sending only (a
  // FIN) is no sign: one that shuts its side after its request still reads
  // the answer, which YAZ writes before it reads the end.
  pollfd p{t_socket, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void NoteAnswerMade(const Z_GDU* gdu) {
  if (t_socket < 0) return;
  ++t_answers_not_written;
  if (EndsConnection(gdu)) t_last_answer_made = true;
}

bool LooksForNextRequest() {
  // Answers still to be written go first.
  return t_client_quick && t_answers_not_written == 0 && !t_last_answer_made;
}

namespace {
// The peer's address as the association's log lines name it (a local socket's
// path is in the console's code set).
std::wstring PeerForLog() { return t_peer.empty() ? L"?" : LogSafeText(ConsoleToWide(t_peer)); }
}  // namespace

void LogServerClose(const Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950 ||
      gdu->u.z3950->which != Z_APDU_close || !gdu->u.z3950->u.close)
    return;
  const Z_Close* close = gdu->u.z3950->u.close;
  t_close_sent = true;
  static const char* const kReasons[] = {"finished",         "shutdown",      "systemProblem",
                                         "costLimit",        "resources",     "securityViolation",
                                         "protocolError",    "lackOfActivity", "peerAbort",
                                         "unspecified"};
  const Odr_int reason = close->closeReason ? *close->closeReason : Z_Close_unspecified;
  const char* name = reason >= 0 && reason < static_cast<Odr_int>(std::size(kReasons))
                         ? kReasons[reason]
                         : "unspecified";
  std::wstring why;
  if (close->diagnosticInformation)
    why = LogSafeText(Latin2ToWStr(close->diagnosticInformation));
  else if (reason == Z_Close_lackOfActivity)
    why = L"nem jött kérés a z39maxidle ideje alatt";
  ServerLog(reason == Z_Close_finished ? 3 : 2, L"A Z39.50 kapcsolat (%s) lezárva (%S)%s%s\n",
            PeerForLog().c_str(), name, why.empty() ? L"" : L": ", why.c_str());
}

void LogConnectionEnd() {
  // An SRU client's connection ends without a Close as a matter of course.
  if (t_socket < 0 || t_close_sent || t_sru) return;
  // At a stop the server shuts every connection itself, without a Close.
  if (AssociationRegistry::Get().Stopping())
    ServerLog(3, L"A kapcsolat (%s) a kilépéskor lezárva\n", PeerForLog().c_str());
  else
    ServerLog(3, L"A kapcsolat (%s) véget ért, Close nélkül\n", PeerForLog().c_str());
}

int AnswersNotWritten() { return t_answers_not_written; }
unsigned AnswerWrites() { return t_writes; }
void ForgetAnswersNotWritten() { t_answers_not_written = 0; }

YazLivenessTest::YazLivenessTest() : outer_(t_in_liveness_test) { t_in_liveness_test = true; }
YazLivenessTest::~YazLivenessTest() { t_in_liveness_test = outer_; }
bool YazLivenessTest::Running() { return t_in_liveness_test; }

void NoteSruRequest() { t_sru = true; }
void NoteZ3950Request() { t_sru = false; }
bool RequestIsSru() { return t_sru; }

void WatchConnection(COMSTACK link) {
  ForgetConnection();
  if (!link || !link->f_put) return;
  BoundRequestSize(link);
  Put expected = nullptr;
  g_transport_put.compare_exchange_strong(expected, link->f_put);
  AddressText expected_address = nullptr;
  g_transport_address.compare_exchange_strong(expected_address, link->f_addrstr);
  CloseLink expected_close = nullptr;
  g_transport_close.compare_exchange_strong(expected_close, link->f_close);
  // A connection of another transport is left alone.
  if (link->f_put != g_transport_put.load() || link->f_addrstr != g_transport_address.load() ||
      link->f_close != g_transport_close.load())
    return;
  const char* peer = link->f_addrstr(link);
  t_peer = peer ? peer : "";
  link->f_put = &PutAnswer;
  link->f_addrstr = &PeerAddress;
  // The program's read takes the bytes from the socket itself: only where no
  // layer stands between the socket and the requests (not under TLS).
  if (link->type == tcpip_type || link->type == unix_type) {
    link->f_get = &ReadOneRequest;
    link->f_close = &CloseLinkAfterUnread;
  }
  t_socket = cs_fileno(link);
  // Each answer leaves in one write: the next one need not wait until the
  // client acknowledges the one before, which a client that has nothing to
  // send (its further requests are all sent) does only some 40 ms later.
  if (link->type == tcpip_type || link->type == ssl_type) {
    const int one = 1;
    setsockopt(t_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

void NoteRequestComing() {
  if (t_answer_gone == std::chrono::steady_clock::time_point{}) return;
  t_client_quick = std::chrono::steady_clock::now() - t_answer_gone < kLookForRequest;
  t_answer_gone = {};
}

void ForgetConnection() {
  ForgetPartialRequest();
  t_answer_gone = {};
  t_client_quick = true;
  t_last_answer_made = false;
  t_socket = -1;
  t_sru = false;
  t_close_sent = false;
  t_peer.clear();
  t_answers_not_written = 0;
}

}  // namespace qn

extern "C" void* create_association(void* channel, COMSTACK link, const char* apdufile) {
  const qn::CreateAssociation next = qn::YazCreateAssociation();
  if (!next) return nullptr;
  void* association = next(channel, link, apdufile);
  if (association) qn::WatchConnection(link);
  return association;
}

extern "C" void destroy_association(void* association) {
  qn::LogConnectionEnd();
  qn::ForgetConnection();
  // Requests YAZ's close let go of are released first, so that YAZ's destroy
  // frees them with the association's others.
  qn::ReleaseDroppedRequests();
  if (const qn::DestroyAssociation next = qn::YazDestroyAssociation()) next(association);
}
