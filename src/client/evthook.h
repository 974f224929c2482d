// The two hooks the client installs in the event system when it starts it:
// the answer filter, which drops answers that their target no longer wants
// (cancelled packets, addresses given up, changed-reference notices to
// managers) and frees the packets of answers that are not delivered; and the
// record hook, which converts an answer's records through the per-library read
// hook before the target sees them (inactive in this system: no read hook is
// installed). Also the names the event trace uses for packet codes and object
// kinds.
#pragma once

#include <cstdint>

namespace qn {

struct TObject;
struct _tevent_;

// Answer codes the hooks look at.
inline constexpr uint16_t kApRecord = 0x8200;
inline constexpr uint16_t kApQueryFields = 0x8117;
inline constexpr uint16_t kApLockMsg = 0x8201;

// With a packet: frees it and returns 1. With an event: 1 to deliver it, 0 to
// drop it; *killed becomes 1 when the event carries a packet that the caller
// must release (filter(null, null, packet)) if it does not deliver the event.
int FilterAnswerEvent(_tevent_* event, int* killed, void* packet);

// 1 to run the handler; otherwise the result of the record conversion.
int RecordHook(TObject* object, _tevent_* event);

// The event-system mode decides: mode 0 gives the flag, mode 2 true, others false.
bool ConversionEnabled(bool flag);

// Converts the record(s) of a serviced apRecord or apQueryFields answer in
// place of the event's packet. When the conversion of an apQueryFields answer
// fails, its packet has been freed: the event then names no packet (a2 and a4
// are 0), its class word is cleared so that nobody takes it, and the record
// layer's failed check is raised; the result is 0.
int ConvertAnswerRecord(_tevent_* event);

// Rebuilds an apQueryFields answer with its records converted by the read hook
// of the calling thread's database context; frees the old packet in every
// case. Null when it cannot be rebuilt.
uint8_t* ConvertQueryFields(uint8_t* packet);

// Installs the hooks and the trace names and starts the event system: the
// event window is made, network_exception frees its packets through the answer
// filter. Returns InitEvents' result.
int InitClientEvents();

}  // namespace qn
