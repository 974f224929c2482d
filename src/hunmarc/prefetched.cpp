// The records a conversion read ahead, by reference.
#include "hunmarc/prefetched.h"

#include <algorithm>

namespace qn {

bool CPrefetchedRecords::Contains(const Dref& dref) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return dref_equal(&e.first, &dref); });
}

void CPrefetchedRecords::Put(const Dref& dref, AnswerPtr record) {
  if (!record || Contains(dref)) return;
  entries_.emplace_back(dref, std::move(record));
  ++counts_.kept;
}

AnswerPtr CPrefetchedRecords::Take(const Dref& dref) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& e) { return dref_equal(&e.first, &dref); });
  if (it == entries_.end()) return nullptr;
  AnswerPtr record = std::move(it->second);
  entries_.erase(it);
  ++counts_.taken;
  return record;
}

size_t CPrefetchedRecords::Drop(std::span<const Dref> drefs) {
  size_t n = 0;
  for (const Dref& d : drefs) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return dref_equal(&e.first, &d); });
    if (it == entries_.end()) continue;
    entries_.erase(it);
    ++n;
  }
  counts_.dropped += n;
  return n;
}

}  // namespace qn
