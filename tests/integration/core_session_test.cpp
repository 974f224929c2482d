// The core object's session against the simulated server, over the real
// network core and TCP driver: a whole run (feature list, descriptor
// download, login, cmStart, keepalive every 50000 ms, logout), a new network
// address on each reconnection, each exit reason from its cause, the library
// record loaded once for two associations at once, and requests in flight
// ended by a lost connection. The test tick stands for the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../client/event_test_util.h"
#include "../cltnet/netcore_test_util.h"
#include "client/context.h"
#include "client/coreobj.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/evthook.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "common/dbdesc.h"
#include "dbclient/qnz3950/diag.h"
#include "lab/lab_record.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "prog/lib2proc.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "qnsim/catalogue.h"
#include "qnsim/session.h"
#include "qnsim/sim_server.h"
#include "stdmod/s_read.h"

namespace qn {
namespace {

using test::Pump;
using test::PumpUntil;
using test::TestInitData;

constexpr uint16_t kSrReadMod = 0x0101;
constexpr uint16_t kSrProgExist = 0x0107;
constexpr uint16_t kSrReadRec = 0x0202;

// Records what reaches the context's core-object hook: the session's notices.
std::atomic<int> g_starts{0};
std::atomic<int> g_module_loads{0};
void NoticeHook(TObject*, _tevent_* event) {
  if (event->command == cmStart) ++g_starts;
  if (event->command == cmmLoadModule) ++g_module_loads;
}

class CoreSessionTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitClientEvents();
  }

  void SetUp() override {
    g_starts = 0;
    g_module_loads = 0;
    CClientContext& c = GetClientContext();
    c.flags = kCtxLoaderFirstMode | kCtxAutoReconnect | kCtxDirectLogin | 0x800000;
    c.login_user = Latin2ToInternal("dbclient");
    c.login_number = 0;
    c.descriptor_module_name = "dbdescs";
    c.core_address = -1;
    c.core_message_hook = &NoticeHook;
    server_ = std::make_unique<qnsim::SimServer>();
    ASSERT_TRUE(server_->Listen());
    sim_ = std::make_unique<qnsim::Session>(*server_, qnsim::Catalogue::Sample());
  }

  void TearDown() override {
    NetShutdown();
    // End the run when the test did not: the session's state goes with it.
    if (core_ && GetCoreSession(core_)) {
      Message(core_, cmExit, 0);
    }
    DrainToExit(500);
    if (core_) {
      CheckOutServer(core_, static_cast<uint16_t>(GetClientContext().core_address));
      CloseObject(core_);
    }
    core_ = nullptr;
    sim_.reset();
    if (server_) server_->Stop();
    server_.reset();
    FreeKvtRecs(0);
    SetCurrentDbDescriptor(nullptr);
    GetClientContext().core_message_hook = nullptr;
  }

  void Start(const std::string& client = "any") {
    CClientContext& c = GetClientContext();
    core_ = CreateObject(0, nullptr, &CoreObjHandler, nullptr, 72, otObj);
    ASSERT_NE(core_, nullptr);
    c.core_object = core_;
    ExchangeCurrentCoreObject(core_);
    ASSERT_EQ(PutMessage(core_, cmInit, reinterpret_cast<uintptr_t>(&c)), 1);
    init_ = std::make_unique<TestInitData>(c.GetFlags(), core_,
                                           "127.0.0.1:" + std::to_string(server_->port()), client);
    ASSERT_EQ(NetStartDriver(init_.get()), 0);
  }

  qnsim::Session::Stats Stats() { return sim_->stats(); }
  bool WaitLoggedIn(size_t logins = 1) {
    return PumpUntil([&] {
      return Stats().logins.size() >= logins && g_starts.load() >= static_cast<int>(logins) &&
             GetClientContext().logged_in.wait_set(0) == 0;
    });
  }

