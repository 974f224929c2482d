// The association session and its named result sets.
#include "dbclient/qnz3950/session.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "client/log.h"
#include "client/server_session.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/fake_services.h"
#include "qncore/exception.h"
#include "qncore/format.h"

namespace qn {
namespace {

using test::FakeManagers;

// Filled by Capture and emptied in SetUp, because it outlives a single test and the tests compare
// exact line counts.
std::vector<std::wstring> g_lines;
// Formats at once, since the va_list is usable only during the call; what is kept is the finished
// text.
void Capture(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  g_lines.push_back(FormatWStrV(format, args));
}

// Gives each test the fake manager services and a captured log. SetUp keeps what was installed
// before, and TearDown puts both back so that later tests are not affected.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = FakeManagers::Install();
    g_lines.clear();
    previous_log_ = SetLogFunction(&Capture);
    SetLogLevel(5);
  }
  void TearDown() override {
    SetLogFunction(previous_log_);
    session_services::SetServicesForTest(saved_);
  }
  // A set with a hit set of the server.
  static ResultSet* SetWithHits(CZ3950Session& s, const char* name, int number, int count) {
    // The session holds the set; the returned pointer is only for use until the set is deleted or
    // its session ends.
    ResultSet* set = CreateResultSet(&s, name, "Default");
    set->hit_set.set(number, count);
    set->hits = count;
    return set;
  }
  session_services::Services saved_{};
  LogFunction previous_log_ = nullptr;
};

TEST_F(SessionTest, NewSessionIsEmpty) {
  CZ3950Session s;
  EXPECT_TRUE(s.query.empty());
  EXPECT_TRUE(s.record.empty());
  EXPECT_EQ(nullptr, s.manager);
  EXPECT_TRUE(s.result_sets.empty());
  EXPECT_EQ(2, s.record_charset);
}

// A client that keeps its association for months searches again and again
// into the same set names: the session's memory must not grow with the number
// of sets it has made, only with the sets it holds.
TEST_F(SessionTest, MakingAndDroppingSetsLeavesTheSessionPoolAsItWas) {
  CZ3950Session s;
  CreateResultSet(&s, "default", "Default");
  // Measured with one set already made. The loop ends with six sets and must still give this same
  // total, so neither a dropped set nor a held one may take memory from the session's pool.
  const size_t before = nmem_total(s.nmem);
  for (int i = 0; i < 2000; ++i) {
    // Odd rounds reuse "default"; even rounds cycle through five names, so round 13 gives
    // "default" and round 14 gives "set-4". From the second use of a name on, the old set is
    // deleted first.
    const std::string name = i % 2 ? "default" : "set-" + std::to_string(i % 10);
    if (FindResultSet(&s, name)) DeleteResultSet(&s, name);
    ResultSet* set = CreateResultSet(&s, name.c_str(), "Default");
    ASSERT_EQ(name, set->name);
  }
  EXPECT_EQ(nmem_total(s.nmem), before);
  EXPECT_EQ(s.result_sets.size(), 6u);  // default and set-0, -2, -4, -6, -8
}

TEST_F(SessionTest, ReplacingASetLeavesOneAndDropsTheOldHitSet) {
  CZ3950Session s;
  EnsureManager(&s);
  SetWithHits(s, "a", 7, 40);
  ASSERT_TRUE(DeleteResultSet(&s, "a"));
  ResultSet* fresh = CreateResultSet(&s, "a", "Default");
  EXPECT_EQ(1u, s.result_sets.size());
  EXPECT_EQ(fresh, FindResultSet(&s, "a"));
  EXPECT_FALSE(fresh->HasHitSet());
  // Only the old set's number is there: the fresh set has no hit set, so the session's end is not
  // needed to explain the list.
  EXPECT_EQ(std::vector<uint16_t>{7}, FakeManagers::killed);
}

TEST_F(SessionTest, NamesCompareExactly) {
  CZ3950Session s;
  CreateResultSet(&s, "Set", "Default");
  EXPECT_NE(nullptr, FindResultSet(&s, "Set"));
  EXPECT_EQ(nullptr, FindResultSet(&s, "set"));
  EXPECT_FALSE(DeleteResultSet(&s, "set"));
  EXPECT_EQ(1u, s.result_sets.size());
}

TEST_F(SessionTest, CloseWithoutHitSetOrManagerSendsNothing) {
  CZ3950Session s;
  EnsureManager(&s);
  ResultSet* empty = CreateResultSet(&s, "empty", "Default");
  empty->Close(s.manager);
  ResultSet* held = SetWithHits(s, "held", 3, 5);
  held->Close(nullptr);  // no manager: the server is not told, the hit set stays
  EXPECT_TRUE(FakeManagers::killed.empty());
  // Close resets the name and the count even when the server is not told, so neither shows whether
  // a hit set is still held.
  EXPECT_EQ("", held->name);
  EXPECT_EQ(0, held->hits);
  EXPECT_TRUE(held->HasHitSet());
}

