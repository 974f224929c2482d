// The simulated server's sample catalogue: every record as a record buffer
// built with the project's record layer and shaped by the sample descriptor
// module (books and the other bibliographic records with the persons,
// corporate bodies, meetings, places, subject terms, series, host items,
// copies and branches they link, and the library record), the descriptor
// module itself, and the server-side indexes that searches and key lists
// read. Texts are in the server's internal code. Built once and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dbdesc.h"
#include "common/dref.h"
#include "qnsim/wire.h"

namespace qnsim {

// Record types of the sample descriptor.
enum : uint8_t {
  kTypeLibrary = 40,
  kTypeSet = 48,  // a multi-volume work
  kTypeBook = 49,
  kTypeUniformTitle = 50,
  kTypeSeries = 51,
  kTypeCorporate = 52,
  kTypePerson = 53,
  kTypeTopic = 55,
  kTypeSerial = 61,
  kTypeHostIssue = 62,  // an issue of a serial, the host of articles
  kTypeCopy = 63,
  kTypePlace = 67,
  kTypeBranch = 68,
  kTypeMeeting = 94,
  kTypeKeyword = 98,
  kTypeFormTerm = 99,
  kTypeDissertation = 103,
  kTypeArticle = 129,
};

// Sub-record types (each is its own kind) of the sample descriptor.
enum : uint8_t {
  kSubAddress = 22,
  kSubUdcAuxiliary = 54,
  kSubAccompanying = 56,
  kSubAddedEntry = 76,
  kSubUdc = 77,
  kSubPublication = 78,
  kSubManufacture = 79,
  kSubVolume = 82,
  kSubSeriesStatement = 88,
  kSubPart = 93,
  kSubElectronic = 172,
};

// Index numbers of the sample descriptor.
enum : uint16_t {
  kIdxUtolsomod = 24,
  kIdxBevitel = 26,
  kIdxKvt = 47,
  kIdxCim = 48,
  kIdxSzavak = 50,
  kIdxIsbn = 62,
  kIdxSorozat = 63,
  kIdxAlkotonev = 64,
  kIdxDref = 65,
  kIdxTema = 75,
  kIdxTestuletnev = 92,
  kIdxIssn = 100,
  kIdxRendezvenynev = 144,
  kIdxAlkoto = 325,
};

// Order of references in hit sets and key lists: type, number, sub-number.
uint64_t DrefOrder(const qn::Dref& d);
using DrefList = std::vector<qn::Dref>;  // sorted by DrefOrder, no duplicates
DrefList Union(const DrefList& a, const DrefList& b);
DrefList Intersect(const DrefList& a, const DrefList& b);
DrefList Subtract(const DrefList& a, const DrefList& b);

// Keys are internal-code texts folded to lower case (bytes from 0x54 on lose
// bit 0, as the server's letter order pairs each lower-case letter with its
// capital). Word indexes hold every word of a text (letters and digits; any
// other character separates); compact indexes hold one key of all the letters
// and digits of a value (ISBN, dates, codes).
std::string FoldInternal(std::string_view text_internal);
std::vector<std::string> KeyWords(std::string_view text_internal);
std::string CompactKey(std::string_view text_internal);

// A search term as a query or a key search gives it.
struct SearchTerm {
  std::string text_internal;
  bool left_truncation = false;   // "?term"
  bool right_truncation = false;  // "term?"
  bool range = false;             // "low--high", either side may be empty
  std::string low_internal, high_internal;
};

struct SimRecord {
  qn::Dref dref{};
  Bytes buffer;                // header and body, as an apRecord carries it
  std::string text_internal;   // the record as text, lines ending in 0x1F
};

class CatalogueBuilder;

class Catalogue {
 public:
  enum class KeyStyle { kWords, kCompact };
  struct Index {
    uint16_t number = 0;
    std::string name;          // as the descriptor names it
    uint16_t key_type = 0;     // the descriptor's key type word
    KeyStyle style = KeyStyle::kWords;
    std::map<std::string, DrefList> keys;
  };

  // The sample catalogue over the sample descriptor module; built on first use.
  // Building publishes the sample descriptor as the process's current one for
  // its duration (the record layer reads it from there) and then restores the
  // previous one, so take it before client threads start reading records.
  static std::shared_ptr<const Catalogue> Sample();
  // Builds the catalogue over a descriptor module image (the 32-bit module
  // file's bytes); null when the module cannot be loaded.
  static std::shared_ptr<const Catalogue> Build(const Bytes& module);

  const Bytes& module() const { return module_; }
  const qn::DbDescriptor& descriptor() const { return *descriptor_; }

  const SimRecord* Find(const qn::Dref& d) const;
  // References of every record of a type, in order.
  DrefList OfType(uint8_t type) const;
  const Index* FindIndex(uint16_t number) const;
  // The index of that name (letter case ignored), from the descriptor.
  std::optional<uint16_t> IndexByName(std::string_view name) const;
  // Records whose keys in the index match the term; empty for an index the
  // catalogue does not fill.
  DrefList Match(uint16_t index, const SearchTerm& term) const;
  size_t record_count() const { return records_.size(); }

 private:
  friend class CatalogueBuilder;
  Catalogue() = default;
  bool BuildRecords();
  void AddKey(uint16_t index, std::string_view text_internal, const qn::Dref& d);

  Bytes module_;
  qn::DbDescriptorPtr descriptor_;
  std::map<uint64_t, SimRecord> records_;
  std::map<uint16_t, Index> indexes_;
};

}  // namespace qnsim
