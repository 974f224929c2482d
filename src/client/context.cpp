// The program context and the database-context accessors.
#include "client/context.h"

#include "client/linmod.h"

namespace qn {

namespace {
std::atomic<DbContext*> g_default_db_context{nullptr};
}  // namespace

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
