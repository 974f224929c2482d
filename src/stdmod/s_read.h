// Reading records from the server: the builders that send srReadRec,
// srKeyListEx and the feature query for a sender's network address (each
// returns the packet id, 0 when nothing was sent), and the waiting wrappers
// that send from a manager's address and wait on its queue for the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/dref.h"
#include "stdmod/recreq.h"

namespace qn {

struct TManager;
struct LabHandle;

// srReadRec. A reference whose record type is 0 raises the failed-check
// report (module code 0x5252) and sends nothing.
uint16_t s_read(uint16_t address, const Dref& dref, uint16_t forma, uint16_t lock_req);
// srKeyListEx with the record's header and body (Version 0, no trailing text).
uint16_t s_keylistex(uint16_t address, const uint8_t* record);
// srFeatureOp listing the server's features (no reply timer of its own).
uint16_t FeatureQuery(uint16_t address);

// The apRecord answer's payload, the record buffer, which the caller owns
// (free it with NetFreePacket or put it into a handle); null on failure.
uint8_t* ReadRecordPacket(TManager* manager, const Dref& dref, uint16_t lock);
// The record put into the handle: 0 done, 1 failed.
int ReadRecordInto(TManager* manager, const Dref& dref, LabHandle* handle, uint16_t lock);
// The record as text (the server's internal code), asked with rfRECSTR_BIT
// and NO_LOCK_REQ; none on failure.
std::optional<std::string> ReadRecordText(TManager* manager, const Dref& dref, uint16_t forma);
// The apRecStr answer payload itself (the caller frees it), or null.
uint8_t* ReadRecordTextEx(TManager* manager, const Dref& dref, uint16_t forma, uint16_t lock);
// As ReadRecordText, with a wait of its own that reports nothing: a refusal,
// a time-out, an abort, or an answer of another request or code gives none.
std::optional<std::string> ReadRecordTextStrict(TManager* manager, const Dref& dref,
                                                uint16_t forma);
// The apKeyList answer payload (the caller frees it): +4 entry count, 4-byte
// entries from +6; null on failure.
uint8_t* KeyListEx(TManager* manager, const uint8_t* record);

}  // namespace qn
