// The generated hit set of `--big-set N`: references and record copies.
#include "qnsim/big_set.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "lab/lab_record.h"

namespace qnsim {

std::shared_ptr<const BigSet> BigSet::Make(const Catalogue& catalogue, size_t n) {
  const DrefList books = catalogue.OfType(kTypeBook);
  if (n == 0 || books.empty()) return nullptr;
  std::shared_ptr<BigSet> set(new BigSet());
  set->books_.reserve(books.size());
  for (const qn::Dref& d : books) {
    const SimRecord* source = catalogue.Find(d);
    // The reference is written into the buffer's header when a copy is read.
    if (!source || source->buffer.size() < qn::kLabDrefOff + 6) return nullptr;
    set->books_.push_back(*source);
  }
  set->hits_.reserve(n);
  for (size_t i = 0; i < n; ++i)  // ascending numbers: already in DrefOrder
    set->hits_.push_back(qn::Dref::Make(kFirstNumber + static_cast<uint32_t>(i), kTypeBook, 1));
  return set;
}

bool BigSet::Asks(std::string_view query_utf8) {
  std::string lower(query_utf8);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("bigset") != std::string::npos;
}

std::optional<SimRecord> BigSet::Find(const qn::Dref& d) const {
  const uint32_t number = d.number();
  if (number < kFirstNumber || number - kFirstNumber >= hits_.size()) return std::nullopt;
  const size_t i = number - kFirstNumber;
  if (DrefOrder(d) != DrefOrder(hits_[i])) return std::nullopt;  // another type or sub-number
  SimRecord copy = books_[i % books_.size()];
  copy.dref = hits_[i];
  // The buffer is a plain copy, not a packet: the reference is written in
  // place (rec_set_dref reads a packet's header before the buffer).
  std::copy(copy.dref.bytes, copy.dref.bytes + 6, copy.buffer.begin() + qn::kLabDrefOff);
  return copy;
}

}  // namespace qnsim
