// The network step of the run: which network type and addresses reach the TCP
// driver, from the configuration keys and the network configuration file.
#include "client/netsetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/log.h"
#include "qncore/format.h"

namespace qn {
namespace {

std::vector<std::wstring> g_lines;

void CaptureLog(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  g_lines.push_back(FormatWStrV(format, args));
}

std::wstring AllLines() {
  std::wstring all;
  for (const std::wstring& line : g_lines) all += line;
  return all;
}

// What the driver start was given.
struct Started {
  int calls = 0;
  std::string type, server, client;
  uint32_t wait_limit_ms = 0;
  TObject* core = nullptr;
  uint32_t flags = 0;
};
Started g_started;
int g_start_result = 0;

int RecordStart(INetworkDriverInitData* data, uint32_t wait_limit_ms) {
  auto* tcp = dynamic_cast<ITcpDriverInitData*>(data);
  ++g_started.calls;
  g_started.type = data->GetDriverType();
  g_started.server = tcp ? tcp->GetServerAddress() : "";
  g_started.client = tcp ? tcp->GetClientAddress() : "";
  g_started.wait_limit_ms = wait_limit_ms;
  g_started.core = data->GetCoreObject();
  g_started.flags = data->GetFlags();
  data->Release();
  return g_start_result;
}

class NetSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    g_started = Started{};
    g_start_result = 0;
    previous_log_ = SetLogFunction(&CaptureLog);
    SetLogLevel(5);
    previous_starter_ = netsetup_services::SetDriverStarterForTest(&RecordStart);
    char folder[] = "/tmp/qnz-netsetup-XXXXXX";
    folder_ = mkdtemp(folder);
  }
  void TearDown() override {
    netsetup_services::SetDriverStarterForTest(previous_starter_);
    SetLogFunction(previous_log_);
    if (!file_.empty()) unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  // A network configuration file with the text; the context names it.
  void NetworkFile(const std::string& text) {
    file_ = folder_ + "/network.cfg";
    std::ofstream(file_) << text;
    context_.network_config_name = file_;
  }

  CClientContext context_;
  std::string folder_;
  std::string file_;
  LogFunction previous_log_ = nullptr;
  netsetup_services::DriverStarter previous_starter_ = nullptr;
};

TEST_F(NetSetUp, KeysWithoutAFileReachTheDriver) {
  struct Case {
    const char* network;
    const char* server;
    const char* client;
    std::string want_server, want_client;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "127.0.0.1:11345", "any"},
      {"TCP", "10.1.2.3:2000", "192.168.0.5", "10.1.2.3:2000", "192.168.0.5"},
      {"", "", "", "127.0.0.1:11345", "any"},
  };
  TObject* core = reinterpret_cast<TObject*>(&context_);  // any pointer: only handed on
  context_.core_object = core;
  context_.SetFlags(0x40);
  for (const Case& c : cases) {
    context_.config.clear();
    if (c.network) context_.config["network"] = c.network;
    if (c.server) context_.config["servertcp"] = c.server;
    if (c.client) context_.config["clienttcp"] = c.client;
    g_started = Started{};
    EXPECT_EQ(0, SetUpNetwork(&context_));
    EXPECT_EQ(1, g_started.calls);
    EXPECT_EQ("tcp", g_started.type);
    EXPECT_EQ(c.want_server, g_started.server);
    EXPECT_EQ(c.want_client, g_started.client);
    EXPECT_EQ(3000u, g_started.wait_limit_ms);
    EXPECT_EQ(core, g_started.core);
    EXPECT_EQ(0x40u, g_started.flags);
  }
  // The driver start's own result is the step's result.
  g_start_result = -32;
  EXPECT_EQ(-32, SetUpNetwork(&context_));
}

TEST_F(NetSetUp, RetiredAndUnknownTypesEndWithThree) {
  for (const char* type : {"udp", "UDP", "qngw"}) {
    g_lines.clear();
    context_.config["network"] = type;
    EXPECT_EQ(3, SetUpNetwork(&context_)) << type;
    EXPECT_NE(std::wstring::npos, AllLines().find(L"HIBA: az UDP/IPX hálózati protokoll már nem "
                                                  L"támogatott, állítsa be a\nkonfigurációs"));
  }
  g_lines.clear();
  context_.config["network"] = "IPX";
  EXPECT_EQ(3, SetUpNetwork(&context_));
  EXPECT_EQ(L"A hálózat típusa érvénytelen (ipx)\n", AllLines());
  EXPECT_EQ(0, g_started.calls);
}

