// The scan: the checks of a Scan request, the choice of the server's index
// from the start term's Use attribute, and the walk over the index's key list
// from the start term, whose items become the answer's terms with their
// numbers of occurrences.
#pragma once

#include <yaz/backend.h>

#include <cstdint>

#include "client/include/qnclient.h"

namespace qn {

class CZ3950Session;
struct TManager;

// The index of a scan without a Use attribute: titles.
inline constexpr uint16_t kDefaultScanIndex = 48;

// The most entries one scan gives; a request for more gets these and the
// status partial.
inline constexpr int kMaxScanEntries = 1000;

// The state of one walk. Its constructor sets the request's num_entries to 0;
// from then on that field counts the entries given.
struct ScanState {
  ScanState(CZ3950Session* session, bend_scan_rr* request);

  bend_scan_rr* request;
  CZ3950Session* session;
  int ordinal = 1;          // of the next item
  int64_t wanted;           // entries wanted: the request's num_entries on entry, at most
                            // kMaxScanEntries
};

// The item becomes the next answer entry unless the entries wanted are all
// given. The key list is walked forward from the start term only, so the
// answer begins at the start term whatever position the client preferred.
void ScanVisitor(ScanState& state, const ExpKeyItem& item);

// The checks, the index choice and the walk; always 0. The answer's position
// of term is 1: its first entry is the start term, or the first key after it.
int DoScan(CZ3950Session* session, bend_scan_rr* request);

// The scan's walk over a key list of the server. Tests may replace it.
namespace scan_services {
// ScanExpKeys from the start text (internal code) with flag 1, no skip, mask 511.
bool ScanKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index, uint32_t items,
              const char* start_internal);

struct Services {
  bool (*scan_keys)(TManager*, const ExpKeyVisitor&, uint16_t, uint32_t, const char*);
};
Services SetServicesForTest(const Services& services);
}  // namespace scan_services

}  // namespace qn
