// The gateway against the simulated Quenrel server for integration tests: start
// in order (server, configuration, program, port, login) and a stop by SIGTERM.
#include "support/gateway_fixture.h"

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qnsim/big_set.h"
#include "support/zserver.h"

namespace qn::test {

// Brings up a simulated server together with a child program that connects to it, and stops the
// program again. Start builds a session over the server, writes both port numbers into the
// configuration, spawns the program and then polls twice, first for the open port and then for the
// login flag, so success means both sides are ready. A failed step returns at once with a message
// and leaves what was built so far in place. Stop and Output work on the same child.
bool WaitForLogin(qnsim::Session& session, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (session.stats().logged_in) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

::testing::AssertionResult Gateway::Start(const GatewayOptions& options) {
  // Stop leaves child_ set, so an object that has once reached the spawn below, even an
  // unsuccessful one, refuses another Start.
  if (child_) return ::testing::AssertionFailure() << "the gateway runs already";
  catalogue_ = options.catalogue ? options.catalogue : qnsim::Catalogue::Sample();
  if (!catalogue_) return ::testing::AssertionFailure() << "no catalogue";
  session_options_ = {};
  if (options.big_set) {
    session_options_.big_set = qnsim::BigSet::Make(*catalogue_, options.big_set);
    if (!session_options_.big_set) return ::testing::AssertionFailure() << "no big set";
  }
  session_ = std::make_unique<qnsim::Session>(sim_, catalogue_, session_options_);
  // The server listens before the configuration is written, because sim_.port() goes into it.
  if (!sim_.Listen()) return ::testing::AssertionFailure() << "the simulated server cannot listen";
  if (folder_.program().empty())
    return ::testing::AssertionFailure() << "the program could not be placed in " << folder_.path();
  port_ = FreeLoopbackPort();
  folder_.Write("qnz3950.cfg", "servertcp=127.0.0.1:" + std::to_string(sim_.port()) + "\n" +
                                   "z39listen=" + options.listen_scheme + "127.0.0.1:" +
                                   std::to_string(port_) + "\n" +
                                   "user=tester\nz39auth=0\nloglevel=" +
                                   std::to_string(options.log_level) + "\nlogfile=stderr\n" +
                                   options.extra_config);
  child_ = std::make_unique<ChildProcess>(folder_.program(), std::vector<std::string>{},
                                          folder_.path() + "/output.txt");
  if (!child_->started()) return ::testing::AssertionFailure() << "the program did not start";
  if (!WaitForPort(port_, kGatewayWait))
    return ::testing::AssertionFailure() << "the program does not listen on " << port_ << ":\n"
                                         << Output();
  if (!WaitForLogin(*session_))
    return ::testing::AssertionFailure() << "the program did not log in:\n" << Output();
  return ::testing::AssertionSuccess();
}

std::optional<int> Gateway::Stop(int timeout_ms) {
  if (!child_) return std::nullopt;
  child_->Signal(SIGTERM);
  return child_->Wait(timeout_ms);
}

std::string Gateway::Output() const { return child_ ? child_->Output() : std::string(); }

void Gateway::RenewSession() {
  // Assignment alone would construct the new session while the old one still exists; the reset
  // keeps two sessions from sharing sim_. References taken earlier from session() dangle after
  // this.
  session_.reset();
  session_ = std::make_unique<qnsim::Session>(sim_, catalogue_, session_options_);
}

}  // namespace qn::test
