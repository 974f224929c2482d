// The run frame: the command line's verdicts and names, the orderly closing
// steps when the network cannot be set up and when the core object ends the
// loop, and an exception escaping the run, which still stops the program's
// work, the network and the event system before the ladder's code is returned.
// Each run of ClientMain goes in a child process of its own: the event system
// runs once per process.
#include "client/runframe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "client/cmdline.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/log.h"
#include "client/manager.h"
#include "prog/lib2proc.h"
#include "platform/program_path.h"
#include "qncore/format.h"

namespace qn {
namespace {

std::mutex g_lock;
std::vector<std::wstring> g_lines;

void Capture(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  std::wstring line = FormatWStrV(format, args);
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.push_back(line);
}

bool Logged(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (const std::wstring& line : g_lines)
    if (line.find(text) != std::wstring::npos) return true;
  return false;
}

const OptionEntry kNoOptions[1] = {{nullptr, nullptr}};

void Parse(CClientContext& context, const std::vector<const char*>& argv) {
  SetProcessArguments(static_cast<int>(argv.size()), argv.data());
  InitClient(&context, kNoOptions, 1);
}

TEST(RunFrame, CommandLineVerdictsAndNames) {
  {
    CClientContext context;
    context.program_name = "qnz";
    Parse(context, {"/x/qnz", "--config", "test"});
    EXPECT_EQ("qnz", context.instance_name);  // named before the configuration was appended
    EXPECT_EQ("Quenrel qnz", context.display_name);
    EXPECT_EQ("qnz.test", context.program_name);
    EXPECT_EQ("network.test", context.network_config_name);
    EXPECT_EQ(0, context.help_requested + context.command_line_error);
  }
  {
    CClientContext context;
    context.program_name = "qnz";
    context.display_name = "Own Name";
    Parse(context, {"/x/qnz", "[demo]", "free", "words"});
    EXPECT_EQ("Own Name", context.display_name);
    EXPECT_EQ("qnz.demo", context.program_name);
  }
  struct Case {
    std::vector<const char*> argv;
    int code;
  };
  const Case cases[] = {
      {{"/x/qnz", "--HELP", "--bogus"}, kExitHelp},
      {{"/x/qnz", "-help"}, kExitHelp},
      {{"/x/qnz", "--bogus"}, kExitCommandLine},
      {{"/x/qnz", "--config"}, kExitCommandLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    CClientContext context;
    context.program_name = "qnz";
    Parse(context, c.argv);
    EXPECT_EQ(c.code, ClientMain(&context));
    // The verdict comes before the configuration: nothing was looked for.
    EXPECT_EQ("network", context.network_config_name);
    EXPECT_FALSE(context.HasFlag(kCtxExitPhase));
  }
}

// A program folder of its own with a configuration file for "qnz". The test
// makes the folder and removes it; its death-test child, which runs SetUp again
// and ends with _Exit before any TearDown, is given the same folder through the
// environment, so that it leaves none behind.
class RunFrameProcess : public ::testing::Test {
 protected:
  static constexpr const char* kFolderVariable = "QNZ_RUNFRAME_TEST_FOLDER";

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(kFolderVariable)) {
      folder_ = inherited;
    } else {
      char folder[] = "/tmp/qnz-runframe-XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(folder));
      folder_ = folder;
      owns_folder_ = true;
      setenv(kFolderVariable, folder_.c_str(), 1);
    }
    std::ofstream(folder_ + "/qnz.cfg") << "loglevel=5\nlogfile=stderr\n";
  }
  void TearDown() override {
    if (!owns_folder_) return;
    unsetenv(kFolderVariable);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Prepares a run of ClientMain in this process: the program path in the
  // folder, the log captured, the network step and shutdown replaced.
  void PrepareRun(CClientContext& context, int (*set_up_network)(CClientContext*)) {
    port::SetProgramPathForTesting(folder_ + "/qnz");
    SetLogFunction(&Capture);
    context.program_name = "qnz";
    context.stop_callback = [](CClientContext*) { ++stops_; };
    runframe_services::SetServicesForTest({set_up_network, [] { ++net_shutdowns_; }});
  }

  std::string folder_;
  bool owns_folder_ = false;
  static inline std::atomic<int> stops_{0};
  static inline std::atomic<int> net_shutdowns_{0};
  friend int RunFrameProcessStops();
};

int RunFrameProcessStops() { return RunFrameProcess::stops_.load(); }

int RunFrameProcessStops();

// Exit codes of the child: 0 when every check held, else the failed check's number.
#define CHILD_CHECK(number, condition) \
  if (!(condition)) std::_Exit(number)

TEST_F(RunFrameProcess, NetworkSetUpFailureSkipsTheLoopButClosesInOrder) {
  EXPECT_EXIT(
      {
        CClientContext context;
        PrepareRun(context, [](CClientContext*) { return 3; });
        const int code = RunClient(&context);
        CHILD_CHECK(1, code == 3);
        CHILD_CHECK(2, stops_ == 1);
        CHILD_CHECK(3, net_shutdowns_ == 0);  // the loop was never entered
        CHILD_CHECK(4, !HasEventWindow());
        CHILD_CHECK(5, context.HasFlag(kCtxExitPhase));
        CHILD_CHECK(6, Logged(L"Hiba: ") && Logged(L" (3).\n"));
        CHILD_CHECK(7, Logged(L"QuenrelClient kilépett (3)\n"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunFrameProcess, TheCoreObjectsExitReasonIsTheCode) {
  EXPECT_EXIT(
      {
        CClientContext context;
        // The network "starts" and the run is asked to end at once with 5.
        PrepareRun(context, [](CClientContext* c) {
          return PutMessage(c->core_object, cmDelayedBreak, 5) == 1 ? 0 : 99;
        });
        const int code = RunClient(&context);
        CHILD_CHECK(1, code == 5);
        CHILD_CHECK(2, stops_ == 1);
        CHILD_CHECK(3, net_shutdowns_ == 1);
        CHILD_CHECK(4, !HasEventWindow());
        CHILD_CHECK(5, GetCurrentCoreObject() == nullptr);
        CHILD_CHECK(6, Logged(L" (5).\n"));
        CHILD_CHECK(7, Logged(L"QuenrelClient kilépett (5)\n"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program's work, which reads the library record until it is stopped.
std::atomic<int> g_record_seen_after_stop{-1};

void ProgramWork(TManager*) {
  while (RunFrameProcessStops() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_record_seen_after_stop = DefaultDbContext()->library_loaded.load() ? 1 : 0;
}

TEST_F(RunFrameProcess, TheLibraryRecordsOutliveTheProgramsWork) {
  EXPECT_EXIT(
      {
        CClientContext context;
        PrepareRun(context, [](CClientContext* c) {
          DefaultDbContext()->library_loaded.store(true);
          c->program_manager.store(CreateManager(0, 0, &ProgramWork, nullptr));
          return PutMessage(c->core_object, cmDelayedBreak, 5) == 1 ? 0 : 99;
        });
        const int code = RunClient(&context);
        CHILD_CHECK(1, code == 5);
        CHILD_CHECK(2, g_record_seen_after_stop.load() == 1);
        CHILD_CHECK(3, !DefaultDbContext()->library_loaded.load());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunFrameProcess, AnEscapingExceptionStillStopsWhatRuns) {
  EXPECT_EXIT(
      {
        CClientContext context;
        PrepareRun(context, [](CClientContext*) -> int { throw std::bad_alloc(); });
        const int code = RunClient(&context);
        CHILD_CHECK(1, code == -4);
        CHILD_CHECK(2, stops_ == 1);
        CHILD_CHECK(3, net_shutdowns_ == 1);
        CHILD_CHECK(4, !HasEventWindow());
        CHILD_CHECK(5, Logged(L"std::bad_alloc\n"));
        // The closing steps of an ordinary end are not run.
        CHILD_CHECK(6, !Logged(L"QuenrelClient kilépett"));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qn