  // Runs the loop until the core object ends it; the exit reason, or 999
  // when the run did not end within the time.
  int RunUntilExit(int milliseconds = 5000) {
    bool ended = PumpUntil([&] { return quit_seen_ || LoopMetQuit(); }, milliseconds);
    if (!ended) return 999;
    quit_seen_ = false;
    return ExecuteMessageLoop(nullptr);  // takes the quit message again
  }
  bool LoopMetQuit() {
    static port::ManualResetEvent never;
    if (ExecuteMessageLoopFor(&never, 5) == kLoopQuit) quit_seen_ = true;
    return quit_seen_;
  }
  void DrainToExit(int milliseconds) {
    if (!quit_seen_) PumpUntil([&] { return LoopMetQuit(); }, milliseconds);
    if (quit_seen_) ExecuteMessageLoop(nullptr);
    quit_seen_ = false;
  }

  port::TestTick tick_{5000};
  std::unique_ptr<qnsim::SimServer> server_;
  std::unique_ptr<qnsim::Session> sim_;
  std::unique_ptr<TestInitData> init_;
  TObject* core_ = nullptr;
  bool quit_seen_ = false;
};

TEST_F(CoreSessionTest, AWholeRunFromTheFeatureListToTheLogout) {
  Start();
  ASSERT_TRUE(WaitLoggedIn());
  qnsim::Session::Stats s = Stats();
  EXPECT_EQ(s.feature_queries, 1);
  EXPECT_EQ(s.module_requests, (std::vector<std::string>{"dbdescs"}));
  EXPECT_EQ(s.logins, (std::vector<std::string>{"dbclient>0"}));
  EXPECT_EQ(g_module_loads.load(), 1);
  EXPECT_EQ(g_starts.load(), 1);
  ASSERT_NE(CurrentDbDescriptor(), nullptr);
  EXPECT_EQ(CurrentDbDescriptor()->name, "QNSAMPLE");
  EXPECT_EQ(s.core_address, static_cast<uint16_t>(GetClientContext().core_address));

  // The keepalive goes out 50000 ms after the login, and again 50000 ms after
  // each answered one; never earlier.
  for (int n = 1; n <= 2; ++n) {
    tick_.Advance(kKeepaliveInterval - 1);
    Pump(300);
    EXPECT_EQ(Stats().keepalives, n - 1) << "keepalive " << n << " came early";
    tick_.Advance(2);  // a timer is due once its time has passed
    ASSERT_TRUE(PumpUntil([&] { return Stats().keepalives == n; })) << n;
    // The answer re-arms the timer at this tick: the next step waits for it.
    ASSERT_TRUE(PumpUntil([&] {
      const auto* session = GetCoreSession(core_);
      return session && session->ProgExistId == 0 && session->KeepaliveTimer != 0;
    })) << n;
  }

  ASSERT_EQ(PutMessage(core_, cmDelayedBreak, 0), 1);
  EXPECT_EQ(RunUntilExit(), 0);
  ASSERT_TRUE(server_->WaitUntil([&] { return Stats().logouts == 1 && Stats().del_progs == 1; },
                                3000));
  EXPECT_EQ(GetCoreSession(core_), nullptr);
  EXPECT_TRUE(GetClientContext().HasFlag(kCtxExitPhase));
  EXPECT_EQ(CurrentDbDescriptor(), nullptr) << "the descriptor goes with the session";
}

TEST_F(CoreSessionTest, TheFeatureListNamesTheModuleAndLongLoginNamesAreCut) {
  struct Case {
    qnsim::Session::Vers vers;
    const char* module;
  } cases[] = {{qnsim::Session::Vers::kNone, "dbdescs"},
               {qnsim::Session::Vers::kExtended, "dbdescx"}};
  for (const Case& c : cases) {
    qnsim::Session::Options o;
    o.vers = c.vers;
    sim_->SetOptions(o);
    GetClientContext().login_user = Latin2ToInternal(std::string(40, 'a'));
    Start();
    ASSERT_TRUE(WaitLoggedIn());
    EXPECT_EQ(Stats().module_requests, (std::vector<std::string>{c.module}));
    EXPECT_EQ(Stats().logins, (std::vector<std::string>{std::string(29, 'a')}));
    TearDown();
    SetUp();
  }
}

