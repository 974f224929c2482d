// Loads the descriptor module: places the sections of a 32-bit program image
// in a heap image, turns its base relocations into image offsets, finds the
// "DataBaseInformation" export and decodes the descriptor it names. Every read
// of the file and of the image is bounded; a malformed module gives the status
// of its kind of failure and leaves nothing loaded.
#include "common/dbdesc_loader.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "common/datapath.h"
#include "platform/folders.h"

namespace qn {

namespace {

// Bytes of the file's head that hold every header the loader reads.
constexpr size_t kHeadSize = 4096;
// Zeroed bytes beyond the sections' extent in the image.
constexpr size_t kImageSlack = 4096;

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kOptionalMagicPE32 = 0x10B;
constexpr size_t kSectionHeaderSize = 40;
constexpr unsigned kExportDirectory = 0;
constexpr unsigned kRelocationDirectory = 5;
constexpr unsigned kMinDataDirectories = 6;
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocHighLow = 3;
constexpr char kExportName[] = "DataBaseInformation";
constexpr size_t kDecodedNamesBudget = 64u << 20;

bool DebugOn() {
  const char* v = std::getenv("QUENREL_DEBUG");
  return v && std::strstr(v, "dbdesc");
}

// Where the module's bytes come from: a file or a block in memory.
class Source {
 public:
  virtual ~Source() = default;
  // Reads count bytes at offset; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t count) = 0;
};

class FileSource final : public Source {
 public:
  explicit FileSource(const std::string& path) : in_(path, std::ios::binary) {}
  bool open() const { return in_.is_open(); }
  bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return false;
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream in_;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
    if (offset > bytes_.size()) return false;
    return bytes_.Copy(static_cast<size_t>(offset), out, count);
  }

 private:
  ByteView bytes_;
};

// The decoder of a descriptor in an image whose pointers are image offsets.
// Any read outside the image marks the decode failed; afterwards every read
// answers empty, so the caller checks ok() once at the end.
class Decoder {
 public:
  explicit Decoder(ByteView image) : image_(image) {}
  bool ok() const { return ok_; }

  uint8_t U8(uint64_t off) { return Get(image_.U8(Off(off, 1))); }
  uint16_t U16(uint64_t off) { return Get(image_.U16(Off(off, 2))); }
  uint32_t U32(uint64_t off) { return Get(image_.U32(Off(off, 4))); }

  // The address of an array of count elements of size bytes, checked to lie
  // inside the image; 0 for a null pointer.
  uint32_t Array(uint32_t ptr, uint64_t count, uint64_t size) {
    if (ptr != 0) Off(ptr, count * size);
    return ok_ ? ptr : 0;
  }

  NameSlot Name(uint32_t ptr) {
    if (ptr == 0 || !ok_) return std::nullopt;
    std::optional<std::string_view> s = image_.CStr(ptr);
    if (!s || s->size() + 16 > budget_) return Fail<NameSlot>();
    budget_ -= s->size() + 16;
    return std::string(*s);
  }

  // An array of count name pointers.
  std::optional<std::vector<NameSlot>> Names(uint32_t ptr, uint64_t count) {
    if (Array(ptr, count, 4) == 0) return std::nullopt;
    std::vector<NameSlot> names;
    names.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count && ok_; ++i) names.push_back(Name(U32(ptr + 4 * i)));
    return names;
  }

  // A null-terminated array of name pointers; every name is present.
  std::optional<NameTable> NameList(uint32_t ptr) {
    if (ptr == 0) return std::nullopt;
    NameTable names;
    for (uint64_t i = 0; ok_; ++i) {
      uint32_t p = U32(ptr + 4 * i);
      if (p == 0 || !ok_) break;
      NameSlot n = Name(p);
      if (n) names.push_back(std::move(*n));
    }
    return names;
  }

  // An array of count pointers to null-terminated name lists.
  std::optional<std::vector<std::optional<NameTable>>> Tables(uint32_t ptr, uint64_t count) {
    if (Array(ptr, count, 4) == 0) return std::nullopt;
    std::vector<std::optional<NameTable>> tables;
    for (uint64_t i = 0; i < count && ok_; ++i) tables.push_back(NameList(U32(ptr + 4 * i)));
    return tables;
  }

