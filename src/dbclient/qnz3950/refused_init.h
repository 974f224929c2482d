// What an association whose Init was refused answers. YAZ's server takes up
// the requests a client sent behind its Init (without waiting for the answer)
// even when the Init was refused, and calls the handlers the Init installed;
// with none installed, a Present called an empty fetch handler and ended the
// process, so one unauthenticated client could stop the server with a single
// write. A refused Init installs these handlers instead: each answers with the
// Init's own diagnostic and asks the Quenrel server nothing. (Over the
// program's connections requests are now read one at a time, and YAZ ends the
// association before it reads the next; the handlers stay for any other way a
// request reaches them.)
#pragma once

#include <yaz/backend.h>

namespace qn {

// Installs the refusing handlers on `request`, and notes the refusal's code
// and text in the session the result hands to YAZ (when there is one) for
// them to answer with; without a session they answer 100 "Initialization
// failed".
void InstallRefusedInitHandlers(bend_initrequest* request, const bend_initresult* result);

int RefusedSearch(void* handle, bend_search_rr* request);
int RefusedFetch(void* handle, bend_fetch_rr* request);
int RefusedPresent(void* handle, bend_present_rr* request);
int RefusedScan(void* handle, bend_scan_rr* request);

}  // namespace qn
