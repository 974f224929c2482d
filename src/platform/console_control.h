// Console control events from signals: SIGINT is Ctrl-C, SIGQUIT Ctrl-Break,
// SIGHUP the console closing and SIGTERM a system shutdown. The signals are
// blocked in every thread and taken with sigwait on a control thread of their
// own, where the program's handler runs. SIGHUP, SIGINT or SIGQUIT ignored by
// whoever started the program (nohup, a shell's background job) stays ignored.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace qn::port {

// The kinds of console events, numbered as the original console events.
enum class ConsoleEvent : uint32_t {
  CtrlC = 0,
  CtrlBreak = 1,
  Close = 2,
  Shutdown = 6,
};

// Blocks the four signals, and the control's own stop signal (SIGUSR1), in the
// calling thread; threads it creates later inherit that. The program's main
// calls it first of all, so that a signal sent in the first moments of the run
// waits for the control thread.
void BlockConsoleSignals();

// Receives the four signals while started. One may be started in a process at a time.
class ConsoleControl {
 public:
  // Gets each event on the control thread. True: handled. False: the signal's
  // default action follows (the process ends), as for an unhandled console event.
  using Handler = std::function<bool(ConsoleEvent)>;

  ConsoleControl() = default;
  ~ConsoleControl();  // stops
  ConsoleControl(const ConsoleControl&) = delete;
  ConsoleControl& operator=(const ConsoleControl&) = delete;

  // Blocks the signals in the calling thread and starts the control thread,
  // which takes the signals not ignored when it starts (SIGTERM always).
  // False (errno set) when another ConsoleControl is started or the system
  // refuses.
  bool Start(Handler handler);
  // Hands over the signals already received, ends the control thread, puts back
  // the default actions of the signals it took and unblocks the signals in the
  // calling thread.
  void Stop();

 private:
  void Run();
  void Handle(int signo);

  Handler handler_;
  sigset_t taken_{};  // the console signals the control thread takes
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace qn::port
