// Exit hooks: process-wide resources that must be released after the program
// main has returned (the log file, registry locks, the event pool) register a
// hook during static initialisation; the process entry runs the hooks once,
// last registered first.
#pragma once

#include <cstdint>

namespace qn {

using ExitHook = void (*)();

class CExitHookList {
 public:
  static constexpr int kCapacity = 16;

  // Appends a hook. A registration beyond the 16th is refused with a line on
  // standard error; nothing is stored past the list.
  void Add(ExitHook hook);
  // Calls the hooks from the last registered to the first. Hooks stay in the
  // list; the process runs it once.
  void Run();
  // Empties the list.
  void Clear();

  int Count() const { return count_; }

  // The process's list, built on first use (so registrations from static
  // initialisers of any order find it).
  static CExitHookList& Instance();

 private:
  ExitHook hooks_[kCapacity] = {};
  int32_t count_ = 0;
  int32_t run_index_ = 0;
};

// Registers a hook in the process's list.
void RegisterExitHook(ExitHook hook);

// Runs the process's list; called by main after the program main returns.
void RunExitHooks();

}  // namespace qn
