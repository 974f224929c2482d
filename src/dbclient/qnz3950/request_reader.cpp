// One whole request at a time from a client's connection (see the header).
#include "dbclient/qnz3950/request_reader.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <yaz/xmalloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/request_frame.h"

namespace qn {

namespace {

// What one look at the connection takes in at most, as YAZ's own read.
constexpr size_t kChunk = 4096;
// A buffer of an unfinished request larger than this is given back once the
// request is whole.
constexpr size_t kKeptCapacity = 64 * 1024;
// What a closing connection takes in at most of what the client still sends,
// and how long it waits for the client to take its last answers.
constexpr size_t kMostDiscarded = 1024 * 1024;
constexpr auto kMostLinger = std::chrono::seconds(2);

// The bytes of the unfinished request that the calling thread's association
// has taken from its connection so far.
thread_local std::string t_partial;
// Where that request ends, read as its bytes come.
thread_local RequestFrame t_frame;

// Takes `count` bytes that are known to have arrived (they were looked at)
// into `to`; false when the connection fails meanwhile.
bool Take(int fd, char* to, size_t count) {
  while (count > 0) {
    const ssize_t n = recv(fd, to, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The whole request (or the part a closing client sent) into YAZ's buffer.
int Deliver(COMSTACK link, char** buf, int* bufsize) {
  const size_t length = t_partial.size();
  const size_t needed = length + 1;
  if (!*buf || static_cast<size_t>(*bufsize) < needed) {
    const size_t size = std::max(needed, std::max(kChunk, static_cast<size_t>(*bufsize) * 2));
    char* grown = static_cast<char*>(*buf ? xrealloc(*buf, size) : xmalloc(size));
    if (!grown) {
      link->cerrno = CSYSERR;
      return -1;
    }
    *buf = grown;
    *bufsize = static_cast<int>(size);
  }
  std::memcpy(*buf, t_partial.data(), length);
  (*buf)[length] = '\0';
  t_partial.clear();
  if (t_partial.capacity() > kKeptCapacity) t_partial.shrink_to_fit();
  t_frame.Reset();
  return static_cast<int>(length);
}

}  // namespace

int ReadOneRequest(COMSTACK link, char** buf, int* bufsize) {
  link->io_pending = 0;
  const int fd = cs_fileno(link);
  for (;;) {
    const size_t taken = t_partial.size();
    t_partial.resize(taken + kChunk);
    const ssize_t seen = recv(fd, t_partial.data() + taken, kChunk, MSG_PEEK);
    if (seen <= 0) {
      t_partial.resize(taken);
      if (seen < 0 && errno == EINTR) continue;
      if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        link->io_pending = CS_WANT_READ;
        return 1;
      }
      if (seen < 0) {
        link->cerrno = CSYSERR;
        return -1;
      }
      if (taken == 0) return 0;
      // The part that came of a request cut short. At a stop the server has
      // shut the connection itself: the part is dropped, not decoded and
      // logged as a malformed request of the client's.
      if (AssociationRegistry::Get().Stopping()) {
        ForgetPartialRequest();
        return 0;
      }
      return Deliver(link, buf, bufsize);  // closed by the client
    }
    t_partial.resize(taken + static_cast<size_t>(seen));
    const int whole = t_frame.Whole(t_partial.data(), static_cast<int>(t_partial.size()));
    // Whole: only its own bytes leave the connection. Not yet: all that came.
    const size_t take =
        whole > 0 && static_cast<size_t>(whole) > taken ? static_cast<size_t>(whole) - taken
                                                        : static_cast<size_t>(seen);
    if (!Take(fd, t_partial.data() + taken, take)) {
      t_partial.resize(taken);
      link->cerrno = CSYSERR;
      return -1;
    }
    t_partial.resize(taken + take);
    if (static_cast<long long>(t_partial.size()) > link->max_recv_bytes) {
      ServerLog(2, L"Egy kérés hosszabb %d bájtnál (z39maxrecordsize): a kapcsolat lezárva\n",
                link->max_recv_bytes);
      t_partial.clear();
      t_frame.Reset();
      link->cerrno = CSBUFSIZE;
      return -1;
    }
    if (whole > 0) return Deliver(link, buf, bufsize);
  }
}

void DiscardUnreadRequests(int fd, bool linger) {
  size_t discarded = 0;
  // What has come, without waiting; false at the end of the stream or an
  // error, or once the bound is reached.
  const auto discard_arrived = [&] {
    char scratch[kChunk];
    while (discarded < kMostDiscarded) {
      const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      discarded += static_cast<size_t>(n);
    }
    return false;
  };
  if (!discard_arrived() || !linger) return;
  // The answers written go out, and after them the end of the stream; until
  // the client has them all (or ends its side, or the time is up) what it
  // still sends is taken in, so that it cannot reset the connection.
  shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kMostLinger;
  // The client taking the answers wakes no poll: the look at what it has
  // taken comes after a step that doubles from 1 ms to at most 100 ms, so
  // that a client that takes them at once is let go at once, and one that
  // takes none costs some 25 wake-ups, not one every millisecond or so.
  long step = 1;
  for (;;) {
    int unacknowledged = 0;
    if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int wait = static_cast<int>(std::min<long>(left.count(), step));
    if (poll(&p, 1, wait) < 0 && errno != EINTR) return;
    step = std::min<long>(step * 2, 100);
    if (!discard_arrived()) return;
  }
}

void ForgetPartialRequest() {
  t_frame.Reset();
  t_partial.clear();
  t_partial.shrink_to_fit();
}

}  // namespace qn
