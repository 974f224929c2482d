// The core object's rules that need no server: commands before the session,
// the first exit reason winning, the log lines of the connection's ups and
// downs, and answers that match no pending request.
#include "client/coreobj.h"

#include <gtest/gtest.h>

#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "event_test_util.h"
#include "platform/event.h"
#include "qncore/teventpool.h"

namespace qn {
namespace {

using test::LogCapture;

// Gives each test a fresh core object without a session; Init creates the session where one is
// needed. Messages sent with Message are handled before it returns, while those sent with
// PutMessage wait until RunToExit runs the loop.
class CoreObjTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr);
  }
  void SetUp() override {
    // The context is global and shared by the tests, so its flags and address are reset here
    // instead of relying on what the test before left.
    CClientContext& c = GetClientContext();
    c.flags = kCtxAutoReconnect | kCtxDirectLogin | 0x800000;
    c.core_address = -1;
    core_ = CreateObject(0, nullptr, &CoreObjHandler, nullptr, 72, otObj);
    ASSERT_NE(core_, nullptr);
  }
  void TearDown() override {
    // The order matters: a live session is told to exit, the loop gets time to work that off, the
    // address is checked out while the object still exists, and the object is closed last.
    if (GetCoreSession(core_)) Message(core_, cmExit, 0);
    RunToExit(200);
    CheckOutServer(core_, static_cast<uint16_t>(GetClientContext().core_address));
    CloseObject(core_);
  }
  void Init() { Message(core_, cmInit, reinterpret_cast<uintptr_t>(&GetClientContext())); }
  // Runs the loop until the core object ends it: the reason, or 999.
  int RunToExit(int milliseconds) {
    // This event is not set anywhere, so each slice ends by its 5 ms timeout or by the loop
    // quitting. After a quit, the second loop call fetches the reason.
    static port::ManualResetEvent never;
    for (int waited = 0; waited < milliseconds; waited += 5)
      if (ExecuteMessageLoopFor(&never, 5) == kLoopQuit) return ExecuteMessageLoop(nullptr);
    // Stands for "the loop did not quit", so it must differ from every exit reason a test expects.
    return 999;
  }
  void Status(int kind, int code, int extra) { Message(core_, cmNetworkStatus, kind, code, extra); }

  TObject* core_ = nullptr;
};

// Init is left out on purpose: with no session each command is logged as invalid once and has no
// other effect, neither creating a session nor ending the run.
TEST_F(CoreObjTest, CommandsBeforeTheSessionOnlyLog) {
  LogCapture log(5);
  Message(core_, cmNetworkStatus, 2);
  Message(core_, cmDelayedBreak, 3);
  EXPECT_EQ(LogCapture::Count(L"Invalid message for core object: 0x182f"), 1);
  EXPECT_EQ(LogCapture::Count(L"Invalid message for core object: 0x1839"), 1);
  EXPECT_EQ(GetCoreSession(core_), nullptr);
  EXPECT_EQ(RunToExit(50), 999) << "nothing ends the run";
}

TEST_F(CoreObjTest, TheFirstExitReasonWinsAndLaterBreaksAreIgnored) {
  Init();
  ASSERT_NE(GetCoreSession(core_), nullptr);
  // Both breaks are queued before the loop runs, so the second is already waiting when the first
  // takes effect and must not replace its reason.
  PutMessage(core_, cmDelayedBreak, kExitSessionFailed);
  PutMessage(core_, cmDelayedBreak, kExitLoginRefused);
  EXPECT_EQ(RunToExit(1000), kExitSessionFailed);
  EXPECT_EQ(GetCoreSession(core_), nullptr);
  LogCapture log(5);
  // After the exit the object is back in the state it had before Init, and commands are again
  // logged as invalid without ending the loop a second time.
  Message(core_, cmDelayedBreak, 3);
  Message(core_, cmExit, 3);
  EXPECT_EQ(LogCapture::Count(L"Invalid message for core object"), 2);
  EXPECT_EQ(RunToExit(50), 999);
}

