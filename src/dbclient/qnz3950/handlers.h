// The request handlers that Init installs: search, fetch, present and scan.
// Each runs inside the handlers' catch ladder and checks the connection to the
// Quenrel server before anything goes to it.
#pragma once

#include <yaz/backend.h>

namespace qn {

class CZ3950Session;
class ResultSet;

int BendSearch(void* handle, bend_search_rr* request);
int BendFetch(void* handle, bend_fetch_rr* request);
int BendPresent(void* handle, bend_present_rr* request);
int BendScan(void* handle, bend_scan_rr* request);

}  // namespace qn
