// The download of the database descriptor module that the server sends after
// the feature exchange: either a 32-bit module image in apWinModule chunks,
// joined in memory, written to a temporary file and handed to the descriptor
// loader, or a 16-bit module as pairs of parts (apModBody with the module data,
// apModTbl with its relocation list), relocated and merged in memory.
//
// This is the data side of the download: it reads every answer within its
// payload, keeps the state between answers and publishes the descriptor. The
// core object's session (client/coreobj) sends the requests, routes the
// answers here and acts on the outcome.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dbdesc.h"
#include "qncore/bytes.h"

namespace qn {

// Answer codes of a download.
inline constexpr uint16_t kApWinModule = 0x8110;
inline constexpr uint16_t kApModBody = 0x8102;
inline constexpr uint16_t kApModTbl = 0x8103;

// The largest module the client accepts from the server (the loader's limit).
inline constexpr uint32_t kMaxDbdescModuleSize = 32u << 20;
// Fixed bytes of an apWinModule chunk in front of its data.
inline constexpr size_t kWinModuleHeadSize = 26;
// Kept parts of a 16-bit module: at most two pairs per download.
inline constexpr size_t kMaxModuleParts = 4;

class DbdescDownload {
 public:
  enum class Step {
    kWaiting,          // more answers are needed
    kLoaded,           // the descriptor is current
    kAskSecondModule,  // first 16-bit pair of "dbdescs": ask for "dbdesca"
    kFailed,           // the download failed; error() says why
  };

  DbdescDownload() = default;
  DbdescDownload(const DbdescDownload&) = delete;
  DbdescDownload& operator=(const DbdescDownload&) = delete;

  // Starts a download of the named module: drops every earlier state and the
  // current descriptor, and notes the module kind (the name's last letter,
  // lower-cased).
  void Start(const char* module_name);

  // One chunk of a 32-bit module (the whole answer payload).
  Step OnWinModule(ByteView payload);
  // One part of a 16-bit module (apModBody or apModTbl; the whole payload).
  Step OnModulePart(ByteView payload);

  // Frees the module buffer and the kept parts, unloads the descriptor modules
  // and clears the current descriptor.
  void Clear();

  // The text of the last failure (ASCII or the system's text).
  const std::string& error() const { return error_; }
  char module_kind() const { return module_kind_; }
  uint32_t module_size() const { return module_size_; }
  uint32_t chunks_received() const { return waiting_; }
  size_t part_count() const { return parts_.size(); }

  // Relocates one 16-bit pair (module data from body + 4, relocation list in
  // the table) and decodes its descriptor; null when the pair does not hold a
  // descriptor inside its data.
  static std::shared_ptr<DbDescriptor> DecodeModulePart(ByteView body, ByteView table);
  // Completes `current` from `part`: tables that `current` lacks are taken
  // from `part`, and the kind, index, record-type and attribute-table counts
  // become the smaller of the two (tables cut to match).
  static void CompleteDescriptor(DbDescriptor& current, const DbDescriptor& part);

 private:
  Step Fail(std::string text);
  Step WriteAndLoad();
  Step MergeParts();

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t module_size_ = 0;
  uint32_t offset_ = 0;
  uint32_t waiting_ = 0;
  char module_kind_ = 0;
  std::vector<std::vector<uint8_t>> parts_;
  std::string error_;
};

}  // namespace qn
