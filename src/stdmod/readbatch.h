// Reading several records in one round: every srReadRec of the batch leaves
// from the manager's address before the first answer is taken, and the
// answers are collected by their packet ids in whatever order they come.
// A conversion that is about to follow several linked records reads them
// this way instead of one request and one wait after another.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/dref.h"

namespace qn {

struct TManager;

// Owns one received answer payload and frees it with NetFreePacket.
struct AnswerDeleter {
  void operator()(uint8_t* payload) const;
};
using AnswerPtr = std::unique_ptr<uint8_t, AnswerDeleter>;

// The apRecord answer payload (the record buffer) for each reference, in the
// order given, null where that read failed: an error answer, a refusal, a
// time-out, a reference of record type 0 (not sent), a reference given twice
// (read once, for its first place).
//
// The batch never reports and never throws: a reader that still wants a
// record the batch could not give reads it as a single read, which reports
// as it always does. An answer or time-out of another request is dropped as
// stale, as a single wait drops it. Any other event (an abort, a signal, a
// notice, a break marker) ends the batch where it stands and stays queued
// for the next wait, so that it reaches that wait as it would have without
// the batch; the records not yet answered are then null, and their late
// answers are stale for the next wait. Nothing is sent from the primary
// thread, from a thread the manager is not attached to, or while the
// network is not connected (all null then).
std::vector<AnswerPtr> ReadRecordPackets(TManager* manager, std::span<const Dref> drefs,
                                         uint16_t lock);

}  // namespace qn
