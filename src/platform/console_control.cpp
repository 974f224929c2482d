// Console control events: the four console signals are blocked in every thread
// (from the start of main, and in each thread the program makes after that) and
// taken on a thread of their own with sigwait, so no signal handler, YAZ's or
// anyone's, ever receives them. A thread that still lets them through (one that
// existed before the control started, in a test program) hands them on to the
// control thread. The terminal's signals that the program was started with
// ignored (nohup ignores SIGHUP, a non-interactive shell SIGINT and SIGQUIT
// for a background job) are left ignored: the starter asked for the program
// to outlive its terminal.
#include "platform/console_control.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace qn::port {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// Ends the control thread's wait; only ever sent to that thread.
constexpr int kStopSignal = SIGUSR1;

std::atomic<bool> g_in_use{false};
std::atomic<bool> g_forward{false};  // read by the signal handler
pthread_t g_control_thread{};        // written before g_forward is set

sigset_t ConsoleSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals) sigaddset(&set, signo);
  return set;
}

extern "C" void ForwardSignal(int signo) {
  const int saved_errno = errno;
  if (g_forward.load()) pthread_kill(g_control_thread, signo);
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

// The console signals the control takes: SIGTERM, and each terminal signal
// whose action is not "ignore".
sigset_t TakenSet() {
  sigset_t set = ConsoleSet();
  for (int signo : {SIGINT, SIGQUIT, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(signo, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == SIG_IGN)
      sigdelset(&set, signo);
  }
  return set;
}

}  // namespace

void BlockConsoleSignals() {
  sigset_t set = ConsoleSet();
  // The stop signal too: sent to the process from outside (logrotate scripts
  // send SIGUSR1), it would end the process on any thread that lets it
  // through; blocked everywhere, only the control thread's wait takes it, and
  // that wait ignores it unless the control is stopping.
  sigaddset(&set, kStopSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ConsoleControl::~ConsoleControl() { Stop(); }

bool ConsoleControl::Start(Handler handler) {
  if (started_ || g_in_use.exchange(true)) {
    errno = EBUSY;
    return false;
  }
  BlockConsoleSignals();
  // The control thread starts with the stop signal blocked as well (sigwait
  // takes it); the calling thread's own mask is given back afterwards.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, kStopSignal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  handler_ = std::move(handler);
  taken_ = TakenSet();
  stopping_.store(false);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    handler_ = nullptr;
    g_in_use = false;
    errno = EAGAIN;
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);  // the four signals stay blocked
  g_control_thread = thread_.native_handle();
  g_forward.store(true);

  struct sigaction action{};
  action.sa_handler = &ForwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals)
    if (sigismember(&taken_, signo)) ::sigaction(signo, &action, nullptr);
  started_ = true;
  return true;
}

void ConsoleControl::Stop() {
  if (!started_) return;
  for (int signo : kSignals)
    if (sigismember(&taken_, signo)) ::signal(signo, SIG_DFL);
  g_forward.store(false);
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), kStopSignal);
  thread_.join();
  // From here the calling thread takes the signals' default actions again.
  const sigset_t set = ConsoleSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  handler_ = nullptr;
  started_ = false;
  g_in_use = false;
}

void ConsoleControl::Handle(int signo) {
  ConsoleEvent event;
  if (!EventOf(signo, &event)) return;
  if (handler_(event)) return;
  // Not handled: the signal's default action ends the process.
  ::signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void ConsoleControl::Run() {
  sigset_t wanted = taken_;
  sigaddset(&wanted, kStopSignal);
  for (;;) {
    int signo = 0;
    if (sigwait(&wanted, &signo) != 0) continue;
    if (signo != kStopSignal) {
      Handle(signo);
      continue;
    }
    if (!stopping_.load()) continue;
    // Hands over the signals already received before the control ends.
    const timespec now{0, 0};
    for (;;) {
      const int pending = sigtimedwait(&taken_, nullptr, &now);
      if (pending <= 0) break;
      Handle(pending);
    }
    return;
  }
}

}  // namespace qn::port
