// The program's main: the gateway's identity, flags and callbacks in the
// program context, its console control handler, and the run of the client.
#include <string>

#include "client/cmdline.h"
#include "client/context.h"
#include "client/linmod.h"
#include "client/qnmain.h"
#include "client/runframe.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/ztest.h"
#include "platform/console_control.h"

namespace qn {

namespace {

constexpr uint32_t kGatewayFlags = kCtxLoaderFirstMode | kCtxAutoReconnect | kCtxDirectLogin |
                                   kCtxEarlyProgram | kCtxOwnConsoleHandler |
                                   kCtxStrictServerErrors | kCtxBanner;

// The gateway adds no options of its own: one empty entry.
const OptionEntry kProgramOptions[1] = {{nullptr, nullptr}};

}  // namespace

int AppMain(int argc, char** argv) {
  CClientContext& context = GetClientContext();
  context.program_name = "qnz3950";
  context.display_name = "Quenrel Z39.50 Szerver";
  context.SetFlags(kGatewayFlags);
  context.stop_callback = &AppStopCallback;
  context.core_message_hook = &AppNoopCallback;
  context.manager_entry = &_QuenrelMain;
  if (IsRedirectedProcess()) context.log_flags = 8;
  context.login_number = 0;

  // Console events reach ServerCtrlHandler from here to the end of the run.
  port::ConsoleControl console;
  console.Start(&ServerCtrlHandler);

  SetProcessArguments(argc, argv);
  InitClient(&context, kProgramOptions, 1);
  const int code = RunClient(&context);
  // A server that could not listen asks the core object for the start-up
  // failure's end; should the run still have ended as if normally, it failed
  // to start all the same.
  if (code == 0 && ServerFailedToListen()) {
    ServerLog(0, L"A program kilépési kódja %d: a Z39.50 szerver nem indult el.\n", kExitStartUp);
    return kExitStartUp;
  }
  return code;
}

}  // namespace qn
