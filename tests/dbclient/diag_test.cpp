// The gateway's diagnostic setters, its handler catch ladder and the connection
// check before every request.
#include "dbclient/qnz3950/diag.h"

#include <gtest/gtest.h>
#include <yaz/odr.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/context.h"
#include "client/events.h"
#include "client/log.h"
#include "cltnet/netexc.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/exception.h"
#include "qncore/format.h"

namespace qn {
namespace {

using test::FakeManagers;

// One log call as Capture received it, kept already formatted because the va_list is valid only
// during the call. The low three bits of flags hold the level, and the ladder test compares the
// low four.
struct Line {
  uint32_t flags;
  std::wstring channel;
  std::wstring text;
};
// Guards g_lines while lines are appended and counted, since checks can run on several threads at
// once. The direct reads of g_lines in the tests take no lock and belong where no other thread is
// logging.
std::mutex g_lock;
std::vector<Line> g_lines;
void Capture(uint32_t flags, const wchar_t* channel, const wchar_t* format, va_list args) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lines.push_back({flags, channel, FormatWStrV(format, args)});
}

// The service tables and the log hook take plain function pointers, so the fakes are static and
// steered by static members. Those outlive a single test, which is why SetUp puts the switches
// back before each one.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_managers_ = FakeManagers::Install();
    // One function stands in for the first two checks, so connected_ turns both on or off
    // together.
    saved_connection_ = connection_services::SetServicesForTest(
        {&Connected, &Connected, &LibraryLoaded, &Loader});
    connected_ = false;
    library_loaded_ = false;
    loads_ = 0;
    load_result_ = 0;
    load_throws_ = false;
    g_lines.clear();
    previous_log_ = SetLogFunction(&Capture);
    // Level 5 has to get through as well: the repeated outage messages are counted at that level.
    SetLogLevel(5);
    odr_ = odr_createmem(ODR_ENCODE);
  }
  void TearDown() override {
    odr_destroy(odr_);
    SetLogFunction(previous_log_);
    connection_services::SetServicesForTest(saved_connection_);
    session_services::SetServicesForTest(saved_managers_);
    // The switch is global and one test turns it off; left off, later tests would miss the
    // ladder's lines.
    SetLadderLogging(true);
  }

  static bool Connected() { return connected_.load(); }
  static bool LibraryLoaded() { return library_loaded_.load(); }
  static int Loader() {
    ++loads_;
    // While it loads, the context names a manager of its own.
    seen_requesting_ = GetClientContext().requesting_manager.load();
    // Holds the load open long enough for a second thread to reach its check while library_loaded_
    // is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (load_throws_) throw quenrel_exception(201, 0, "test", 1, false);
    // Only a successful load marks the records as loaded. After a returned code or a throw the
    // flag stays false, so the next check calls the loader again.
    if (load_result_ == 0) library_loaded_ = true;
    return load_result_;
  }
  // Counts exact matches, trailing newline included. The mask drops the 8 bit, so flags 9 count as
  // level 1 and flags 13 as level 5.
  static int CountLines(const std::wstring& text, uint32_t level) {
    std::lock_guard<std::mutex> guard(g_lock);
    int n = 0;
    for (const Line& l : g_lines)
      if (l.text == text && (l.flags & 7) == level) ++n;
    return n;
  }

  // The request starts zeroed: errcode 0 and a null errstring mean that no diagnostic has been set
  // yet.
  bend_search_rr Search() {
    bend_search_rr r{};
    r.stream = odr_;
    return r;
  }

  static inline std::atomic<bool> connected_{false};
  static inline std::atomic<bool> library_loaded_{false};
  static inline std::atomic<int> loads_{0};
  static inline int load_result_ = 0;
  static inline bool load_throws_ = false;
  static inline TManager* seen_requesting_ = nullptr;
  session_services::Services saved_managers_{};
  connection_services::Services saved_connection_{};
  LogFunction previous_log_ = nullptr;
  ODR odr_ = nullptr;
};

