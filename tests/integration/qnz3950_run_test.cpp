// The program from its entry to its end, as a child process: the command-line
// and configuration verdicts with their exit codes and messages; against the
// simulated Quenrel server (in this process) the connection, the login, Init
// served to a real Z39.50 client (YAZ's ZOOM), the library record loaded once
// at the first request, diagnostic 14 while the server is away, and the
// orderly end on SIGINT and SIGTERM with logout, also with ten clients
// connected and one of them waiting on the server; clients served on a local
// socket; a log whose pipe has lost its reader; and a start with the standard
// streams closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <yaz/zoom.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qnsim/catalogue.h"
#include "qnsim/protocol.h"
#include "qnsim/session.h"
#include "qnsim/sim_server.h"
#include "support/gateway_fixture.h"
#include "support/program_run.h"
#include "support/zserver.h"

namespace qn {
namespace {

using test::ChildProcess;
using test::ProgramFolder;
using test::WaitForLogin;

constexpr int kWait = 10000;  // the longest any step may take, in ms

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A Z39.50 client connection; the error of the last operation.
class ZClient {
 public:
  explicit ZClient(int port, const char* user = nullptr, const char* password = nullptr)
      : ZClient("127.0.0.1:" + std::to_string(port), user, password) {}
  // Any address YAZ takes, "unix:/path" for a local socket.
  explicit ZClient(const std::string& address, const char* user = nullptr,
                   const char* password = nullptr) {
    ZOOM_options o = ZOOM_options_create();
    ZOOM_options_set(o, "timeout", "20");
    if (user) ZOOM_options_set(o, "user", user);
    if (password) ZOOM_options_set(o, "password", password);
    ZOOM_options_set(o, "databaseName", "Default");
    connection_ = ZOOM_connection_create(o);
    ZOOM_options_destroy(o);
    ZOOM_connection_connect(connection_, address.c_str(), 0);
    error_ = ZOOM_connection_error(connection_, &message_, &addinfo_);
  }
  ~ZClient() { ZOOM_connection_destroy(connection_); }
  ZClient(const ZClient&) = delete;
  ZClient& operator=(const ZClient&) = delete;

  int error() const { return error_; }
  std::string addinfo() const { return addinfo_ ? addinfo_ : ""; }
  std::string Option(const char* name) const {
    const char* value = ZOOM_connection_option_get(connection_, name);
    return value ? value : "";
  }
  // Searches into a named set; the diagnostic (0 when none).
  int Search(const char* set_name, const char* pqf) {
    ZOOM_connection_option_set(connection_, "setname", set_name);
    ZOOM_resultset set = ZOOM_connection_search_pqf(connection_, pqf);
    error_ = ZOOM_connection_error(connection_, &message_, &addinfo_);
    addinfo_text_ = addinfo_ ? addinfo_ : "";
    ZOOM_resultset_destroy(set);
    addinfo_ = addinfo_text_.c_str();
    return error_;
  }

 private:
  ZOOM_connection connection_;
  int error_ = 0;
  const char* message_ = nullptr;
  const char* addinfo_ = nullptr;
  std::string addinfo_text_;
};

// True once a connection to the local socket at path succeeds (within timeout_ms).
bool WaitForLocalSocket(const std::string& path, int timeout_ms) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The program in a folder of its own with the configuration given.
class ProgramRun {
 public:
  ProgramRun(int server_port, int z_port, const std::string& extra = "")
      : ProgramRun(server_port, "127.0.0.1:" + std::to_string(z_port), extra) {
    z_port_ = z_port;
  }
  // Listening on any address YAZ takes.
  ProgramRun(int server_port, const std::string& listen, const std::string& extra = "") {
    folder_.Write("qnz3950.cfg", "# integration test\n"
                                 "servertcp=127.0.0.1:" + std::to_string(server_port) + "\n"
                                 "z39listen=" + listen + "\n"
                                 "user=tester\nz39auth=0\nloglevel=4\nlogfile=stderr\n" + extra);
    child_ = std::make_unique<ChildProcess>(folder_.program(), std::vector<std::string>{},
                                            folder_.path() + "/output.txt");
  }
  ChildProcess& child() { return *child_; }
  bool Listening() { return test::WaitForPort(z_port_, kWait); }
  int z_port() const { return z_port_; }

