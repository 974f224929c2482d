// Starting another program with an argument vector (no shell) and waiting for its end.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qn::port {

// Starts the program at `path` with `args` as its argument vector (args[0] is the
// name it sees; an empty vector passes `path`), inheriting the environment and the
// open descriptors. The process id, or empty (errno set) when it cannot start.
std::optional<pid_t> SpawnProcess(const std::string& path, const std::vector<std::string>& args);

// Waits for a started process to end: its exit status, or 128 plus the signal that
// ended it; empty (errno set) when it is no child of ours.
std::optional<int> WaitForProcess(pid_t pid);

}  // namespace qn::port
