// The program's yaz_log_init_level and yaz_log_module_level: YAZ's log level
// of a module is its bit only while the level mask in force has that bit, so
// that YAZ does not make the log lines of modules the mask leaves out.
#pragma once

namespace qn {

// True when YAZ's calls of both names reach the program's definitions and
// those find YAZ's own.
bool YazModuleLevelsActive();

}  // namespace qn