TEST_F(CoreSessionTest, EachReconnectionOpensANewSessionUnderANewAddress) {
  Start();
  ASSERT_TRUE(WaitLoggedIn());
  uint16_t first = Stats().core_address;
  server_->CloseOrderly();
  ASSERT_TRUE(PumpUntil([&] { return GetClientContext().logged_in.wait_reset(0) == 0; }));
  ASSERT_TRUE(PumpUntil([&] { return !NetIsConnected(); }));
  // The next attempt is due 10000 ms after the communication thread noticed the
  // loss; the tick moves on in steps, so that it passes that time whenever that was.
  ASSERT_TRUE(PumpUntil([&] {
    tick_.Advance(200);
    return server_->connections() == 2;
  }));
  ASSERT_TRUE(WaitLoggedIn(2));
  uint16_t second = Stats().core_address;
  EXPECT_NE(second, first);
  EXPECT_EQ(second, static_cast<uint16_t>(GetClientContext().core_address));
  EXPECT_EQ(Stats().feature_queries, 2);
  EXPECT_EQ(Stats().module_requests.size(), 2u);
  EXPECT_EQ(g_starts.load(), 2);
}

TEST_F(CoreSessionTest, ASilentFeatureQueryEndsInAReconnection) {
  qnsim::Session::Fault silence;
  silence.kind = qnsim::Session::Fault::kSilence;
  sim_->ScriptFault(0x011B, silence);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Stats().feature_queries == 1; }));
  Pump(300);
  EXPECT_TRUE(NetIsConnected()) << "gave up before the time";
  test::LogCapture log(1);
  tick_.Advance(kFeatureAnswerLimit + 1);
  // The session gives up on the query with a log line, drops the connection,
  // connects again 10000 ms later and then logs in.
  ASSERT_TRUE(PumpUntil([&] { return !NetIsConnected(); }));
  EXPECT_TRUE(test::LogCapture::Has(L"szolgáltatások listáját"));
  ASSERT_TRUE(PumpUntil([&] {
    tick_.Advance(200);  // in steps, as above: the attempt is due 10000 ms after the loss
    return server_->connections() == 2;
  }));
  ASSERT_TRUE(WaitLoggedIn());
  EXPECT_EQ(Stats().feature_queries, 2);
}

