// YAZ's log levels of its modules follow the level mask in force: a module
// the mask leaves out has level 0 (so YAZ does not make its lines), one the
// mask has keeps its bit, and yaz_log writes a module's line exactly as before.
#include "dbclient/qnz3950/yaz_log_levels.h"

#include <gtest/gtest.h>
#include <yaz/log.h>

#include <string>
#include <vector>

namespace qn {
namespace {

std::vector<std::string>* g_lines = nullptr;

void Capture(int, const char* line, void*) {
  if (g_lines) g_lines->push_back(line);
}

TEST(YazLogLevels, TheProgramsDefinitionsAreTheOnesYazCalls) { EXPECT_TRUE(YazModuleLevelsActive()); }

TEST(YazLogLevels, AModuleHasItsBitOnlyWhileTheMaskHasIt) {
  // As YAZ's server starts: its default mask names its modules (and so gives
  // them bits), then the program's own mask replaces it.
  const int defaults = yaz_log_mask_str("server,session,request");
  const int request_bit = defaults & ~yaz_log_mask_str("server,session");
  ASSERT_NE(request_bit, 0);
  const int program = YLOG_FATAL | YLOG_WARN | YLOG_LOG | YLOG_NOTIME | YLOG_FLUSH;
  const struct {
    int mask;
    const char* module;
    bool has_bit;
  } cases[] = {
      {defaults, "request", true},         {defaults, "server", true},
      {program, "request", false},         {program, "session", false},
      {program | request_bit, "request", true},
      {program, "no-such-module", false},  {defaults, "no-such-module", false},
  };
  std::vector<std::string> lines;
  g_lines = &lines;
  yaz_log_set_handler(&Capture, nullptr);
  for (const auto& c : cases) {
    yaz_log_init_level(c.mask);
    const int level = yaz_log_module_level(c.module);
    EXPECT_EQ(level != 0, c.has_bit) << c.module << " under mask " << std::hex << c.mask;
    EXPECT_EQ(level & ~c.mask, 0) << c.module;
    // What yaz_log writes is the mask's business alone, as before.
    lines.clear();
    yaz_log(request_bit, "a request line");
    EXPECT_EQ(lines.size(), (c.mask & request_bit) ? 1u : 0u) << std::hex << c.mask;
  }
  yaz_log_set_handler(nullptr, nullptr);
  g_lines = nullptr;
  yaz_log_init_level(YLOG_DEFAULT_LEVEL);
}

}  // namespace
}  // namespace qn
