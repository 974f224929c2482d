// The gateway as a child process against the simulated Quenrel server in the
// test process: the server serving a catalogue, its session, a program folder
// with a configuration that points the program at the server and at a free
// loopback port, the program started and waited for until it listens and has
// logged in; stopped with one SIGTERM, after which it must end with status 0.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "qnsim/catalogue.h"
#include "qnsim/session.h"
#include "qnsim/sim_server.h"
#include "support/program_run.h"

namespace qn::test {

// The longest any step of a gateway test may take, in ms.
constexpr int kGatewayWait = 10000;

// Waits until the simulated server has accepted the login (at most timeout_ms).
bool WaitForLogin(qnsim::Session& session, int timeout_ms = kGatewayWait);

struct GatewayOptions {
  int log_level = 5;
  // Configuration lines beyond the connection's, each ended by a newline.
  std::string extra_config;
  // The server's catalogue; none: the sample catalogue.
  std::shared_ptr<const qnsim::Catalogue> catalogue;
  // When not 0, the server also answers the query for its generated hit set
  // of this many records (a query for the word "bigset").
  size_t big_set = 0;
  // The scheme of the listen address ("ssl:" for TLS); none: plain TCP.
  std::string listen_scheme;
};

class Gateway {
 public:
  Gateway() = default;
  // A program still running is ended with SIGKILL (by its ChildProcess).
  ~Gateway() = default;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Starts the server, writes the configuration, starts the program and waits
  // until it accepts connections and the server has seen its login.
  ::testing::AssertionResult Start(const GatewayOptions& options = {});
  // One SIGTERM, then the exit status (at most timeout_ms); nothing when the
  // program was never started or did not end in time.
  std::optional<int> Stop(int timeout_ms = kGatewayWait);
  bool running() const { return child_ != nullptr; }

  // The program's Z39.50 port.
  int port() const { return port_; }
  qnsim::SimServer& sim() { return sim_; }
  qnsim::Session& session() { return *session_; }
  const std::shared_ptr<const qnsim::Catalogue>& catalogue() const { return catalogue_; }
  const ProgramFolder& folder() const { return folder_; }
  ChildProcess& child() { return *child_; }
  // Everything the program wrote so far (standard output and error).
  std::string Output() const;
  // A new session for the server's next connection (the old one is dropped
  // first), as a server that started again would have.
  void RenewSession();

 private:
  std::shared_ptr<const qnsim::Catalogue> catalogue_;
  qnsim::SimServer sim_;
  qnsim::Session::Options session_options_;
  std::unique_ptr<qnsim::Session> session_;
  ProgramFolder folder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A test whose every case runs against its own gateway; the options come from
// Options() (override it for other configuration lines or log level).
class GatewayTest : public ::testing::Test {
 protected:
  virtual GatewayOptions Options() const { return {}; }
  void SetUp() override { ASSERT_TRUE(gateway_.Start(Options())); }
  void TearDown() override {
    if (!gateway_.running()) return;
    EXPECT_EQ(0, gateway_.Stop().value_or(-1)) << gateway_.Output();
  }

  int port() const { return gateway_.port(); }
  qnsim::SimServer& sim() { return gateway_.sim(); }
  qnsim::Session& session() { return gateway_.session(); }
  const qnsim::Catalogue& catalogue() const { return *gateway_.catalogue(); }
  const ProgramFolder& folder() const { return gateway_.folder(); }
  ChildProcess& child() { return gateway_.child(); }
  std::string Output() const { return gateway_.Output(); }

  Gateway gateway_;
};

}  // namespace qn::test