TEST_F(NetSetUp, TcpFileWinsAndADifferentServerIsReported) {
  NetworkFile("network=tcp\nServerTcp=10.9.9.9:3000\nClientTcp=10.0.0.2\nShutdownTimeout=5000\n");
  context_.program_name = "qnz3950";
  context_.config["servertcp"] = "10.1.1.1:2000";
  EXPECT_EQ(0, SetUpNetwork(&context_));
  EXPECT_EQ("10.9.9.9:3000", g_started.server);
  EXPECT_EQ("10.0.0.2", g_started.client);
  EXPECT_EQ(5000u, g_started.wait_limit_ms);
  EXPECT_EQ(L"QNNETDRV: A konfig fájlok TCP beállítása eltérő:\n"
            L"QNNETDRV: [" + std::wstring(file_.begin(), file_.end()) +
                L"] network=tcp servertcp=10.9.9.9:3000 clienttcp=10.0.0.2\n"
                L"QNNETDRV: [qnz3950.cfg] network=<empty> servertcp=10.1.1.1:2000 "
                L"clienttcp=<empty>\n",
            AllLines());

  // The same server, or no keys at all: no warning.
  g_lines.clear();
  context_.config["servertcp"] = "10.9.9.9:3000";
  EXPECT_EQ(0, SetUpNetwork(&context_));
  context_.config.clear();
  EXPECT_EQ(0, SetUpNetwork(&context_));
  EXPECT_EQ(L"", AllLines());
  EXPECT_EQ("10.9.9.9:3000", g_started.server);
}

TEST_F(NetSetUp, OtherFileTypesAndFileErrors) {
  // A udp file with no "network" key: its type is taken and refused.
  NetworkFile("network=udp\nServerTcp=10.9.9.9:3000\n");
  EXPECT_EQ(3, SetUpNetwork(&context_));
  EXPECT_NE(std::wstring::npos, AllLines().find(L"UDP/IPX"));
  // Another type from the file: the invalid-type message.
  g_lines.clear();
  NetworkFile("network=ipx\n");
  EXPECT_EQ(3, SetUpNetwork(&context_));
  EXPECT_EQ(L"A hálózat típusa érvénytelen (ipx)\n", AllLines());
  // With a "network" key the keys count, and the addresses stay the keys'.
  context_.config["network"] = "tcp";
  context_.config["servertcp"] = "10.1.1.1:2000";
  EXPECT_EQ(0, SetUpNetwork(&context_));
  EXPECT_EQ("10.1.1.1:2000", g_started.server);
  EXPECT_EQ("any", g_started.client);

  // A key outside the file's table.
  g_lines.clear();
  NetworkFile("network=tcp\nbogus=1\n");
  EXPECT_EQ(3, SetUpNetwork(&context_));
  EXPECT_NE(std::wstring::npos, AllLines().find(L"] konfig fájl hiba: Konfig file hiba a következő "
                                                L"sornál (2): 'bogus=1'"));
  EXPECT_EQ(1, g_started.calls);

  // A folder with accented letters (the path is in the console's code set,
  // UTF-8): the line names it as it is, not read as another code page.
  const std::string accented = folder_ + "/könyvtár";
  ASSERT_EQ(0, mkdir(accented.c_str(), 0700));
  const std::string accented_file = accented + "/network.cfg";
  std::ofstream(accented_file) << "network=tcp\nbogus=1\n";
  context_.network_config_name = accented_file;
  g_lines.clear();
  EXPECT_EQ(3, SetUpNetwork(&context_));
  unlink(accented_file.c_str());
  rmdir(accented.c_str());
  EXPECT_NE(std::wstring::npos, AllLines().find(L"/könyvtár/network.cfg] konfig fájl hiba"));

  // A name without ".cfg" (no file was found at start) is not read.
  context_.network_config_name = "network";
  context_.config.clear();
  EXPECT_EQ(0, SetUpNetwork(&context_));
  EXPECT_EQ("127.0.0.1:11345", g_started.server);
}

}  // namespace
}  // namespace qn
