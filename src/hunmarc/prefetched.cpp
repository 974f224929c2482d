// The records a conversion read ahead, by reference.
#include "hunmarc/prefetched.h"

#include <algorithm>

namespace qn {

namespace {

// The entry held for the reference, or the end.
template <typename Entries>
auto Find(Entries& entries, const Dref& dref) {
  // A linear scan in which dref_equal alone decides what counts as the same reference.
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& e) { return dref_equal(&e.first, &dref); });
}

}  // namespace

bool CPrefetchedRecords::Contains(const Dref& dref) const {
  return Find(entries_, dref) != entries_.end();
}

void CPrefetchedRecords::Put(const Dref& dref, AnswerPtr record) {
  // Null and duplicate records are refused before counting, so kept equals taken plus dropped plus
  // the entries still held.
  if (!record || Contains(dref)) return;
  entries_.emplace_back(dref, std::move(record));
  ++counts_.kept;
}

AnswerPtr CPrefetchedRecords::Take(const Dref& dref) {
  auto it = Find(entries_, dref);
  if (it == entries_.end()) return nullptr;
  // The record is moved out first, because erase destroys the entry and invalidates the iterator.
  AnswerPtr record = std::move(it->second);
  entries_.erase(it);
  ++counts_.taken;
  return record;
}

size_t CPrefetchedRecords::Drop(std::span<const Dref> drefs) {
  size_t n = 0;
  for (const Dref& d : drefs) {
    auto it = Find(entries_, d);
    // A reference already taken, or repeated in the list, is skipped and not counted.
    if (it == entries_.end()) continue;
    entries_.erase(it);
    ++n;
  }
  counts_.dropped += n;
  return n;
}

}  // namespace qn
