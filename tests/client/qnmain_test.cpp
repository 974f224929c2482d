// The program manager's thread body: the manager registers itself in the
// context, the program's main runs inside the catch ladder, and its end asks
// the core object to end the run with the ladder's reason.
#include "client/qnmain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/manager.h"
#include "client/objects.h"
#include "event_test_util.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::LogCapture;

std::atomic<int> g_breaks{0};
// Starts at 12345, a value no test expects, so a reason of 0 can only have been written by
// CoreHandler.
std::atomic<intptr_t> g_reason{12345};

// The reason travels in a1 and is read back as a signed value, so the ladder's negative codes
// compare directly with those in the cases.
int CoreHandler(TObject*, _tevent_* event) {
  if (event->command == cmDelayedBreak) {
    g_reason = static_cast<intptr_t>(event->a1);
    ++g_breaks;
  }
  return 0;
}

int ReturnsFive(TManager*, CClientContext*) { return 5; }
int Signalled(TManager*, CClientContext*) { throw signal_exception(2); }
int OutOfMemory(TManager*, CClientContext*) { throw std::bad_alloc(); }
// An int is no std::exception, so only a catch-all handler can stop this one.
int Unknown(TManager*, CClientContext*) { throw 42; }

class QuenrelMainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr, nullptr, &test::FilterRecord::Filter);
  }
  void SetUp() override {
    g_breaks = 0;
    g_reason = 12345;
    core_ = CreateObject(0, nullptr, &CoreHandler, nullptr, 0, otObj);
    ASSERT_NE(nullptr, core_);
    context_.core_object = core_;
  }
  void TearDown() override {
    // The logging switch and the program main are set outside the fixture, so they are put back
    // here for the next test. core_ is null when a test has closed the object itself.
    SetLadderLogging(true);
    qnmain_services::SetProgramMainForTest(nullptr);
    if (core_) CloseObject(core_);
    test::RunPosted();
  }
  // Runs the body on a program manager's thread and waits for its post.
  void Run(qnmain_services::ProgramMain program_main) {
    qnmain_services::SetProgramMainForTest(program_main);
    TManager* manager = CreateManager(0, kManagerThrow, &_QuenrelMain, &context_);
    ASSERT_NE(nullptr, manager);
    // Run gives up its reference to the manager before it returns, so the tests only compare this
    // pointer and do not follow it.
    manager_ = manager;
    // After the join the body has ended and its post is queued, so RunPosted can deliver it to
    // CoreHandler before the test reads the counters.
    JoinManagerThread(manager);
    CloseObject(manager);
    test::RunPosted();
  }

  CClientContext context_;
  TObject* core_ = nullptr;
  TManager* manager_ = nullptr;
};

// The main's 5 goes to program_result only; the reason for a normal end is 0 whatever the main
// returned.
TEST_F(QuenrelMainTest, NormalEndStoresTheResultAndAsksForReasonZero) {
  LogCapture log;
  Run(&ReturnsFive);
  EXPECT_EQ(manager_, context_.program_manager.load());
  EXPECT_EQ(manager_, context_.requesting_manager.load());
  EXPECT_EQ(5, context_.program_result);
  EXPECT_EQ(1, g_breaks.load());
  EXPECT_EQ(0, g_reason.load());
  EXPECT_TRUE(LogCapture::Has(L"QuenrelMain exited with code 5\n"));
  EXPECT_TRUE(LogCapture::Has(L"_QuenrelMain: posting cmDelayedBreak (0)\n"));
}

// A main that throws returns no result, so program_result stays 0 and the exit line says code 0;
// only the reason tells the exceptions apart. Switching ladder logging off silences the signal's
// line, but the bad_alloc line is still written.
TEST_F(QuenrelMainTest, EscapingExceptionsBecomeTheLadderReason) {
  struct Case {
    qnmain_services::ProgramMain program_main;
    bool ladder_logging;
    intptr_t reason;
    const wchar_t* line;
    bool logged;
  };
  const Case cases[] = {
      {&Signalled, true, -8, L"signal_exception", true},
      {&Signalled, false, -8, L"signal_exception", false},
      {&OutOfMemory, false, -4, L"std::bad_alloc", true},
      {&Unknown, true, -6, L"Unknown exception\n", true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    SetLadderLogging(c.ladder_logging);
    g_breaks = 0;
    context_.program_result = 0;
    Run(c.program_main);
    EXPECT_EQ(1, g_breaks.load());
    EXPECT_EQ(c.reason, g_reason.load());
    EXPECT_EQ(0, context_.program_result);
    EXPECT_TRUE(LogCapture::Has(L"QuenrelMain exited with code 0\n"));
    EXPECT_EQ(c.logged, LogCapture::Has(c.line)) << c.reason;
  }
}

TEST_F(QuenrelMainTest, NothingIsPostedWhenTheCoreObjectHasGone) {
  // A program manager set before is kept.
  auto* earlier = reinterpret_cast<TManager*>(&context_);
  // This test only compares the pointer, so any non-null address that differs from the new manager
  // will do.
  context_.program_manager.store(earlier);
  // The context still holds the closed object's address, so a null check alone could not stop the
  // post. Clearing core_ keeps TearDown from closing the object a second time.
  CloseObject(core_);
  core_ = nullptr;
  test::RunPosted();
  Run(&ReturnsFive);
  EXPECT_EQ(0, g_breaks.load());
  EXPECT_EQ(earlier, context_.program_manager.load());
  // Unlike the program manager, the requesting manager is set to the new one even when an earlier
  // manager was kept.
  EXPECT_EQ(manager_, context_.requesting_manager.load());
}

}  // namespace
}  // namespace qn
