// The index-search request: term parsing and normalisation, the request's
// record-type set and terms, and the packet layout.
#include "client/srchreq.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "stdmod/linerr.h"

namespace qn {
namespace {

constexpr unsigned kIndexLimit = 1152;  // index numbers at or above are never in the descriptor

// Both truncation marks count as one here; Normalise later rewrites either to kKeyTruncMark, so
// the rest of a term's text holds a single form.
bool IsMark(char c) {
  return static_cast<uint8_t>(c) == kKeyTruncMark || static_cast<uint8_t>(c) == kKeyTruncAlt;
}

}  // namespace

// The top bit is the prefix flag and is masked off before the lookup. The word 0xFFFF becomes
// 0x7FFF, which is above kIndexLimit, so it comes back unclassified, as does every index when
// there is no current descriptor.
IndexClass ClassifyIndex(uint16_t index_word) {
  IndexClass c;
  const unsigned index = index_word & 0x7FFF;
  const DbDescriptor* d = CurrentDbDescriptorForCall();
  if (!d || index >= kIndexLimit) return c;
  if (index < d->first_index || index >= unsigned{d->first_index} + d->index_count) return c;
  c.in_descriptor = true;
  // An index inside the range but without a row still counts as in the descriptor, with neither
  // special kind set.
  if (const IndexRow* row = d->Index(index)) {
    c.dref = row->key_type == kDrefIndexKeyType;
    c.kapcsolodo = (row->flags & 0x04) != 0;
  }
  return c;
}

TSearchTerm::TSearchTerm(uint16_t index_word, std::string_view text) : text_(text) {
  // Tested before masking, since 0xFFFF would otherwise turn into index 0x7FFF with the prefix bit
  // set.
  if (index_word == 0xFFFF) {
    index_ = 0xFFFF;
    prefix_ = 0;
  } else {
    index_ = index_word & 0x7FFF;
    prefix_ = (index_word & 0x8000) ? 1 : 0;
  }
  // Must come before the branches below and before set_dref, which all read class_.
  class_ = ClassifyIndex(index_);

  if (class_.dref || class_.kapcsolodo || !class_.in_descriptor) {
    if (class_.dref || !class_.in_descriptor) {
      if (text_.empty() || IsMark(text_[0])) {
        CDref none;
        none.SetNull();
        set_dref(none);
        return;
      }
    }
    // An empty text gets here only for a listed kapcsolodo index; reading position 0 of an empty
    // std::string yields a null character.
    if (static_cast<uint8_t>(text_[0]) == kKeyDrefMark) {
      const std::string rest = text_.substr(1);
      Dref d{};
      // The text is taken as a dref only if formatting the parsed value gives back exactly the
      // same characters. The search for a null character is needed because c_str() would hide
      // whatever follows it from ParseDref. A text that fails is normalised as ordinary text.
      if (rest.find('\0') == std::string::npos && ParseDref(rest.c_str(), &d) &&
          DrefText(d) == rest) {
        set_dref(CDref(d));
        return;
      }
    }
  }
  Normalise();
}

// The steps depend on their order: outer spaces go first so that the enclosing characters are
// found at the ends, and spaces inside the enclosure survive.
void TSearchTerm::Normalise() {
  const size_t first = text_.find_first_not_of(' ');
  if (first == std::string::npos) {
    text_.clear();
  } else {
    text_ = text_.substr(first, text_.find_last_not_of(' ') - first + 1);
  }
  if (text_.size() > 1 && static_cast<uint8_t>(text_.front()) == kKeyEnclose &&
      static_cast<uint8_t>(text_.back()) == kKeyEnclose) {
    text_ = text_.substr(1, text_.size() - 2);
  }
  // Only a mark before the last position counts as inner. With M as the mark, "abcM" becomes "abc"
  // with the prefix flag, while "aMbM" has one inner mark and keeps both in the text.
  size_t inner_marks = 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (IsMark(text_[i])) {
      text_[i] = static_cast<char>(kKeyTruncMark);
      if (i + 1 < text_.size()) ++inner_marks;
    }
  }
  if (!text_.empty() && inner_marks == 0 && static_cast<uint8_t>(text_.back()) == kKeyTruncMark) {
    text_.pop_back();
    prefix_ = 1;
  }
  if (text_.empty()) prefix_ = 1;
  std::string out;
  out.reserve(text_.size());
  for (size_t i = 0; i < text_.size(); ++i) {
    // Pairs are consumed from the left: ";;;" becomes one separator followed by a plain semicolon.
    if (text_[i] == ';' && i + 1 < text_.size() && text_[i + 1] == ';') {
      out.push_back(static_cast<char>(kKeyElementSep));
      ++i;
    } else {
      out.push_back(text_[i]);
    }
  }
  text_ = std::move(out);
}

