// The sample catalogue: built over the sample descriptor (published as the
// current descriptor only while the buffers are built), its records looked up
// by reference and type, and the indexes the simulated server searches.
#include "qnsim/catalogue.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "common/dbdesc_loader.h"
#include "common/fld_type.h"
#include "common/intcode.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue_build.h"
#include "qnsim/module_data.h"

namespace qnsim {

// Turns a module image into a catalogue of records and keyed indexes and answers searches over it.
// Build loads the descriptor, and BuildRecords sets up the indexes before the builder runs. AddKey
// and Match cut text with the same KeyWords and CompactKey, so a search term meets the stored keys
// in the same form. Reference lists in the indexes are sorted by DrefOrder and hold no duplicates,
// which the set operations rely on; it packs type above number above sub-number, the number having
// 24 bits of room.
uint64_t DrefOrder(const qn::Dref& d) {
  return (uint64_t(d.type()) << 40) | (uint64_t(d.number()) << 16) | d.sub();
}

namespace {

bool Before(const qn::Dref& a, const qn::Dref& b) { return DrefOrder(a) < DrefOrder(b); }

void InsertSorted(DrefList& list, const qn::Dref& d) {
  auto it = std::lower_bound(list.begin(), list.end(), d, Before);
  if (it == list.end() || DrefOrder(*it) != DrefOrder(d)) list.insert(it, d);
}

// A letter or digit of the internal code at text[i]; *width is 1 or 2 (an
// escaped unit).
bool WordUnit(std::string_view t, size_t i, size_t* width) {
  uint8_t b = static_cast<uint8_t>(t[i]);
  if (b == 0x03) {
    *width = i + 1 < t.size() ? 2 : 1;
    // A lone 0x03 at the end is no letter, but its width of 1 still lets the caller's loop move
    // on.
    if (*width == 1) return false;
    uint8_t c = static_cast<uint8_t>(t[i + 1]);
    return (c >= 0x54 && c <= 0x5B) || (c >= 0x60 && c <= 0xA1) || (c >= 0xB0 && c <= 0xFA);
  }
  *width = 1;
  return (b >= 0x30 && b <= 0x39) || b >= 0x54;
}

}  // namespace

// Both lists must already be in DrefOrder; a reference found in both comes out once.
DrefList Union(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}
DrefList Intersect(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}
DrefList Subtract(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}

// Clearing the lowest bit gives two neighbouring codes one key: 0x54 and 0x55 both become 0x54.
// Digits lie below 0x54 and stay as they are.
std::string FoldInternal(std::string_view t) {
  std::string out(t);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == 0x03) {
      ++i;  // escaped units keep their bytes
    } else if (b >= 0x54) {
      out[i] = static_cast<char>(b & 0xFE);
    }
  }
  return out;
}

// Other units separate words and are dropped: the bytes 31 20 55 give two words, 31 and 54.
std::vector<std::string> KeyWords(std::string_view t) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < t.size();) {
    size_t w;
    if (WordUnit(t, i, &w)) {
      cur.append(t.substr(i, w));
    } else if (!cur.empty()) {
      words.push_back(FoldInternal(cur));
      cur.clear();
    }
    i += w;
  }
  if (!cur.empty()) words.push_back(FoldInternal(cur));
  return words;
}

// Joins the words, so separators make no difference: 31 20 55 and 31 55 both give the key 31 54.
// Text without a letter or digit gives an empty key.
std::string CompactKey(std::string_view t) {
  std::string out;
  for (const auto& w : KeyWords(t)) out += w;
  return out;
}

namespace {

// Publishes the sample descriptor while the buffers are built and puts the
// previous one back afterwards.
class DescriptorScope {
 public:
  explicit DescriptorScope(qn::DbDescriptorPtr d) : previous_(qn::CurrentDbDescriptor()) {
    qn::SetCurrentDbDescriptor(std::move(d));
  }
  ~DescriptorScope() { qn::SetCurrentDbDescriptor(previous_); }

 private:
  qn::DbDescriptorPtr previous_;
};

std::mutex g_build_mu;  // the current descriptor is process-wide

}  // namespace

std::shared_ptr<const Catalogue> Catalogue::Sample() {
  // Built once, on the first call; concurrent first callers wait for it. A failed build leaves
  // null for later calls too.
  static const std::shared_ptr<const Catalogue> sample =
      Build(Bytes(kSampleModule, kSampleModule + kSampleModuleSize));
  return sample;
}

std::shared_ptr<const Catalogue> Catalogue::Build(const Bytes& module) {
  std::shared_ptr<Catalogue> c(new Catalogue);
  c->module_ = module;
  qn::DbdescImage image;
  if (qn::LoadDbdescPE32Bytes(qn::ByteView(module.data(), module.size()), image) != 0 ||
      !image.descriptor)
    return nullptr;
  c->descriptor_ = image.descriptor;
  // Declared before the scope and so released after it: the previous descriptor is back in place
  // before another build can start.
  std::lock_guard lock(g_build_mu);
  DescriptorScope scope(c->descriptor_);
  if (!c->BuildRecords()) return nullptr;
  return c;
}

