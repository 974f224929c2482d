// apExpKeys chunks for tests: a list of items laid out as the server sends
// them, and a small list server that answers walk requests in chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dref.h"

namespace qn::test {

struct ListItem {
  uint32_t count = 0;
  Dref dref{};
  Dref drefk{};
  std::string key;
};

// The payload of one apExpKeys chunk holding the items.
std::vector<uint8_t> MakeExpKeysChunk(const std::vector<ListItem>& items, uint16_t pos,
                                      uint16_t index, uint16_t index_file = 48);

// A copy of the payload in a packet (freed with FreePacket).
uint8_t* ToPacket(const std::vector<uint8_t>& payload);

// n items "k000", "k001", ... with references (i + 1, type 49) and count i.
std::vector<ListItem> NumberedItems(size_t n);

// Answers a walk request over the list: without a start key the first
// chunk_size items; with one, chunk_size items from the item with that key
// (Index 0 names it). Pos has 2 when the chunk reaches the end.
struct ListServer {
  std::vector<ListItem> items;
  size_t chunk_size = 32;
  int requests = 0;
  std::vector<uint8_t> Answer(const char* start_key);
};

}  // namespace qn::test
