// The simulated server as the benchmark starts it (build/bin/qnsim): its
// options, the port it reports, the generated large hit set behind
// `--big-set`, the counters it prints on SIGUSR1 and its end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qnsim/protocol.h"
#include "support/program_run.h"
#include "support/qnsim_client.h"
#include "support/qnsim_requests.h"

namespace {

using qn::test::BuiltBinDir;
using qn::test::ChildProcess;

// Each test runs the built program as a child process and judges it by its output file, its exit
// status and, in the first test, its answer to a raw client. The system picks the port when 0 is
// asked for, so a client can connect only after the port has been read back from the output. The
// output lives in a scratch folder that lasts for one test.
constexpr const char* kListening = "qnsim: listening on 127.0.0.1:";

class QnsimProgram : public ::testing::Test {
 protected:
  std::string Output() const { return folder_ + "/output.txt"; }
  std::string Program() const { return BuiltBinDir() + "/qnsim"; }

  // The port the program reports once it listens, or 0.
  static uint16_t ReportedPort(const ChildProcess& child) {
    // Waits for this text and not for the prefix, which could already be in the file while the
    // port's digits are not. Both a timeout and a missing prefix give 0.
    if (!child.WaitForOutput(" records)", 5000)) return 0;
    const std::string out = child.Output();
    const size_t at = out.find(kListening);
    if (at == std::string::npos) return 0;
    // atoi stops at the first character that is not a digit, so the rest of the line does no harm.
    return static_cast<uint16_t>(std::atoi(out.c_str() + at + std::strlen(kListening)));
  }

  void SetUp() override {
    char pattern[] = "/tmp/qnsim-program.XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  std::string folder_;
};

TEST_F(QnsimProgram, BigSetOptionGivesTheLargeHitSetAndTheCountersOnSignal) {
  ChildProcess child(Program(), {"--host", "127.0.0.1", "--port", "0", "--big-set", "700"}, Output());
  ASSERT_TRUE(child.started());
  const uint16_t port = ReportedPort(child);
  ASSERT_NE(port, 0) << child.Output();

  qnsim_test::RawSimClient client(port);
  ASSERT_TRUE(client.connected());
  auto answer = client.Ask(qnsim_test::QueryRequest("KERESS hunmarc REKORDOKAT AHOL CIM=\"bigset\""));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->code(), qnsim::kApThNew);
  // The hit count, read at payload offset 4, must equal the --big-set argument above.
  EXPECT_EQ(qnsim_test::Get32(answer->payload, 4), 700u);
  client.Disconnect();

  // Sent only after the query was answered, so the counter stands at 1, and before SIGTERM, which
  // ends the program.
  child.Signal(SIGUSR1);
  EXPECT_TRUE(child.WaitForOutput("queries 1,", 5000)) << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(5000), 0) << child.Output();
}

TEST_F(QnsimProgram, AnUnknownOptionOrABadPortEndsWithAnError) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {"unknown option", {"--no-such-option"}, "usage: qnsim"},
      {"port out of range", {"--port", "70000"}, "qnsim: cannot listen on"},
  };
  // 70000 is above 65535, the highest TCP port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child(Program(), c.arguments, Output());
    ASSERT_TRUE(child.started());
    const auto status = child.Wait(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(child.Output().find(c.says), std::string::npos) << child.Output();
  }
}

}  // namespace
