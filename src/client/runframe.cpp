// The run frame: process entry, start-up sequence, InitClient, RunClient and
// ClientMain.
#include "client/runframe.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "client/catch_ladder.h"
#include "client/cmdline.h"
#include "client/config.h"
#include "client/context.h"
#include "client/coreobj.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/evthook.h"
#include "client/exithooks.h"
#include "client/linmod.h"
#include "client/log.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/netsetup.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/netcfg.h"
#include "prog/lib2proc.h"
#include "qncore/codeset.h"
#include "qncore/crash.h"
#include "qncore/errtext.h"
#include "qncore/exception.h"

namespace qn {

namespace {

QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")

void LadderLine(uint32_t flags, const wchar_t* line) { LogQnClient(flags, L"%s", line); }

// The banner's version numbers.
constexpr unsigned kVersionMajor = 2;
constexpr unsigned kVersionMinor = 1;
constexpr unsigned kVersionPatch = 1;

std::mutex g_services_lock;
runframe_services::Services g_services{&SetUpNetwork, &NetShutdown};

runframe_services::Services CurrentServices() {
  std::lock_guard<std::mutex> guard(g_services_lock);
  return g_services;
}

// At most `limit` wide characters.
std::wstring Clipped(const std::string& text_latin2, size_t limit) {
  std::wstring wide = Latin2ToWStr(text_latin2);
  if (wide.size() > limit) wide.resize(limit);
  return wide;
}

// What the run has started, so that every way out stops it.
struct RunState {
  bool objects = false;   // InitObjects succeeded
  bool network = false;   // SetUpNetwork was called
  bool loop = false;      // the event loop was entered
  bool records = false;   // the library records are to be freed
};

// Steps 8 to 16: configuration and log up to the release of the core object.
int StartAndRun(CClientContext* context, RunState& state) {
  if (!LoadConfigAndLog(context)) return kExitStartUp;

  SetDefaultDbContext(DefaultDbContext());

  if (InitObjects(nullptr, nullptr, 0, 0) == 0) {
    LogQnClient(1, L"InitObjects sikertelen (%d)\n", errno);
    return kExitStartUp;
  }
  state.objects = true;
  if (InitClientEvents() == 0) {
    LogQnClient(1, L"InitEvents sikertelen (%d)\n", errno);
    return kExitStartUp;
  }

  TObject* core = CreateObject(0, nullptr, &CoreObjHandler, nullptr, 72, otObj);
  if (!core) {
    LogQnClient(1, L"Objektum letrehozasa sikertelen\n");
    return kExitCoreObject;
  }
  context->core_object = core;
  ExchangeCurrentCoreObject(core);

  PutMessage(core, cmInit, reinterpret_cast<uintptr_t>(context));
  state.network = true;
  int code = CurrentServices().set_up_network(context);
  if (code == 0) {
    state.loop = true;
    code = ExecuteMessageLoop(nullptr);
  }

  CheckOutServer(core, static_cast<uint16_t>(context->core_address));
  CloseObject(core);
  state.records = true;  // freed once the program's work has ended
  return code;
}

// Stops what runs when an exception leaves the run: the program's work (its
// stop callback), the network and the event system, each step guarded.
void StopAfterEscape(CClientContext* context, const RunState& state) {
  context->SetFlags(kCtxExitPhase);
  const auto guarded = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  if (context->stop_callback) guarded([&] { context->stop_callback(context); });
  if (state.network) guarded([] { CurrentServices().net_shutdown(); });
  if (state.objects) guarded([] { ShutdownEvents(); });
  guarded([] { FlushLog(); });
}

void LogExitMessage(int code) {
  if (code == 10) return;
  const std::wstring text = Latin2ToWStr(GetExitCodeText(code));
  if (code == 0) {
    LogQnClient(0, L"A program kilépett.\n");
  } else if (code == 1 || code == 2) {
    LogQnClient(0, L"A program kilépett: %s (%d).\n", text.c_str(), code);
  } else {
    LogQnClient(1, L"Hiba: %s (%d).\n", text.c_str(), code);
  }
}

}  // namespace

void StartUpProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    CExitHookList& hooks = CExitHookList::Instance();
    // The log registers CloseLog while the process is initialised; without
    // it (a test's process) it is registered here, still first.
    if (hooks.Count() == 0) hooks.Add(&CloseLog);
    GetClientContext();
    int count = 0;
    CommonOptions(&count);
    GetThreadData();
  });
}

