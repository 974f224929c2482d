// The exit-hook list: order, capacity and clearing.
#include "client/exithooks.h"

#include <gtest/gtest.h>

#include <string>

namespace qn {
namespace {

// Hooks take no arguments, so they record their run order here; the string outlives a test, so
// each test clears it first.
std::string g_trace;
void A() { g_trace += "A"; }
void B() { g_trace += "B"; }
void C() { g_trace += "C"; }

TEST(ExitHooks, RunLastRegisteredFirst) {
  CExitHookList list;
  g_trace.clear();
  list.Run();  // empty: nothing happens
  EXPECT_EQ(g_trace, "");
  list.Add(A);
  list.Add(B);
  list.Add(C);
  list.Run();
  EXPECT_EQ(g_trace, "CBA");
  list.Clear();
  g_trace.clear();
  list.Run();
  EXPECT_EQ(g_trace, "");
}

TEST(ExitHooks, SeventeenthRegistrationIsRefused) {
  CExitHookList list;
  for (int i = 0; i < CExitHookList::kCapacity; ++i) list.Add(A);
  // Capturing starts after the sixteen accepted hooks, so the text checked below comes from the
  // refused one alone.
  testing::internal::CaptureStderr();
  list.Add(C);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(list.Count(), 16);
  // With start position 0, rfind can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(err.rfind("HIBA: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  g_trace.clear();
  list.Run();
  EXPECT_EQ(g_trace, std::string(16, 'A'));  // the refused hook never runs
}

}  // namespace
}  // namespace qn
