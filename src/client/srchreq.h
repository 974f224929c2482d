// The index-search request: a list of (index, key) terms turned into one
// srFindKeyRec / srOrFindKey / srCountKeys / srOrCountKeys packet. Each term is
// looked up in the current database descriptor to decide whether its key is a
// text or a record reference, text keys are normalised (blanks, enclosing
// marks, truncation marks, element separators), and the request is laid out.
// This only builds; the term searches send the packet and wait for the answer.
//
// Key texts are in the server's internal code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

// Bytes of the server's key texts that the normalisation reads.
inline constexpr uint8_t kKeyTruncMark = 0x1A;     // truncation mark
inline constexpr uint8_t kKeyTruncAlt = 0x28;      // written by callers, becomes 0x1A
inline constexpr uint8_t kKeyEnclose = 0x2C;       // a key enclosed in two of these
inline constexpr uint8_t kKeyDrefMark = 0x0F;      // a record reference text follows
inline constexpr uint8_t kKeySplit = 0x0E;         // separates several keys of one index
inline constexpr uint8_t kKeyElementSep = 0x07;    // what ";;" becomes

// Limits of the packet's fields.
inline constexpr size_t kSearchMaxTerms = 255;       // the one-byte term count
inline constexpr size_t kSearchMaxRecordTypes = 38;  // bytes 22 to 59
inline constexpr size_t kSearchHeaderSize = 62;

// How the current descriptor classifies an index number (low 15 bits of a word).
struct IndexClass {
  bool in_descriptor = false;
  bool dref = false;        // keys are record references (type word 0x0A06)
  bool kapcsolodo = false;  // an index of linked records (row flag 0x04)
};
IndexClass ClassifyIndex(uint16_t index_word);

class TSearchTerm {
 public:
  // Parses the index word (bit 15: prefix search; 0xFFFF: no index) and the
  // key text, recognises record-reference keys and normalises text keys.
  TSearchTerm(uint16_t index_word, std::string_view text);

  // Turns the term into a record-reference term; a null reference also sets
  // the prefix flag. Throws std::logic_error on a text-only index.
  void set_dref(const CDref& d);

  uint16_t index() const { return index_; }
  bool prefix() const { return prefix_ != 0; }
  const std::string& text() const { return text_; }
  bool dref_set() const { return dref_set_ != 0; }
  const CDref& dref() const { return dref_; }

  // The index word the packet carries.
  uint16_t IndexWord() const;
  // The value the packet carries for this term.
  std::string Value() const;

 private:
  void Normalise();

  uint16_t index_ = 0xFFFF;
  uint8_t prefix_ = 0;
  std::string text_;
  CDref dref_;
  uint8_t dref_set_ = 0;
  IndexClass class_;
};

class TSearchRequest {
 public:
  enum Mode : uint8_t { kAndSearch = 0, kOrSearch = 1, kAndCount = 2, kOrCount = 3 };

  // The mode given by a caller's mode flags: bit 0x10 counts; any other bit
  // set makes it an AND.
  static Mode ModeFromFlags(uint32_t mode_flags);
  // The request code of a mode.
  static uint16_t CodeOf(Mode mode);

  void mode(Mode m) { mode_ = m; }
  void MaxNum(uint16_t v) { max_num_ = v; }
  void KeyNum(uint16_t v) { key_num_ = v; }
  void NeedTh(uint8_t v) { need_th_ = v; }
  void FormaList(uint16_t v) { forma_list_ = v; }
  void LockReq(uint16_t v) { lock_req_ = v; }

  // Adds a record type to the ascending set (0xFFFF is -1); throws
  // std::length_error when the set would hold more than the packet's 38.
  void AddRecordType(uint16_t type);
  // Adds the term, or the keys it holds when its text contains 0x0E; throws
  // std::length_error when the request would hold more than 255 terms.
  void AddTerm(const TSearchTerm& term);

  Mode mode() const { return mode_; }
  const std::vector<TSearchTerm>& terms() const { return terms_; }
  const std::vector<int16_t>& record_types() const { return types_; }

  // The packet's payload size.
  size_t PayloadSize() const;
  // Writes the payload into a zero-filled view of at least PayloadSize bytes;
  // false when it does not fit.
  bool Layout(MutableByteView out) const;

 private:
  Mode mode_ = kAndSearch;
  std::vector<TSearchTerm> terms_;
  std::vector<int16_t> types_;
  uint16_t max_num_ = 0xFFFF;
  uint16_t key_num_ = 25;
  uint8_t need_th_ = 1;
  uint16_t forma_list_ = 0x11FF;
  uint16_t lock_req_ = 4;
};

// Fills a request in the order the builder does: defaults, mode and the five
// values, the record types (255 skipped), then the terms.
TSearchRequest MakeSearchRequest(size_t count, const uint16_t* index_words,
                                 const std::string* texts, uint16_t max_num, uint16_t key_num,
                                 uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                                 size_t type_count, const uint16_t* types, uint16_t lock_req);

// Builds the packet for the sender address and returns its payload, unsent.
// A failed allocation throws network_exception 129 in throw mode, otherwise
// std::bad_alloc; too many terms or record types throw std::length_error.
uint8_t* BuildSearchRequest(uint16_t address, size_t count, const uint16_t* index_words,
                            const std::string* texts, uint16_t max_num, uint16_t key_num,
                            uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                            size_t type_count, const uint16_t* types, uint16_t lock_req);

}  // namespace qn
