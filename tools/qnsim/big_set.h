// A large generated hit set for benchmarks: with `--big-set N` a query whose
// text holds the word "bigset" (in any index, any letter case) answers with a
// hit set of N records. Each generated record is a copy of one of the sample
// books (taken in turn) under a reference of its own, so that key lists walk
// N distinct references and record reads of them succeed. A copy is made when
// it is read: the set keeps one copy of each sample book, not N records.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qnsim/catalogue.h"

namespace qnsim {

class BigSet {
 public:
  // Record numbers of the generated references begin here, above every sample record.
  static constexpr uint32_t kFirstNumber = 1000000;

  // Null when the catalogue has no book to copy or n is 0.
  static std::shared_ptr<const BigSet> Make(const Catalogue& catalogue, size_t n);

  // True when the query text (UTF-8) asks for the big set.
  static bool Asks(std::string_view query_utf8);

  const DrefList& hits() const { return hits_; }
  // The generated record of that reference, or nothing.
  std::optional<SimRecord> Find(const qn::Dref& d) const;

 private:
  BigSet() = default;
  DrefList hits_;
  std::vector<SimRecord> books_;  // the sample books the records copy, in turn
};

}  // namespace qnsim
