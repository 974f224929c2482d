// The catch ladder when its own line cannot be written: memory that has run
// out fails the log's formatting too, and the ladder must still return its
// code instead of throwing out of the catch block it runs in.
#include "client/catch_ladder.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/events.h"
#include "qncore/exception.h"

namespace qn {
namespace {

int g_attempts = 0;
void FailingWriter(uint32_t, const wchar_t*) {
  ++g_attempts;
  throw std::bad_alloc();
}

TEST(CatchLadder, ReturnsItsCodeWhenTheLineCannotBeWritten) {
  SetLadderLogging(true);
  struct Case {
    const char* label;
    void (*thrower)();
    int code;
  };
  const Case cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, kLadderNoMemory},
      {"standard", [] { throw std::runtime_error("oops"); }, kLadderStandard},
      {"client library", [] { throw quenrel_exception(208, 0, "src", 5, false); }, kLadderQuenrel},
      {"signal", [] { throw signal_exception(2); }, kLadderSignal},
      {"anything", [] { throw 42; }, kLadderUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_attempts = 0;
    int code = 1;
    EXPECT_NO_THROW(code = RunCatchLadder(&FailingWriter, c.thrower));
    EXPECT_EQ(c.code, code);
    EXPECT_GE(g_attempts, 1);  // the line was tried, and its failure swallowed
  }
}

std::vector<std::wstring> g_lines;
void KeepingWriter(uint32_t, const wchar_t* line) { g_lines.push_back(line); }

TEST(CatchLadder, AnErrorTextIsOneLineWhateverItHolds) {
  // An error's text can carry a client's term (a Scan's start term that the
  // query rules refuse); a line end in it must not begin a line of its own.
  SetLadderLogging(true);
  g_lines.clear();
  RunCatchLadder(&KeepingWriter,
                 [] { throw std::runtime_error("x\n[12-20 17:10:00] A program kil\xE9p"); });
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ(L"x\\x0A[12-20 17:10:00] A program kil\u00e9p\n", g_lines[0]);
}

}  // namespace
}  // namespace qn
