// Record reads, the key list of a record and the feature query.
#include "stdmod/s_read.h"

#include "client/evcodes.h"
#include "client/manager.h"
#include "cltnet/external.h"
#include "cltnet/pcodes.h"
#include "lab/lab_record.h"
#include "qncore/exception.h"
#include "qncore/failed_check.h"
#include "stdmod/linerr.h"
#include "stdmod/sendreq.h"

namespace qn {
namespace {

// Sends record reads, key list requests and the feature query, and waits for the answers to the
// first two. A wrapper sends from the manager's address, passes the packet id to WaitAnswer with
// the expected code and takes the payload out of the event. Raw payloads go to the caller, while
// the text readers copy the string out and free the packet. ReadRecordTextStrict runs its own
// event loop in place of WaitAnswer.
constexpr const char* kSource = "stdmod/s_read";

uint16_t Address(TManager* manager) { return manager ? manager->address : kHeaderAddress; }

// A malformed answer: the bad-packet error in throw mode, a log line otherwise.
void BadAnswer(uint16_t code) {
  quenrel_exception e(errBadPacket, code, kSource, __LINE__, false);
  if (ThrowModeOn()) throw e;
  LogLinErr(1, L"%S\n", e.what());
}

}  // namespace

uint16_t s_read(uint16_t address, const Dref& dref, uint16_t forma, uint16_t lock_req) {
  if (dref.type() == 0) {
    RaiseFailedCheck(1, 0x5252, 32, kSource);
    return 0;
  }
  return SendPayload(address, MakeReadRecPayload(dref, forma, lock_req), kRequestFlags,
                     kReplyWanted);
}

uint16_t s_keylistex(uint16_t address, const uint8_t* record) {
  // The record's own LockReq goes out unchanged; only Version is cleared.
  const uint16_t lock_req = rec_view(record).U16(kLabLockReqOff).value_or(0);
  // No structural check is made here; a record whose body leaves its buffer yields an empty
  // payload, so nothing is sent and the id is 0.
  return SendPayload(address, MakeRecordPayload(record, srKeyListEx, lock_req, true),
                     kRequestFlags, kReplyWanted);
}

uint16_t FeatureQuery(uint16_t address) {
  return SendPayload(address, MakeFeatureQueryPayload(), kRequestFlags, 0);
}

uint8_t* ReadRecordPacket(TManager* manager, const Dref& dref, uint16_t lock) {
  return TakeAnswer(WaitAnswer(manager, s_read(Address(manager), dref, rfNO_NEED, lock), apRecord));
}

int ReadRecordInto(TManager* manager, const Dref& dref, LabHandle* handle, uint16_t lock) {
  // Tested before the request leaves, so a null handle costs no round trip.
  if (!handle) return 1;
  uint8_t* record = ReadRecordPacket(manager, dref, lock);
  if (!record) return 1;
  return lr_attach(handle, record) ? 0 : 1;
}

// The text bit is added to whatever form is asked: rfDEF_STR (0x1FD) goes out as 0x9FD.
uint8_t* ReadRecordTextEx(TManager* manager, const Dref& dref, uint16_t forma, uint16_t lock) {
  return TakeAnswer(
      WaitAnswer(manager, s_read(Address(manager), dref, forma | rfRECSTR_BIT, lock), apRecStr));
}

std::optional<std::string> ReadRecordText(TManager* manager, const Dref& dref, uint16_t forma) {
  CPacketOwner answer(ReadRecordTextEx(manager, dref, forma, NO_LOCK_REQ));
  if (!answer) return std::nullopt;
  auto text = ReadRecStrText(AnswerView(answer.get()));
  // In throw mode this does not return, and the owner frees the packet during unwinding; otherwise
  // the empty text is returned after the log line.
  if (!text) BadAnswer(apRecStr);
  return text;
}

std::optional<std::string> ReadRecordTextStrict(TManager* manager, const Dref& dref,
                                                uint16_t forma) {
  const uint16_t id = s_read(Address(manager), dref, forma | rfRECSTR_BIT, NO_LOCK_REQ);
  // With nothing sent no answer can come, and the wait below has no time limit of its own.
  if (id == 0) return std::nullopt;
  for (;;) {
    _tevent_* e = WaitEventEx(manager, -1);
    if (!IsWaitEvent(e)) return std::nullopt;
    switch (e->command) {
      case cmAbort:
      case cmTimeOut:
        return std::nullopt;
      case cmRefused:
        FreeEventPayload(e);
        return std::nullopt;
      case cmServiced: {
        // Taken before the id and code are compared, so the payload of a foreign answer is freed
        // too when the function leaves.
        CPacketOwner answer(TakeEventPayload(e));
        if (static_cast<uint16_t>(e->a3) != id || static_cast<uint16_t>(e->a1) != apRecStr)
          return std::nullopt;
        // Cleared only for the matching answer, so that nobody else takes the event.
        e->cls = 0;
        return ReadRecStrText(AnswerView(answer.get()));
      }
      default:
        // This leaves only the switch; the loop then waits for the next event.
        break;  // other events are skipped
    }
  }
}

uint8_t* KeyListEx(TManager* manager, const uint8_t* record) {
  uint8_t* answer =
      TakeAnswer(WaitAnswer(manager, s_keylistex(Address(manager), record), apKeyList));
  if (answer && !CheckKeyList(AnswerView(answer))) {
    // Freed before the report, because BadAnswer throws in throw mode and the raw pointer would be
    // lost.
    NetFreePacket(answer);
    BadAnswer(apKeyList);
    return nullptr;
  }
  return answer;
}

}  // namespace qn