  std::optional<KindDesc> Kind(uint32_t ptr) {
    if (ptr == 0) return std::nullopt;
    KindDesc k;
    k.first_field = U8(uint64_t(ptr) + 3);
    k.field_count = U16(uint64_t(ptr) + 4);
    uint32_t types = Array(ok_ ? ptr + 6 : 0, k.field_count, 2);
    if (!ok_) return std::nullopt;
    k.field_types.reserve(k.field_count);
    for (unsigned i = 0; i < k.field_count && ok_; ++i)
      k.field_types.push_back(U16(uint64_t(types) + 2 * i));
    return k;
  }

 private:
  // The offset as a size_t, or a value that no view contains once failed.
  size_t Off(uint64_t off, uint64_t count) {
    if (!ok_ || off > image_.size() || count > image_.size() - off) {
      ok_ = false;
      return SIZE_MAX;
    }
    return static_cast<size_t>(off);
  }
  template <class T>
  T Get(std::optional<T> v) {
    if (!v) ok_ = false;
    return v.value_or(T());
  }
  template <class T>
  T Fail() {
    ok_ = false;
    return T();
  }

  ByteView image_;
  bool ok_ = true;
  // Bytes that decoded names may take: tables may share their names, so a
  // small image could otherwise make the decoder copy the same text without end.
  size_t budget_ = kDecodedNamesBudget;
};

// Reads the module from src into the image record (empty on failure).
unsigned LoadPE32(Source& src, DbdescImage& record) {
  record.Clear();
  std::vector<uint8_t> head_bytes;
  try {
    head_bytes.resize(kHeadSize);
  } catch (const std::bad_alloc&) {
    return kDbdescNoMemory;
  }
  if (!src.ReadAt(0, head_bytes.data(), kHeadSize)) return kDbdescReadError;
  ByteView head(head_bytes.data(), head_bytes.size());

  // Headers: "MZ", the program header at the offset at 0x3C, its "PE\0\0"
  // signature, an i386 file header and a PE32 optional header with at least
  // six data directories; the headers and the section table inside the head.
  if (head.U16(0) != uint16_t('M' | ('Z' << 8))) return kDbdescNotPE32;
  uint32_t pe = *head.U32(0x3C);
  if (head.U32(pe) != uint32_t('P' | ('E' << 8))) return kDbdescNotPE32;
  uint64_t file_header = uint64_t(pe) + 4;
  if (!head.Contains(file_header, 20)) return kDbdescNotPE32;
  if (*head.U16(file_header) != kMachineI386) return kDbdescNotPE32;
  unsigned section_count = *head.U16(file_header + 2);
  unsigned optional_size = *head.U16(file_header + 16);
  uint64_t opt = file_header + 20;
  if (!head.Contains(opt, optional_size)) return kDbdescNotPE32;
  if (optional_size < 96 + 8 * kMinDataDirectories) return kDbdescNotPE32;
  if (*head.U16(opt) != kOptionalMagicPE32) return kDbdescNotPE32;
  uint32_t image_base = *head.U32(opt + 28);
  uint32_t dir_count = *head.U32(opt + 92);
  if (dir_count < kMinDataDirectories) return kDbdescNotPE32;
  auto dir_rva = [&](unsigned i) { return *head.U32(opt + 96 + 8 * i); };
  auto dir_size = [&](unsigned i) { return *head.U32(opt + 100 + 8 * i); };
  uint64_t sections = opt + optional_size;
  if (!head.Contains(sections, uint64_t(section_count) * kSectionHeaderSize))
    return kDbdescNotPE32;

  // The image spans the largest end of a section's file data in memory.
  auto section = [&](unsigned i, unsigned field) {
    return uint64_t(*head.U32(sections + i * kSectionHeaderSize + field));
  };
  uint64_t extent = 0;
  for (unsigned i = 0; i < section_count; ++i)
    extent = std::max(extent, section(i, 12) + section(i, 16));
  if (extent > kDbdescMaxImageSize) return kDbdescNoMemory;
  std::vector<uint8_t> image;
  try {
    image.assign(static_cast<size_t>(extent) + kImageSlack, 0);
  } catch (const std::bad_alloc&) {
    return kDbdescNoMemory;
  }

  for (unsigned i = 0; i < section_count; ++i) {
    uint64_t address = section(i, 12), raw_size = section(i, 16), raw_offset = section(i, 20);
    if (raw_size == 0) continue;
    if (!src.ReadAt(raw_offset, image.data() + address, static_cast<size_t>(raw_size)))
      return kDbdescReadError;
  }
  MutableByteView img(image.data(), image.size());

  // Base relocations: every 32-bit cell named by a kind-3 entry becomes its
  // address less the image base the module was built for, i.e. an image offset.
  {
    uint64_t off = dir_rva(kRelocationDirectory);
    uint64_t end = off + dir_size(kRelocationDirectory);
    if (end > img.size()) return kDbdescBadRelocation;
    while (end - off >= 8) {
      uint32_t page = *img.U32(off);
      uint32_t block_size = *img.U32(off + 4);
      if (block_size == 0) break;
      if (block_size < 8 || block_size > end - off) return kDbdescBadRelocation;
      for (uint64_t e = off + 8; e + 2 <= off + block_size; e += 2) {
        uint16_t entry = *img.U16(e);
        uint16_t kind = entry >> 12;
        if (kind == kRelocAbsolute) continue;
        if (kind != kRelocHighLow) return kDbdescBadRelocation;
        uint64_t cell = uint64_t(page) + (entry & 0xFFF);
        if (!img.Contains(cell, 4)) return kDbdescBadRelocation;
        img.PutU32(cell, *img.U32(cell) - image_base);
      }
      off += block_size;
    }
  }

  // The first export must be "DataBaseInformation"; its function address names
  // the cell that holds the descriptor's offset.
  uint64_t exports = dir_rva(kExportDirectory);
  if (exports == 0 || !img.Contains(exports, 40)) return kDbdescNoExport;
  uint32_t function_count = *img.U32(exports + 20);
  uint32_t name_count = *img.U32(exports + 24);
  if (function_count < 1 || name_count < 1) return kDbdescNoExport;
  std::optional<uint32_t> name_rva = img.U32(*img.U32(exports + 32));
  std::optional<uint32_t> function_rva = img.U32(*img.U32(exports + 28));
  if (!name_rva || !function_rva) return kDbdescNoExport;
  std::optional<std::string_view> name = img.view().CStr(*name_rva);
  if (!name || *name != kExportName) return kDbdescNoExport;
  std::optional<uint32_t> descriptor = img.U32(*function_rva);
  if (!descriptor || !img.Contains(*descriptor, kDbDescriptorFixedSize)) return kDbdescNoExport;

  if (*img.U16(*descriptor + 10) < 200) img.PutU16(*descriptor + 10, 200);
  DbDescriptorPtr decoded = DecodeDbDescriptor(img.view(), *descriptor);
  if (!decoded) return kDbdescBadStructure;

  record.image = std::move(image);
  record.descriptor_offset = *descriptor;
  record.descriptor = std::move(decoded);
  return kDbdescOk;
}

