// Where the gateway meets the runtime and YAZ: the listen address and YAZ's
// settings from the configuration, YAZ's log routed into the system's log, the
// generic front-end server run on the program manager's thread until it is
// stopped, the console control handler that stops it, and the stop itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console_control.h"

namespace qn {

class CClientContext;
struct TManager;
struct _tevent_;
struct TObject;

// "z39listen" as YAZ listens on it: "any:" or "@:" where the host part begins
// becomes "0.0.0.0:" (a host name containing them is kept), and "tcp:" goes in
// front unless the value already names a scheme YAZ knows.
std::string MakeListenAddress(const std::string& value);

// Why YAZ must not be given the listen address: a numeric port past 65535
// (the lookup would take it modulo 65536). Empty when there is nothing against it.
std::string ListenPortProblem(const std::string& address);

// YAZ's log mask for a "yaz_loglevel" value (clamped to 1..15, then 16 added).
int YazLogMask(int yaz_loglevel);

// The control-block values from the configuration.
struct YazSettings {
  int idle_timeout_seconds;
  int max_record_size_bytes;
};
YazSettings ReadYazSettings(int block_max_record_size);

// With "z39auth" 1 and no "z39user" a client with an empty user name and
// password is let in: says so in the log at start-up, and also when "z39auth"
// is no number (the check then stays on); true when it said either.
bool WarnIfAuthenticationOpen(const CClientContext* context);

// The program's main: fills the program context with the gateway's names,
// flags and callbacks, installs the console control handler, stores the
// arguments and runs the client; the run's exit code.
int AppMain(int argc, char** argv);

// Runs the Z39.50 server until it stops; returns its result (-6 when the
// argument copies cannot be made).
int ztest_main(TManager* manager, CClientContext* context);
// Configures YAZ's control block and runs its server main.
int StartServer(int argc, char** argv);
// True once a run of the server ended because it could not listen on its
// address (the cause is logged); the program then ends with the start-up
// failure code.
bool ServerFailedToListen();
// Stops the server, the first time only: new associations are refused, the
// waits of the live ones on the server are ended, YAZ's listener loop is woken
// and the server's run then closes every association and waits for the
// handlers still running before StartServer returns.
void StopServer();
// What becomes of each line YAZ writes to its log (the pipe reader of
// yaz_log_sink.h calls it): every line but "Present OK..." reaches the log at
// level 0 as "yaz: ...".
void YazLogHandler(int level, const char* line, void* user_data);

// The console control handler: Ctrl-C, Ctrl-Break, closing the console and a
// shutdown stop the server (before the program manager exists they go to the
// core object as cmSignal, and the stop is marked so that the server never
// starts); true when the event was handled.
bool ServerCtrlHandler(port::ConsoleEvent event);
// The program's stop callback: StopServer.
void AppStopCallback(CClientContext* context);
// The core-object message hook: does nothing.
void AppNoopCallback(TObject* object, _tevent_* event);

// What the bootstrap asks of the event system.
namespace bootstrap_services {
// Marks the manager exempt from the runtime's abort of managers.
void MarkExempt(TManager* manager);
// Posts cmSignal with the first argument 2 to the core object; true when posted.
bool PostSignalToCore();
}  // namespace bootstrap_services

// Tests: forget that the server was stopped, so that it can run again.
void ResetServerStopForTest();

}  // namespace qn
