// Fuzzes the feature-list walk: whatever the server sends, an entry found lies
// with its value inside the list, and the walk ends.
#include <cstdint>
#include <cstdlib>

#include "qncore/bytes.h"
#include "stdmod/recreq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qn::ByteView list(data, size);
  uint32_t tags[] = {qn::FeatureTag("VERS"), qn::FeatureTag("FSET"), qn::FeatureTag("GZIP"), 0};
  if (auto first = list.U32(18)) tags[3] = *first;
  for (uint32_t tag : tags) {
    auto entry = qn::FindFeature(list, tag);
    if (!entry) continue;
    if (entry->tag != tag || entry->offset + 8 > size) std::abort();
    const uint8_t* v = entry->value.data();
    if (entry->value.size() && (v < data || v + entry->value.size() > data + size)) std::abort();
  }
  return 0;
}
