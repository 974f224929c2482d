// The program context and the database-context accessors.
#include "client/context.h"

#include <mutex>

#include "client/linmod.h"

namespace qn {

namespace {
// Holds the process-wide state behind its accessors: the argument vector under a mutex, the one
// client context, and the default database context that GetDbContext returns when the thread's
// slot is zero.
std::atomic<DbContext*> g_default_db_context{nullptr};

std::mutex& ArgumentsLock() {
  // A local static is built on first use, so it is ready even for calls made during static
  // initialisation.
  static std::mutex lock;
  return lock;
}
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  Arguments().clear();
  for (int i = 0; argv && i < argc; ++i) Arguments().push_back(argv[i] ? argv[i] : "");
}

std::vector<std::string> GetProcessArguments() {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  // The copy is made while the lock is held.
  return Arguments();
}

CClientContext& GetClientContext() {
  static CClientContext context;
  return context;
}

DbContext* GetDbContext() {
  if (uintptr_t own = GetThreadSlot(kSlotDbContext)) return reinterpret_cast<DbContext*>(own);
  return g_default_db_context.load(std::memory_order_acquire);
}

void SetThreadDbContext(DbContext* context) {
  SetThreadSlot(kSlotDbContext, reinterpret_cast<uintptr_t>(context), 0);
}

void SetDefaultDbContext(DbContext* context) {
  g_default_db_context.store(context, std::memory_order_release);
}

}  // namespace qn
