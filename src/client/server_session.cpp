// The process-wide server session number, an atomic counter.
#include "client/server_session.h"

#include <atomic>

namespace qn {

namespace {
std::atomic<uint32_t> g_server_session{0};
}  // namespace

uint32_t CurrentServerSession() { return g_server_session.load(std::memory_order_acquire); }

void BeginServerSession() { g_server_session.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace qn