TEST_F(CoreSessionTest, EachExitReasonFromItsCause) {
  struct Case {
    const char* what;
    std::function<void(CoreSessionTest&)> before;  // before the start
    std::function<void(CoreSessionTest&)> after;   // once logged in, or null
    int reason;
  };
  qnsim::Session::Fault bad_chunk;
  bad_chunk.kind = qnsim::Session::Fault::kMalformed;
  bad_chunk.mutate = [](qnsim::Bytes& payload, size_t i) {
    if (i == 0 && payload.size() > 3) payload[2] = 5;  // chunk 5 where 0 is due
  };
  qnsim::Session::Fault refused_keepalive;
  refused_keepalive.kind = qnsim::Session::Fault::kError;
  refused_keepalive.error = 208;
  qnsim::Session::Fault refused_features;
  refused_features.kind = qnsim::Session::Fault::kError;
  Case cases[] = {
      {"feature list refused",
       [&](CoreSessionTest& t) { t.sim_->ScriptFault(0x011B, refused_features); }, nullptr,
       kExitSessionFailed},
      {"login refused",
       [](CoreSessionTest& t) {
         qnsim::Session::Options o;
         o.refused_users = {"dbclient"};
         t.sim_->SetOptions(o);
       },
       nullptr, kExitLoginRefused},
      {"descriptor failure",
       [&](CoreSessionTest& t) { t.sim_->ScriptFault(kSrReadMod, bad_chunk); }, nullptr,
       kExitDbdescFailed},
      {"keepalive refused",
       [&](CoreSessionTest& t) { t.sim_->ScriptFault(kSrProgExist, refused_keepalive); },
       [](CoreSessionTest& t) { t.tick_.Advance(kKeepaliveInterval + 1); }, kExitSessionFailed},
      {"notice of too many users", nullptr,
       [](CoreSessionTest& t) { ASSERT_TRUE(t.sim_->SendNotice(211, "")); }, kExitSessionFailed},
      {"another server started", nullptr,
       [](CoreSessionTest& t) { ASSERT_TRUE(t.sim_->SendNotice(218, "szerver2")); },
       kExitOtherServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before(*this);
    Start();
    if (c.after) {
      ASSERT_TRUE(WaitLoggedIn());
      c.after(*this);
    }
    EXPECT_EQ(RunUntilExit(), c.reason);
    TearDown();
    SetUp();
  }
}

TEST_F(CoreSessionTest, AConnectionThatCannotBeMadeEndsTheRunWith3) {
  Start("192.0.2.1");  // a client address that cannot be bound here
  EXPECT_EQ(RunUntilExit(), kExitConnectFailed);
}

TEST_F(CoreSessionTest, TheLibraryRecordIsLoadedOnceForTwoAssociationsAtOnce) {
  Start();
  ASSERT_TRUE(WaitLoggedIn());
  auto previous = connection_services::SetServicesForTest(
      {&NetIsConnected, [] { return CurrentDbDescriptor() != nullptr; }, &IsLibraryRecordLoaded,
       [] { return LoadKvtRecs(&GetClientContext()); }});
  int reads_before = Stats().record_reads;
  std::atomic<int> done{0}, loaded{0};
  auto association = [&] {
    SetThreadSlot(kSlotThrow, 1, 0);
    if (LoadLibraryRecords()) ++loaded;
    ++done;
  };
  std::thread a(association), b(association);
  EXPECT_TRUE(PumpUntil([&] { return done == 2; }));
  a.join();
  b.join();
  connection_services::SetServicesForTest(previous);
  EXPECT_EQ(loaded.load(), 2);
  EXPECT_EQ(Stats().record_reads - reads_before, 1) << "one read for both";
  ASSERT_TRUE(IsLibraryRecordLoaded());
  EXPECT_EQ(lr_type(&DefaultDbContext()->library), kLibraryRecordType);
  EXPECT_TRUE(GetClientContext().HasFlag(kCtxLibraryLoaded));
}

// LoadKvtRecs on an association thread of its own, through a temporary
// requesting manager; the result, or -1000 - code for a quenrel_exception.
int LoadOnAThread(bool throw_mode) {
  std::atomic<bool> done{false};
  int result = 0;
  std::thread t([&] {
    SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
    TManager* m = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    CClientContext& c = GetClientContext();
    TManager* previous = c.requesting_manager.exchange(m);
    try {
      result = LoadKvtRecs(&c);
    } catch (const quenrel_exception& e) {
      result = -1000 - e.code();
    }
    c.requesting_manager.store(previous);
    CloseObject(m);
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  t.join();
  return result;
}

TEST_F(CoreSessionTest, ALibraryRecordThatCannotBeHadLeavesTheSlotEmpty) {
  Start();
  ASSERT_TRUE(WaitLoggedIn());
  qnsim::Session::Fault no_hit;
  no_hit.kind = qnsim::Session::Fault::kError;
  no_hit.error = 83;
  qnsim::Session::Fault read_error = no_hit;
  read_error.error = 158;
  struct Case {
    const char* what;
    uint16_t request;
    qnsim::Session::Fault fault;
    bool throw_mode;
    int result;
    const wchar_t* line;
  } cases[] = {
      {"no library record", 0x0301, no_hit, false, 83, L"Elso lib rekord hiba\n"},
      // On a thread in throw mode the lookup's and the read's exceptions end
      // the load as their failures do, with the same lines.
      {"no library record, throw mode", 0x0301, no_hit, true, 83, L"Elso lib rekord hiba\n"},
      {"the record cannot be read", 0x0202, read_error, false, 1, L"Lib.olvasas hiba:"},
      {"the record cannot be read, throw mode", 0x0202, read_error, true, 158, L"Lib.olvasas hiba:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->ClearFaults();
    sim_->ScriptFault(c.request, c.fault);
    if (c.request == 0x0301) sim_->ScriptFault(0x0305, c.fault);
    GetClientContext().ClearFlags(kCtxLibraryLoaded);
    test::LogCapture log(1);
    EXPECT_EQ(LoadOnAThread(c.throw_mode), c.result);
    if (c.line) {
      EXPECT_TRUE(test::LogCapture::Has(c.line));
    }
    EXPECT_FALSE(IsLibraryRecordLoaded());
    EXPECT_TRUE(GetClientContext().HasFlag(kCtxLibraryLoaded)) << "set in every case";
    EXPECT_FALSE(test::LogCapture::Has(L"Nincs el"));
  }
  sim_->ClearFaults();
  EXPECT_EQ(LoadOnAThread(true), 0);
  EXPECT_TRUE(IsLibraryRecordLoaded());
  FreeKvtRecs(0);
  EXPECT_FALSE(IsLibraryRecordLoaded());
  EXPECT_EQ(DefaultDbContext()->library.buffer, nullptr);
}

TEST_F(CoreSessionTest, EveryRequestInFlightEndsWhenTheConnectionIsLost) {
  Start();
  ASSERT_TRUE(WaitLoggedIn());
  qnsim::Session::Fault silence;
  silence.kind = qnsim::Session::Fault::kSilence;
  sim_->ScriptFault(kSrReadRec, silence, 3);
  const Dref dref = Dref::Make(1, 49);
  constexpr int kRequests = 3;
  std::atomic<int> ended{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&] {
      TManager* m = CreateManager(0, kManagerNoThread, nullptr, nullptr);
      LabHandle h;
      if (ReadRecordInto(m, dref, &h, 0) != 0) ++failed;
      ++ended;
      CloseObject(m);
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return Stats().record_reads >= kRequests; }));
  Pump(50);
  EXPECT_EQ(ended.load(), 0) << "the silent server holds every request";
  server_->Reset();
  EXPECT_TRUE(PumpUntil([&] { return ended == kRequests; }));
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), kRequests);
}

