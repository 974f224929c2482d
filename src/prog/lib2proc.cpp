// The library record loader and the default database context.
#include "prog/lib2proc.h"

#include "client/context.h"
#include "client/linmod_services.h"
#include "qncore/exception.h"

namespace qn {

namespace {

// The lookup of the library record's reference: 0 found. On a thread in throw
// mode the lookup raises its failure (201 when nothing is found, the server's
// or the network's error otherwise); it is taken as a failed lookup here, so
// that the load reports and returns it as it does outside throw mode.
int LookUpLibraryRecord(Dref* dref) {
  try {
    return FindFirstDref(kLibraryRecordIndex, dref, kLibraryRecordType);
  } catch (const quenrel_exception& e) {
    // Anything but "nothing found" is said in its own words.
    if (e.code() != 201) MessagePrintf("%s\n", e.what());
    return e.code() != 0 ? e.code() : 201;
  }
}

// The read of the library record: 0 done, else the read's code; in throw mode
// the raised error's code.
int ReadLibraryRecord(LabHandle* record, const Dref* dref) {
  try {
    return ReadRecordByDref(record, dref);
  } catch (const quenrel_exception& e) {
    return e.code() != 0 ? e.code() : 1;
  }
}

// Reads the library record into the context; 0, 83 or the read's code.
int LoadLibraryRecord(DbContext& db) {
  // Loaded once: the record stays until FreeKvtRecs, and other associations
  // may be reading it.
  if (db.library_loaded.load(std::memory_order_acquire)) return 0;
  Dref dref{};
  if (LookUpLibraryRecord(&dref) != 0) {
    MessagePrintf("Elso lib rekord hiba\n");
    return 83;
  }
  LabHandle record;
  if (int r = ReadLibraryRecord(&record, &dref)) {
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
