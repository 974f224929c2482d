// Settings of the process's memory allocator.
//
// Every Z39.50 association runs on a thread of its own, and the C library gives
// each new thread that meets contention an allocation arena of its own (up to
// eight per core). An arena keeps the memory its thread once used, so with many
// associations most of the resident memory is arenas holding freed space. A
// small fixed number of shared arenas keeps an association's cost near what it
// really holds; the per-thread caches of the allocator keep small allocations
// from contending for them.
#pragma once

namespace qn::port {

inline constexpr int kDefaultAllocatorArenas = 8;

// Caps the allocator's arenas at `arenas`, unless the environment already sets
// the cap (MALLOC_ARENA_MAX, or arena_max in GLIBC_TUNABLES), which then stands.
// Call it early in main, before the threads start. True when the cap was set
// (never under an allocator that takes no such option, as a sanitizer's).
bool LimitAllocatorArenas(int arenas = kDefaultAllocatorArenas);

}  // namespace qn::port
