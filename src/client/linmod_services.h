// What the client offers the modules written as plain functions (the library
// record loader among them): a log writer of their own channel "LINMOD", a
// message printer, an abort message that throws on a throwing thread, and two
// record reads sent and awaited through the program context's requesting
// manager.
#pragma once

#include <cstdint>

#include "client/log.h"
#include "common/dref.h"

namespace qn {

struct LabHandle;

QN_LOG_WRITER(LogLinmod, kLogChannelClient, L"LINMOD")

// The longest message MessagePrintf writes; the rest is cut.
inline constexpr size_t kMessagePrintfMax = 255;

// Formats a narrow (ISO 8859-2) message, cut at 255 characters, and logs it at
// level 1 on "LINMOD". Returns 0.
int MessagePrintf(const char* format_latin2, ...) __attribute__((format(printf, 1, 2)));

// Logs "AbortErrorMessage: <error text>" at level 1; on a thread whose throw
// switch is on, then raises quenrel_exception 208 with the code's low 16 bits
// as value. Otherwise returns 0.
int AbortErrorMessage(int error_code);

// The reference of the first record of record_type found through the index
// (an empty key, the prefix bit set): 0 with *out filled. When none is found,
// quenrel_exception 201 on a throwing thread, else 201.
int FindFirstDref(uint16_t index_number, Dref* out, uint16_t record_type);

// Reads the record of the reference into the handle: 0 done, 1 failed or an
// argument missing (then nothing is sent).
int ReadRecordByDref(LabHandle* handle, const Dref* dref);

}  // namespace qn
