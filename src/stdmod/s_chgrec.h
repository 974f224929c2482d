// Changing records on the server: the builders of srChangeRec, srWriteRec /
// srWriteAuto2, srDelRec and srChgLocks for a sender's network address (each
// returns the packet id, 0 when nothing was sent), and the waiting wrappers
// that send from a manager's address and wait for the server's answer. A
// record that fails the structural check is never sent.
#pragma once

#include <cstdint>

#include "common/dref.h"

namespace qn {

struct TManager;

// A stored record changed. A null record or one not yet stored (sub-number
// 0xFFFF) raises the failed-check report (module code 0x5454); a record with
// a null reference is stored as a new one (s_writerec).
uint16_t s_chgrec(uint16_t address, const uint8_t* record, uint16_t lock_req,
                  uint16_t transaction);
// A new record: srWriteAuto2 when field 9 has an occurrence beginning with
// two 0x1E bytes (automatic fields), else srWriteRec.
uint16_t s_writerec(uint16_t address, const uint8_t* record, uint16_t lock_req,
                    uint16_t transaction);
uint16_t s_delrec(uint16_t address, const Dref& dref, uint16_t check, uint16_t transaction);
uint16_t s_chglocks(uint16_t address, const Dref& dref, uint16_t lock, uint16_t transaction);

// Whether the record has automatic fields (see s_writerec).
bool HasAutoFields(const uint8_t* record);

// 1 when the server answered apOk. A record not yet stored gives 0 and sends
// nothing; one with a null reference goes through NewRecord.
int WriteRecord(TManager* manager, uint8_t* record, uint16_t lock);
// 1 when the server answered apNewRec: the record's header then carries the
// stored reference, LockReq = lock and LockRes = 0.
int NewRecord(TManager* manager, uint8_t* record, uint16_t lock);
int DeleteRecord(TManager* manager, const Dref& dref, uint16_t check);
int DeleteRecordChecked(TManager* manager, const Dref& dref);
int UnlockRecord(TManager* manager, const Dref& dref, uint16_t lock);

}  // namespace qn