TEST_F(SessionTest, InvalidateKeepsNameAndHits) {
  CZ3950Session s;
  SetWithHits(s, "one", 2, 11);
  SetWithHits(s, "two", 4, 22);
  InvalidateResultSets(&s);
  ASSERT_EQ(2u, s.result_sets.size());
  // The map's key and the set's own name must still agree after the hit sets are forgotten.
  for (const auto& [name, set] : s.result_sets) {
    EXPECT_EQ(name, set->name);
    EXPECT_FALSE(set->HasHitSet());
    EXPECT_EQ(0u, set->hit_set.ThSize);
  }
  EXPECT_EQ(11, FindResultSet(&s, "one")->hits);
  EXPECT_TRUE(FakeManagers::killed.empty());
}

TEST_F(SessionTest, DeleteAllDropsEveryHitSet) {
  CZ3950Session s;
  EnsureManager(&s);
  SetWithHits(s, "a", 1, 1);
  CreateResultSet(&s, "b", "Default");
  SetWithHits(s, "c", 3, 3);
  DeleteAllResultSets(&s);
  EXPECT_TRUE(s.result_sets.empty());
  // Set "b" has no hit set and so adds no number; the order of the kills is compared too.
  EXPECT_EQ((std::vector<uint16_t>{1, 3}), FakeManagers::killed);
}

TEST_F(SessionTest, EnsureManagerReplacesAGoneManagerAndLogsIt) {
  CZ3950Session s;
  EnsureManager(&s);
  TManager* first = s.manager;
  EXPECT_EQ(first, EnsureManager(&s)->manager);  // still valid: kept
  FakeManagers::live.erase(first);                // the registry forgot it
  EnsureManager(&s);
  EXPECT_NE(first, s.manager);
  EXPECT_EQ(2, FakeManagers::created);
  // Two lines for three calls: the call that kept the valid manager logged nothing.
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ(L"Creating manager object [old:0]\n", g_lines[0]);
  // The pointer is cut to an unsigned before formatting, because %x takes an unsigned int, not a
  // whole 64-bit address.
  EXPECT_EQ(FormatWStr(L"Creating manager object [old:%x]\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(first))),
            g_lines[1]);
}

TEST_F(SessionTest, EnsureManagerThrowsWhenNoneCanBeMade) {
  CZ3950Session s;
  FakeManagers::fail_create = true;
  try {
    EnsureManager(&s);
    FAIL() << "no exception";
  } catch (const runtime_exception& e) {
    // Both values are pinned, so changing either the code or the line number carried by the
    // exception fails here.
    EXPECT_EQ(22, e.code());
    EXPECT_EQ(109, e.line());
  }
}

TEST_F(SessionTest, ServerTextRoundTrip) {
  // A hex escape takes in every hex digit after it, so each one here is followed by a character
  // that is not one.
  const std::string latin2 = "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";
  EXPECT_EQ(latin2, CZ3950Session::FromServerText(CZ3950Session::ToServerText(latin2)));
}

TEST_F(SessionTest, CloseSessionFreesEverythingAndClosesTheManager) {
  auto* s = new CZ3950Session;
  EnsureManager(s);
  // Copied out first, because the session is freed by CloseSession and must not be read
  // afterwards.
  TManager* manager = s->manager;
  SetWithHits(*s, "x", 5, 1);
  CloseSession(s);  // ASan would report a leak of the session or its sets
  EXPECT_EQ(std::vector<uint16_t>{5}, FakeManagers::killed);
  EXPECT_FALSE(FakeManagers::IsValid(manager));
}

TEST_F(SessionTest, CloseSessionWithAGoneManagerTellsTheServerNothing) {
  auto* s = new CZ3950Session;
  EnsureManager(s);
  SetWithHits(*s, "x", 5, 1);
  // The session still holds a non-null pointer, so a null check alone would not notice that the
  // manager is gone.
  FakeManagers::live.clear();
  CloseSession(s);
  EXPECT_TRUE(FakeManagers::killed.empty());
}

TEST_F(SessionTest, CloseSessionIsExceptionSafe) {
  auto* s = new CZ3950Session;
  EnsureManager(s);
  TManager* manager = s->manager;
  SetWithHits(*s, "x", 5, 1);
  // With two sets, a throw while one is being dropped must not keep the other from being freed.
  SetWithHits(*s, "y", 6, 1);
  FakeManagers::throw_on_kill = true;
  // The close handler's ladder catches what escapes; session and sets are freed.
  BendClose(s);
  EXPECT_FALSE(FakeManagers::IsValid(manager));
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// Both sets carry number 2001, but only "new" belongs to the current server session. Deleting
// "old" must send nothing, as a kill by number alone would drop the hit set that "new" still uses.
TEST_F(SessionTest, HitSetsOfAnEarlierServerSessionAreNeverKilled) {
  CZ3950Session s;
  EnsureManager(&s);
  SetWithHits(s, "old", 2001, 5);
  BeginServerSession();
  SetWithHits(s, "new", 2001, 7);  // the same number, now another hit set
  ASSERT_TRUE(DeleteResultSet(&s, "old"));
  EXPECT_TRUE(FakeManagers::killed.empty());
  DeleteAllResultSets(&s);
  EXPECT_EQ(std::vector<uint16_t>{2001}, FakeManagers::killed);
}

}  // namespace
}  // namespace qn
