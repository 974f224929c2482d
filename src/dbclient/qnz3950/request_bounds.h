// Bounds on what a client's request makes YAZ allocate before any handler of
// the gateway runs. YAZ's server sizes the entry array of a Scan by the
// client's numberOfTermsRequested (SRU: maximumTerms) and ends the process when
// that allocation fails, so the size is bounded where YAZ decodes the request:
// the program defines YAZ's decoders z_GDU, yaz_sru_decode and yaz_srw_decode,
// calls YAZ's own and bounds the decoded request before YAZ goes on with it.
// YAZ's server also names a Close request's reason from a table of the ten
// reasons Z39.50 defines, by the client's number: a reason outside them is
// made "unspecified" where the request is decoded.
// YAZ's server reads a request until cs_complete_auto says it is whole and how
// long it is; YAZ 5.34 adds an HTTP request's Content-Length to its header
// length in an int, so that a length near 2^31 came out below zero and the
// server asked for a buffer of some 2^32 bytes, which ends the process. The
// program's cs_complete_auto takes a length outside what has arrived for "not
// yet whole": such a request ends at the size limit, the client's close or the
// idle timeout.
// A request that does not decode is dumped into YAZ's log by odr_dumpBER, which
// recurses once for each level of nesting in the bytes: the program's
// odr_dumpBER dumps at most the first kMaxRequestDumpBytes of a request, so that
// a deeply nested one cannot exhaust the stack of its association's thread.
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
// A Close request's reason outside the ten Z39.50 names (YAZ's server looks
// the reason up in a table of them) becomes unspecified; true when changed.
bool BoundCloseRequest(Z_GDU* gdu);
// Bounds maximumTerms of a decoded SRU/SRW scan request; true when changed.
bool BoundSrwScanRequest(Z_SRW_PDU* pdu);

// The most of a malformed request that goes into the log; two bytes a level,
// its nesting takes a few hundred KiB of stack at most.
constexpr int kMaxRequestDumpBytes = 2048;

// True when the bounding decoders, framing and dump are the ones YAZ calls
// (they are part of every program that runs the server; ztest_main logs when
// they are not).
bool RequestBoundsActive();

}  // namespace qn
