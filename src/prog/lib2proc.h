// The library's own record: `LoadKvtRecs` fetches it from the server into the
// process-wide default database context, `FreeKvtRecs` releases it at the end
// of the run. The load runs lazily, from the gateway's connection check, one
// association at a time under the gateway's reload lock.
#pragma once

#include <cstdint>

#include "prog/dbcontext.h"

namespace qn {

class CClientContext;

// The library record: the first record of this type found through this index.
inline constexpr uint16_t kLibraryRecordType = 40;
inline constexpr uint16_t kLibraryRecordIndex = 47;

// The process-wide default database context (the first entry of the table of
// contexts). ClientMain installs it with SetDefaultDbContext.
DbContext* DefaultDbContext();

// Loads the library record into the default context through the program
// context's requesting manager: 0 loaded, 83 no library record found, else the
// read's code. Sets the context's flag kCtxLibraryLoaded in every case. On a
// thread in throw mode the lookup's and the read's exceptions are taken as
// their failures (logged and returned alike); only stop and signal requests
// pass, and the flag is then not set.
int LoadKvtRecs(CClientContext* context);

// Releases the records of every database context, keeps only the first and
// makes it current again; returns its argument.
int FreeKvtRecs(int value);

// True when the calling thread's database context holds the library record.
bool IsLibraryRecordLoaded();

}  // namespace qn
