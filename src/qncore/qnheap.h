// Small runtime services: an elapsed-time stamp in hundredths of a second, the
// heap check run after every event, and two folder functions (creating a
// folder path level by level, telling a folder from a file).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qn {

// With 0: the current millisecond tick as a stamp. With a stamp: the time
// since it in hundredths of a second (32-bit arithmetic, so one wrap of the
// tick is tolerated).
uint32_t GetElapsedTime(uint32_t stamp);

// Sets the heap-check switch (0 at start; nothing in the system sets it) and
// returns the old value.
uint32_t SetHeapCheck(uint32_t value);

// 1 while the switch is 0. When it is set, validates the heap (the whole heap
// for null, else the block) and returns the result, raising the failed check
// of kind 5 first when validation fails. The allocator of this platform offers
// no validation, so every heap counts as valid.
int HeapCheck(const void* block);

// The path length (with its NUL) that CreateDirectoryPath accepts.
inline constexpr size_t kMaxPath = 260;

// Makes sure every folder of `path` exists, creating the missing ones with
// `mode` from the first level down. Returns 1 when all exist at the end, 0 when
// one cannot be created (the folders made before it stay) or the path has
// kMaxPath characters or more (nothing is created).
int CreateDirectoryPath(const char* path, mode_t mode = 0755);

// The kind CheckPathKind asks for a folder.
inline constexpr int kPathKindFolder = 16;

// 0 when the path exists and is a folder and `kind` is kPathKindFolder, or
// exists and is not a folder and `kind` is anything else; 2 otherwise (also
// when the path does not exist or cannot be examined).
int CheckPathKind(const char* path, int kind);

}  // namespace qn