TEST_F(DiagTest, FirstCodeAndFirstTextStay) {
  bend_fetch_rr f{};
  f.stream = odr_;
  SetDiagnostic(&f, 239, nullptr);
  SetDiagnostic(&f, 14, "later text");  // the code stays, the missing text is added
  SetDiagnostic(&f, 3, "third");
  EXPECT_EQ(239, f.errcode);
  EXPECT_STREQ("later text", f.errstring);

  bend_search_rr s = Search();
  SetSearchDiagnostic(&s, 109, "");  // an empty text is no text
  EXPECT_EQ(nullptr, s.errstring);
  SetSearchDiagnosticIf(&s, 0, "ignored");
  EXPECT_EQ(nullptr, s.errstring);
  // Code and text are settled separately: 109 is already there and stays, while the text is still
  // null after the empty one and is filled in now.
  SetSearchDiagnosticIf(&s, -3, kFatalProcessingError);
  EXPECT_EQ(109, s.errcode);
  EXPECT_STREQ(kFatalProcessingError, s.errstring);

  bend_scan_rr sc{};
  sc.stream = odr_;
  // With no earlier code on the request, the negative ladder code shows up as 14 and not as -1.
  SetDiagnosticIf(&sc, -1, kFatalProcessingError);
  EXPECT_EQ(14, sc.errcode);
  bend_present_rr p{};
  p.stream = odr_;
  SetPresentDiagnostic(&p, 30, "set");
  EXPECT_EQ(30, p.errcode);
  EXPECT_STREQ("set", p.errstring);
}