TEST_F(CoreObjTest, UpsAndDownsOfTheConnectionAreLoggedOnce) {
  Init();
  LogCapture log(5);
  // The first error logs the communication line and the server-down line. The repeat adds nothing,
  // and neither does the connecting notice while the server counts as down.
  Status(kNetStatusError, 15, 111);
  Status(kNetStatusError, 15, 111);
  Status(kNetStatusConnecting, 0, 0);
  EXPECT_EQ(LogCapture::Count(L"Kommunikációs hiba (111)"), 1);
  EXPECT_EQ(LogCapture::Count(L"QN szerver nem megy (1)"), 1);
  EXPECT_FALSE(LogCapture::Has(L"Kapcsolódás a Quenrel szerverhez"))
      << "no connecting line after a server-down line";
  uint16_t before = static_cast<uint16_t>(GetClientContext().core_address);
  Status(kNetStatusConnected, 0, 0);
  uint16_t after = static_cast<uint16_t>(GetClientContext().core_address);
  EXPECT_NE(after, before) << "a new address at each server-up";
  EXPECT_NE(after, kNoNetAddress);
  Status(kNetStatusConnecting, 0, 0);
  // Error 111 was already reported, so this drop logs the server-down line (2) without a
  // communication line. The later 112 is a new code and gets its own line before (3).
  Status(kNetStatusError, 15, 111);
  Status(kNetStatusConnected, 0, 0);
  Status(kNetStatusError, 15, 112);
  auto lines = LogCapture::Snapshot();
  std::vector<std::wstring> updown;
  for (const auto& l : lines)
    if (l.find(L"QN szerver") == 0 || l.find(L"Kapcsolódás") == 0 ||
        l.find(L"Kommunikációs") == 0)
      updown.push_back(l);
  // The text after an error number is taken from the captured line itself, since its wording
  // belongs to the system. Entry 6 is compared with itself here, so its number is checked
  // separately below.
  EXPECT_EQ(updown, (std::vector<std::wstring>{
                        L"Kommunikációs hiba (111): " +
                            updown.at(0).substr(std::wstring(L"Kommunikációs hiba (111): ").size()),
                        L"QN szerver nem megy (1)\n",
                        L"QN szerver megy (1)\n",
                        L"Kapcsolódás a Quenrel szerverhez: \n",
                        L"QN szerver nem megy (2)\n",
                        L"QN szerver megy (2)\n",
                        updown.at(6),
                        L"QN szerver nem megy (3)\n",
                    }));
  EXPECT_EQ(updown.at(6).find(L"Kommunikációs hiba (112): "), 0u);

  // The protocol error's number is the original design's, not a system error's
  // (87 is "Too many users" to Linux).
  Status(kNetStatusConnected, 0, 0);
  Status(kNetStatusError, 15, 87);
  EXPECT_EQ(LogCapture::Count(
                L"Kommunikációs hiba (87): protokollhiba: hibás keret vagy csomag a QN szervertől"),
            1);
}

TEST_F(CoreObjTest, AnswersThatMatchNoRequest) {
  Init();
  // The sender's address for these packets; the id 77 used with it belongs to no request the
  // session has made.
  uint16_t address = 0x0042;
  struct Case {
    uint16_t code;
    bool logged;
  } cases[] = {{0x8202, false}, {0x8107, false}, {0x8200, true}};
  for (const Case& c : cases) {
    LogCapture log(5);
    uint8_t* p = AllocPacket(16, address);
    StoreU16(p, c.code);
    SetPacketId(p, 77);
    // Delivers the packet the way the network side does: the code and the id travel as message
    // arguments beside the pointer, and they match what was stored in the packet.
    Message(core_, cmServiced, c.code, 32, 77, reinterpret_cast<uintptr_t>(p));
    EXPECT_EQ(LogCapture::Has(L"Nem várt pakli érkezett a szervertől (code:8200 pckid:77)"),
              c.logged)
        << c.code;
    EXPECT_EQ(LogCapture::Has(L"network_exception"), c.logged) << "the ladder reports it";
  }
  // An unexpected answer leads to a reconnect, not to the end of the run.
  EXPECT_EQ(RunToExit(100), 999);
  EXPECT_NE(GetCoreSession(core_), nullptr);
}

