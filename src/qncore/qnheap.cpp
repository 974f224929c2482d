// Elapsed time, the heap check and the folder functions.
#include "qncore/qnheap.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "platform/folders.h"
#include "platform/tick.h"
#include "qncore/failed_check.h"

namespace qn {
namespace {

std::atomic<uint32_t> g_heap_check{0};

// glibc's allocator has no call that validates the heap or one block.
bool ValidateHeap(const void* /*block*/) { return true; }

}  // namespace

uint32_t GetElapsedTime(uint32_t stamp) {
  uint32_t now = port::TickCount();
  if (stamp == 0) return now;
  return (now - stamp) / 10;
}

uint32_t SetHeapCheck(uint32_t value) { return g_heap_check.exchange(value); }

int HeapCheck(const void* block) {
  if (g_heap_check.load(std::memory_order_relaxed) == 0) return 1;
  if (ValidateHeap(block)) return 1;
  RaiseFailedCheck(5, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)), 29,
                   "qncore/qnheap");
  return 0;
}

int CreateDirectoryPath(const char* path, mode_t mode) {
  if (!path) return 0;
  size_t len = strnlen(path, kMaxPath);
  if (len >= kMaxPath) return 0;
  if (len == 0) return 1;  // no component: nothing to create
  return port::CreateFolderPath(path, mode) ? 1 : 0;
}

int CheckPathKind(const char* path, int kind) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) return 2;
  bool folder = S_ISDIR(st.st_mode);
  if (folder && kind == kPathKindFolder) return 0;
  if (!folder && kind != kPathKindFolder) return 0;
  return 2;
}

}  // namespace qn
