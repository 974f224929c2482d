// The bootstrap's settings from the configuration, YAZ's log lines, the stop
// that happens once, and the console control handler.
#include "dbclient/qnz3950/ztest.h"

#include <gtest/gtest.h>
#include <yaz/backend.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/log.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/yaz_log_sink.h"
#include "qncore/format.h"

namespace qn {
namespace {

std::vector<std::wstring> g_lines;
void Capture(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  g_lines.push_back(FormatWStrV(format, args));
}

class ZtestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    previous_log_ = SetLogFunction(&Capture);
    SetLogLevel(5);
    for (const char* key : {"z39maxidle", "z39maxrecordsize"}) GetClientContext().config.erase(key);
  }
  void TearDown() override {
    SetLogFunction(previous_log_);
    ResetServerStopForTest();
  }
  LogFunction previous_log_ = nullptr;
};

TEST_F(ZtestTest, ListenAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"@:210", "tcp:0.0.0.0:210"},
      {"any:2100", "tcp:0.0.0.0:2100"},
      {"192.168.1.5:2100", "tcp:192.168.1.5:2100"},
      {"localhost:2100", "tcp:localhost:2100"},
      {"tcp:@:2100", "tcp:0.0.0.0:2100"},  // a scheme of its own gets no second one
      {"tcp:127.0.0.1:9999", "tcp:127.0.0.1:9999"},
      {"ssl:any:2100", "ssl:0.0.0.0:2100"},
      {"unix:/tmp/z.sock", "unix:/tmp/z.sock"},
      {"http:@:8080", "http:0.0.0.0:8080"},
      // "any:" and "@:" only name every address at the start of the host part.
      {"germany:2100", "tcp:germany:2100"},
      {"tcp:germany:2100", "tcp:germany:2100"},
      {"ssl:company:2100", "ssl:company:2100"},
      {"unix:/tmp/any:@:sock", "unix:/tmp/any:@:sock"},
      {"any:any:2100", "tcp:0.0.0.0:any:2100"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(expected, MakeListenAddress(value)) << value;
}

// A port number past 65535 is refused before YAZ sees it: the system's lookup
// takes it modulo 65536, and the server would listen on another port than the
// one configured (99999 on 34463, 65536 on a port of the system's choice).
TEST_F(ZtestTest, ListenPortOutOfRange) {
  const std::pair<const char*, bool> cases[] = {
      {"tcp:0.0.0.0:210", false},     {"tcp:127.0.0.1:65535", false},
      {"tcp:127.0.0.1:65536", true},  {"tcp:127.0.0.1:99999", true},
      {"tcp:[::1]:2100", false},      {"tcp:[::1]:700000", true},
      {"http:0.0.0.0:8080/", false},  {"ssl:0.0.0.0:123456", true},
      {"tcp:127.0.0.1", false},       {"tcp:[::1]", false},
      {"tcp:localhost:z3950", false}, {"unix:/tmp/a:99999", false},
      {"tcp:127.0.0.1:00000002100", false},
      // No port, or 0: the system would choose one, and no client would find it.
      {"tcp:127.0.0.1:", true},       {"tcp:127.0.0.1:0", true},
      {"tcp:[::1]:000", true},        {"tcp:0.0.0.0:1", false},
  };
  for (const auto& [address, refused] : cases)
    EXPECT_EQ(refused, !ListenPortProblem(address).empty()) << address;
}

TEST_F(ZtestTest, YazLogMaskIsClampedThenRaisedBy16) {
  EXPECT_EQ(17, YazLogMask(0));
  EXPECT_EQ(29, YazLogMask(13));
  EXPECT_EQ(31, YazLogMask(15));
  EXPECT_EQ(31, YazLogMask(99));
}

TEST_F(ZtestTest, ControlBlockSettings) {
  const int block_default = statserv_getcontrol()->maxrecordsize;  // YAZ's 64 MiB
  YazSettings s = ReadYazSettings(block_default);
  EXPECT_EQ(5 * 60, s.idle_timeout_seconds);
  EXPECT_EQ(1024 * 1024, s.max_record_size_bytes);
  auto& config = GetClientContext().config;
  config["z39maxidle"] = "0";
  config["z39maxrecordsize"] = "100";
  s = ReadYazSettings(block_default);
  EXPECT_EQ(60, s.idle_timeout_seconds);
  EXPECT_EQ(128 * 1024, s.max_record_size_bytes);
  config["z39maxidle"] = "100";
  config["z39maxrecordsize"] = "512";
  s = ReadYazSettings(block_default);
  EXPECT_EQ(60 * 60, s.idle_timeout_seconds);
  EXPECT_EQ(512 * 1024, s.max_record_size_bytes);
}

