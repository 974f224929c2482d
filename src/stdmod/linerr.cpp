// Waiting for answers, the line-error handler and the packet holder.
#include "stdmod/linerr.h"

#include <algorithm>
#include <optional>

#include "client/evcodes.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {
namespace {

// Takes events from a manager's queue until one settles the request with the given packet id. Both
// wait loops discard answers and time-outs of other requests, then sort what is left by command
// and by the answer code in a1. WaitAnswer passes what it cannot use to LineError, which throws or
// logs, while WaitAnswerEx stores an error number for its caller. The packet of an answer hangs on
// a4, and TakeEventPayload clears that field as it hands the packet over, so ownership moves once.
constexpr const char* kSource = "stdmod/linerr";

uint16_t AnswerCode(const _tevent_* e) { return static_cast<uint16_t>(e->a1); }

// An answer or time-out that belongs to another request than the awaited one.
bool IsStale(const _tevent_* e, uint16_t packet_id) {
  const std::optional<uint16_t> id = RequestIdOf(e);
  // An event without a request id, such as an abort, is never stale and reaches the caller's own
  // tests.
  return id && *id != packet_id;
}

void DropStale(_tevent_* e, uint16_t packet_id) {
  LogLinErr(5, L"Késve érkezett válasz eldobva: cmd:%u code:0x%04x id:0x%04x (várt id:0x%04x)\n",
            e->command, IsAnswerEvent(e) ? AnswerCode(e) : 0, RequestIdOf(e).value_or(0),
            packet_id);
  FreeEventPayload(e);
}

// The answer's signed 16-bit error code at offset 4, or none.
std::optional<int> SaErrorCode(const _tevent_* e) {
  auto code = AnswerView(EventPayload(e)).U16(4);
  if (!code) return std::nullopt;
  // The cast restores the sign: 0xFFFF becomes -1, not 65535.
  return static_cast<int16_t>(*code);
}

// Throws the error in throw mode; otherwise logs its text on LINERR.
template <class E>
void RaiseOrLog(const E& error) {
  // Being a template, this throws the concrete exception class; through a base class reference the
  // copy thrown would be cut down to the base.
  if (ThrowModeOn()) throw error;
  LogLinErr(1, L"%S\n", error.what());
}

_tevent_* NextEvent(TManager* manager) {
  _tevent_* e = WaitEventEx(manager, -1);
  // Turning whatever IsWaitEvent rejects into null leaves the wait loops one test to make before
  // they read the event.
  return IsWaitEvent(e) ? e : nullptr;
}

}  // namespace

bool IsAnswerEvent(const _tevent_* event) {
  return event->command == cmServiced || event->command == cmRefused;
}

std::optional<uint16_t> RequestIdOf(const _tevent_* event) {
  if (IsAnswerEvent(event)) return static_cast<uint16_t>(event->a3);
  if (event->command == cmTimeOut) return static_cast<uint16_t>(event->a2);
  return std::nullopt;
}

ByteView AnswerView(const uint8_t* payload) {
  if (!payload) return {};
  return ByteView(payload, std::min<size_t>(PacketPayloadSize(payload), PacketCapacity(payload)));
}

bool ThrowModeOn() { return GetThreadSlot(kSlotThrow) != 0; }

uint8_t* TakeEventPayload(_tevent_* event) {
  if (!event || !IsAnswerEvent(event)) return nullptr;
  uint8_t* payload = EventPayload(event);
  event->a4 = 0;
  return payload;
}

void FreeEventPayload(_tevent_* event) {
  if (uint8_t* payload = TakeEventPayload(event)) NetFreePacket(payload);
}

uint8_t* TakeAnswer(_tevent_* answer) {
  if (!answer) return nullptr;
  // Clearing cls does not disturb the next call, which recognises an answer by its command.
  answer->cls = 0;
  return TakeEventPayload(answer);
}

// Only reads a4 and leaves it set, so the same event must not go to FreeEventPayload as well.
CPacketOwner::CPacketOwner(_tevent_* event) : payload_(EventPayload(event)) {}

CPacketOwner::~CPacketOwner() { NetFreePacket(payload_); }

