// A writer of small PE32 images for the descriptor-loader tests.
#include "support/pe_image_writer.h"

#include <algorithm>

#include "qncore/bytes.h"

namespace qn::test {

// Grows one data section in memory and wraps it in PE headers on demand. Appending calls return
// the RVA of what they placed, which later pointer cells and the Put methods take as input.
// Pointer cells hold image_base plus their target and are noted in relocations_, from which Build
// makes the relocation blocks. A cell takes image_base as it is at that moment, so a test that
// changes the base must do so before placing pointers.
uint32_t PeImageWriter::Bytes(const void* p, size_t n) {
  uint32_t at = Here();
  const auto* b = static_cast<const uint8_t*>(p);
  data_.insert(data_.end(), b, b + n);
  return at;
}

uint32_t PeImageWriter::Zeros(size_t n) {
  uint32_t at = Here();
  data_.insert(data_.end(), n, 0);
  return at;
}

uint32_t PeImageWriter::U8(uint8_t v) { return Bytes(&v, 1); }
uint32_t PeImageWriter::U16(uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  return Bytes(b, 2);
}
uint32_t PeImageWriter::U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  return Bytes(b, 4);
}

uint32_t PeImageWriter::CStr(std::string_view s) {
  uint32_t at = Bytes(s.data(), s.size());
  U8(0);
  return at;
}

uint32_t PeImageWriter::Pointer(uint32_t target) {
  // The cell is placed as zero and then filled by PutPointer, which keeps the null and relocation
  // rules in one place.
  uint32_t at = U32(0);
  PutPointer(at, target);
  return at;
}

uint32_t PeImageWriter::Pointers(const std::vector<uint32_t>& targets) {
  Align(4);
  uint32_t at = Here();
  for (uint32_t t : targets) Pointer(t);
  return at;
}

// Padding by section offset also aligns the RVA, since the section starts at 0x1000. n must not be
// 0.
void PeImageWriter::Align(size_t n) {
  while (data_.size() % n) data_.push_back(0);
}

void PeImageWriter::PutU8(uint32_t rva, uint8_t v) { data_.at(rva - kSectionRva) = v; }
void PeImageWriter::PutU16(uint32_t rva, uint16_t v) {
  // Asking at() for the value's last byte and stepping back makes a write that would run past the
  // end throw before anything is stored.
  StoreU16(&data_.at(rva - kSectionRva + 1) - 1, v);
}
void PeImageWriter::PutU32(uint32_t rva, uint32_t v) {
  StoreU32(&data_.at(rva - kSectionRva + 3) - 3, v);
}

void PeImageWriter::PutPointer(uint32_t rva, uint32_t target) {
  if (target == 0) {
    PutU32(rva, 0);
    // A cell that held a target before must lose its relocation, or rebasing would turn the null
    // into a non-null address.
    relocations_.erase(rva);
  } else {
    PutU32(rva, image_base + target);
    relocations_[rva] = true;
  }
}

void PeImageWriter::SetDescriptor(uint32_t descriptor_rva) {
  Align(4);
  descriptor_cell_ = Pointer(descriptor_rva);
}

