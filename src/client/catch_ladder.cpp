// The standard catch ladder.
#include "client/catch_ladder.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "client/events.h"
#include "cltnet/netexc.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {

namespace {

void LogText(LadderLog log, uint32_t flags, const char* text_latin2) {
  std::wstring line = Latin2ToWStr(text_latin2 ? text_latin2 : "");
  line += L'\n';
  log(flags, line.c_str());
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
    if (LadderLoggingOn()) log(1 | kEcho, L"Unknown exception\n");
    return kLadderUnknown;
  }
}

}  // namespace qn