int ProcessMain(int argc, char** argv, ProgramEntry app_main) {
  StartUpProcess();
  if (NetworkStartup() == 0) {
    const std::string number = std::to_string(errno);
    std::fprintf(stderr, "A hálózat inicializálása sikertelen (%s), a program most kilép.\n",
                 number.c_str());
    return kExitNetworkLibrary;
  }
  const int result = app_main(argc, argv);
  RunExitHooks();
  return result;
}

void InitClient(CClientContext* context, const OptionEntry* program_options, int entry_count) {
  try {
    if (context->instance_name.empty()) context->instance_name = context->program_name;
    if (context->display_name.empty()) context->display_name = "Quenrel " + context->instance_name;

    const std::wstring title = Clipped(context->display_name, 128);
    const std::wstring program = Clipped(context->program_name, 64);
    InstallCrashHandler(true, title.c_str(), program.c_str(), &LogWrite);
    SetCrashFlags(kCrashSystemFlags);

    const std::vector<std::string> arguments = GetProcessArguments();
    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    if (ParseCommandLine(context->options, argv.data(), static_cast<int>(arguments.size()),
                         program_options, entry_count)) {
      context->help_requested = 1;
      return;
    }
    const std::string config = GetOptionString("config", *context);
    if (!config.empty()) {
      context->network_config_name += "." + config;
      context->program_name += "." + config;
    }
  } catch (const runtime_exception& e) {
    if (!e.is_quiet()) std::fprintf(stderr, "%s\n", e.what());
    context->command_line_error = 1;
  } catch (const std::exception&) {
    std::fprintf(stderr, "A parancssor feldolgozása sikertelen.\n");
    context->command_line_error = 1;
  }
}

int RunClient(CClientContext* context) {
  int code = 0;
  const int ladder = RunCatchLadder(&LadderLine, [&] { code = ClientMain(context); });
  return ladder == kLadderOk ? code : ladder;
}

int ClientMain(CClientContext* context) {
  SetThreadSlot(kSlotThrow, 1, 0);
  if (context->log_flags != 0)
    OpenLog(3, "stderr", 0xFFFFFFFFu, context->log_flags | kLogOpenKeepBuffering);
  if (context->build_number == 0) context->build_number = kDefaultBuildNumber;
  if (context->HasFlag(kCtxBanner)) {
    const std::wstring build =
        context->build_number ? L"." + std::to_wstring(context->build_number) : std::wstring();
    LogQnClient(0, L"*** %s V%u.%02u.%02u%s%s\n", Latin2ToWStr(context->display_name).c_str(),
                kVersionMajor, kVersionMinor, kVersionPatch, build.c_str(), L"");
  }
  if (context->command_line_error) return kExitCommandLine;
  if (context->help_requested) return kExitHelp;

  RunState state;
  int code = 0;
  try {
    code = StartAndRun(context, state);
  } catch (...) {
    StopAfterEscape(context, state);
    throw;
  }

  context->SetFlags(kCtxExitPhase);
  LogExitMessage(code);
  if (context->stop_callback) context->stop_callback(context);
  // The association threads may read the library records (or be loading
  // them) until the program's work has ended: the records are freed after the
  // program manager's thread, while the network that owns their buffers runs.
  if (state.records) {
    if (TManager* manager = context->program_manager.load()) JoinManagerThread(manager);
    FreeKvtRecs(0);
  }
  if (state.loop) CurrentServices().net_shutdown();
  if (state.objects) ShutdownEvents();
  FlushLog();
  LogQnClient(4, L"QuenrelClient kilépett (%d)\n", code);
  return SignalParentExit(code);
}

namespace runframe_services {

Services SetServicesForTest(const Services& services) {
  std::lock_guard<std::mutex> guard(g_services_lock);
  runframe_services::Services previous = g_services;
  g_services = services;
  return previous;
}

}  // namespace runframe_services

}  // namespace qn
