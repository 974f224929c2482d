// The network step of the run: which network type and which addresses the
// connection to the Quenrel server uses (the configuration keys "network",
// "servertcp" and "clienttcp", overridden by a network configuration file of
// type tcp), and the start of the TCP driver with its start-up data.
#pragma once

#include <cstdint>
#include <string>

#include "cltnet/netdrv.h"

namespace qn {

class CClientContext;

// The server address used when neither the keys nor the file name one.
inline constexpr const char* kDefaultServerTcp = "127.0.0.1:11345";

// The TCP driver's start-up data: the program context (not owned) and the two
// address texts. The network part owns it once started and releases it when
// the network stops.
class CTCPInitData final : public ITcpDriverInitData {
 public:
  CTCPInitData(CClientContext* context, std::string server, std::string client);

  uint32_t GetFlags() override;
  TObject* GetCoreObject() override;
  const char* GetDriverType() override { return "tcp"; }
  void Release() override { delete this; }
  void* GetPacketFilter() override;
  const char* GetServerAddress() override { return server_.c_str(); }
  const char* GetClientAddress() override { return client_.c_str(); }

 private:
  ~CTCPInitData() = default;

  CClientContext* context_;
  std::string server_;
  std::string client_;
};

// Decides the network settings and starts the driver: 0 when it started;
// 3 for a network configuration file that cannot be read, the retired network
// types "udp" and "qngw" and any unknown type; otherwise the driver start's
// own result.
int SetUpNetwork(CClientContext* context);

namespace netsetup_services {
// How the driver is started (NetStartDriver); tests may replace it. The
// starter owns the start-up data it is given.
using DriverStarter = int (*)(INetworkDriverInitData* init_data, uint32_t wait_limit_ms);
DriverStarter SetDriverStarterForTest(DriverStarter starter);
}  // namespace netsetup_services

}  // namespace qn