 private:
  ProgramFolder folder_;
  int z_port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.program().empty()); }
  ProgramFolder folder_;
};

TEST_F(ProgramTest, CommandLineAndConfigurationVerdicts) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> shown;  // in the output, in this order
    bool banner;
  };
  const Case cases[] = {
      {{"--help"}, 8, {}, false},
      {{"-HELP", "--bogus"}, 8, {}, false},  // help ends the parse where it stands
      {{"--bogus"}, 7, {"HIBA: Érvénytelen kapcsoló: '--bogus'"}, false},
      {{"--loglevel", "9"}, 7, {"HIBA: Érvénytelen paraméter: '--loglevel 9'"}, false},
      // No configuration file: 3 with the start-up buffer's lines on standard error.
      {{}, 3,
       {"*** Quenrel Z39.50 Szerver V2.01.01.1680\n", "cfg: " + folder_.path() + "/qnz3950.cfg [nincs]",
        "cfg nem található (qnz3950)\n", "Hiba: Inicializációs hiba (3).\n"},
       true},
      // A configuration name is looked for under the program name.
      {{"--config", "demo"}, 3, {"cfg nem található (qnz3950.demo)\n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    ChildProcess child(folder_.program(), c.arguments, folder_.path() + "/output.txt");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(c.status, child.Wait(kWait).value_or(-1));
    const std::string output = child.Output();
    size_t at = 0;
    for (const std::string& text : c.shown) {
      at = output.find(text, at);
      EXPECT_NE(std::string::npos, at) << text << "\n" << output;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(c.banner, output.find("*** Quenrel") != std::string::npos) << output;
    if (c.status == 8) {
      EXPECT_EQ("", output);
    }
    // The last line is written only from level 4 on; the start-up level is 3.
    EXPECT_EQ(std::string::npos, output.find("QuenrelClient kilépett"));
  }
}

class SimulatedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto catalogue = qnsim::Catalogue::Sample();
    ASSERT_TRUE(catalogue);
    session_ = std::make_unique<qnsim::Session>(sim_, catalogue);
    ASSERT_TRUE(sim_.Listen());
  }
  qnsim::SimServer sim_;
  std::unique_ptr<qnsim::Session> session_;
};

TEST_F(SimulatedServerTest, ServesInitLoadsTheLibraryOnceAndEndsInOrderOnSigterm) {
  ProgramRun run(sim_.port(), test::FreeLoopbackPort());
  ASSERT_TRUE(run.Listening()) << run.child().Output();
  ASSERT_TRUE(WaitForLogin(*session_)) << run.child().Output();
  EXPECT_EQ(std::vector<std::string>{"tester>0"}, session_->stats().logins);

  ZClient client(run.z_port());
  ASSERT_EQ(0, client.error()) << client.addinfo();
  // YAZ adds its own names behind the program's.
  EXPECT_EQ(0u, client.Option("serverImplementationName").find("QNZ3950/"));
  EXPECT_EQ(0u, client.Option("serverImplementationVersion").find("V2.01.01."));
  // The library record is not read at the login but at the first request, once.
  EXPECT_EQ(0, session_->stats().record_reads);
  client.Search("first", "@attr 1=4 petofi");
  EXPECT_EQ(1, session_->stats().record_reads);
  ZClient other(run.z_port());
  ASSERT_EQ(0, other.error());
  client.Search("second", "@attr 1=4 jokai");
  other.Search("first", "@attr 1=4 arany");
  EXPECT_EQ(1, session_->stats().record_reads);

  run.child().Signal(SIGTERM);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1));
  const std::string output = run.child().Output();
  EXPECT_NE(std::string::npos, output.find("*** Quenrel Z39.50 Szerver V2.01.01.1680\n"));
  EXPECT_NE(std::string::npos, output.find("A kilépési folyamat elkezdődött (6).\n")) << output;
  EXPECT_NE(std::string::npos, output.find("A program kilépett.\n"));
  EXPECT_NE(std::string::npos, output.find("QuenrelClient kilépett (0)\n"));
  EXPECT_EQ(std::string::npos, output.find("Nincs kapcsolat a QN szerverrel."));
  // The program has ended; the simulator's thread may still be reading its last frames.
  EXPECT_TRUE(sim_.WaitUntil([&] { return session_->stats().del_progs >= 1; }, 5000));
  EXPECT_EQ(1, session_->stats().logouts);
  EXPECT_EQ(1, session_->stats().del_progs);
}

