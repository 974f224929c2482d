// Sockets, the wake-up eventfd and poll over the POSIX calls.
#include "platform/socket.h"

#include <netinet/tcp.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/spin_gate.h"

namespace qn::port {

int TcpSocket::Open() {
  if (fd_ >= 0) return 0;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd_ < 0 ? errno : 0;
}

void TcpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int TcpSocket::SetNoDelay() {
  int one = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : errno;
}

int TcpSocket::Bind(const sockaddr_in& address) {
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

int TcpSocket::Connect(const sockaddr_in& address) {
  int r;
  do {
    r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int TcpSocket::TakeError() {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

ssize_t TcpSocket::Receive(void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t TcpSocket::Send(const void* bytes, size_t size) {
  ssize_t n;
  do {
    n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

int WakeEvent::Open() {
  if (fd_ >= 0) return 0;
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

void WakeEvent::Signal() {
  if (fd_ < 0) return;
  // Both sequentially consistent, as in PollUntil's end: either the watching
  // loop sees the flag, or this Signal sees the loop gone and writes.
  signalled_.store(true);
  if (watched_.load()) return;
  // A write not yet read leaves the descriptor readable until the Drain, and
  // the thread looks at its work after that Drain: this Signal's work, done
  // before it, is seen then (as for the flag above, every step is
  // sequentially consistent). A network thread woken by a request's early
  // nudge and not yet polling again costs the request's send no second write.
  if (unread_.exchange(true)) return;
  uint64_t one = 1;
  // A full counter (never reached in practice) still leaves the fd readable.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::Drain() {
  if (fd_ < 0) return;
  signalled_.store(false);
  // Whatever the poll found readable is read, whoever wrote it and whether or
  // not the writer has returned yet: a descriptor left readable would end
  // every later poll at once, and its thread would poll without sleeping or
  // yielding, possibly on the processor of the writer it waits for. Only a
  // readiness that PollUntil made up for a watched Signal has nothing to read;
  // a Signal that wrote after the watch ended is found by the next poll.
  if (std::exchange(made_up_, false)) return;
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  // Cleared after the read: a Signal that finds it still set has its write
  // read here, or (writing after this read) leaves the descriptor readable
  // for the next poll; a later Signal writes again.
  unread_.store(false);
}

int Poll(std::span<pollfd> entries, int timeout_ms) {
  int r = ::poll(entries.data(), entries.size(), timeout_ms);
  if (r < 0 && errno == EINTR) return 0;
  return r;
}

int PollUntil(std::span<pollfd> entries, std::chrono::steady_clock::time_point until,
              WakeEvent* watch) {
  if (watch) {
    watch->made_up_ = false;
    watch->watched_.store(true);
  }
  int r;
  const auto start = std::chrono::steady_clock::now();
  const bool open = SpinsOpen(start);
  SpinWatch lost(start);
  for (;;) {
    r = Poll(entries, 0);
    if (r != 0 || (watch && watch->signalled_.load(std::memory_order_relaxed))) break;
    if (!open) break;  // the gate is closed: one look only
    const auto now = std::chrono::steady_clock::now();
    if (now >= until || !lost.Kept(now)) break;
    sched_yield();  // other runnable threads first, when processors are scarce
  }
  // A gap before the poll found its events counts as a loss too.
  if (open) lost.Kept(std::chrono::steady_clock::now());
  if (watch) {
    watch->watched_.store(false);
    // A Signal that came while the loop watched wrote nothing: its entry is
    // made readable here, as the descriptor would have been.
    if (r >= 0 && watch->signalled_.load()) {
      for (pollfd& entry : entries) {
        if (entry.fd != watch->fd() || (entry.events & POLLIN) == 0) continue;
        if (entry.revents == 0) ++r;
        watch->made_up_ = (entry.revents & POLLIN) == 0;
        entry.revents |= POLLIN;
      }
    }
  }
  return r;
}

}  // namespace qn::port
