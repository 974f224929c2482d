// The library record loader and the default database context.
#include "prog/lib2proc.h"

#include "client/context.h"
#include "client/linmod_services.h"

namespace qn {

namespace {

// Reads the library record into the context; 0, 83 or the read's code.
int LoadLibraryRecord(DbContext& db) {
  // Loaded once: the record stays until FreeKvtRecs, and other associations
  // may be reading it.
  if (db.library_loaded.load(std::memory_order_acquire)) return 0;
  Dref dref{};
  if (FindFirstDref(kLibraryRecordIndex, &dref, kLibraryRecordType) != 0) {
    MessagePrintf("Elso lib rekord hiba\n");
    return 83;
  }
  LabHandle record;
  if (int r = ReadRecordByDref(&record, &dref)) {
    MessagePrintf("Lib.olvasas hiba:%s:%d\n", DrefText(dref).c_str(), r);
    return r;
  }
  db.library = std::move(record);
  db.library_loaded.store(true, std::memory_order_release);
  return 0;
}

}  // namespace

DbContext* DefaultDbContext() {
  static DbContext* context = new DbContext;  // read by association threads until the end
  return context;
}

int LoadKvtRecs(CClientContext* context) {
  int result = 0;
  if (context->HasFlag(kCtxLoaderFirstMode)) {
    SetThreadDbContext(nullptr);
    SetDefaultDbContext(DefaultDbContext());
    result = LoadLibraryRecord(*GetDbContext());
  }
  context->SetFlags(kCtxLibraryLoaded);
  return result;
}

int FreeKvtRecs(int value) {
  DbContext* db = DefaultDbContext();
  db->library_loaded.store(false, std::memory_order_release);
  lr_free(&db->library);
  db->multi_library = 0;
  SetDefaultDbContext(db);
  return value;
}

bool IsLibraryRecordLoaded() {
  DbContext* db = GetDbContext();
  return db && db->library_loaded.load(std::memory_order_acquire);
}

}  // namespace qn