struct LoaderState {
  std::mutex mutex;
  DbdescImage image;
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

}  // namespace

const char* DbdescStatusText(unsigned status) {
  static const char* const kTexts[] = {
      "Sikeres",
      "A modul nem 32 bites DXM modul",
      "A fájl megnyitása sikertelen",
      "Fájl olvasási hiba",
      "Nincs elég memória",
      "Ismeretlen relokáció",
      "Nincs meg az export rekord",
      "Rossz szerkezetű QNM fájl",
  };
  return status < std::size(kTexts) ? kTexts[status] : "?";
}

DbDescriptorPtr DecodeDbDescriptor(ByteView image, uint32_t at) {
  if (!image.Contains(at, kDbDescriptorFixedSize)) return nullptr;
  Decoder dec(image);
  auto d = std::make_shared<DbDescriptor>();
  const uint64_t base = at;
  {
    std::string_view raw(reinterpret_cast<const char*>(image.data() + at), 10);
    d->name = std::string(raw.substr(0, raw.find('\0')));
  }
  d->version = dec.U16(base + 10);
  d->record_type_count = dec.U8(base + 14);
  d->first_record_type = dec.U8(base + 15);
  d->index_count = dec.U16(base + 18);
  d->first_index = dec.U8(base + 20);
  d->kind_count = dec.U8(base + 21);
  d->first_kind = dec.U8(base + 22);
  d->code_table_count = dec.U8(base + 23);
  d->first_code_table = dec.U8(base + 24);
  d->attr_table_count = dec.U8(base + 25);
  d->first_attr_table = dec.U8(base + 26);
  uint16_t link_count = dec.U16(base + 35);

  d->type_names = dec.Names(dec.U32(base + 49), d->record_type_count);
  d->index_names = dec.Names(dec.U32(base + 61), d->index_count);
  d->kind_names = dec.Names(dec.U32(base + 69), d->kind_count);
  d->code_tables = dec.Tables(dec.U32(base + 97), d->code_table_count);
  d->attr_tables = dec.Tables(dec.U32(base + 101), d->attr_table_count);

  if (uint32_t kinds = dec.Array(dec.U32(base + 113), d->record_type_count, 1)) {
    d->type_kinds.emplace();
    for (unsigned i = 0; i < d->record_type_count && dec.ok(); ++i)
      d->type_kinds->push_back(dec.U8(uint64_t(kinds) + i));
  }
  if (uint32_t descs = dec.Array(dec.U32(base + 125), d->kind_count, 4)) {
    d->kind_descs.emplace();
    for (unsigned i = 0; i < d->kind_count && dec.ok(); ++i)
      d->kind_descs->push_back(dec.Kind(dec.U32(uint64_t(descs) + 4 * i)));
  }
  // Field names per kind: as many as the kind has fields, so a kind without a
  // kind descriptor has no names that could be read.
  if (uint32_t names = dec.Array(dec.U32(base + 117), d->kind_count, 4)) {
    d->field_names.emplace();
    for (unsigned i = 0; i < d->kind_count && dec.ok(); ++i) {
      uint32_t list = dec.U32(uint64_t(names) + 4 * i);
      const KindDesc* kind =
          d->kind_descs && (*d->kind_descs)[i] ? &*(*d->kind_descs)[i] : nullptr;
      if (list == 0 || !kind) {
        d->field_names->push_back(std::nullopt);
        continue;
      }
      std::optional<std::vector<NameSlot>> field_names = dec.Names(list, kind->field_count);
      d->field_names->push_back(std::move(field_names));
    }
  }
  if (uint32_t rows = dec.Array(dec.U32(base + 137), d->index_count, 8)) {
    d->index_rows.emplace();
    for (unsigned i = 0; i < d->index_count && dec.ok(); ++i) {
      uint64_t row = uint64_t(rows) + 8 * i;
      d->index_rows->push_back(IndexRow{dec.U16(row + 1), dec.U8(row + 5)});
    }
  }
  if (uint32_t links = dec.Array(dec.U32(base + 149), link_count, 4)) {
    for (unsigned i = 0; i < link_count && dec.ok(); ++i) {
      uint64_t e = uint64_t(links) + 4 * i;
      d->links.push_back(LinkEntry{dec.U8(e), dec.U8(e + 1), dec.U8(e + 2), dec.U8(e + 3)});
    }
  }
  if (!dec.ok()) return nullptr;
  return d;
}

