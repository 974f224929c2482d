// The network exception's text and the ownership of the packet it keeps.
#include "cltnet/netexc.h"

#include <gtest/gtest.h>

#include "cltnet/packet.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// The count sits in a global because the release hook is a plain function that receives only the
// packet.
int g_released = 0;
void CountingRelease(uint8_t* p) {
  ++g_released;
  FreePacket(p);
}

// The request supplies all three parts of the long text: code 0x0301 from the first two payload
// bytes, id 0x002a and address 0x0083 from its header.
TEST(NetworkException, Texts) {
  uint8_t* request = AllocPacket(16, 0x0083);
  StoreU16(request, 0x0301);
  SetPacketId(request, 0x002A);
  struct Case {
    int code;
    uint8_t* packet;
    const char* file;
    std::wstring text;
  } cases[] = {
      {130, nullptr, "cltnet/exttcp", L"network_exception [A küldés sikertelen] thrown at cltnet/exttcp:77"},
      {130, request, nullptr, L"network_exception [A küldés sikertelen code:0x0301 id:0x002a addr:0x0083]"},
      {129, nullptr, nullptr, L"network_exception [Nincs elég memória a pakli foglalásához]"},
      {131, nullptr, nullptr, L"network_exception [Nincs elég erőforrás a kérés teljesítéséhez]"},
      {132, nullptr, nullptr, L"network_exception [Kliens tranzakciós hiba]"},
      {140, nullptr, nullptr, L"network_exception [hibakód:140]"},
  };
  for (const auto& c : cases) {
    network_exception e(c.code, c.packet, false, c.file, 77, false);
    EXPECT_EQ(Latin2ToWStr(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.packet(), nullptr);  // named, not kept
  }
  // The exceptions did not keep the request, so the test still owns it and frees it here, once.
  FreePacket(request);
}

TEST(NetworkException, KeptPacketIsFreedOnceByTheLastCopy) {
  NetPacketRelease previous = SetNetworkExceptionPacketRelease(&CountingRelease);
  g_released = 0;
  {
    uint8_t* refused = AllocPacket(16, 0x0081);
    // Declared outside the inner block so that the copy outlives the exception it was made from.
    network_exception* copy = nullptr;
    {
      network_exception e(130, refused, true, nullptr, 0, true);
      EXPECT_TRUE(e.is_quiet());
      EXPECT_EQ(e.packet(), refused);
      copy = new network_exception(e);
    }
    // The original is destroyed by now, yet nothing is released while the copy still holds the
    // packet.
    EXPECT_EQ(g_released, 0);
    EXPECT_EQ(copy->packet(), refused);
    try {
      // Throwing makes a further copy, which dies when the handler ends; that must not release the
      // packet either.
      throw *copy;
    } catch (const quenrel_exception& caught) {
      EXPECT_NE(std::string(caught.what()).find("addr:0x0081"), std::string::npos);
    }
    delete copy;
  }
  EXPECT_EQ(g_released, 1);
  // The hook is shared by all exceptions, so the previous one is put back for later tests.
  SetNetworkExceptionPacketRelease(previous);
}

}  // namespace
}  // namespace qn
