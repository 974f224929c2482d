// The client services of the plain-function modules.
#include "client/linmod_services.h"

#include <cstdarg>
#include <cstdio>

#include "client/context.h"
#include "client/linmod.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qncore/errtext.h"
#include "qncore/exception.h"
#include "client/thsearch.h"
#include "stdmod/s_read.h"

namespace qn {

namespace {
// Messages become wide text for the log, and record requests share one manager lookup. The calling
// thread's throw slot decides whether an abort message or failed search throws or returns.
constexpr const char* kSource = "client/linmod";

// Also false when the thread has no data block, so callers then get return codes.
bool ThrowMode() { return GetThreadSlot(kSlotThrow) != 0; }

TManager* RequestingManager() { return GetClientContext().requesting_manager.load(); }
}  // namespace

int MessagePrintf(const char* format_latin2, ...) {
  char buffer[kMessagePrintfMax + 1] = {};
  va_list args;
  va_start(args, format_latin2);
  std::vsnprintf(buffer, sizeof buffer, format_latin2, args);
  va_end(args);
  // Passed as an argument, so percent signs in the finished text are not read as format
  // specifiers.
  LogLinmod(1, L"%s", Latin2ToWStr(buffer).c_str());
  return 0;
}

int AbortErrorMessage(int error_code) {
  LogLinmod(1, L"AbortErrorMessage: %s\n",
            Latin2ToWStr(GetErrorText(static_cast<uint32_t>(error_code))).c_str());
  // The value keeps 16 bits: code 0x12345 gives 0x2345.
  if (ThrowMode()) throw quenrel_exception(errOther, error_code & 0xFFFF, kSource, 19, false);
  return 0;
}

int FindFirstDref(uint16_t index_number, Dref* out, uint16_t record_type) {
  // Index 5 is sent as 0x8005.
  uint8_t* record = FindFirstRecord(RequestingManager(), index_number | 0x8000, "", record_type, 0);
  if (!record) {
    if (ThrowMode()) throw quenrel_exception(201, 0, kSource, 61, false);
    return 201;
  }
  // Copied before rec_free releases the record; with a null out this only tests for existence.
  if (out) {
    if (std::optional<Dref> dref = rec_dref(record)) *out = *dref;
  }
  rec_free(record);
  return 0;
}

int ReadRecordByDref(LabHandle* handle, const Dref* dref) {
  if (!handle || !dref) return 1;
  return ReadRecordInto(RequestingManager(), *dref, handle, 0);
}

}  // namespace qn