unsigned LoadDbdescPE32Bytes(ByteView file, DbdescImage& record) {
  MemorySource src(file);
  return LoadPE32(src, record);
}

unsigned LoadDbdescPE32(const std::string& path, DbdescImage& record) {
  unsigned status;
  {
    FileSource src(path);
    if (!src.open() || port::IsFolder(path)) {
      record.Clear();
      status = kDbdescOpenFailed;
    } else {
      status = LoadPE32(src, record);
    }
  }
  if (DebugOn())
    std::fprintf(stderr, "LoadDbdescPE32: '%s' %s (%u)\n", path.c_str(), DbdescStatusText(status),
                 status);
  return status;
}

void UnloadDbdesc() {
  {
    LoaderState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.image.Clear();
  }
  SetCurrentDbDescriptor(nullptr);
}

DbDescriptorPtr LoadDbdesc(std::string_view name) {
  UnloadDbdesc();
  bool debug = DebugOn();

  size_t sep = name.find_last_of("/\\");
  std::string base(sep == std::string_view::npos ? name : name.substr(sep + 1));
  if (base.size() > 15) base.resize(15);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);

  std::string path = sep != std::string_view::npos ? std::string(name)
                                                   : BuildDataPath(base, kDataDxm, ModuleFolder());
  LoaderState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  unsigned status = LoadDbdescPE32(path, s.image);
  if (status != kDbdescOk) {
    if (debug)
      std::fprintf(stderr, "dbdesc: '%s' nem betölthető: %s (%u)\n", path.c_str(),
                   DbdescStatusText(status), status);
    return nullptr;
  }
  return s.image.descriptor;
}

int RelocateDbdescMZ16(MutableByteView image, ByteView offsets) {
  size_t n = offsets.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint16_t o = *offsets.U16(2 * i);
    if (o < 2 || !image.Contains(o - 2u, 4)) return -1;
    if (*image.U16(o - 2u) >= image.size()) return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    uint16_t o = *offsets.U16(2 * i);
    image.PutU32(o - 2u, *image.U16(o - 2u));
  }
  return static_cast<int>(n);
}

}  // namespace qn
