// The record layer's failed internal checks (the "QUENREL_RUNTIME_EXCEPTION",
// code 0x454E51): a check that fails raises it with a kind, a module code, the
// source line and the source path, and the crash reporter's policy decides
// whether the program logs and goes on, writes a report and goes on, or crashes.
#pragma once

#include <cstdint>
#include <exception>

namespace qn {

inline constexpr uint32_t kFailedCheckCode = 0x454E51;

enum class CheckOutcome {
  Continue,         // logged, the failing function returns its failure value
  DumpAndContinue,  // a crash report is written, then as Continue
  Crash,            // a crash report is written and the process ends
};

// The policy as a pure function of the check's kind and module code and the
// crash reporter's flags word.
CheckOutcome ClassifyFailedCheck(uint32_t kind, uint32_t module_code, uint32_t crash_flags);

// Raised in place of a continuable kind-2 check while an event is being executed:
// the event guard catches it, so that only the current event ends.
class EventCheckAbort final : public std::exception {
 public:
  const char* what() const noexcept override { return "failed check ended the event"; }
};

// Raises a failed check and applies the policy under the process's crash flags.
// Returns only when execution is to continue; the caller then returns its
// failure value. Throws EventCheckAbort for a kind-2 check inside an event.
void RaiseFailedCheck(uint32_t kind, uint32_t module_code, uint32_t line, const char* source_path);

// Marks the calling thread as executing an event for the scope's lifetime, so
// that a kind-2 check raised meanwhile throws EventCheckAbort. Scopes nest (an
// event handler may deliver further events); the event guard opens one around
// each event it runs.
class EventGuardScope {
 public:
  EventGuardScope() noexcept;
  ~EventGuardScope();
  EventGuardScope(const EventGuardScope&) = delete;
  EventGuardScope& operator=(const EventGuardScope&) = delete;
};

// True while the calling thread is inside at least one EventGuardScope.
bool InsideEventGuard() noexcept;

}  // namespace qn
