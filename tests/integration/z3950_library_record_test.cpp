// A failed load of the library record at the first request, end to end: the
// program (as a child process) against the simulated Quenrel server that
// finds no library record once, asked by a real Z39.50 client (ZOOM). The
// request is answered as a failed connection check (14 "Quenrel server
// unreachable"), the log says why in the loader's and the check's words, and
// the next request loads the record and is served.
#include <gtest/gtest.h>
#include <signal.h>
#include <yaz/zoom.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qnsim/catalogue.h"
#include "qnsim/session.h"
#include "qnsim/sim_server.h"
#include "support/program_run.h"
#include "support/zserver.h"

namespace qn {
namespace {

constexpr int kWait = 10000;  // the longest any step may take, in ms

// The hit count of a PQF search, or -1 with the error and its additional information.
long long Search(ZOOM_connection connection, const char* pqf, int* error, std::string* addinfo) {
  ZOOM_resultset set = ZOOM_connection_search_pqf(connection, pqf);
  const char* message = nullptr;
  const char* info = nullptr;
  *error = ZOOM_connection_error(connection, &message, &info);
  *addinfo = info ? info : "";
  const long long hits = *error ? -1 : static_cast<long long>(ZOOM_resultset_size(set));
  ZOOM_resultset_destroy(set);
  return hits;
}

bool WaitForLogin(qnsim::Session& session) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  while (std::chrono::steady_clock::now() < deadline) {
    if (session.stats().logged_in) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class LibraryRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_ = qnsim::Catalogue::Sample();
    ASSERT_TRUE(catalogue_);
    session_ = std::make_unique<qnsim::Session>(sim_, catalogue_);
    ASSERT_TRUE(sim_.Listen());
    ASSERT_FALSE(folder_.program().empty());
    z_port_ = test::FreeLoopbackPort();
    folder_.Write("qnz3950.cfg", "servertcp=127.0.0.1:" + std::to_string(sim_.port()) + "\n" +
                                     "z39listen=127.0.0.1:" + std::to_string(z_port_) + "\n" +
                                     "user=tester\nz39auth=0\nloglevel=5\nlogfile=stderr\n");
    child_ = std::make_unique<test::ChildProcess>(folder_.program(), std::vector<std::string>{},
                                                  folder_.path() + "/output.txt");
    ASSERT_TRUE(test::WaitForPort(z_port_, kWait)) << child_->Output();
    ASSERT_TRUE(WaitForLogin(*session_)) << child_->Output();
  }
  void TearDown() override {
    if (!child_) return;
    child_->Signal(SIGTERM);
    std::optional<int> status = child_->Wait(2000);
    if (!status) {  // the first fell into YAZ's start-up window
      child_->Signal(SIGTERM);
      status = child_->Wait(kWait);
    }
    EXPECT_EQ(0, status.value_or(-1)) << child_->Output();
  }

  std::shared_ptr<const qnsim::Catalogue> catalogue_;
  qnsim::SimServer sim_;
  std::unique_ptr<qnsim::Session> session_;
  test::ProgramFolder folder_;
  int z_port_ = 0;
  std::unique_ptr<test::ChildProcess> child_;
};

TEST_F(LibraryRecordTest, ALibraryRecordNotFoundFailsTheCheckAndIsLoadedNextTime) {
  // The server finds no library record (the first-record lookup), once.
  qnsim::Session::Fault not_found;
  not_found.kind = qnsim::Session::Fault::kError;
  not_found.error = 83;
  session_->ScriptFault(0x0301, not_found);
  session_->ScriptFault(0x0305, not_found);

  ZOOM_options o = ZOOM_options_create();
  ZOOM_options_set(o, "timeout", "20");
  ZOOM_options_set(o, "databaseName", "Default");
  ZOOM_connection connection = ZOOM_connection_create(o);
  ZOOM_options_destroy(o);
  ZOOM_connection_connect(connection, "127.0.0.1", z_port_);
  int error = 0;
  std::string addinfo;
  EXPECT_EQ(-1, Search(connection, "@attr 1=1003 N\xE1" "das", &error, &addinfo));
  EXPECT_EQ(14, error);
  EXPECT_EQ("Quenrel server unreachable", addinfo);
  EXPECT_TRUE(child_->WaitForOutput("Könyvtár rekord betöltése sikertelen", kWait))
      << child_->Output();
  const std::string output = child_->Output();
  EXPECT_NE(std::string::npos, output.find("Elso lib rekord hiba")) << output;
  EXPECT_EQ(std::string::npos, output.find("Nincs elég memória")) << output;

  session_->ClearFaults();
  // Served: the count is the catalogue's, whatever it holds.
  EXPECT_GT(Search(connection, "@attr 1=1003 N\xE1" "das", &error, &addinfo), 0) << addinfo;
  EXPECT_EQ(0, error);
  ZOOM_connection_destroy(connection);
}

}  // namespace
}  // namespace qn
