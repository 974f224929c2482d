// The process's exit-hook list.
#include "client/exithooks.h"

#include <cstdio>

namespace qn {

// Keeps exit hooks in a fixed array that is filled from the front and called from the back,
// through one list shared by the free functions.
void CExitHookList::Add(ExitHook hook) {
  if (count_ >= kCapacity) {
    std::fprintf(stderr, "HIBA: az exit hook lista megtelt (%d), a hook (%p) nem került be\n",
                 kCapacity, reinterpret_cast<void*>(hook));
    return;
  }
  hooks_[count_++] = hook;
}

void CExitHookList::Run() {
  // With three hooks the index goes 2, 1, 0; an empty list starts at -1 and calls nothing.
  for (run_index_ = count_ - 1; run_index_ >= 0; --run_index_)
    if (hooks_[run_index_]) hooks_[run_index_]();
}

void CExitHookList::Clear() {
  for (auto& h : hooks_) h = nullptr;
  count_ = 0;
  run_index_ = 0;
}

CExitHookList& CExitHookList::Instance() {
  static CExitHookList list;
  return list;
}

void RegisterExitHook(ExitHook hook) { CExitHookList::Instance().Add(hook); }

void RunExitHooks() { CExitHookList::Instance().Run(); }

}  // namespace qn
