// The running program when no thread can be made for a new association: the
// child's address space is limited so that only a few association threads fit,
// then clients connect until one is hung up on. The process must stay up,
// log why, keep serving the associations it has and, once they end, serve new
// clients again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbclient/qnz3950/listener_threads.h"
#include "support/gateway_fixture.h"
#include "support/zoom_association.h"

namespace qn {
namespace {

constexpr int kMaxAssociations = 200;  // more than fit under the limit below

// The process's virtual memory size in bytes (VmSize), or 0.
rlim_t VirtualMemorySize(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

bool Searches(test::ZoomAssociation& client) {
  int error = 0;
  std::string addinfo;
  return client.Search(nullptr, "@attr 1=1003 N\xE1" "das", &error, &addinfo) > 0 && error == 0;
}

class ThreadLimitTest : public test::GatewayTest {};

TEST_F(ThreadLimitTest, AConnectionWithoutAThreadIsClosedAndTheServerGoesOn) {
  if (!kListenerThreadGuardBuilt)
    GTEST_SKIP() << "a sanitizer build keeps its runtime's pthread_create";
  const pid_t pid = child().pid();
  const rlim_t size = VirtualMemorySize(pid);
  ASSERT_GT(size, 0u);
  // Room for a few association threads (each reserves a stack of some MiB).
  const rlimit limit{size + (64u << 20), size + (64u << 20)};
  ASSERT_EQ(0, prlimit(pid, RLIMIT_AS, &limit, nullptr));

  std::vector<std::unique_ptr<test::ZoomAssociation>> held;
  bool refused = false;
  while (!refused && held.size() < kMaxAssociations) {
    auto client = std::make_unique<test::ZoomAssociation>(port());
    if (client->Error() != 0) {
      refused = true;
    } else {
      held.push_back(std::move(client));
    }
  }
  ASSERT_TRUE(refused) << held.size() << " associations were served";
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(child().Wait(100).has_value()) << "the program ended:\n" << Output();
  EXPECT_TRUE(child().WaitForOutput("nem indítható szál a kiszolgálására", test::kGatewayWait))
      << Output();

  // The associations that have their thread are still served.
  EXPECT_TRUE(Searches(*held.front())) << Output();
  EXPECT_TRUE(Searches(*held.back())) << Output();

  // Once they end, their threads' room serves new clients.
  held.clear();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    test::ZoomAssociation client(port());
    served = client.Error() == 0 && Searches(client);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served) << Output();
}

}  // namespace
}  // namespace qn
