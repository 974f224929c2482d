// The program manager's thread body.
#include "client/qnmain.h"

#include <atomic>
#include <cstdlib>

#include "client/catch_ladder.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/log.h"
#include "client/manager.h"
#include "client/objects.h"
#include "dbclient/qnz3950/ztest.h"
#include "qncore/crash.h"

namespace qn {

namespace {

// Runs the program's main on the manager's thread and turns its end into a message to the core
// object. The context carries the manager in and the program result out, while the catch ladder's
// reason travels in the message. The main is read from an atomic pointer, which a test can replace
// beforehand.
QN_LOG_WRITER(LogCore, kLogChannelClient, L"CORE")

// The run ends at once with this code when the end cannot be asked for.
constexpr int kExitPostFailed = -31;

std::atomic<qnmain_services::ProgramMain> g_program_main{&ztest_main};

void LadderLine(uint32_t flags, const wchar_t* line) { LogCore(flags, L"%s", line); }

}  // namespace

void _QuenrelMain(TManager* manager) {
  InstallCrashStackForThread();
  auto* context = static_cast<CClientContext*>(manager->user_data);
  context->SetProgramManagerOnce(manager);
  context->SetRequestingManagerOnce(manager);

  int program_result = 0;
  // Set only after the main has come back, so a run cut short by an exception leaves the context's
  // earlier program_result untouched.
  bool returned = false;
  const int reason = RunCatchLadder(&LadderLine, [&] {
    program_result = g_program_main.load()(manager, context);
    returned = true;
  });
  if (returned) context->program_result = program_result;

  LogCore(5, L"QuenrelMain exited with code %d\n", context->program_result);
  LogCore(5, L"_QuenrelMain: posting cmDelayedBreak (%d)\n", reason);
  TObject* core = context->core_object;
  if (core && IsObjectValid(core) &&
      PutMessage(core, cmDelayedBreak, static_cast<uintptr_t>(static_cast<intptr_t>(reason))) != 1) {
    LogCore(1, L"_QuenrelMain: cmDelayedBreak (%d) cannot be posted, the program ends\n", reason);
    // _Exit runs no destructors or exit handlers, so the log has to be flushed first.
    FlushLog();
    std::_Exit(kExitPostFailed);
  }
}

namespace qnmain_services {

ProgramMain SetProgramMainForTest(ProgramMain program_main) {
  return g_program_main.exchange(program_main ? program_main : &ztest_main);
}

}  // namespace qnmain_services

}  // namespace qn
