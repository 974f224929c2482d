// Start-up data of a TCP driver under test: the server's address as the test
// sets it, any client address, no packet filter.
#pragma once

#include <string>

#include "cltnet/exttcp.h"

namespace qn::test {

class TcpInitData : public ITcpDriverInitData {
 public:
  std::string server;
  std::string client = "any";
  uint32_t GetFlags() override { return 0; }
  TObject* GetCoreObject() override { return nullptr; }
  const char* GetDriverType() override { return "tcp"; }
  void Release() override {}
  void* GetPacketFilter() override { return nullptr; }
  const char* GetServerAddress() override { return server.c_str(); }
  const char* GetClientAddress() override { return client.c_str(); }
};

}  // namespace qn::test
