// Where the running program lies: its full path from /proc/self/exe and its folder,
// with a way for tests to put the program somewhere else.
#pragma once

#include <string>

namespace qn::port {

// Full path of the program file; empty when it cannot be read.
std::string ProgramPath();
// The folder of ProgramPath(), without a trailing slash ("/" for a program in the root).
std::string ProgramFolder();
// Makes ProgramPath() return `path` from now on; an empty path goes back to the real one.
void SetProgramPathForTesting(const std::string& path);

}  // namespace qn::port