// Refuses only a listed index of neither special kind; an unlisted index may carry a dref. A null
// dref turns the term into a prefix search, and the text is cleared so that AddTerm finds nothing
// to split.
void TSearchTerm::set_dref(const CDref& d) {
  if (class_.in_descriptor && !class_.dref && !class_.kapcsolodo)
    throw std::logic_error("set_dref csak DREF vagy KAPCSOLODO indexekre hivhato.");
  dref_set_ = 1;
  dref_ = d;
  prefix_ = d.IsNull() ? 1 : 0;
  text_.clear();
}

// Index 5 with the prefix flag gives 0x8005.
uint16_t TSearchTerm::IndexWord() const {
  return static_cast<uint16_t>((index_ & 0x7FFF) | (prefix_ ? 0x8000 : 0));
}

// A dref key is six raw bytes without a terminator; the other two forms end in a null character.
// An unlisted index uses the raw form only once a dref was set.
std::string TSearchTerm::Value() const {
  const bool dref_key = class_.dref || (!class_.in_descriptor && dref_set_);
  if (dref_key) {
    if (!dref_set_ || dref_.IsNull()) return std::string(6, '\0');
    const Dref& d = dref_.raw();
    return std::string(reinterpret_cast<const char*>(d.bytes), 6);
  }
  if (class_.kapcsolodo && dref_set_) {
    std::string v(1, static_cast<char>(kKeyDrefMark));
    if (!dref_.IsNull()) v += DrefText(dref_.raw());
    v.push_back('\0');
    return v;
  }
  std::string v = text_;
  v.push_back('\0');
  return v;
}

// Bit 0x10 selects counting and any other bit selects AND: 0 gives kOrSearch, 0x10 kOrCount, 0x01
// kAndSearch and 0x11 kAndCount.
TSearchRequest::Mode TSearchRequest::ModeFromFlags(uint32_t mode_flags) {
  const bool other = (mode_flags & ~uint32_t{0x10}) != 0;
  if (mode_flags & 0x10) return other ? kAndCount : kOrCount;
  return other ? kAndSearch : kOrSearch;
}

uint16_t TSearchRequest::CodeOf(Mode mode) {
  switch (mode) {
    case kAndSearch: return srFindKeyRec;
    case kOrSearch: return srOrFindKey;
    case kAndCount: return srCountKeys;
    case kOrCount: return srOrCountKeys;
  }
  return srFindKeyRec;
}

void TSearchRequest::AddRecordType(uint16_t type) {
  const int16_t value = static_cast<int16_t>(type);
  // Keeps types_ sorted and free of duplicates. A repeated type returns before the limit test, so
  // it is accepted even when the set is full.
  auto at = std::lower_bound(types_.begin(), types_.end(), value);
  if (at != types_.end() && *at == value) return;
  if (types_.size() >= kSearchMaxRecordTypes)
    throw std::length_error("TSearchRequest: legfeljebb 38 rekordtípus adható meg");
  types_.insert(at, value);
}

