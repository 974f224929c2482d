// A console event in the first moments of the run, before the program manager
// exists: it goes to the core object as cmSignal with 2, and a Z39.50 server
// that starts after it returns at once instead of serving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../client/event_test_util.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/objects.h"
#include "dbclient/qnz3950/ztest.h"
#include "support/zserver.h"

namespace qn {
namespace {

std::atomic<int> g_signals{0};
std::atomic<uintptr_t> g_signal_argument{0};

int CoreHandler(TObject*, _tevent_* event) {
  if (event->command == cmSignal) {
    g_signal_argument = event->a1;
    ++g_signals;
  }
  return 0;
}

TEST(EarlySignal, GoesToTheCoreObjectAndTheServerNeverServes) {
  InitObjects(nullptr, nullptr, 0, 0);
  InitEvents(nullptr, nullptr, nullptr, &test::FilterRecord::Filter);
  CClientContext& context = GetClientContext();
  context.program_manager.store(nullptr);

  // No core object yet: the event is not handled (its default action follows).
  ExchangeCurrentCoreObject(nullptr);
  EXPECT_FALSE(ServerCtrlHandler(port::ConsoleEvent::CtrlC));
  ResetServerStopForTest();

  TObject* core = CreateObject(0, nullptr, &CoreHandler, nullptr, 0, otObj);
  ASSERT_NE(nullptr, core);
  ExchangeCurrentCoreObject(core);
  EXPECT_TRUE(ServerCtrlHandler(port::ConsoleEvent::Shutdown));
  test::RunPosted();
  EXPECT_EQ(1, g_signals.load());
  EXPECT_EQ(2u, g_signal_argument.load());

  // The program manager's server, started after the event, ends at once.
  context.config["z39listen"] = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  std::atomic<bool> finished{false};
  int result = -100;
  std::thread server([&] {
    result = ztest_main(nullptr, &context);
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(finished.load());
  if (finished) {
    server.join();
  } else {
    server.detach();  // keep the failure report instead of a hang
  }
  EXPECT_EQ(0, result);

  ExchangeCurrentCoreObject(nullptr);
  CloseObject(core);
  test::RunPosted();
}

}  // namespace
}  // namespace qn
