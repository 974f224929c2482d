// Waiting for the answer to a request, and what happens to every other event
// that turns up on the request line.
//
// A request carries the network address of the manager object that sends it,
// and its answer comes back as an event on that manager's queue; the thread
// that sent the request takes it from there. An answer or time-out whose packet
// id is not the awaited request's belongs to an earlier request (one given up
// on, for instance): it is dropped, its packet freed, and the wait goes on, so
// that a late answer never answers the next request. Every wait ends: by the
// answer, its time-out, a refusal, an abort, or the loss of the connection,
// which signals every manager.
//
// The event a wait returns stays the manager's event (released by its next
// wait); the payload in it belongs to the caller, who frees it with
// NetFreePacket, as a rule through a CPacketOwner.
#pragma once

#include <cstdint>
#include <optional>

#include "client/log.h"
#include "qncore/bytes.h"
#include "qncore/teventpool.h"

namespace qn {

struct TManager;

QN_LOG_WRITER(LogLinErr, kLogChannelClient, L"LINERR")

// Whether the event is an answer to a request (cmServiced or cmRefused).
bool IsAnswerEvent(const _tevent_* event);
// The packet id of the request an answer (its header id) or a time-out belongs
// to; none for every other event.
std::optional<uint16_t> RequestIdOf(const _tevent_* event);

// The next event that answers the request with the wanted code, or null. Null
// at once for packet id 0 (nothing was sent). apWorkSt and the ignored code
// (0: none) are freed and skipped; an saError whose error code is the
// swallowed error (0: none) is freed and gives null quietly; cmAbort gives
// null; every other event of the request goes to the line-error handler.
_tevent_* WaitAnswer(TManager* manager, uint16_t packet_id, uint16_t wanted_code,
                     uint16_t ignored_code = 0, uint16_t swallowed_error = 0);

// As WaitAnswer, but reports instead of calling the line-error handler: error
// (may be null) is 0 with the returned answer, otherwise 201 (nothing sent, no
// event), 219 (cmAbort, cmSignal), 203 (refused or timed out), the server's
// error code (saError, apQCompileError), 201 (saNoMem), 216 (an error answer
// too short for its code), 217 (another answer code), 208 (another command).
_tevent_* WaitAnswerEx(TManager* manager, uint16_t packet_id, uint16_t wanted_code,
                       uint16_t ignored_code, int* error);

// The line-error handler of the manager (this system installs none, so the
// default) and the default itself: raises the event's error in throw mode,
// otherwise logs it on LINERR; frees the event's payload in every case. 0.
int HandleLineError(TManager* manager, _tevent_* event);
int LineError(_tevent_* event);
// An answer with an unexpected code: quenrel_exception 216 with the code.
void CallLineErrorCode(TManager* manager, _tevent_* event, uint16_t code);
void LineErrorCode(_tevent_* event, uint16_t code);

// Holds one received payload and frees it with NetFreePacket when destroyed.
class CPacketOwner {
 public:
  CPacketOwner() = default;
  // Takes the payload of an answer event (its fourth argument); empty for null.
  explicit CPacketOwner(_tevent_* event);
  explicit CPacketOwner(uint8_t* payload) : payload_(payload) {}
  ~CPacketOwner();
  CPacketOwner(const CPacketOwner&) = delete;
  CPacketOwner& operator=(const CPacketOwner&) = delete;

  // Holds a new payload; the one held before is not freed.
  CPacketOwner& operator=(uint8_t* payload) {
    payload_ = payload;
    return *this;
  }
  uint8_t* get() const { return payload_; }
  explicit operator bool() const { return payload_ != nullptr; }
  // Hands the payload out and leaves the holder empty.
  uint8_t* Release() {
    uint8_t* p = payload_;
    payload_ = nullptr;
    return p;
  }

 private:
  uint8_t* payload_ = nullptr;
};

// The payload pointer of an answer event (its fourth argument).
inline uint8_t* EventPayload(const _tevent_* event) {
  return event ? reinterpret_cast<uint8_t*>(event->a4) : nullptr;
}

// The bytes of a received answer: its header's payload size, bounded by what
// the packet's block holds. Every answer is read through this view.
ByteView AnswerView(const uint8_t* payload);

// Takes the payload out of an answer event (cmServiced, cmRefused): returns it
// and clears the event's fourth argument, so that nobody frees it twice. Null
// for null and for every other event, whose fourth argument is left alone.
uint8_t* TakeEventPayload(_tevent_* event);

// Frees the payload of an answer event (cmServiced, cmRefused) and clears the
// event's fourth argument, so that nobody frees it twice.
void FreeEventPayload(_tevent_* event);

// For the answer a wait returned (null: none came): marks the event handled
// and takes its payload, which the caller frees. Use:
// TakeAnswer(WaitAnswer(manager, id, wanted)).
uint8_t* TakeAnswer(_tevent_* answer);

// Whether the calling thread's library operations throw.
bool ThrowModeOn();

}  // namespace qn
