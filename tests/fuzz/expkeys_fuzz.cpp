// Fuzzes the apExpKeys chunk reader and the list walk: any payload is either
// refused or read with every item and key inside it, and a walk that is given
// the same payload for every chunk it asks for ends, also one that goes on
// after a known item and reports the positions it received.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/include/qnclient.h"
#include "client/linmod.h"
#include "cltnet/packet.h"

namespace {

uint8_t* PacketOf(const uint8_t* data, size_t size) {
  uint8_t* p = qn::AllocPacket(size, 0);
  if (!p) return nullptr;
  if (size) std::memcpy(p, data, size);
  qn::PacketHeader h = qn::ReadPacketHeader(p);
  h.payload_size = static_cast<uint16_t>(size);
  qn::WritePacketHeader(p, h);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > qn::kPacketMaxPayload) return 0;
  const qn::ByteView view(data, size);
  if (auto chunk = qn::ReadExpKeys(view)) {
    for (const qn::ExpKeyItem& item : chunk->items) {
      const auto* key = reinterpret_cast<const uint8_t*>(item.key.data());
      if (item.raw < data || key < data || key + item.key.size() >= data + size) std::abort();
    }
  }
  qn::SetThreadSlot(qn::kSlotThrow, 0, 0);
  int chunks = 0;
  size_t visits = 0;
  qn::TExpKeysRequest request;
  request.skip = size ? data[0] % 4 : 0;
  qn::WalkExpKeys(
      [&](const qn::TExpKeysRequest&) {
        ++chunks;
        return qn::ChunkPacket(PacketOf(data, size), [](uint8_t* p) { qn::FreePacket(p); });
      },
      [&](const qn::ExpKeyItem& item) {
        ++visits;
        volatile uint8_t sink = item.key.empty() ? 0 : static_cast<uint8_t>(item.key.back());
        (void)sink;
      },
      request);
  if (chunks > 2 || visits > 2 * 65536) std::abort();

  // On after a known item (the payload's first one, when it has one).
  qn::ExpKeyResume resume;
  resume.position = size > 1 ? data[1] : 0;
  if (auto chunk = qn::ReadExpKeys(view); chunk && !chunk->items.empty()) {
    resume.dref = chunk->items.front().dref;
    resume.drefk = chunk->items.front().drefk;
    resume.key.assign(chunk->items.front().key);
  }
  chunks = 0;
  bool found = false;
  qn::WalkExpKeysWithPositions(
      [&](const qn::TExpKeysRequest&) {
        ++chunks;
        return qn::ChunkPacket(PacketOf(data, size), [](uint8_t* p) { qn::FreePacket(p); });
      },
      [](const qn::ExpKeyItem&) {}, request, &resume,
      [](uint32_t position, const qn::ExpKeyItem&) {
        if (position == 0) std::abort();
      },
      &found);
  if (chunks > 2) std::abort();
  return 0;
}