std::vector<uint8_t> PeImageWriter::Build() const {
  PeImageWriter w = *this;  // the export and relocation data go into a copy

  // Export directory: 40 bytes, then the function, name and ordinal arrays.
  w.Align(4);
  uint32_t dir = w.Zeros(40);
  uint32_t functions = w.U32(descriptor_cell_);
  // The name's RVA is not known until the string is placed, so this cell is filled in afterwards.
  uint32_t names = w.U32(0);
  // This is an index into the function array, without the ordinal base of 1 added.
  uint32_t ordinals = w.U16(0);
  uint32_t name = w.CStr(export_name);
  w.PutU32(names, name);
  w.PutU32(dir + 16, 1);  // ordinal base
  w.PutU32(dir + 20, export_function_count);
  w.PutU32(dir + 24, export_name_count);
  w.PutU32(dir + 28, functions);
  w.PutU32(dir + 32, names);
  w.PutU32(dir + 36, ordinals);
  uint32_t dir_size = w.Here() - dir;

  // Relocation blocks, one per 4096-byte page, padded with kind-0 entries.
  w.Align(4);
  uint32_t relocs = w.Here();
  if (relocation_blocks) {
    w.Bytes(relocation_blocks->data(), relocation_blocks->size());
  } else {
    std::map<uint32_t, std::vector<uint16_t>> pages;
    // The top four bits hold type 3, a full 32-bit fixup, and the rest the offset in the page: RVA
    // 0x1234 gives entry 0x3234 under page 0x1000.
    for (const auto& [rva, on] : relocations_)
      if (on) pages[rva & ~0xFFFu].push_back(static_cast<uint16_t>(0x3000 | (rva & 0xFFF)));
    for (auto& [page, entries] : pages) {
      // An even count keeps each block a multiple of 4 bytes: three entries become four, for a
      // block size of 16.
      if (entries.size() % 2) entries.push_back(0);
      w.U32(page);
      w.U32(static_cast<uint32_t>(8 + 2 * entries.size()));
      for (uint16_t e : entries) w.U16(e);
    }
  }
  uint32_t relocs_size = w.Here() - relocs;
  export_directory_ = dir;
  relocation_directory_ = relocs;

  // Section data starts at 0x1000 both in the file and in memory, so an RVA inside it also serves
  // as the offset for PatchU16 and PatchU32.
  std::vector<uint8_t> file(kSectionFileOffset + w.data_.size(), 0);
  MutableByteView h(file.data(), kSectionFileOffset);
  h.PutU16(0, 'M' | ('Z' << 8));
  h.PutU32(0x3C, kPeOffset);
  h.PutU32(kPeOffset, 'P' | ('E' << 8));
  h.PutU16(kFileHeader, machine);
  h.PutU16(kFileHeader + 2, 1);  // one section
  h.PutU16(kFileHeader + 16, optional_header_size);
  h.PutU16(kFileHeader + 18, 0x2102);  // executable, 32-bit, DLL
  const size_t o = kOptionalHeader;
  h.PutU16(o, optional_magic);
  h.PutU32(o + 28, image_base);
  h.PutU32(o + 32, 0x1000);  // section alignment
  h.PutU32(o + 36, 0x200);   // file alignment
  uint32_t section_size = static_cast<uint32_t>(w.data_.size());
  // Rounded up to whole pages: a section of 0x1234 bytes takes 0x2000, for an image size of
  // 0x3000.
  h.PutU32(o + 56, kSectionRva + ((section_size + 0xFFF) & ~0xFFFu));  // image size
  h.PutU32(o + 60, kSectionFileOffset);                                // header size
  h.PutU32(o + 92, data_directory_count);
  h.PutU32(o + 96, dir);
  h.PutU32(o + 100, dir_size);
  h.PutU32(o + 96 + 8 * 5, relocs);
  h.PutU32(o + 100 + 8 * 5, relocs_size);
  // The section header's place follows from optional_header_size, so a test that changes that
  // field moves the header as well.
  const size_t s = o + optional_header_size;
  h.PutBytes(s, ".data\0\0\0", 8);
  h.PutU32(s + 8, section_size);
  h.PutU32(s + 12, kSectionRva);
  h.PutU32(s + 16, section_size);
  h.PutU32(s + 20, kSectionFileOffset);
  h.PutU32(s + 36, 0xC0000040);  // initialised data, read, write
  std::copy(w.data_.begin(), w.data_.end(), file.begin() + kSectionFileOffset);
  return file;
}

void PatchU16(std::vector<uint8_t>& file, size_t offset, uint16_t v) {
  StoreU16(&file.at(offset + 1) - 1, v);
}

void PatchU32(std::vector<uint8_t>& file, size_t offset, uint32_t v) {
  StoreU32(&file.at(offset + 3) - 3, v);
}

}  // namespace qn::test
