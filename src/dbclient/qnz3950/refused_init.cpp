// The handlers of an association whose Init was refused: the Init's own
// diagnostic for every request (see the header).
#include "dbclient/qnz3950/refused_init.h"

#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

constexpr int kInitFailed = 100;
constexpr const char* kInitFailedText = "Initialization failed";

// A session whose refused_code is still 0 counts as having no refusal noted, so a zero code is
// never given out as the diagnostic.
int RefusalCode(const void* handle) {
  const auto* session = static_cast<const CZ3950Session*>(handle);
  return session && session->refused_code != 0 ? session->refused_code : kInitFailed;
}

// Tests the same condition as RefusalCode, so code and text stay a pair: errcode 7 with a null
// errstring answers 7 with an empty text, not 100's. The pointer belongs to the session's string
// and lasts only while that is unchanged.
const char* RefusalText(const void* handle) {
  const auto* session = static_cast<const CZ3950Session*>(handle);
  return session && session->refused_code != 0 ? session->refused_text.c_str() : kInitFailedText;
}

}  // namespace

// Call it once errcode, errstring and handle are set in the result, since they are read here and
// not again.
void InstallRefusedInitHandlers(bend_initrequest* request, const bend_initresult* result) {
  if (auto* session = static_cast<CZ3950Session*>(result->handle)) {
    session->refused_code = result->errcode;
    // A std::string cannot be built from a null pointer.
    session->refused_text = result->errstring ? result->errstring : "";
  }
  request->bend_search = &RefusedSearch;
  request->bend_fetch = &RefusedFetch;
  request->bend_present = &RefusedPresent;
  request->bend_scan = &RefusedScan;
}

int RefusedSearch(void* handle, bend_search_rr* request) {
  return SetSearchDiagnostic(request, RefusalCode(handle), RefusalText(handle));
}

int RefusedFetch(void* handle, bend_fetch_rr* request) {
  return SetDiagnostic(request, RefusalCode(handle), RefusalText(handle));
}

int RefusedPresent(void* handle, bend_present_rr* request) {
  return SetPresentDiagnostic(request, RefusalCode(handle), RefusalText(handle));
}

int RefusedScan(void* handle, bend_scan_rr* request) {
  return SetDiagnostic(request, RefusalCode(handle), RefusalText(handle));
}

}  // namespace qn
