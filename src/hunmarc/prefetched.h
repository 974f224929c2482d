// The records a conversion read ahead (`CPrefetchedRecords`): record buffers
// by reference, each handed out once to the read that wants it. What is
// still held when the part of the conversion that read it ahead ends is
// freed then, and counted, so that reading ahead can be judged by what it
// wasted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/dref.h"
#include "stdmod/readbatch.h"

namespace qn {

class CPrefetchedRecords {
 public:
  // Totals over the object's life.
  struct Counts {
    size_t kept = 0;     // records put in
    size_t taken = 0;    // handed to a read
    size_t dropped = 0;  // freed unused
  };

  bool Contains(const Dref& dref) const;
  // Keeps the record (none: nothing kept); a reference already held keeps
  // its first record.
  void Put(const Dref& dref, AnswerPtr record);
  // The record held for the reference, now the caller's; null when none.
  AnswerPtr Take(const Dref& dref);
  // Frees the records still held for these references; how many were freed.
  size_t Drop(std::span<const Dref> drefs);
  size_t size() const { return entries_.size(); }
  const Counts& counts() const { return counts_; }

 private:
  std::vector<std::pair<Dref, AnswerPtr>> entries_;  // a handful at a time
  Counts counts_;
};

}  // namespace qn
