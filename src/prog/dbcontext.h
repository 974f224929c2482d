// The database context: the block that holds the library's own records for
// the record layer and the export. One process-wide default context exists; a
// thread may choose another through its per-thread slot (GetDbContext,
// client/context.h). The library-record loader (prog/lib2proc) fills it.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/dref.h"
#include "lab/lab_record.h"

namespace qn {

// The per-library conversion hooks (none is installed in this system): the
// read hook converts a record held by the handle in place (non-zero on
// success); the write hook returns the buffer to send for the handle's record
// (null on failure).
using RecordReadHook = int (*)(LabHandle* handle);
using RecordWriteHook = uint8_t* (*)(LabHandle* handle, int replace);

struct DbContext {
  // The library record; empty until the loader has read it. Written only by
  // the loader (one at a time) before `library_loaded` is set, read by every
  // association afterwards.
  LabHandle library;
  std::atomic<bool> library_loaded{false};
  Dref library_dref{};                // the library record's reference (multi-library mode)
  LabHandle* owner_record = nullptr;  // owner key of type-61 records; none in this system
  uint16_t multi_library = 0;
  RecordReadHook read_hook = nullptr;
  RecordWriteHook write_hook = nullptr;
  const Dref* document_key = nullptr;  // nothing in this system sets it
};

}  // namespace qn
