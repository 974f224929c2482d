// Settings of the process's memory allocator (glibc malloc).
#include "platform/allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace qn::port {

bool LimitAllocatorArenas(int arenas) {
  if (arenas < 1) return false;
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return false;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, "arena_max") != nullptr) return false;
  return mallopt(M_ARENA_MAX, arenas) == 1;
}

}  // namespace qn::port
