// Bounds on what a client's request makes YAZ allocate before any handler of
// the gateway runs. YAZ's server sizes the entry array of a Scan by the
// client's numberOfTermsRequested (SRU: maximumTerms) and ends the process when
// that allocation fails, so the size is bounded where YAZ decodes the request:
// the program defines YAZ's decoders z_GDU, yaz_sru_decode and yaz_srw_decode,
// calls YAZ's own and bounds the decoded request before YAZ goes on with it.
#pragma once

#include <yaz/srw.h>
#include <yaz/z-core.h>
#include <yaz/zgdu.h>

#include "dbclient/qnz3950/scan.h"

namespace qn {

// A Scan request for more terms than one scan answers (kMaxScanEntries) asks
// for that many once decoded.

// Bounds the term count of a decoded Z39.50 Scan request; true when changed.
bool BoundScanRequest(Z_GDU* gdu);
// Bounds maximumTerms of a decoded SRU/SRW scan request; true when changed.
bool BoundSrwScanRequest(Z_SRW_PDU* pdu);

// True when the bounding decoders are the ones YAZ calls (they are part of every
// program that runs the server; ztest_main logs when they are not).
bool RequestBoundsActive();

}  // namespace qn
