// The program context's defaults, its atomic fields and the database-context
// accessors.
#include "client/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace qn {
namespace {

TEST(ClientContext, Defaults) {
  CClientContext c;
  EXPECT_EQ(c.GetFlags(), 0u);
  EXPECT_EQ(c.network_config_name, "network");
  EXPECT_STREQ(c.descriptor_module_name, "dbdescs");
  EXPECT_EQ(c.program_name, "dbclient");
  EXPECT_EQ(c.core_address, -1);
  EXPECT_EQ(c.program_manager.load(), nullptr);
  EXPECT_TRUE(c.user_dref.IsNull());
  EXPECT_EQ(c.user_dref.raw().type(), 255);
  // A wait of 0 milliseconds only polls the event, so the test does not block.
  EXPECT_EQ(c.logged_in.wait_reset(0), 0u);  // starts logged out
  EXPECT_TRUE(c.instance_name.empty());
  EXPECT_EQ(&GetClientContext(), &GetClientContext());
}

TEST(ClientContext, ManagersAreSetOnlyOnce) {
  CClientContext c;
  // Made-up addresses serve as markers; they are stored and compared, not dereferenced.
  auto* first = reinterpret_cast<TManager*>(0x1000);
  auto* second = reinterpret_cast<TManager*>(0x2000);
  EXPECT_TRUE(c.SetProgramManagerOnce(first));
  EXPECT_FALSE(c.SetProgramManagerOnce(second));
  EXPECT_EQ(c.program_manager.load(), first);
  // The two manager slots are independent: the value refused for the first is accepted by the
  // second.
  EXPECT_TRUE(c.SetRequestingManagerOnce(second));
  EXPECT_EQ(c.requesting_manager.load(), second);
}

TEST(ClientContext, FlagBitsFromSeveralThreads) {
  CClientContext c;
  c.SetFlags(kCtxAutoReconnect | kCtxBanner);
  std::thread t([&] { c.SetFlags(kCtxExitPhase); });
  // Joining first makes the thread's change visible to the checks below. SetFlags adds bits, so
  // the two set earlier must survive it.
  t.join();
  EXPECT_TRUE(c.HasFlag(kCtxExitPhase));
  c.ClearFlags(kCtxBanner);
  EXPECT_EQ(c.GetFlags(), kCtxAutoReconnect | kCtxExitPhase);
}

// The calling thread's own context is looked up first and the process default is used when it is
// null, so setting null brings the default back.
TEST(DbContextAccess, ThreadOverridesTheDefault) {
  auto* def = reinterpret_cast<DbContext*>(0x100);
  auto* own = reinterpret_cast<DbContext*>(0x200);
  SetDefaultDbContext(def);
  EXPECT_EQ(GetDbContext(), def);
  SetThreadDbContext(own);
  EXPECT_EQ(GetDbContext(), own);
  DbContext* other = nullptr;
  std::thread t([&] { other = GetDbContext(); });  // a thread that never set slot 2
  t.join();
  EXPECT_EQ(other, def);
  SetThreadDbContext(nullptr);
  EXPECT_EQ(GetDbContext(), def);
  // The default outlives the test, so the made-up pointer must not stay in it.
  SetDefaultDbContext(nullptr);
}

}  // namespace
}  // namespace qn
