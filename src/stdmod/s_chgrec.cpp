// Record changes: change, store, delete and lock requests with their waits.
#include "stdmod/s_chgrec.h"

#include "client/linmod_services.h"
#include "client/manager.h"
#include "cltnet/pcodes.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "qncore/failed_check.h"
#include "stdmod/linerr.h"
#include "stdmod/recreq.h"
#include "stdmod/sendreq.h"

namespace qn {
namespace {

// Sends record changes in two layers. The s_ functions check what they are given, build the
// payload with the recreq builders and return the packet id from SendPayload. The wrappers pass
// that id to WaitAnswer with the one answer code they accept and turn the result into 1 or 0.
// Changes, deletes and lock requests expect apOk, while storing a new record expects apNewRec,
// whose reference is written back into the caller's record.
constexpr const char* kSource = "stdmod/s_chgrec";
constexpr unsigned kAutoField = 9;

uint16_t Address(TManager* manager) { return manager ? manager->address : kHeaderAddress; }

// The record in a handle of its own (a copy), structurally checked; false
// after reporting error 113 when the check fails.
bool CheckedCopy(const uint8_t* record, LabHandle& h) {
  uint8_t* copy = rec_copy(record);
  // The structural check works on the handle, so the copy has to be attached first.
  if (!copy || !lr_attach(&h, copy) || lr_check_all(&h) != 0) {
    AbortErrorMessage(errBadRecord);
    return false;
  }
  return true;
}

bool HandleHasAutoFields(const LabHandle& h) {
  const unsigned count = lg_count(&h, kAutoField);
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* elem = lg_elem(&h, kAutoField, i);
    // The length is tested before the two bytes are read: 1E 1E 41 counts as automatic, a lone 1E
    // does not.
    if (elem && lg_elen(&h, kAutoField, i) >= 2 && elem[0] == 0x1E && elem[1] == 0x1E)
      return true;
  }
  return false;
}

// Only the presence of the answer matters; the owner frees the payload on return.
int WaitOk(TManager* manager, uint16_t id) {
  CPacketOwner answer(TakeAnswer(WaitAnswer(manager, id, apOk)));
  return answer ? 1 : 0;
}

}  // namespace

// Reports nothing, unlike CheckedCopy: a record that cannot be copied or attached gives false,
// just like one without automatic fields.
bool HasAutoFields(const uint8_t* record) {
  LabHandle h;
  uint8_t* copy = rec_copy(record);
  return copy && lr_attach(&h, copy) && HandleHasAutoFields(h);
}

uint16_t s_chgrec(uint16_t address, const uint8_t* record, uint16_t lock_req,
                  uint16_t transaction) {
  const std::optional<Dref> dref = rec_dref(record);
  if (!dref || dref_is_new(&*dref)) {
    RaiseFailedCheck(1, 0x5454, 28, kSource);
    return 0;
  }
  // Handed over before the check below, because s_writerec makes the same check itself.
  if (dref_is_null(&*dref)) return s_writerec(address, record, lock_req, transaction);
  LabHandle h;
  if (!CheckedCopy(record, h)) return 0;
  // The copy in the handle serves the check alone; the payload is built from the caller's record,
  // with its Version kept.
  return SendPayload(address, MakeRecordPayload(record, srChangeRec, lock_req, false),
                     kRequestFlags, kReplyWanted, transaction);
}

uint16_t s_writerec(uint16_t address, const uint8_t* record, uint16_t lock_req,
                    uint16_t transaction) {
  LabHandle h;
  // A null record ends here without the error 113 report that CheckedCopy would make.
  if (!record || !CheckedCopy(record, h)) return 0;
  const uint16_t code = HandleHasAutoFields(h) ? srWriteAuto2 : srWriteRec;
  return SendPayload(address, MakeRecordPayload(record, code, lock_req, false), kRequestFlags,
                     kReplyWanted, transaction);
}

uint16_t s_delrec(uint16_t address, const Dref& dref, uint16_t check, uint16_t transaction) {
  return SendPayload(address, MakeDelRecPayload(dref, check), kRequestFlags, kReplyWanted,
                     transaction);
}

uint16_t s_chglocks(uint16_t address, const Dref& dref, uint16_t lock, uint16_t transaction) {
  return SendPayload(address, MakeChgLocksPayload(dref, lock), kRequestFlags, kReplyWanted,
                     transaction);
}

int WriteRecord(TManager* manager, uint8_t* record, uint16_t lock) {
  const std::optional<Dref> dref = rec_dref(record);
  // Tested here as well as in s_chgrec, so that such a record gives a quiet 0 instead of the
  // failed-check report.
  if (!dref || dref_is_new(&*dref)) return 0;
  // s_chgrec would also store this record as new, but the server then answers apNewRec and WaitOk
  // accepts only apOk.
  if (dref_is_null(&*dref)) return NewRecord(manager, record, lock);
  return WaitOk(manager, s_chgrec(Address(manager), record, lock, 0));
}

int NewRecord(TManager* manager, uint8_t* record, uint16_t lock) {
  CPacketOwner answer(
      TakeAnswer(WaitAnswer(manager, s_writerec(Address(manager), record, lock, 0), apNewRec)));
  if (!answer) return 0;
  const std::optional<Dref> stored = ReadNewRecDref(AnswerView(answer.get()));
  if (!stored) {
    quenrel_exception e(errBadPacket, apNewRec, kSource, __LINE__, false);
    if (ThrowModeOn()) throw e;
    LogLinErr(1, L"%S\n", e.what());
    return 0;
  }
  // The caller's header is touched only after the reference was read whole, so every failure above
  // leaves it as it was.
  MutableByteView v = rec_view(record);
  v.PutBytes(kLabDrefOff, stored->bytes, 6);
  v.PutU16(kLabLockReqOff, lock);
  v.PutU16(kLabLockResOff, 0);
  return 1;
}

int DeleteRecord(TManager* manager, const Dref& dref, uint16_t check) {
  return WaitOk(manager, s_delrec(Address(manager), dref, check, 0));
}

int DeleteRecordChecked(TManager* manager, const Dref& dref) {
  return DeleteRecord(manager, dref, 1);
}

int UnlockRecord(TManager* manager, const Dref& dref, uint16_t lock) {
  return WaitOk(manager, s_chglocks(Address(manager), dref, lock, 0));
}

}  // namespace qn
