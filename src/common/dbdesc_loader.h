// The descriptor module loader. The server sends the database descriptor as a
// 32-bit program image (a DLL) that serves only as a container of data: its
// sections are placed in a heap image, its base relocations turned into image
// offsets (every pointer cell then holds an offset from the image start), and
// its first export, "DataBaseInformation", names the cell that holds the
// descriptor's offset. The image is read only through bounded views and
// decoded into a native DbDescriptor; no code of the module ever runs.
//
// The loader's state (the last loaded image) is process-wide; loads run on one
// thread at a time. The environment variable "QUENREL_DEBUG" containing
// "dbdesc" makes the loader report its statuses on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dbdesc.h"
#include "qncore/bytes.h"

namespace qn {

// Status of a load.
enum DbdescStatus : unsigned {
  kDbdescOk = 0,
  kDbdescNotPE32 = 1,         // not a 32-bit program image
  kDbdescOpenFailed = 2,      // the file cannot be opened
  kDbdescReadError = 3,       // a read or seek failed or came short
  kDbdescNoMemory = 4,        // no memory (or an image beyond the size cap)
  kDbdescBadRelocation = 5,   // unknown relocation kind, or relocation data outside the image
  kDbdescNoExport = 6,        // no "DataBaseInformation" export, or export data outside the image
  kDbdescBadStructure = 7,    // the descriptor's tables do not fit the image
};

// The status text (UTF-8), "?" for an unknown status.
const char* DbdescStatusText(unsigned status);

// The largest image the loader accepts (the sections' extent in memory).
inline constexpr size_t kDbdescMaxImageSize = 32u << 20;
// Bytes of the descriptor's fixed part.
inline constexpr size_t kDbDescriptorFixedSize = 157;

// The 32-bit image record: the relocated image, the descriptor's offset in it
// and the descriptor decoded from it.
struct DbdescImage {
  std::vector<uint8_t> image;
  std::optional<uint32_t> descriptor_offset;
  DbDescriptorPtr descriptor;

  void Clear() { *this = DbdescImage(); }
};

// Releases every module loaded before, loads the named module and returns its
// descriptor (null on any failure). A name that contains "\" or "/" is loaded
// as it stands; any other name is reduced to its base name (at most 15
// characters, lower case, cut at its last ".") and looked for with the
// extension ".dxm" in the module folder. Does not set the current descriptor.
DbDescriptorPtr LoadDbdesc(std::string_view name);

// Frees the loaded image and clears the current descriptor.
void UnloadDbdesc();

// Loads a 32-bit module from a file, or from bytes in memory, into the image
// record. On failure the record is left empty.
unsigned LoadDbdescPE32(const std::string& path, DbdescImage& record);
unsigned LoadDbdescPE32Bytes(ByteView file, DbdescImage& record);

// Decodes the descriptor at descriptor_offset of an image whose pointer cells
// hold image offsets (0: null). Null when any table lies outside the image.
DbDescriptorPtr DecodeDbDescriptor(ByteView image, uint32_t descriptor_offset);

// Fixes the pointers of a 16-bit module image: for each 16-bit offset o of the
// list, the 32-bit cell at o - 2 holds an offset v in its low half and becomes
// v (the high half is cleared), an offset into the image like those of the
// 32-bit loader. offsets is the list (byte length / 2 entries). Every entry is
// checked first: when any cell lies outside the image, or any v is not inside
// it, nothing is changed and the result is -1; otherwise the number of entries.
int RelocateDbdescMZ16(MutableByteView image, ByteView offsets);

}  // namespace qn
