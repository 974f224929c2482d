// The run frame of the client application: the process entry's work (network
// library, the program main, the exit hooks), the start-up sequence that sets
// up the process-wide state in one fixed order, and the three steps through
// which the program main runs the client: InitClient (command line and crash
// reporter), RunClient (the outer catch ladder) and ClientMain (everything
// from the banner to the last log line).
#pragma once

#include <cstdint>

namespace qn {

class CClientContext;
struct OptionEntry;

// The build number shown in the banner when the program sets none.
inline constexpr uint16_t kDefaultBuildNumber = 1680;

// Exit codes of the frame itself.
inline constexpr int kExitNetworkLibrary = -7;  // the network library cannot start
inline constexpr int kExitCommandLine = 7;
inline constexpr int kExitHelp = 8;
inline constexpr int kExitStartUp = 3;
inline constexpr int kExitCoreObject = -32;

// The program main that the process entry calls.
using ProgramEntry = int (*)(int argc, char** argv);

// The process-wide state in its fixed order: the exit-hook list with the log's
// CloseLog as its first hook, the program context, the common option table,
// the primary thread's per-thread block. Idempotent.
void StartUpProcess();

// The process entry: start-up, the network library (-7 with a line on
// standard error when it cannot start; no exit hook runs then), the program
// main, the exit hooks; the program main's result.
int ProcessMain(int argc, char** argv, ProgramEntry app_main);

// Command line and crash reporter; verdicts land in the context (help byte,
// command-line-error byte). Names the instance and the display name when the
// program left them empty, and appends "." and the "config" option's value to
// the program name and the network configuration name.
void InitClient(CClientContext* context, const OptionEntry* program_options, int entry_count);

// ClientMain inside the standard catch ladder (logged on "QNCLIENT"): its
// code, or the ladder's code for an exception that escaped it.
int RunClient(CClientContext* context);

// The run: preamble verdicts (7, 8), configuration and log (3), object and
// event systems (3), the core object (-32), the network (its code), the event
// loop (the core object's exit reason), then the closing steps: exit phase,
// exit message, stop callback, the library records freed once the program
// manager's thread has ended, network and event shutdown, log flush, the
// final "QuenrelClient kilépett" line and the launcher's signal. When an
// exception escapes, what was started is still stopped (the stop callback,
// the network, the event system) before it goes on to RunClient, so no thread
// outlives the resources the exit hooks free.
int ClientMain(CClientContext* context);

namespace runframe_services {
// What ClientMain starts; tests may replace it.
struct Services {
  int (*set_up_network)(CClientContext* context);
  void (*net_shutdown)();
};
Services SetServicesForTest(const Services& services);
}  // namespace runframe_services

}  // namespace qn