// A local (unix) socket as the listen address serves requests as TCP does;
// YAZ gives such a connection no size limit of its own. The socket's path,
// with accented letters, is named in the connections' lines as it is.
TEST_F(SimulatedServerTest, ServesClientsOnALocalSocket) {
  const std::string path = "/tmp/qnz-run-őr-" + std::to_string(getpid()) + ".sock";
  ProgramRun run(sim_.port(), "unix:" + path);
  ASSERT_TRUE(WaitForLocalSocket(path, kWait)) << run.child().Output();
  ASSERT_TRUE(WaitForLogin(*session_)) << run.child().Output();
  ZClient client("unix:" + path);
  ASSERT_EQ(0, client.error()) << client.addinfo() << run.child().Output();
  EXPECT_EQ(0, client.Search("first", "@attr 1=4 petofi")) << client.addinfo();
  ZClient other("unix:" + path);
  EXPECT_EQ(0, other.Search("first", "@attr 1=4 jokai")) << other.addinfo();
  run.child().Signal(SIGTERM);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1));
  const std::string output = run.child().Output();
  EXPECT_EQ(std::string::npos, output.find("z39maxrecordsize")) << output;
  EXPECT_NE(std::string::npos, output.find("(unix:" + path + ")")) << output;
  unlink(path.c_str());
}

// The log on standard error, and standard error a pipe whose reader goes away
// at once (a pager quit, a `tee` ended): the lines are lost, the program is not.
TEST_F(SimulatedServerTest, LogToAPipeWhoseReaderHasGone) {
  ProgramFolder folder;
  const int z_port = test::FreeLoopbackPort();
  folder.Write("qnz3950.cfg", "servertcp=127.0.0.1:" + std::to_string(sim_.port()) +
                                  "\nz39listen=127.0.0.1:" + std::to_string(z_port) +
                                  "\nuser=tester\nz39auth=0\nloglevel=4\nlogfile=stderr\n");
  const std::string fifo = folder.path() + "/output.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // not the child's
  ASSERT_GE(reader, 0);
  // The child has opened the pipe once it runs (the spawn returns after the
  // exec); the reader goes before the program writes its first line.
  ChildProcess child(folder.program(), {}, fifo);
  ASSERT_TRUE(child.started());
  close(reader);
  ASSERT_TRUE(test::WaitForPort(z_port, kWait));
  ASSERT_TRUE(WaitForLogin(*session_));
  ZClient client(z_port);
  ASSERT_EQ(0, client.error()) << client.addinfo();
  EXPECT_EQ(0, client.Search("first", "@attr 1=4 petofi")) << client.addinfo();
  EXPECT_FALSE(child.Wait(0).has_value());  // still running
  child.Signal(SIGTERM);
  EXPECT_EQ(0, child.Wait(kWait).value_or(-1));
}

// Started with standard input, output and error closed (as some service
// starters leave them), the program keeps those numbers for /dev/null: its
// own files and sockets, the Quenrel server's connection among them, get
// others, and what goes to standard error reaches none of them.
TEST_F(SimulatedServerTest, StartedWithTheStandardStreamsClosed) {
  ProgramFolder folder;
  const int z_port = test::FreeLoopbackPort();
  folder.Write("qnz3950.cfg", "servertcp=127.0.0.1:" + std::to_string(sim_.port()) +
                                  "\nz39listen=127.0.0.1:" + std::to_string(z_port) +
                                  "\nuser=tester\nz39auth=0\nloglevel=1\nlogfile=" +
                                  folder.path() + "/log.txt\n");
  ChildProcess child(folder.program(), {}, "");  // 0, 1 and 2 closed
  ASSERT_TRUE(child.started());
  const pid_t pid = child.pid();
  ASSERT_TRUE(test::WaitForPort(z_port, kWait));
  ASSERT_TRUE(WaitForLogin(*session_));
  for (int fd = 0; fd <= 2; ++fd) {
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
    EXPECT_STREQ("/dev/null", target) << fd;
  }
  ZClient client(z_port);
  EXPECT_EQ(0, client.Search("first", "@attr 1=4 petofi")) << client.addinfo();
  child.Signal(SIGTERM);
  EXPECT_EQ(0, child.Wait(kWait).value_or(-1));
}

