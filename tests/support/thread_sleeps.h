// How often threads have gone to sleep (their voluntary context switches): a
// test that must show a sleeping thread was woken counts its sleeps, as each
// wake-up of a waiting thread is followed by its next sleep.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace qn::test {

// The calling thread's sleeps so far.
inline long ThreadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// The sleeps of all this process's threads so far; -1 when they cannot be read.
inline long ProcessSleeps() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  long total = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  closedir(tasks);
  return total;
}

}  // namespace qn::test
