// YAZ's log levels of its modules ("request", "session", "server", ...) as
// the level mask in force has them. YAZ's yaz_log_module_level gives a module
// its bit once the name is known, whether or not the mask has the bit; YAZ's
// server asks once and then formats its one-line log of every Init, Search,
// Present and Scan whenever the answer is not zero, only for yaz_log to drop
// the line, as the program's mask (from "yaz_loglevel") has no module bit. The
// program defines both functions: yaz_log_init_level notes the mask and calls
// YAZ's own, yaz_log_module_level gives YAZ's bit only when the mask noted has
// it. A line that the mask writes is made and written as before.
#include "dbclient/qnz3950/yaz_log_levels.h"

#include <yaz/log.h>

#include <atomic>

#include "dbclient/qnz3950/yaz_next.h"

namespace qn {

namespace {

using InitLevel = void (*)(int);
using ModuleLevel = int (*)(const char*);

// Every bit until a mask is set: YAZ's own mask then is one the program has
// not seen (its default, or one from YAZ_LOG), and no module is held back.
std::atomic<int> g_mask{~0};

InitLevel YazInitLevel() {
  static const InitLevel next = YazNext<InitLevel>("yaz_log_init_level");
  return next;
}

ModuleLevel YazModuleLevel() {
  static const ModuleLevel next = YazNext<ModuleLevel>("yaz_log_module_level");
  return next;
}

}  // namespace

bool YazModuleLevelsActive() {
  return YazInitLevel() && YazModuleLevel() &&
         ReachedByYaz("yaz_log_init_level", &yaz_log_init_level) &&
         ReachedByYaz("yaz_log_module_level", &yaz_log_module_level);
}

}  // namespace qn

extern "C" {

void yaz_log_init_level(int level) {
  // Noted first: a module asked while YAZ changes over sees the new mask,
  // which is the one its lines meet.
  qn::g_mask.store(level);
  if (qn::InitLevel next = qn::YazInitLevel()) next(level);
}

int yaz_log_module_level(const char* name) {
  const qn::ModuleLevel next = qn::YazModuleLevel();
  if (!next) return 0;
  return next(name) & qn::g_mask.load();
}

}  // extern "C"