// Work in progress on the session's own requests is skipped until the answer
// comes; an answer of another kind to the keepalive or the feature query ends
// the run, and the log says which answer it was.
TEST_F(CoreObjTest, WorkInProgressOnTheSessionsRequestsWaitsForTheAnswer) {
  Init();
  CoreSession* session = GetCoreSession(core_);
  ASSERT_NE(session, nullptr);
  // Builds an answer to the request with the given id and delivers it directly, so its effect on
  // the session can be checked as soon as the call returns.
  const auto answer = [&](uint16_t code, uint16_t id) {
    uint8_t* p = AllocPacket(16, 0x0042);
    StoreU16(p, code);
    SetPacketId(p, id);
    Message(core_, cmServiced, code, 32, id, reinterpret_cast<uintptr_t>(p));
  };
  LogCapture log(5);
  // Setting the ids by hand makes the session treat these requests as pending without sending
  // anything.
  session->ProgExistId = 80;
  session->LogInId = 82;
  session->ReadModId = 84;
  // Id 80 comes twice, so repeated progress notices are covered too: none of them may clear an id
  // or be logged as unexpected.
  for (uint16_t id : {80, 82, 84, 80}) answer(apWorkSt, id);
  EXPECT_EQ(80, session->ProgExistId);
  EXPECT_EQ(82, session->LogInId);
  EXPECT_EQ(84, session->ReadModId);
  EXPECT_FALSE(LogCapture::Has(L"Nem várt pakli"));
  answer(apOk, 80);
  // The final answer resets the id to 0, which marks that no such request is pending.
  EXPECT_EQ(0, session->ProgExistId);
  EXPECT_EQ(RunToExit(100), 999);

  session->ProgExistId = 86;
  // The same code 0x8200 under an unknown id leads to a reconnect; under the pending id 86 it ends
  // the run with kExitSessionFailed.
  answer(0x8200, 86);
  EXPECT_EQ(LogCapture::Count(L"Nem várt pakli érkezett a szervertől (code:8200 pckid:86)"), 1);
  EXPECT_EQ(RunToExit(1000), kExitSessionFailed);
}

TEST_F(CoreObjTest, ServerNoticesThatDoNotEndTheRun) {
  Init();
  struct Case {
    uint16_t error;
    const wchar_t* line;  // expected, or null for no line at all
  } cases[] = {
      {205, L"QN szerver: "},  // a downtime warning is only logged
      {206, L"QN szerver: "},
      {207, nullptr},          // the server went down: a quiet reconnect
      {210, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log(5);
    uint8_t* p = AllocPacket(16, 0x0042);
    StoreU16(p, 0x8FF0);
    // All four packets carry the same code, so the error number stored at byte 4 alone decides
    // between a logged warning and a silent reconnect.
    StoreU16(p + 4, c.error);
    Message(core_, cmServiced, 0x8FF0, 32, 5, reinterpret_cast<uintptr_t>(p));
    if (c.line) {
      EXPECT_EQ(LogCapture::Count(c.line), 1) << c.error;
    } else {
      EXPECT_FALSE(LogCapture::Has(L"network_exception")) << c.error;
      EXPECT_FALSE(LogCapture::Has(L"QN szerver")) << c.error;
    }
  }
  // Checked once after all the notices, so an exit queued by any of them would show up here.
  EXPECT_EQ(RunToExit(100), 999);
  EXPECT_NE(GetCoreSession(core_), nullptr);
}

}  // namespace
}  // namespace qn
