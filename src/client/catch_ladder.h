// The standard catch ladder: turns the exception being handled into the
// ladder's result code and logs its text through the caller's writer. Rungs in
// order: break_exception 0 (level 5), signal_exception -8, network_exception -1,
// runtime_exception -2, quenrel_exception -3 (these four at level 1 and the
// last three only when not quiet), out of memory -4, logic errors and other
// standard exceptions -5 (level 1), anything else -6 ("Unknown exception").
// Every line carries the echo flag. While the ladder-logging switch of the
// event system (LadderLoggingOn) is off only the out-of-memory and
// standard-exception rungs log. A line that cannot be written (memory run
// out) is lost; the code is still returned.
#pragma once

#include <cstdint>
#include <utility>

namespace qn {

// Ladder result codes.
inline constexpr int kLadderOk = 0;
inline constexpr int kLadderSignal = -8;
inline constexpr int kLadderNetwork = -1;
inline constexpr int kLadderRuntime = -2;
inline constexpr int kLadderQuenrel = -3;
inline constexpr int kLadderNoMemory = -4;
inline constexpr int kLadderStandard = -5;
inline constexpr int kLadderUnknown = -6;

// Writes one ladder line: flags (level | echo) and the line's wide text with
// its line end.
using LadderLog = void (*)(uint32_t flags, const wchar_t* line);

// Call only inside a catch block: classifies the exception in flight.
int CatchLadderCode(LadderLog log);

// Runs body inside the ladder; 0 when it returns normally.
template <class Body>
int RunCatchLadder(LadderLog log, Body&& body) {
  try {
    std::forward<Body>(body)();
    return kLadderOk;
  } catch (...) {
    return CatchLadderCode(log);
  }
}

}  // namespace qn
