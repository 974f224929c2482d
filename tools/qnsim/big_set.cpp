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
  set->hits_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const SimRecord* source = catalogue.Find(books[i % books.size()]);
    if (!source || source->buffer.empty()) return nullptr;
    SimRecord copy = *source;
    copy.dref = qn::Dref::Make(kFirstNumber + static_cast<uint32_t>(i), kTypeBook, 1);
    // The buffer is a plain copy, not a packet: the reference is written in
    // place (rec_set_dref reads a packet's header before the buffer).
    if (copy.buffer.size() < qn::kLabDrefOff + 6) return nullptr;
    std::copy(copy.dref.bytes, copy.dref.bytes + 6, copy.buffer.begin() + qn::kLabDrefOff);
    set->hits_.push_back(copy.dref);  // ascending numbers: already in DrefOrder
    set->records_.emplace(DrefOrder(copy.dref), std::move(copy));
  }
  return set;
}

bool BigSet::Asks(std::string_view query_utf8) {
  std::string lower(query_utf8);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("bigset") != std::string::npos;
}

const SimRecord* BigSet::Find(const qn::Dref& d) const {
  auto it = records_.find(DrefOrder(d));
  return it == records_.end() ? nullptr : &it->second;
}

}  // namespace qnsim
