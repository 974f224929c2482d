// Console control events: signal handlers that write the signal number into a
// pipe, and a thread that reads the pipe and calls the program's handler.
#include "platform/console_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qn::port {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr unsigned char kStopByte = 0;  // no signal has number 0

std::atomic<bool> g_in_use{false};
std::atomic<int> g_write_fd{-1};  // read by the signal handler
int g_read_fd = -1;

extern "C" void NoteSignal(int signo) {
  const int saved_errno = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

bool EventOf(int signo, ConsoleEvent* event) {
  switch (signo) {
    case SIGINT: *event = ConsoleEvent::CtrlC; return true;
    case SIGQUIT: *event = ConsoleEvent::CtrlBreak; return true;
    case SIGHUP: *event = ConsoleEvent::Close; return true;
    case SIGTERM: *event = ConsoleEvent::Shutdown; return true;
    default: return false;
  }
}

void SetDefaultActions() {
  for (int signo : kSignals) ::signal(signo, SIG_DFL);
}

}  // namespace

ConsoleControl::~ConsoleControl() { Stop(); }

bool ConsoleControl::Start(Handler handler) {
  if (started_ || g_in_use.exchange(true)) {
    errno = EBUSY;
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_in_use = false;
    return false;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe must never block a handler
  g_read_fd = fds[0];
  g_write_fd = fds[1];

  struct sigaction action{};
  action.sa_handler = &NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) {
    if (::sigaction(signo, &action, nullptr) != 0) {
      const int saved = errno;
      SetDefaultActions();
      g_write_fd = -1;
      ::close(fds[0]);
      ::close(fds[1]);
      g_in_use = false;
      errno = saved;
      return false;
    }
  }
  handler_ = std::move(handler);
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ConsoleControl::Stop() {
  if (!started_) return;
  SetDefaultActions();
  const unsigned char stop = kStopByte;
  const int write_fd = g_write_fd.exchange(-1);
  // Blocking write of the stop byte: it must arrive even when the pipe is full.
  ::fcntl(write_fd, F_SETFL, 0);
  while (::write(write_fd, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(write_fd);
  ::close(g_read_fd);
  g_read_fd = -1;
  handler_ = nullptr;
  started_ = false;
  g_in_use = false;
}

void ConsoleControl::Run() {
  // This thread must be able to take the default action of an unhandled signal.
  sigset_t ours;
  sigemptyset(&ours);
  for (int signo : kSignals) sigaddset(&ours, signo);
  pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) return;
    const int signo = byte;
    ConsoleEvent event;
    if (!EventOf(signo, &event)) continue;
    if (!handler_(event)) {
      // Not handled: the signal's default action ends the process.
      ::signal(signo, SIG_DFL);
      ::raise(signo);
    }
  }
}

}  // namespace qn::port
