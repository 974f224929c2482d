// apExpKeys chunks and a small list server for tests.
#include "support/expkeys_chunks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/bytes.h"

namespace qn::test {

// Lays out list items as one chunk and serves longer lists piece by piece. A chunk is a 71-byte
// head, a table of 16-bit entry offsets, then the entries themselves. ListServer::Answer cuts a
// slice from its items and has it encoded here, so its chunks share this layout.
std::vector<uint8_t> MakeExpKeysChunk(const std::vector<ListItem>& items, uint16_t pos,
                                      uint16_t index, uint16_t index_file) {
  ByteWriter w;
  w.U16(apExpKeys);
  w.U16(index_file);
  w.Zeros(48);  // the text at 4
  w.U32(static_cast<uint32_t>(items.size()));
  w.U16(pos);
  w.U16(static_cast<uint16_t>(items.size()));
  w.U16(index);
  w.U16(0);
  w.U16(100);
  w.U32(static_cast<uint32_t>(items.size()));
  w.U8(1);
  // Offsets count from the payload's start. Two items with four-letter keys give 75 and 96: 71 +
  // 4, then 16 fixed bytes, the key and its NUL.
  size_t off = 71 + 2 * items.size();
  for (const ListItem& it : items) {
    w.U16(static_cast<uint16_t>(off));
    off += 16 + it.key.size() + 1;
  }
  for (const ListItem& it : items) {
    w.U32(it.count);
    w.Bytes(it.dref.bytes, 6);
    w.Bytes(it.drefk.bytes, 6);
    w.CStr(it.key);
  }
  return w.Take();
}

// A failed allocation is passed on as null, so callers must check.
uint8_t* ToPacket(const std::vector<uint8_t>& payload) {
  uint8_t* p = AllocPacket(payload.size(), 0);
  if (p && !payload.empty()) std::memcpy(p, payload.data(), payload.size());
  return p;
}

std::vector<ListItem> NumberedItems(size_t n) {
  std::vector<ListItem> out;
  for (size_t i = 0; i < n; ++i) {
    char key[16];
    // Keys repeat after 1000 items, and a lookup by key then finds the first match.
    std::snprintf(key, sizeof key, "k%03u", static_cast<unsigned>(i % 1000));
    out.push_back({static_cast<uint32_t>(i), Dref::Make(static_cast<uint32_t>(i + 1), 49),
                   Dref::Make(0, 0, 0), key});
  }
  return out;
}

std::vector<uint8_t> ListServer::Answer(const char* start_key) {
  ++requests;
  size_t from = 0;
  if (start_key && *start_key) {
    auto at = std::find_if(items.begin(), items.end(),
                           [&](const ListItem& it) { return it.key == start_key; });
    // The start item is sent again: with 40 items and chunks of 32, "k031" yields items 31 to 39.
    // An unknown key gives an empty final chunk.
    from = static_cast<size_t>(at - items.begin());
  }
  const size_t to = std::min(items.size(), from + chunk_size);
  std::vector<ListItem> part(items.begin() + std::min(from, items.size()), items.begin() + to);
  return MakeExpKeysChunk(part, to == items.size() ? 2 : 0, 0);
}

}  // namespace qn::test