void TSearchRequest::AddTerm(const TSearchTerm& term) {
  const std::string& text = term.text();
  if (text.find(static_cast<char>(kKeySplit)) == std::string::npos) {
    if (terms_.size() >= kSearchMaxTerms)
      throw std::length_error("TSearchRequest: legfeljebb 255 keresési feltétel adható meg");
    terms_.push_back(term);
    return;
  }
  // Each piece is built as a new term without the prefix bit, so its own trailing mark decides its
  // prefix flag. Empty pieces are skipped, and a text of split characters alone adds no term. If
  // the limit is reached midway, the pieces already added stay.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(static_cast<char>(kKeySplit), start);
    if (end == std::string::npos) end = text.size();
    if (end > start)
      AddTerm(TSearchTerm(static_cast<uint16_t>(term.index() & 0x7FFF),
                          std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
}

// Must agree with what Layout writes: a text term "abc" takes 2 bytes for its index word and 4 for
// its value.
size_t TSearchRequest::PayloadSize() const {
  size_t size = kSearchHeaderSize + 2 * terms_.size();
  for (const TSearchTerm& t : terms_) size += t.Value().size();
  return size;
}

// Checks size and counts before writing anything. Bytes it does not set, such as 14 to 21, keep
// their contents, so the caller has to clear the buffer first.
bool TSearchRequest::Layout(MutableByteView out) const {
  if (out.size() < PayloadSize() || terms_.size() > kSearchMaxTerms ||
      types_.size() > kSearchMaxRecordTypes)
    return false;
  out.PutU16(0, CodeOf(mode_));
  out.PutU16(2, 0);
  out.PutU16(4, forma_list_);
  out.PutU16(6, lock_req_);
  out.PutU16(8, max_num_);
  out.PutU8(10, static_cast<uint8_t>(terms_.size()));
  out.PutU8(11, need_th_ ? 1 : 0);
  out.PutU16(12, 0xFFFF);
  size_t at = 22;
  for (int16_t type : types_) out.PutU8(at++, static_cast<uint8_t>(type));
  // The list may fill bytes 22 to 59; a full list of 38 has no end byte, as key_num_ follows at
  // 60.
  if (types_.size() < kSearchMaxRecordTypes) out.PutU8(at, 0xFF);
  out.PutU16(60, key_num_);
  at = kSearchHeaderSize;
  for (const TSearchTerm& t : terms_) {
    out.PutU16(at, t.IndexWord());
    at += 2;
  }
  // Values follow after all index words, in the same term order, so the two runs pair up by
  // position.
  for (const TSearchTerm& t : terms_) {
    const std::string v = t.Value();
    out.PutBytes(at, v.data(), v.size());
    at += v.size();
  }
  return true;
}

TSearchRequest MakeSearchRequest(size_t count, const uint16_t* index_words,
                                 const std::string* texts, uint16_t max_num, uint16_t key_num,
                                 uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                                 size_t type_count, const uint16_t* types, uint16_t lock_req) {
  TSearchRequest r;
  r.mode(TSearchRequest::ModeFromFlags(mode_flags));
  r.MaxNum(max_num);
  r.KeyNum(key_num);
  r.NeedTh(need_th);
  r.FormaList(forma_list);
  r.LockReq(lock_req);
  // 255 is left out because its byte would read as the 0xFF that ends the type list.
  for (size_t i = 0; i < type_count; ++i)
    if (types[i] != 255) r.AddRecordType(types[i]);
  // Counts the terms as given; splitting can still exceed the limit, which AddTerm checks itself.
  if (count > kSearchMaxTerms)
    throw std::length_error("TSearchRequest: legfeljebb 255 keresési feltétel adható meg");
  for (size_t i = 0; i < count; ++i) r.AddTerm(TSearchTerm(index_words[i], texts[i]));
  return r;
}

uint8_t* BuildSearchRequest(uint16_t address, size_t count, const uint16_t* index_words,
                            const std::string* texts, uint16_t max_num, uint16_t key_num,
                            uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                            size_t type_count, const uint16_t* types, uint16_t lock_req) {
  // The request is complete before a packet is allocated, so an exception from a bad argument
  // leaves no packet behind.
  const TSearchRequest r = MakeSearchRequest(count, index_words, texts, max_num, key_num, need_th,
                                             forma_list, mode_flags, type_count, types, lock_req);
  const size_t size = r.PayloadSize();
  // An oversized request and a failed allocation end the same way; the throw mode decides which
  // exception is raised.
  uint8_t* packet = size <= kPacketMaxPayload
                        ? NetAllocPacket(static_cast<uint32_t>(size), address)
                        : nullptr;
  if (!packet) {
    if (ThrowModeOn())
      throw network_exception(kNetErrNoPacket, nullptr, false, "client/srchreq", __LINE__, false);
    throw std::bad_alloc();
  }
  std::memset(packet, 0, size);
  // The buffer has exactly PayloadSize bytes and the Add methods keep the counts within limits, so
  // the result needs no check.
  r.Layout(MutableByteView(packet, size));
  return packet;
}

}  // namespace qn
