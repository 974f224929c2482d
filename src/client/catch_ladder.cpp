// The standard catch ladder.
#include "client/catch_ladder.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "client/events.h"
#include "client/log.h"
#include "cltnet/netexc.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {

namespace {

// A ladder line that cannot be written is lost: with memory run out the
// conversion and the log's formatting throw too, and nothing may leave the
// catch block the ladder runs in (its callers are threads' bodies and C
// callbacks, where an exception ends the process).
void LogText(LadderLog log, uint32_t flags, const char* text_latin2) noexcept {
  try {
    std::wstring line = LogSafeText(Latin2ToWStr(text_latin2 ? text_latin2 : ""));
    line += L'\n';
    log(flags, line.c_str());
  } catch (...) {
  }
}

void LogLine(LadderLog log, uint32_t flags, const wchar_t* line) noexcept {
  try {
    log(flags, line);
  } catch (...) {
  }
}

}  // namespace

int CatchLadderCode(LadderLog log) {
  constexpr uint32_t kEcho = 8;
  try {
    throw;
  } catch (const break_exception& e) {
    if (LadderLoggingOn()) LogText(log, 5 | kEcho, e.what());
    return kLadderOk;
  } catch (const signal_exception& e) {
    if (LadderLoggingOn()) LogText(log, 1 | kEcho, e.what());
    return kLadderSignal;
  } catch (const network_exception& e) {
    if (LadderLoggingOn() && !e.is_quiet()) LogText(log, 1 | kEcho, e.what());
    return kLadderNetwork;
  } catch (const runtime_exception& e) {
    if (LadderLoggingOn() && !e.is_quiet()) LogText(log, 1 | kEcho, e.what());
    return kLadderRuntime;
  } catch (const quenrel_exception& e) {
    if (LadderLoggingOn() && !e.is_quiet()) LogText(log, 1 | kEcho, e.what());
    return kLadderQuenrel;
  } catch (const std::bad_alloc& e) {
    LogText(log, 1 | kEcho, e.what());
    return kLadderNoMemory;
  } catch (const std::exception& e) {
    LogText(log, 1 | kEcho, e.what());
    return kLadderStandard;
  } catch (...) {
    if (LadderLoggingOn()) LogLine(log, 1 | kEcho, L"Unknown exception\n");
    return kLadderUnknown;
  }
}

}  // namespace qn
