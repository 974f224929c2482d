// The read and write hooks of the per-library conversion, the map lookup that
// tells whether a record holds per-library main fields, and the context
// values the conversion reads.
#include "prog/cnvrec.h"

#include <algorithm>

#include "client/context.h"
#include "common/fld_type.h"
#include "prog/cnvrec_fields.h"
#include "prog/dbcontext.h"
#include "prog/lib2proc.h"

namespace qn {

namespace cnv {

bool MultiLibrary() { return DefaultDbContext()->multi_library != 0; }
const Dref* DocumentKey() { return DefaultDbContext()->document_key; }

}  // namespace cnv

namespace {

// The calling thread's library record; null when its context holds none.
const LabHandle* LibraryRecord() {
  const DbContext* db = GetDbContext();
  if (!db || !db->library_loaded.load(std::memory_order_acquire) || !db->library.buffer)
    return nullptr;
  return &db->library;
}

cnv::Column ColumnOf(const LabHandle* r) {
  const unsigned kind = lr_kind(r);
  const unsigned type = lr_type(r);
  if (kind == kCnvKindLibrary) return cnv::kColLibrary;
  if (type == 45) return cnv::kCol45;
  if (kind == kCnvKind96) return cnv::kCol96;
  if (kind == kCnvKind26) return cnv::kCol26;
  return cnv::kColNone;
}

}  // namespace

bool cnvrec_has_lib_fields(const LabHandle* r) {
  const cnv::Column column = ColumnOf(r);
  if (column == cnv::kColNone) return false;
  // The map has a row for each field of the element kind, at most its 16.
  const uint16_t fields = kind_fld_count(kCnvKindElement);
  const unsigned rows = fields == 0xFFFF ? 0 : std::min<unsigned>(fields, cnv::kMapRows);
  for (unsigned i = 0; i < rows; ++i) {
    const unsigned f = cnv::kLibFieldMap[i].main[column];
    if (f != 0 && cnv::Has(r, f)) return true;
  }
  return false;
}

int cnvrec_read_hook(LabHandle* handle) {
  if (const LabHandle* library = LibraryRecord()) cnvrec_read(handle, library);
  return 1;
}

uint8_t* cnvrec_write_hook(LabHandle* handle, int replace) {
  if (!handle) return nullptr;
  const LabHandle* library = LibraryRecord();
  if (!library) return handle->buffer;
  const uint16_t capacity = handle->capacity;
  const uint16_t changed = handle->changed;
  uint8_t* original = nullptr;
  const int rc = cnvrec_write(handle, library, &original);
  if (rc == kCnvNothing) return handle->buffer;
  if (rc == 0 && replace) {
    rec_free(original);
    return handle->buffer;
  }
  // The handle gets its own buffer back; the copy is sent, or dropped when
  // the conversion failed.
  uint8_t* copy = handle->buffer;
  if (original) {
    handle->buffer = original;
    handle->capacity = capacity;
    handle->changed = changed;
  }
  if (rc == 0) return copy;
  if (original) rec_free(copy);
  return nullptr;
}

}  // namespace qn
