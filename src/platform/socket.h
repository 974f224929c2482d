// Non-blocking IPv4 TCP sockets, an eventfd that wakes a thread out of its
// poll, and the poll itself. Errors are errno values.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>

namespace qn::port {

// One non-blocking TCP socket; closed when destroyed.
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket() { Close(); }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Creates the socket (non-blocking, close-on-exec); 0 or the errno value.
  int Open();
  void Close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // 0 or the errno value.
  int SetNoDelay();
  int Bind(const sockaddr_in& address);
  // Starts connecting: 0 connected at once, EINPROGRESS under way, else the
  // errno value.
  int Connect(const sockaddr_in& address);
  // The socket's pending error (SO_ERROR): the result of a connect under way.
  int TakeError();

  // Bytes received (> 0), 0 at the end of the stream, -1 with errno (EAGAIN
  // when nothing is waiting).
  ssize_t Receive(void* buffer, size_t size);
  // Bytes sent, or -1 with errno (EAGAIN when the socket would block). Never
  // raises SIGPIPE.
  ssize_t Send(const void* bytes, size_t size);

 private:
  int fd_ = -1;
};

// An eventfd: Signal from any thread makes its descriptor readable until the
// waiting thread calls Drain. While its thread polls it through PollUntil, a
// Signal only sets a flag that the polling loop looks at: the write and the
// read of the descriptor are left out; so is the write of a Signal while an
// earlier one's is still unread. Drain is called after a poll found the
// descriptor readable (or PollUntil reported a watched Signal as such) and
// leaves it unreadable: only a readiness that PollUntil made up is not read.
class WakeEvent {
 public:
  WakeEvent() = default;
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // 0 or the errno value.
  int Open();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Signal();
  void Drain();

 private:
  friend int PollUntil(std::span<pollfd>, std::chrono::steady_clock::time_point, WakeEvent*);

  int fd_ = -1;
  std::atomic<bool> signalled_{false};  // since the last Drain
  std::atomic<bool> watched_{false};    // PollUntil is looking at signalled_
  // A Signal has written (or is writing) the descriptor and no Drain has read
  // it since: a further Signal has nothing to add to it.
  std::atomic<bool> unread_{false};
  // The last PollUntil reported the descriptor readable for a watched Signal
  // while the poll itself had not found it so; the polling thread's own.
  bool made_up_ = false;
};

// poll(2) over the entries: the number with events, 0 when the time ran out
// or a signal interrupted the wait, -1 with errno on failure.
int Poll(std::span<pollfd> entries, int timeout_ms);

// Polls the entries without sleeping until one has events or `until` has
// passed: the number with events, 0 at the end of the time, -1 with errno.
// While the looping waits' gate is closed (spin_gate.h) it looks once, and it
// ends early, with 0, when a look finds that its thread lost the processor.
// With `watch` (a wake event of the entries, polled by this thread only), its
// Signals while the loop runs are seen without its descriptor and reported as
// POLLIN of its entry.
int PollUntil(std::span<pollfd> entries, std::chrono::steady_clock::time_point until,
              WakeEvent* watch = nullptr);

}  // namespace qn::port
