// Writes small 32-bit program images (PE32 DLLs) for descriptor-loader tests:
// one data section whose pointer cells get base relocations, an export
// directory with one export, and header fields that a test may set to any
// value (wrong machine, too few data directories, ...) or patch afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::test {

class PeImageWriter {
 public:
  // Where the headers and the one section lie.
  static constexpr uint32_t kSectionRva = 0x1000;
  static constexpr uint32_t kSectionFileOffset = 0x1000;
  static constexpr size_t kPeOffset = 0x80;                 // "PE\0\0"
  static constexpr size_t kFileHeader = kPeOffset + 4;      // machine, section count ...
  static constexpr size_t kOptionalHeader = kFileHeader + 20;

  // Header fields, preset to a sound image.
  uint16_t machine = 0x14C;
  uint16_t optional_magic = 0x10B;
  uint32_t image_base = 0x10000000;
  uint32_t data_directory_count = 16;
  uint16_t optional_header_size = 224;
  std::string export_name = "DataBaseInformation";
  uint32_t export_function_count = 1;
  uint32_t export_name_count = 1;
  // Raw relocation blocks in place of the generated ones.
  std::optional<std::vector<uint8_t>> relocation_blocks;

  // --- The section's data; each call returns the RVA of what it placed. ---
  uint32_t Bytes(const void* p, size_t n);
  uint32_t Zeros(size_t n);
  uint32_t U8(uint8_t v);
  uint32_t U16(uint16_t v);
  uint32_t U32(uint32_t v);
  uint32_t CStr(std::string_view s);
  // A pointer cell to target (an RVA); target 0 is a null pointer, which gets
  // no relocation.
  uint32_t Pointer(uint32_t target);
  // An array of pointer cells.
  uint32_t Pointers(const std::vector<uint32_t>& targets);
  void Align(size_t n);
  uint32_t Here() const { return kSectionRva + static_cast<uint32_t>(data_.size()); }

  // Changes placed data.
  void PutU8(uint32_t rva, uint8_t v);
  void PutU16(uint32_t rva, uint16_t v);
  void PutU32(uint32_t rva, uint32_t v);
  void PutPointer(uint32_t rva, uint32_t target);

  // Names the cell that the export points to; it holds the descriptor's address.
  void SetDescriptor(uint32_t descriptor_rva);

  // The file. The export directory and the relocation blocks follow the data.
  std::vector<uint8_t> Build() const;
  // RVA of the export directory in the last Build().
  uint32_t export_directory() const { return export_directory_; }
  uint32_t relocation_directory() const { return relocation_directory_; }

 private:
  std::vector<uint8_t> data_;
  std::map<uint32_t, bool> relocations_;  // RVAs of pointer cells
  uint32_t descriptor_cell_ = 0;
  mutable uint32_t export_directory_ = 0;
  mutable uint32_t relocation_directory_ = 0;
};

// Patches a built file.
void PatchU16(std::vector<uint8_t>& file, size_t offset, uint16_t v);
void PatchU32(std::vector<uint8_t>& file, size_t offset, uint32_t v);

}  // namespace qn::test
