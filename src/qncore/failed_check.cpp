// The policy for the record layer's failed checks and the per-thread marker
// that lets a kind-2 check end only the event being executed.
#include "qncore/failed_check.h"

#include "qncore/crash.h"

namespace qn {

namespace {
thread_local unsigned t_event_guard_depth = 0;
}  // namespace

CheckOutcome ClassifyFailedCheck(uint32_t kind, uint32_t module_code, uint32_t crash_flags) {
  switch (kind) {
    case 1:
      if (module_code == 0x5454 || module_code == 0x5555) return CheckOutcome::DumpAndContinue;
      if ((crash_flags & kCrashEveryKind1) != 0) return CheckOutcome::Crash;
      if ((crash_flags & kCrashOutsideModules) != 0 && (module_code < 0x5050 || module_code > 0x7F7E))
        return CheckOutcome::Crash;
      return CheckOutcome::Continue;
    case 2:
      return CheckOutcome::Continue;
    default:
      return CheckOutcome::Crash;
  }
}

EventGuardScope::EventGuardScope() noexcept { ++t_event_guard_depth; }
EventGuardScope::~EventGuardScope() { --t_event_guard_depth; }

bool InsideEventGuard() noexcept { return t_event_guard_depth > 0; }

void RaiseFailedCheck(uint32_t kind, uint32_t module_code, uint32_t line, const char* source_path) {
  // The event guard takes a kind-2 check before the crash reporter sees it.
  if (kind == 2 && InsideEventGuard()) throw EventCheckAbort();
  ReportFailedCheck(kind, module_code, line, source_path,
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

}  // namespace qn
