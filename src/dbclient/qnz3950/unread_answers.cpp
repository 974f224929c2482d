// The program's ir_read: YAZ's own, except that an association with answers
// waiting to be written writes the next one instead of reading further
// requests (see the header).
#include "dbclient/qnz3950/unread_answers.h"

#include <poll.h>
#include <sys/socket.h>
#include <yaz/backend.h>

#include <cerrno>

#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/yaz_next.h"

extern "C" int ir_read(void* channel, int event);

namespace qn {

namespace {

using ReadRequests = int (*)(void*, int);
using Session = void (*)(void*, int);

constexpr int kEventOutput = 0x02;  // YAZ's EVENT_OUTPUT

ReadRequests YazReadRequests() {
  static const ReadRequests next = YazNext<ReadRequests>("ir_read");
  return next;
}

Session YazSession() {
  static const Session session = YazNext<Session>("ir_session");
  return session;
}

int IdleTimeoutMs() {
  const statserv_options_block* control = statserv_getcontrol();
  const int seconds = control && control->idle_timeout > 0 ? control->idle_timeout : 300;
  return seconds * 1000;
}

}  // namespace

bool UnreadAnswersBoundActive() {
  return ReachedByYaz("ir_read", &ir_read) && YazReadRequests() != nullptr &&
         YazSession() != nullptr && AssociationConnectionActive();
}

bool WaitUntilWritable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready != 0) return true;  // writable, closed or failed: YAZ's write finds out which
  shutdown(fd, SHUT_RDWR);
  return false;
}

}  // namespace qn

extern "C" int ir_read(void* channel, int event) {
  const qn::ReadRequests next = qn::YazReadRequests();
  if (!next) return 0;
  const int fd = qn::AssociationSocket();
  const qn::Session session = qn::YazSession();
  if (fd < 0 || !session || qn::AnswersNotWritten() == 0 || qn::YazLivenessTest::Running())
    return next(channel, event);
  // Answers wait: the client's further requests stay where they are until
  // they have gone out.
  const int timeout_ms = qn::IdleTimeoutMs();
  if (!qn::WaitUntilWritable(fd, timeout_ms)) {
    qn::ServerLog(2, L"A Z39.50 kliens %d másodperce nem olvassa a válaszait: a kapcsolat lezárva\n",
                  timeout_ms / 1000);
  }
  const unsigned writes = qn::AnswerWrites();
  session(channel, qn::kEventOutput);
  if (qn::AssociationSocket() < 0) return 0;  // the write ended the association
  if (qn::AnswerWrites() != writes) return 0;
  // YAZ had nothing to write: the count was off; read as YAZ does.
  qn::ForgetAnswersNotWritten();
  return next(channel, event);
}