TEST_F(SimulatedServerTest, SigintWithTenClientsAndOneWaitingOnTheServer) {
  // The library-record lookup gets no answer: the first request waits on it.
  session_->ScriptFault(qnsim::kSrFindKeyRec, qnsim::Session::Fault{});
  ProgramRun run(sim_.port(), test::FreeLoopbackPort(), "loglevel=5\n");
  ASSERT_TRUE(run.Listening());
  ASSERT_TRUE(WaitForLogin(*session_)) << run.child().Output();

  std::vector<std::unique_ptr<ZClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<ZClient>(run.z_port()));
    ASSERT_EQ(0, clients.back()->error()) << i;
  }
  int waiting_error = -1;
  std::thread waiting([&] { waiting_error = clients.back()->Search("waits", "@attr 1=4 petofi"); });
  EXPECT_TRUE(run.child().WaitForOutput("srFindKeyRec", kWait));

  const auto begin = std::chrono::steady_clock::now();
  run.child().Signal(SIGINT);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  waiting.join();
  EXPECT_NE(0, waiting_error);  // the request ended instead of waiting on

  const std::string output = run.child().Output();
  EXPECT_NE(std::string::npos, output.find("A kilépési folyamat elkezdődött (0).\n"));
  EXPECT_NE(std::string::npos, output.find("#### ztest_main exited (0)\n"));
  EXPECT_NE(std::string::npos, output.find("QuenrelClient kilépett (0)\n")) << output;
  EXPECT_TRUE(sim_.WaitUntil([&] { return session_->stats().logouts >= 1; }, 5000));
  EXPECT_EQ(1, session_->stats().logouts);
  // Every client finds its association closed.
  EXPECT_NE(0, clients.front()->Search("after", "@attr 1=4 jokai"));
}

TEST(ServerAwayTest, RequestsAnswer14AndTheOutageIsToldOnce) {
  ProgramRun run(test::FreeLoopbackPort(), test::FreeLoopbackPort());
  ASSERT_TRUE(run.Listening()) << run.child().Output();
  // The Z39.50 server listens from the start; Init needs no Quenrel server.
  ZClient client(run.z_port());
  ASSERT_EQ(0, client.error());
  // YAZ adds its own names behind the program's.
  EXPECT_EQ(0u, client.Option("serverImplementationName").find("QNZ3950/"));
  for (const char* set : {"one", "two", "one"}) {
    EXPECT_EQ(14, client.Search(set, "@attr 1=4 petofi")) << set;
    EXPECT_EQ("Quenrel server unreachable", client.addinfo());
  }
  run.child().Signal(SIGINT);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1));
  const std::string output = run.child().Output();
  EXPECT_EQ(1u, Count(output, "Nincs kapcsolat a QN szerverrel.\n")) << output;
  EXPECT_NE(std::string::npos, output.find("QuenrelClient kilépett (0)\n"));
}

TEST(ServerAwayTest, InitChecksTheConfiguredCredentials) {
  ProgramRun run(test::FreeLoopbackPort(), test::FreeLoopbackPort(),
                 "z39auth=1\nz39user=lib\nz39pass=secret\nloglevel=5\n");
  ASSERT_TRUE(run.Listening()) << run.child().Output();
  struct Case {
    const char* user;
    const char* password;
    int error;
  };
  const Case cases[] = {
      {"lib", "secret", 0},        // identifier and password
      {"lib/secret", nullptr, 0},  // open text
      {"lib", "wrong", 1011},
      {nullptr, nullptr, 1011},
  };
  for (const Case& c : cases) {
    ZClient client(run.z_port(), c.user, c.password);
    EXPECT_EQ(c.error, client.error()) << (c.user ? c.user : "(none)");
  }
  run.child().Signal(SIGTERM);
  EXPECT_EQ(0, run.child().Wait(kWait).value_or(-1));
  // The password is never written to the log.
  EXPECT_EQ(std::string::npos, run.child().Output().find("secret"));
}

}  // namespace
}  // namespace qn
