// The program defines some of YAZ's functions and calls YAZ's own from them:
// YazNext finds YAZ's definition (the next one after the program's), and
// ReachedByYaz says whether YAZ's calls of a name come to the program's.
#pragma once

#include <dlfcn.h>

namespace qn {

// YAZ's definition of `name`, or null; dlsym is safe from any thread.
template <class F>
F YazNext(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True when `ours` is the first definition of `name` in the process, the one
// YAZ's calls of it reach.
template <class F>
bool ReachedByYaz(const char* name, F* ours) {
  return dlsym(RTLD_DEFAULT, name) == reinterpret_cast<void*>(ours);
}

}  // namespace qn
