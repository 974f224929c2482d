// Process glue: per-thread data, redirected mode and console printf.
#include "client/linmod.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_semaphore.h"
#include "platform/thread_local_slot.h"

namespace qn {

// ---------------------------------------------------------------------------
// Per-thread data
// ---------------------------------------------------------------------------
namespace {

// Whether per-thread data exists at all. On from the start (constant
// initialisation, so that static initialisers of other files may use it);
// switched off by ThreadDataControl(0) at process end.
std::atomic<bool> g_thread_data_on{true};

void FreeAtThreadEnd(void* block) { FreeThreadData(static_cast<ThreadData*>(block)); }

// The blocks live in one slot of the OS layer, which hands a thread's block to
// FreeAtThreadEnd when the thread ends, whoever started it and however it ends,
// after the thread's own thread-local objects are gone (so that their
// destructors still find the block). Made on first use and never destroyed, so
// that static initialisers and late threads of any file may use it.
port::ThreadLocalKey& BlockKey() {
  static port::ThreadLocalKey* key = new port::ThreadLocalKey(&FreeAtThreadEnd);
  return *key;
}

ThreadData* CurrentBlock() { return static_cast<ThreadData*>(BlockKey().Get()); }

// The storage index's use count of the original design: taken by this file's
// static initialiser; the at-exit step that drops the last use switches the
// per-thread data off on the thread that runs it.
struct ThreadDataLifetime {
  ThreadDataLifetime() { ThreadDataControl(1); }
  ~ThreadDataLifetime() { ThreadDataControl(0); }
};

}  // namespace

ThreadData* GetThreadData() {
  if (!g_thread_data_on.load(std::memory_order_acquire)) return nullptr;
  if (ThreadData* block = CurrentBlock()) return block;
  ThreadData* block = new (std::nothrow) ThreadData{};
  if (!block) return nullptr;
  if (!BlockKey().Set(block)) {
    delete block;
    return nullptr;
  }
  return block;
}

uintptr_t GetThreadSlot(unsigned index) {
  if (index > 7) return 0;
  ThreadData* block = GetThreadData();
  return block ? block->slots[index] : 0;
}

uintptr_t* SetThreadSlot(unsigned index, uintptr_t value, int owned) {
  if (index > 7) return nullptr;
  ThreadData* block = GetThreadData();
  if (!block) return nullptr;
  if (owned)
    block->owned_mask |= 1u << index;
  else
    block->owned_mask &= ~(1u << index);
  block->slots[index] = value;
  return &block->slots[index];
}

void FreeThreadData(ThreadData* block) {
  if (!block) return;
  for (unsigned i = 0; i < 8; ++i) {
    if (block->owned_mask & (1u << i)) {
      std::free(reinterpret_cast<void*>(block->slots[i]));
      block->slots[i] = 0;
    }
  }
  if (CurrentBlock() == block) BlockKey().Set(nullptr);
  delete block;
}

int ThreadDataControl(int kind) {
  switch (kind) {
    case 1:
      g_thread_data_on.store(true, std::memory_order_release);
      break;
    case 0:
      FreeThreadData(CurrentBlock());
      g_thread_data_on.store(false, std::memory_order_release);
      break;
    case 3:
      FreeThreadData(CurrentBlock());
      break;
    default:
      break;
  }
  return 1;
}

void EndThread(uint32_t exit_code) {
  ThreadDataControl(3);
  pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exit_code)));
}

// ---------------------------------------------------------------------------
// Redirected mode
// ---------------------------------------------------------------------------
namespace {

constexpr char kRedirectVar[] = "_QUENREL_REDIRECTED_PROCESS";
constexpr char kServiceVar[] = "QN_SERVICE_NAME";
constexpr int kRedirectFailedExit = 1067;

struct RedirectionState {
  int std_in = -1;
  int std_out = -1;
  int std_err = -1;
  bool redirected = false;
  bool service = false;
  std::optional<port::NamedSemaphore> launcher;
};
RedirectionState g_redirect;

int SaveHandle(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void CloseSaved(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

struct RedirectionLifetime {
  RedirectionLifetime() { linmod_internal::DetectRedirectedMode(); }
  ~RedirectionLifetime() { linmod_internal::ResetRedirectedMode(); }
};

}  // namespace

namespace linmod_internal {

void DetectRedirectedMode() {
  const char* name = std::getenv(kRedirectVar);
  if (name) {
    std::optional<port::NamedSemaphore> sem = port::NamedSemaphore::Open(name);
    const char* service = std::getenv(kServiceVar);
    if (service && service[0] != '\0') g_redirect.service = true;
    if (!sem) {
      if (!g_redirect.service) {
        // In place of a message box: one line on standard error.
        static const char kLine[] =
            "Quenrel Hiba: Az átirányitás érvénytelen, a program most kilép.\n";
        ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
        (void)ignored;
      }
      std::_Exit(kRedirectFailedExit);
    }
    g_redirect.launcher.emplace(std::move(*sem));
    g_redirect.redirected = true;
  }
  g_redirect.std_in = SaveHandle(STDIN_FILENO);
  g_redirect.std_out = SaveHandle(STDOUT_FILENO);
  g_redirect.std_err = SaveHandle(STDERR_FILENO);
}

void ResetRedirectedMode() {
  g_redirect.launcher.reset();
  CloseSaved(g_redirect.std_in);
  CloseSaved(g_redirect.std_out);
  CloseSaved(g_redirect.std_err);
  g_redirect.redirected = false;
  g_redirect.service = false;
}

void SetRedirectedForTest(int out_fd, int err_fd) {
  ResetRedirectedMode();
  g_redirect.std_out = out_fd >= 0 ? SaveHandle(out_fd) : -1;
  g_redirect.std_err = err_fd >= 0 ? SaveHandle(err_fd) : -1;
  g_redirect.redirected = true;
}

}  // namespace linmod_internal

bool IsRedirectedProcess() { return g_redirect.redirected; }
bool IsServiceProcess() { return g_redirect.service; }

int SignalParentExit(int exit_code) {
  if (g_redirect.launcher) g_redirect.launcher->Post();
  return exit_code;
}

// ---------------------------------------------------------------------------
// Console output
// ---------------------------------------------------------------------------

int ConsoleVPrintf(FILE* stream, const char* format, va_list args) {
  if (!g_redirect.redirected || (stream != stdout && stream != stderr))
    return std::vfprintf(stream, format, args);

  // Format whole into a heap buffer: the formatter reports the length it needs,
  // so the buffer grows at most once; a formatting error ends the attempt.
  std::vector<char> buf;
  int len = -1;
  size_t size = 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      buf.resize(size);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    va_list copy;
    va_copy(copy, args);
    len = std::vsnprintf(buf.data(), buf.size(), format, copy);
    va_end(copy);
    if (len < 0) return -1;
    if (static_cast<size_t>(len) < buf.size()) break;
    size = static_cast<size_t>(len) + 1;
  }
  if (len < 0 || static_cast<size_t>(len) >= buf.size()) return -1;

  int fd = stream == stdout ? g_redirect.std_out : g_redirect.std_err;
  if (stream == stdout) std::fflush(stdout);
  const char* p = buf.data();
  size_t left = static_cast<size_t>(len);
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return len;
}

int ConsolePrintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ConsoleVPrintf(stream, format, args);
  va_end(args);
  return n;
}

// Static initialisation: the redirection check first, then the per-thread data.
// Both are undone at process end in the opposite order.
namespace {
RedirectionLifetime g_redirection_lifetime;
ThreadDataLifetime g_thread_data_lifetime;
}  // namespace

}  // namespace qn
