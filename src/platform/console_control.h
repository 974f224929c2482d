// Console control events from signals: SIGINT is Ctrl-C, SIGQUIT Ctrl-Break,
// SIGHUP the console closing and SIGTERM a system shutdown. The signal handler only
// notes the signal; the program's handler runs on a thread of its own.
#pragma once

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

  // Installs the signal handlers and starts the control thread. False (errno set)
  // when another ConsoleControl is started or the system refuses.
  bool Start(Handler handler);
  // Puts back the default actions, hands over the signals already received, and
  // ends the control thread.
  void Stop();

 private:
  void Run();

  Handler handler_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace qn::port
