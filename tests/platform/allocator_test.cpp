// The allocator's arena cap: set by the program unless the environment already
// decides it, refused for a count that makes no sense.
#include "platform/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <string>

#include "support/scoped_env.h"

namespace qn::port {
namespace {

using test::ScopedEnv;

TEST(AllocatorArenas, TheEnvironmentsCapStandsAndNonsenseIsRefused) {
  struct Case {
    const char* arena_max;
    const char* tunables;
    int arenas;
    bool set;
  } cases[] = {
      {nullptr, nullptr, 8, true},
      {nullptr, "glibc.malloc.tcache_count=0", 2, true},
      {"3", nullptr, 8, false},
      {nullptr, "glibc.malloc.arena_max=2", 8, false},
      {nullptr, nullptr, 0, false},
      {nullptr, nullptr, -1, false},
  };
  // A sanitizer's allocator takes no such option: then nothing is ever set.
  const bool allocator_takes_it = mallopt(M_ARENA_MAX, 8) == 1;
  for (const Case& c : cases) {
    ScopedEnv arena_max("MALLOC_ARENA_MAX", c.arena_max);
    ScopedEnv tunables("GLIBC_TUNABLES", c.tunables);
    EXPECT_EQ(LimitAllocatorArenas(c.arenas), c.set && allocator_takes_it)
        << (c.arena_max ? c.arena_max : "-") << " " << (c.tunables ? c.tunables : "-") << " "
        << c.arenas;
  }
}

}  // namespace
}  // namespace qn::port