// The answer filter with the live driver: an answer to a cancelled request is
// dropped for an ordinary object (and its packet freed) but reaches a manager.
TEST_F(CoreSessionTest, AnAnswerToACancelledRequestReachesOnlyAManager) {
  qnsim::SimServer plain;
  ASSERT_TRUE(plain.Listen());
  plain.SetHandler([](qnsim::SimServer&, const qnsim::SimPacket&) {});  // answers by hand
  test::Recorder core(0), owner(1);
  auto init = std::make_unique<TestInitData>(0, core.object(),
                                             "127.0.0.1:" + std::to_string(plain.port()));
  ASSERT_EQ(NetStartDriver(init.get()), 0);
  ASSERT_TRUE(PumpUntil([] { return NetIsConnected(); }));
  TManager* manager = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  // The network stops before the objects and the server go, also on a failure.
  struct Cleanup {
    TManager* manager;
    ~Cleanup() {
      NetShutdown();
      CloseObject(manager);
    }
  } cleanup{manager};
  struct Target {
    const char* what;
    uint16_t address;
    bool delivered;
  } targets[] = {{"ordinary object", owner.TakeAddress(), false},
                 {"manager", manager->address, true}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    size_t before = plain.packets().size();
    uint8_t* p = NetAllocPacket(16, t.address);
    StoreU16(p, 0x0202);
    uint16_t id = NetSendPacket(p, 0x1E11, t.address, 1);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(plain.WaitUntil([&] { return plain.packets().size() > before; }, 3000));
    const qnsim::SimPacket request = plain.packets()[before];  // the cancel request follows
    NetCancelPacket(id);
    ASSERT_TRUE(NetIsCancelled(id));
    ASSERT_TRUE(plain.Answer(request, {0x00, 0x82, 0, 0}));
    if (t.delivered) {
      ASSERT_TRUE(PumpUntil([&] { return IsWaitEvent(WaitEventEx(manager, 0)); }));
      _tevent_* e = WaitEventEx(manager, 100);
      ASSERT_TRUE(IsWaitEvent(e));
      EXPECT_EQ(e->command, cmServiced);
      EXPECT_EQ(e->a3, id);
      NetFreePacket(reinterpret_cast<uint8_t*>(e->a4));
    } else {
      Pump(200);
      EXPECT_TRUE(owner.Events(cmServiced).empty());
    }
  }
}

}  // namespace
}  // namespace qn