_tevent_* WaitAnswer(TManager* manager, uint16_t packet_id, uint16_t wanted_code,
                     uint16_t ignored_code, uint16_t swallowed_error) {
  if (packet_id == 0) return nullptr;
  for (;;) {
    _tevent_* e = NextEvent(manager);
    if (!e || e->command == cmAbort) return nullptr;
    if (IsStale(e, packet_id)) {
      DropStale(e, packet_id);
      continue;
    }
    if (e->command == cmServiced) {
      const uint16_t code = AnswerCode(e);
      // Tested before the wanted code, so a call that wants apWorkSt, or the code it also ignores,
      // never gets it.
      if (code == apWorkSt || (ignored_code && code == ignored_code)) {
        FreeEventPayload(e);
        continue;
      }
      // Compared as signed 16-bit numbers, so 0xFFFF matches an error code of -1; an answer too
      // short to hold a code never matches.
      if (swallowed_error && code == saError && SaErrorCode(e) == int16_t(swallowed_error)) {
        FreeEventPayload(e);
        return nullptr;
      }
      if (code == wanted_code) return e;
    }
    HandleLineError(manager, e);
    return nullptr;
  }
}

_tevent_* WaitAnswerEx(TManager* manager, uint16_t packet_id, uint16_t wanted_code,
                       uint16_t ignored_code, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  // Set first because the returns for packet id 0 and for a missing event leave it as it is.
  err = errNoMem;
  if (packet_id == 0) return nullptr;
  for (;;) {
    _tevent_* e = NextEvent(manager);
    if (!e) return nullptr;
    if (e->command == cmAbort || e->command == cmSignal) {
      err = errAborted;
      return nullptr;
    }
    if (IsStale(e, packet_id)) {
      DropStale(e, packet_id);
      continue;
    }
    if (e->command == cmRefused || e->command == cmTimeOut) {
      FreeEventPayload(e);
      err = errTimeOut;
      return nullptr;
    }
    if (e->command != cmServiced) {
      err = errOther;
      return nullptr;
    }
    const uint16_t code = AnswerCode(e);
    if (code == apWorkSt || (ignored_code && code == ignored_code)) {
      FreeEventPayload(e);
      continue;
    }
    if (code == wanted_code) {
      err = 0;
      return e;
    }
    // The view points into the packet, so the error code is read before the packet is freed below.
    const ByteView answer = AnswerView(EventPayload(e));
    if (code == apQCompileError) {
      // Read at offset 2 and unsigned, unlike the signed saError code at offset 4: 0xFFFF gives
      // 65535 here.
      err = answer.U16(2) ? int{*answer.U16(2)} : int{errBadPacket};
    } else if (code == saError) {
      err = SaErrorCode(e).value_or(errBadPacket);
    } else if (code == saNoMem) {
      err = errNoMem;
    } else {
      err = errUnwanted;
    }
    FreeEventPayload(e);
    return nullptr;
  }
}

int HandleLineError(TManager* /*manager*/, _tevent_* event) { return LineError(event); }

int LineError(_tevent_* event) {
  if (!event) return 0;
  switch (event->command) {
    case cmAbort:
      return 0;
    case cmServiced: {
      // The owner frees the packet also when RaiseOrLog throws. Taking the payload leaves a1
      // intact, so the answer code can still be read.
      CPacketOwner owner(TakeEventPayload(event));
      const uint16_t code = AnswerCode(event);
      if (code == saError) {
        RaiseOrLog(quenrel_exception(AnswerView(owner.get()), kSource, __LINE__, false));
      } else {
        RaiseOrLog(quenrel_exception(errBadPacket, code, kSource, __LINE__, false));
      }
      return 0;
    }
    case cmRefused: {
      uint8_t* refused = TakeEventPayload(event);
      RaiseOrLog(network_exception(kNetErrSendFailed, refused, true, kSource, __LINE__, false));
      return 0;
    }
    case cmTimeOut:
      RaiseOrLog(network_exception(kNetErrSendFailed, nullptr, false, kSource, __LINE__, false));
      return 0;
    case _cmSignal:
      // Thrown whether or not throw mode is on, so a caller of WaitAnswer must expect an exception
      // even in logging mode.
      throw quenrel_exception(
          WStrToLatin2(L"A kérésre szánt idő túllépése miatt a feldolgozás megszakítva."),
          errTimeOut, kSource, __LINE__, false);
    default:
      RaiseOrLog(quenrel_exception(errUnwanted, event->command, kSource, __LINE__, false));
      return 0;
  }
}

void CallLineErrorCode(TManager* /*manager*/, _tevent_* event, uint16_t code) {
  LineErrorCode(event, code);
}

// The code reported is the one in the event's a1; the parameter has no influence.
void LineErrorCode(_tevent_* event, uint16_t /*code*/) {
  if (!event) return;
  CPacketOwner owner(TakeEventPayload(event));
  RaiseOrLog(quenrel_exception(errBadPacket, AnswerCode(event), kSource, __LINE__, false));
}

}  // namespace qn
