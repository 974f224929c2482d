// The database descriptor download: chunks of a 32-bit module, parts of a
// 16-bit module, and the merge of 16-bit parts into one descriptor.
#include "client/dbdesc_download.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "common/dbdesc_loader.h"
#include "platform/temp_file.h"
#include "qncore/codeset.h"
#include "qncore/errtext.h"

namespace qn {

namespace {

// Cuts a per-number table to `count` entries.
template <class T>
void CutTable(std::optional<std::vector<T>>& table, size_t count) {
  // Only cuts: a table shorter than `count` is not padded.
  if (table && table->size() > count) table->resize(count);
}

// Works in place. The whole set or a single table in it may be absent, and stays so.
void ConvertTables(std::optional<std::vector<std::optional<NameTable>>>& tables) {
  if (!tables) return;
  for (auto& table : *tables)
    if (table)
      for (std::string& name : *table) CwiToWin1250(name);
}

}  // namespace

void DbdescDownload::Start(const char* module_name) {
  Clear();
  size_t n = module_name ? std::strlen(module_name) : 0;
  // The last letter of the name chooses the kind: 's' makes OnModulePart ask for a second module.
  // The cast is needed because tolower is undefined for negative char values.
  module_kind_ = n ? static_cast<char>(std::tolower(static_cast<unsigned char>(module_name[n - 1])))
                   : 0;
  error_.clear();
}

// Leaves error_ alone; Start empties it for the next download. The current descriptor is dropped
// too, so none is in force while a new one is fetched.
void DbdescDownload::Clear() {
  buffer_.reset();
  module_size_ = 0;
  offset_ = 0;
  waiting_ = 0;
  UnloadDbdesc();
  parts_.clear();
  SetCurrentDbDescriptor(nullptr);
}

DbdescDownload::Step DbdescDownload::Fail(std::string text) {
  error_ = std::move(text);
  return Step::kFailed;
}

// The chunk's head holds its number at offset 2, the number of chunks at 4, its data size at 6 and
// the module's total size at 8; the data follows the head.
DbdescDownload::Step DbdescDownload::OnWinModule(ByteView payload) {
  auto num = payload.U16(2), sum_num = payload.U16(4), size = payload.U16(6);
  auto sum_size = payload.U32(8);
  if (!num || !sum_num || !size || !sum_size || payload.size() < kWinModuleHeadSize)
    return Fail("bad module data");
  // Chunks must come strictly in order: a repeated or skipped number fails the download.
  if (*num != waiting_) return Fail("DbDescWaiting != ap->Num");
  if (*sum_num == 0 || *num >= *sum_num) return Fail("bad module data");
  if (*num == 0) {
    // The total size is the server's word: a module beyond what the loader
    // takes is refused before anything is allocated for it.
    if (*sum_size > kMaxDbdescModuleSize) return Fail("bad module data");
    module_size_ = *sum_size;
    offset_ = 0;
    // An empty module still gets one byte, so a null buffer_ means only that there is none.
    buffer_.reset(new (std::nothrow) uint8_t[module_size_ ? module_size_ : 1]);
    waiting_ = 0;
    if (!buffer_) return Fail("out of memory");
  }
  if (!buffer_) return Fail("bad module data");
  auto data = payload.Sub(kWinModuleHeadSize, *size);
  if (!data) return Fail("bad module data");  // the chunk's size runs past its payload
  // Added in 64 bits so the sum cannot wrap. With 8000 of 10000 bytes in, a chunk of 3000 makes
  // 11000 and is refused before the copy.
  if (uint64_t(*size) + offset_ > module_size_) return Fail("bad module data");
  if (*size) std::memcpy(buffer_.get() + offset_, data->data(), *size);
  offset_ += *size;
  waiting_ += 1;
  // A module of 10000 bytes in chunks of 4096, 4096 and 1808: numbers 0 and 1 wait, number 2
  // brings offset_ to 10000 and goes on to the load.
  if (*num != *sum_num - 1) return Step::kWaiting;
  // The last chunk must complete the module: a tail never received would be
  // handed to the loader as zeros.
  if (offset_ != module_size_) return Fail("incomplete module data");
  return WriteAndLoad();
}

DbdescDownload::Step DbdescDownload::WriteAndLoad() {
  // The file is made with mkstemp (mode 0600) and removed when `file` goes, on
  // every path.
  std::optional<port::TempFile> file = port::TempFile::Create({}, "dbdesc");
  if (!file) {
    // Saved at once, because building the message may change errno.
    int error = errno;
    return Fail(port::TempFolder() + "/dbdesc " + GetSystemErrorText(error) +
                " size:" + std::to_string(module_size_));
  }
  if (!file->Write(std::string_view(reinterpret_cast<const char*>(buffer_.get()), module_size_))) {
    int error = errno;
    return Fail(file->path() + " " + GetSystemErrorText(error) + " size:" +
                std::to_string(module_size_));
  }
  // Closed before the loader is given the path, so that it finds the complete file.
  file->Close();
  DbDescriptorPtr descriptor = LoadDbdesc(file->path());
  // Set before the check, so a failed load leaves no current descriptor.
  SetCurrentDbDescriptor(descriptor);
  if (!descriptor) return Fail("cannot load dbaseinfo");
  return Step::kLoaded;
}

DbdescDownload::Step DbdescDownload::OnModulePart(ByteView payload) {
  if (parts_.size() >= kMaxModuleParts) return Fail("too many module parts");
  // Copied, because the payload lies in a packet that the caller frees after this step.
  parts_.emplace_back(payload.data(), payload.data() + payload.size());
  if (parts_.size() % 2 != 0) return Step::kWaiting;
  // Clearing the kind makes this happen once. For a name ending in 's', part 2 asks for the second
  // module, part 3 waits and part 4 merges; for other names part 2 merges.
  if (module_kind_ == 's') {
    module_kind_ = 0;
    return Step::kAskSecondModule;
  }
  return MergeParts();
}

// The first pair's descriptor is the base and later pairs fill its gaps. Nothing becomes current
// until all pairs have decoded.
DbdescDownload::Step DbdescDownload::MergeParts() {
  std::shared_ptr<DbDescriptor> merged;
  for (size_t i = 0; i + 1 < parts_.size(); i += 2) {
    const std::vector<uint8_t>* body = nullptr;
    const std::vector<uint8_t>* table = nullptr;
    // The body and the table may come in either order within a pair, told apart by the code in
    // their first two bytes. Two of the same kind leave one pointer null and fail.
    for (size_t j = i; j < i + 2; ++j) {
      uint16_t code = parts_[j].size() >= 2 ? LoadU16(parts_[j].data()) : 0;
      if (code == kApModBody) body = &parts_[j];
      if (code == kApModTbl) table = &parts_[j];
    }
    if (!body || !table) return Fail("incomplete module part pair");
    std::shared_ptr<DbDescriptor> part = DecodeModulePart(ByteView(body->data(), body->size()),
                                                          ByteView(table->data(), table->size()));
    if (!part) return Fail("bad module part");
    if (!merged)
      merged = std::move(part);
    else
      CompleteDescriptor(*merged, *part);
  }
  if (!merged) return Fail("bad module part");
  SetCurrentDbDescriptor(merged);
  return Step::kLoaded;
}

std::shared_ptr<DbDescriptor> DbdescDownload::DecodeModulePart(ByteView body, ByteView table) {
  if (body.size() < 4) return nullptr;
  std::vector<uint8_t> data(body.data() + 4, body.data() + body.size());
  auto count = table.U16(2);
  if (!count) return nullptr;
  // The list starts at offset 4 with two bytes per entry, so a count of 3 needs 6 bytes; a shorter
  // table refuses the part.
  auto list = table.Sub(4, size_t(*count) * 2);
  if (!list) return nullptr;
  // Every relocated cell becomes an offset inside the data; a list that points
  // outside it changes nothing and refuses the part.
  if (RelocateDbdescMZ16(MutableByteView(data.data(), data.size()), *list) < 0) return nullptr;
  ByteView image(data.data(), data.size());
  // The word at 16 points just past a 32-bit offset to the descriptor: an anchor of 40 means the
  // offset is read at 36. An anchor below 4 would make the subtraction wrap.
  auto anchor = image.U16(16);
  if (!anchor || *anchor < 4) return nullptr;
  auto at = image.U32(size_t(*anchor) - 4);
  if (!at || *at == 0) return nullptr;
  DbDescriptorPtr decoded = DecodeDbDescriptor(image, *at);
  if (!decoded) return nullptr;
  // The name conversion below changes strings in place, so it works on a copy of the decoded
  // descriptor.
  auto descriptor = std::make_shared<DbDescriptor>(*decoded);
  ConvertTables(descriptor->code_tables);
  ConvertTables(descriptor->attr_tables);
  return descriptor;
}

void DbdescDownload::CompleteDescriptor(DbDescriptor& current, const DbDescriptor& part) {
  if (!current.field_names) current.field_names = part.field_names;
  if (!current.type_names) current.type_names = part.type_names;
  if (!current.index_names) current.index_names = part.index_names;
  if (!current.kind_names) current.kind_names = part.kind_names;
  if (!current.attr_tables) current.attr_tables = part.attr_tables;
  // The smaller count wins, since the tables may now come from either part: with 40 and 38 kinds
  // the count becomes 38 and longer tables are cut to it, so an index below the count is not
  // beyond what both parts declared.
  current.kind_count = std::min(current.kind_count, part.kind_count);
  current.index_count = std::min(current.index_count, part.index_count);
  current.record_type_count = std::min(current.record_type_count, part.record_type_count);
  current.attr_table_count = std::min(current.attr_table_count, part.attr_table_count);
  // A present table holds exactly as many entries as its count says.
  CutTable(current.kind_names, current.kind_count);
  CutTable(current.kind_descs, current.kind_count);
  CutTable(current.field_names, current.kind_count);
  CutTable(current.index_names, current.index_count);
  CutTable(current.index_rows, current.index_count);
  CutTable(current.type_names, current.record_type_count);
  CutTable(current.type_kinds, current.record_type_count);
  CutTable(current.attr_tables, current.attr_table_count);
}

}  // namespace qn
