// Network settings and the start of the TCP driver.
#include "client/netsetup.h"

#include <atomic>
#include <utility>

#include "client/config.h"
#include "client/context.h"
#include "client/log.h"
#include "cltnet/external.h"
#include "cltnet/netcfg.h"
#include "platform/folders.h"
#include "qncore/console.h"
#include "qncore/strings.h"

namespace qn {

namespace {

// Turns the configuration keys and an optional network configuration file into one type, server
// address and client address, then hands them to the driver starter. SetUpNetwork starts from the
// keys, lets the file override them, fills in defaults and accepts only tcp. The result travels in
// a CTCPInitData, which the starter owns from then on. The starter sits in an atomic pointer so
// that a test can swap it.
QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")

std::atomic<netsetup_services::DriverStarter> g_starter{&NetStartDriver};

// Paths and values of the configuration files are in the console's code set.
std::wstring W(const std::string& console_text) { return ConsoleToWide(console_text); }
std::wstring OrEmpty(const std::string& value) { return value.empty() ? L"<empty>" : W(value); }

}  // namespace

CTCPInitData::CTCPInitData(CClientContext* context, std::string server, std::string client)
    : context_(context), server_(std::move(server)), client_(std::move(client)) {}

// The three context getters answer 0 or null without a context, while SetUpNetwork itself needs a
// non-null one.
uint32_t CTCPInitData::GetFlags() { return context_ ? context_->GetFlags() : 0; }

TObject* CTCPInitData::GetCoreObject() { return context_ ? context_->core_object : nullptr; }

void* CTCPInitData::GetPacketFilter() { return context_ ? context_->packet_filter : nullptr; }

int SetUpNetwork(CClientContext* context) {
  // Types are lowered here and for the file, so the comparisons below need only lower-case names;
  // addresses keep their case.
  const std::string key_type = ToLower(GetConfigString("network", "", context));
  const std::string key_server = GetConfigString("servertcp", "", context);
  const std::string key_client = GetConfigString("clienttcp", "", context);
  std::string type = key_type;
  std::string server = key_server;
  std::string client = key_client;
  // No key sets this limit: the table's default holds unless a file is read.
  uint32_t wait_limit_ms = NetworkConfigKeys()[kNetShutdownTimeout].default_number;

  const std::string& file = context->network_config_name;
  // The test finds ".cfg" anywhere in the name, in any case. When the name lacks it or is no file,
  // the keys alone decide, without an error.
  if (ToLower(file).find(".cfg") != std::string::npos && port::IsFile(file)) {
    std::wstring error;
    std::optional<TNetworkConfig> settings = ReadNetworkConfig(file, &error);
    if (!settings) {
      LogQnClient(1, L"QNNETDRV: [%s] konfig fájl hiba: %s\n", W(file).c_str(), error.c_str());
      return 3;
    }
    const std::string file_type = ToLower(settings->Text(kNetNetwork));
    const std::string& file_server = settings->Text(kNetServerTcp);
    const std::string& file_client = settings->Text(kNetClientTcp);
    wait_limit_ms = settings->Number(kNetShutdownTimeout);
    if (file_type == "tcp") {
      // Warns only when some key was set and the server texts differ; the file's values win either
      // way.
      if (key_server != file_server &&
          (!key_type.empty() || !key_server.empty() || !key_client.empty())) {
        LogQnClient(2,
                    L"QNNETDRV: A konfig fájlok TCP beállítása eltérő:\n"
                    L"QNNETDRV: [%s] network=%s servertcp=%s clienttcp=%s\n"
                    L"QNNETDRV: [%s.cfg] network=%s servertcp=%s clienttcp=%s\n",
                    W(file).c_str(), OrEmpty(file_type).c_str(), OrEmpty(file_server).c_str(),
                    OrEmpty(file_client).c_str(), W(context->program_name).c_str(),
                    OrEmpty(key_type).c_str(), OrEmpty(key_server).c_str(),
                    OrEmpty(key_client).c_str());
      }
      type = file_type;
      server = file_server;
      client = file_client;
    } else if (key_type.empty()) {
      type = file_type;
      server.clear();
      client.clear();
    }
  }

  if (type.empty()) type = "tcp";
  if (type == "tcp") {
    if (server.empty()) server = kDefaultServerTcp;
    if (client.empty()) client = "any";
    // Not deleted here, whatever the starter returns, because ownership passes with the call.
    auto* data = new CTCPInitData(context, server, client);
    return g_starter.load()(data, wait_limit_ms);
  }
  if (type == "udp" || type == "qngw") {
    LogQnClient(1,
                L"HIBA: az UDP/IPX hálózati protokoll már nem támogatott, állítsa be a\n"
                L"konfigurációs fájlban a TCP protokoll használatát! A program most kilép.\n");
    return 3;
  }
  LogQnClient(1, L"A hálózat típusa érvénytelen (%s)\n", W(type).c_str());
  return 3;
}

namespace netsetup_services {

DriverStarter SetDriverStarterForTest(DriverStarter starter) {
  // Null puts NetStartDriver back; the returned starter lets a test restore the one before.
  return g_starter.exchange(starter ? starter : &NetStartDriver);
}

}  // namespace netsetup_services

}  // namespace qn