TEST_F(DiagTest, LadderCodesAndWhatIsLogged) {
  struct Case {
    const char* label;
    void (*thrower)();
    int code;
    std::wstring logged;  // empty: nothing
    // Zero demands that nothing is logged. Any other value demands exactly one line, and when the
    // expected text is empty that line's wording is not compared, as in the network case with
    // flags 9.
    uint32_t flags;
  };
  // A break yields 0, the same as no exception, so it sets no diagnostic. std::bad_alloc is also a
  // std::exception but must give -4, not -5, so its handler has to come before the general one.
  // The quiet cases differ from their neighbours only in the last constructor argument.
  const Case cases[] = {
      {"break", [] { throw break_exception(); }, 0, L"break_exception\n", 13},
      {"signal", [] { throw signal_exception(2); }, -8, L"signal_exception [2]\n", 9},
      {"network", [] { throw network_exception(130, nullptr, false, "src", 5, false); }, -1, L"", 9},
      {"quiet network", [] { throw network_exception(130, nullptr, false, "src", 5, true); }, -1,
       L"", 0},
      {"runtime", [] { throw runtime_exception(22, "src", 5, false); }, -2, L"", 9},
      {"client library", [] { throw quenrel_exception(208, 0, "src", 5, false); }, -3, L"", 9},
      {"quiet client library", [] { throw quenrel_exception(208, 0, "src", 5, true); }, -3, L"", 0},
      {"no memory", [] { throw std::bad_alloc(); }, -4, L"std::bad_alloc\n", 9},
      {"logic", [] { throw std::logic_error("broken"); }, -5, L"broken\n", 9},
      {"standard", [] { throw std::runtime_error("oops"); }, -5, L"oops\n", 9},
      {"anything", [] { throw 42; }, -6, L"Unknown exception\n", 9},
      {"none", [] {}, 0, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_lines.clear();
    EXPECT_EQ(c.code, RunHandlerLadder(c.thrower));
    if (c.flags == 0) {
      EXPECT_TRUE(g_lines.empty());
      continue;
    }
    // Stops the test here if the count is wrong, because the checks below index the first line.
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ(c.flags, g_lines[0].flags & 0xF);
    EXPECT_EQ(L"Z3950", g_lines[0].channel);
    if (!c.logged.empty()) {
      EXPECT_EQ(c.logged, g_lines[0].text);
    }
  }
}

TEST_F(DiagTest, LadderIsQuietAfterASignalExceptForStandardErrors) {
  SetLadderLogging(false);
  EXPECT_EQ(-8, RunHandlerLadder([] { throw signal_exception(2); }));
  EXPECT_EQ(-3, RunHandlerLadder([] { throw quenrel_exception(208, 0, "src", 5, false); }));
  EXPECT_EQ(-6, RunHandlerLadder([] { throw 1; }));
  EXPECT_TRUE(g_lines.empty());
  // Running out of memory is still logged with ladder logging off, unlike the three cases above.
  EXPECT_EQ(-4, RunHandlerLadder([] { throw std::bad_alloc(); }));
  EXPECT_EQ(1u, g_lines.size());

  // A handler's ladder code becomes diagnostic 14 on its request.
  bend_search_rr s = Search();
  SetSearchDiagnosticIf(&s, RunHandlerLadder([] { throw signal_exception(2); }),
                        kFatalProcessingError);
  EXPECT_EQ(14, s.errcode);
  EXPECT_STREQ(kFatalProcessingError, s.errstring);
}

TEST_F(DiagTest, ServerAwayInvalidatesSetsAndSaysSoOncePerOutage) {
  CZ3950Session session;
  ResultSet* set = CreateResultSet(&session, "kept", "Default");
  // Gives the set a live hit set, so that the failed checks have something to invalidate.
  set->hit_set.set(4, 10);
  set->hits = 10;
  for (int i = 0; i < 3; ++i) {
    bend_search_rr s = Search();
    EXPECT_FALSE(CheckConnection(&session, &s));
    EXPECT_EQ(14, s.errcode);
    EXPECT_STREQ(kServerUnreachable, s.errstring);
  }
  bend_fetch_rr f{};
  f.stream = odr_;
  EXPECT_FALSE(CheckConnection(&session, &f));
  EXPECT_EQ(14, f.errcode);
  EXPECT_STREQ(kServerUnreachable, f.errstring);

  EXPECT_EQ("kept", set->name);
  EXPECT_EQ(10, set->hits);
  EXPECT_FALSE(set->HasHitSet());
  EXPECT_TRUE(FakeManagers::killed.empty());  // the server is not told
  const std::wstring away = L"Nincs kapcsolat a QN szerverrel.\n";
  // Four checks fail in this outage: the first reports at level 1, the other three at level 5.
  EXPECT_EQ(1, CountLines(away, 1));
  EXPECT_EQ(3, CountLines(away, 5));
  // A missing connection ends the check before any load is tried.
  EXPECT_EQ(0, loads_.load());

  // The server comes back: the check passes, loads once; the next outage is told again.
  connected_ = true;
  bend_search_rr ok = Search();
  EXPECT_TRUE(CheckConnection(&session, &ok));
  EXPECT_EQ(0, ok.errcode);
  EXPECT_TRUE(CheckConnection(&session, &ok));
  EXPECT_EQ(1, loads_.load());
  // The successful checks ended the first outage, so this failure is reported at level 1 again and
  // the count goes from 1 to 2.
  connected_ = false;
  bend_scan_rr sc{};
  sc.stream = odr_;
  EXPECT_FALSE(CheckConnection(&session, &sc));
  EXPECT_EQ(2, CountLines(away, 1));
}

TEST_F(DiagTest, FailedLoadGives14AndRestoresTheRequestingManager) {
  CClientContext& context = GetClientContext();
  TManager* program = FakeManagers::Create();
  context.program_manager.store(program);
  context.requesting_manager.store(program);
  // The connection is up, so the failures below come from the load alone. The client still gets
  // the unreachable text, while the log names the load.
  connected_ = true;
  CZ3950Session session;
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    g_lines.clear();
    load_result_ = 9;
    // A loader that throws has failed as one that returns a code has.
    load_throws_ = throws;
    // The failed check of the first pass took the hit set away, so each pass needs a new one.
    ResultSet* set = CreateResultSet(&session, "kept", "Default");
    set->hit_set.set(4, 10);
    set->hits = 10;
    bend_present_rr p{};
    p.stream = odr_;
    EXPECT_FALSE(CheckConnection(&session, &p));
    EXPECT_EQ(14, p.errcode);
    EXPECT_STREQ(kServerUnreachable, p.errstring);
    EXPECT_EQ(1, CountLines(L"Könyvtár rekord betöltése sikertelen\n", 1));
    EXPECT_FALSE(set->HasHitSet());
    EXPECT_EQ(10, set->hits);
    EXPECT_NE(program, seen_requesting_);
    EXPECT_EQ(program, context.requesting_manager.load());
    // The temporary manager was closed: only the program manager is left.
    EXPECT_EQ(1u, FakeManagers::live.size());
  }
  // The reload lock was released by the throw: a later check loads again.
  load_throws_ = false;
  load_result_ = 0;
  bend_present_rr p{};
  p.stream = odr_;
  EXPECT_TRUE(CheckConnection(&session, &p));
  // One load that returned 9, one that threw and one that succeeded.
  EXPECT_EQ(3, loads_.load());
  // The context is shared by the whole process, so the fake manager must not stay in it for later
  // tests.
  context.program_manager.store(nullptr);
  context.requesting_manager.store(nullptr);
}

TEST_F(DiagTest, TwoAssociationsLoadTheLibraryRecordsOnce) {
  connected_ = true;
  std::atomic<int> passed{0};
  // Each thread has its own session and ODR stream, as separate associations do; only the library
  // state is shared.
  auto association = [&] {
    CZ3950Session session;
    ODR odr = odr_createmem(ODR_ENCODE);
    bend_search_rr s{};
    s.stream = odr;
    if (CheckConnection(&session, &s)) ++passed;
    odr_destroy(odr);
  };
  std::thread a(association);
  std::thread b(association);
  a.join();
  b.join();
  EXPECT_EQ(2, passed.load());
  // Both checks pass on a single load: whichever thread comes second must find the records loaded
  // and not load them again.
  EXPECT_EQ(1, loads_.load());
}

}  // namespace
}  // namespace qn
