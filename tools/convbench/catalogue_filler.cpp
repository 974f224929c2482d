// Record reads of the benchmark's conversion object from the catalogue.
#include "catalogue_filler.h"

#include <utility>

#include "cltnet/packet.h"
#include "lab/lab_record.h"

namespace convbench {

namespace {

// The record's buffer in a packet of its own; null when none can be made.
qn::AnswerPtr PacketCopy(const qnsim::SimRecord& record) {
  qn::AnswerPtr packet(qn::NewPacket(record.buffer.size()));
  if (packet) qn::PacketView(packet.get()).PutBytes(0, record.buffer.data(), record.buffer.size());
  return packet;
}

}  // namespace

bool AttachCopy(const qnsim::SimRecord& record, qn::LabHandle* handle) {
  qn::AnswerPtr packet = PacketCopy(record);
  // A buffer lr_attach refuses is freed by it.
  return packet && qn::lr_attach(handle, packet.release()) != 0;
}

int CatalogueFiller::ReadRecord(qn::LabHandle* handle, const qn::Dref* dref) {
  if (!handle || !dref) return 1;
  qn::lr_free(handle);
  ++*reads_;
  if (qn::AnswerPtr ahead = prefetched.Take(*dref))
    return qn::lr_attach(handle, ahead.release()) ? 0 : 1;
  const qnsim::SimRecord* record = catalogue_.Find(*dref);
  return record && AttachCopy(*record, handle) ? 0 : 1;
}

void CatalogueFiller::PrefetchRecords(std::span<const qn::Dref> drefs) {
  for (const qn::Dref& d : drefs) {
    if (const qnsim::SimRecord* record = catalogue_.Find(d)) prefetched.Put(d, PacketCopy(*record));
  }
}

}  // namespace convbench