TEST_F(ZtestTest, YazLogLinesReachTheLogButPresentOk) {
  YazLogHandler(0, "Session - OK 1 tcp:127.0.0.1", nullptr);
  YazLogHandler(0, "Present OK 1 records", nullptr);
  YazLogHandler(0, "Presen", nullptr);
  YazLogHandler(0, "N\xE9v \xE1rv\xEDz", nullptr);  // ISO-8859-2 text is widened
  ASSERT_EQ(3u, g_lines.size());
  EXPECT_EQ(L"yaz: Session - OK 1 tcp:127.0.0.1\n", g_lines[0]);
  EXPECT_EQ(L"yaz: Presen\n", g_lines[1]);
  EXPECT_EQ(L"yaz: Név árvíz\n", g_lines[2]);
}

TEST_F(ZtestTest, YazFileLinesLoseYazsOwnPrefixOnly) {
  const std::string m(1, kYazFileLineMark);
  const std::pair<std::string, std::string> cases[] = {
      {m + " [log] Session - OK 1", "Session - OK 1"},
      {m + " [fatal] Failed to bind to tcp:x:1 [Address already in use]",
       "Failed to bind to tcp:x:1 [Address already in use]"},
      {"05:32:17-19/12 " + m + " [warn] timed", "timed"},  // before YAZ takes the mask back
      {m + " [server][log] two names", "two names"},
      {"   0: tag [16] constructed len 0", "   0: tag [16] constructed len 0"},  // a dump line
      {"", ""},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(text, YazFileLineText(line)) << line;
}

TEST_F(ZtestTest, OpenAuthenticationIsWarnedAbout) {
  auto& config = GetClientContext().config;
  config.erase("z39auth");
  config.erase("z39user");
  EXPECT_TRUE(WarnIfAuthenticationOpen(&GetClientContext()));
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_NE(std::wstring::npos, g_lines[0].find(L"hitelesítés nyitott"));
  config["z39user"] = "lib";
  EXPECT_FALSE(WarnIfAuthenticationOpen(&GetClientContext()));
  config.erase("z39user");
  config["z39auth"] = "0";
  EXPECT_FALSE(WarnIfAuthenticationOpen(&GetClientContext()));
  // A value that is no number leaves the check on, and the start-up says so.
  g_lines.clear();
  config["z39auth"] = "yes";
  config["z39user"] = "lib";
  EXPECT_TRUE(WarnIfAuthenticationOpen(&GetClientContext()));
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_NE(std::wstring::npos, g_lines[0].find(L"\"z39auth\" értéke ('yes') nem szám"));
  config.erase("z39user");
  config.erase("z39auth");
}

TEST_F(ZtestTest, StopHappensOnce) {
  AssociationRegistry& registry = AssociationRegistry::Get();
  StopServer();
  EXPECT_TRUE(registry.Stopping());
  registry.Restart();
  StopServer();  // already stopped: nothing happens
  EXPECT_FALSE(registry.Stopping());
  AppStopCallback(&GetClientContext());
  EXPECT_FALSE(registry.Stopping());
}

TEST_F(ZtestTest, ConsoleHandlerStopsOnceTheProgramManagerExists) {
  CClientContext& context = GetClientContext();
  // Before the program manager exists the event goes to the core object; there
  // is none here, so the event is not handled. The stop is marked all the same,
  // so that a server starting after it never runs.
  context.program_manager.store(nullptr);
  EXPECT_FALSE(ServerCtrlHandler(port::ConsoleEvent::CtrlC));
  EXPECT_TRUE(AssociationRegistry::Get().Stopping());
  EXPECT_TRUE(g_lines.empty());
  ResetServerStopForTest();

  std::vector<char> token(1);
  context.program_manager.store(reinterpret_cast<TManager*>(token.data()));
  EXPECT_TRUE(ServerCtrlHandler(port::ConsoleEvent::CtrlC));
  EXPECT_TRUE(AssociationRegistry::Get().Stopping());
  AssociationRegistry::Get().Restart();
  EXPECT_TRUE(ServerCtrlHandler(port::ConsoleEvent::Shutdown));  // pressed again: only logged
  EXPECT_FALSE(AssociationRegistry::Get().Stopping());
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ(L"A kilépési folyamat elkezdődött (0).\n", g_lines[0]);
  EXPECT_EQ(L"A kilépési folyamat elkezdődött (6).\n", g_lines[1]);
  context.program_manager.store(nullptr);
}

}  // namespace
}  // namespace qn