// Keys for an index number missing from indexes_ are ignored. A compact index files the record
// under one key for the whole text, a word index under each word.
void Catalogue::AddKey(uint16_t index, std::string_view text_internal, const qn::Dref& d) {
  auto it = indexes_.find(index);
  if (it == indexes_.end()) return;
  Index& idx = it->second;
  if (idx.style == KeyStyle::kCompact) {
    std::string key = CompactKey(text_internal);
    if (!key.empty()) InsertSorted(idx.keys[key], d);
    return;
  }
  for (const auto& w : KeyWords(text_internal)) InsertSorted(idx.keys[w], d);
}

bool Catalogue::BuildRecords() {
  const qn::DbDescriptor& desc = *descriptor_;
  for (unsigned i = 0; i < desc.index_count; ++i) {
    unsigned number = desc.first_index + i;
    const char* name = desc.IndexName(number);
    const qn::IndexRow* row = desc.Index(number);
    if (!name || !*name || !row) continue;
    Index idx;
    idx.number = static_cast<uint16_t>(number);
    idx.name = name;
    idx.key_type = row->key_type;
    // The listed indexes are compact whatever their key type; of the others, only those with key
    // type 0x4100 are split into words.
    idx.style = (number == kIdxIsbn || number == kIdxIssn || number == kIdxKvt ||
                 number == kIdxBevitel || number == kIdxUtolsomod || number == kIdxDref ||
                 row->key_type != 0x4100)
                    ? KeyStyle::kCompact
                    : KeyStyle::kWords;
    indexes_[idx.number] = std::move(idx);
  }
  // The indexes must exist by now, since AddKey drops keys for numbers it cannot find.
  CatalogueBuilder builder(*this);
  builder.Library();
  BuildBooks(builder);
  BuildSamples(builder);
  return builder.ok();
}

const SimRecord* Catalogue::Find(const qn::Dref& d) const {
  auto it = records_.find(DrefOrder(d));
  return it == records_.end() ? nullptr : &it->second;
}

DrefList Catalogue::OfType(uint8_t type) const {
  DrefList out;
  for (const auto& [order, r] : records_)
    if (r.dref.type() == type) out.push_back(r.dref);
  return out;
}

const Catalogue::Index* Catalogue::FindIndex(uint16_t number) const {
  auto it = indexes_.find(number);
  return it == indexes_.end() ? nullptr : &it->second;
}

std::optional<uint16_t> Catalogue::IndexByName(std::string_view name) const {
  for (const auto& [number, idx] : indexes_) {
    if (idx.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(idx.name[i])) ==
             std::toupper(static_cast<unsigned char>(name[i]));
    if (same) return number;
  }
  return std::nullopt;
}

namespace {

// Records of every key of the index that satisfies pred.
template <typename Pred>
DrefList Collect(const Catalogue::Index& idx, Pred pred) {
  // Merging through Union keeps the result sorted and counts a record once, even when several of
  // its keys match.
  DrefList out;
  for (const auto& [key, refs] : idx.keys)
    if (pred(key)) out = Union(out, refs);
  return out;
}

DrefList MatchKey(const Catalogue::Index& idx, const std::string& key, bool left, bool right) {
  if (!left && !right) {
    auto it = idx.keys.find(key);
    return it == idx.keys.end() ? DrefList() : it->second;
  }
  return Collect(idx, [&](const std::string& k) {
    if (left && right) return k.find(key) != std::string::npos;
    if (right) return k.compare(0, key.size(), key) == 0;
    // Without the length check a key shorter than the term would make the subtraction wrap around.
    return k.size() >= key.size() && k.compare(k.size() - key.size(), key.size(), key) == 0;
  });
}

}  // namespace

DrefList Catalogue::Match(uint16_t index, const SearchTerm& term) const {
  const Index* idx = FindIndex(index);
  if (!idx) return {};
  if (term.range) {
    std::string low = CompactKey(term.low_internal), high = CompactKey(term.high_internal);
    return Collect(*idx, [&](const std::string& k) {
      // An empty bound leaves that side open. Keys compare byte by byte, so 10 sorts before 9.
      return (low.empty() || k >= low) && (high.empty() || k <= high);
    });
  }
  std::vector<std::string> words;
  if (idx->style == KeyStyle::kCompact) {
    std::string key = CompactKey(term.text_internal);
    if (!key.empty()) words.push_back(key);
  } else {
    words = KeyWords(term.text_internal);
  }
  if (words.empty())  // an empty truncated term stands for every key
    return (term.left_truncation || term.right_truncation)
               ? Collect(*idx, [](const std::string&) { return true; })
               : DrefList();
  DrefList out;
  for (size_t i = 0; i < words.size(); ++i) {
    // Truncation applies to the outer ends of the term only: of three words, the first may match a
    // key's end, the last a key's start, and the middle one must match whole.
    bool left = term.left_truncation && i == 0;
    bool right = term.right_truncation && i + 1 == words.size();
    DrefList hits = MatchKey(*idx, words[i], left, right);
    // Every word must hit the same record; their order and distance in it are not checked.
    out = i == 0 ? hits : Intersect(out, hits);
    if (out.empty()) break;
  }
  return out;
}

}  // namespace qnsim
