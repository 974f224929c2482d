// Bounds on what a client's request makes YAZ do before any handler of the
// gateway runs. YAZ's server sizes the entry array of a Scan by the
// client's numberOfTermsRequested (SRU: maximumTerms) and ends the process when
// that allocation fails, so the size is bounded where YAZ decodes the request:
// the program defines YAZ's decoders z_GDU, yaz_sru_decode and yaz_srw_decode,
// calls YAZ's own and bounds the decoded request before YAZ goes on with it.
// A Present is answered into an array of one entry for each record asked for
// (numberOfRecordsRequested), allocated before the first record is read: a
// Present of 2^31-1 records asked for 16 GiB, which ended the process wherever
// that much could not be had, and where it could, the allocation counted
// against the answer's size and its first record came back as too large. The
// count is bounded where the request is decoded, to kMaxPresentRecords. An SRU
// searchRetrieve's maximumRecords is bounded the same way: YAZ limits it to the
// records after startRecord in an int sum that wraps near 2^31, and then
// allocated 40 bytes for each record asked for (80 GiB for 2^31-1). Its PQF
// query goes to YAZ's PQF parser, which recurses once for each level of
// nesting: some hundred thousand levels, which one HTTP request holds, took
// the thread's whole stack. A query nested deeper than a Search may be
// (kMaxQueryNesting) is not parsed: where the request is decoded it is given a
// query type that YAZ refuses (SRU diagnostic 11).
// YAZ's server also names a Close request's reason from a table of the ten
// reasons Z39.50 defines, by the client's number: a reason outside them is
// made "unspecified" where the request is decoded.
// YAZ's server reads a request until cs_complete_auto says it is whole and how
// long it is. YAZ 5.34's HTTP framing added a Content-Length to the header
// length in an int (near 2^31 the sum wrapped below zero and the server asked
// for a 4 GiB buffer, which ends the process) and read the chunks of a chunked
// request past the end of what had arrived. The program's cs_complete_auto
// frames HTTP itself (HttpMessageLength, request_frame.h) and leaves BER to
// YAZ's.
// A request that does not decode is dumped into YAZ's log by odr_dumpBER, which
// recurses once for each level of nesting in the bytes: the program's
// odr_dumpBER dumps at most the first kMaxRequestDumpBytes of a request, so that
// a deeply nested one cannot exhaust the stack of its association's thread, and
// writes at most kMaxRequestDumpLines lines of the dump.
#pragma once

#include <yaz/srw.h>
#include <yaz/z-core.h>
#include <yaz/zgdu.h>

#include <string_view>

#include "dbclient/qnz3950/scan.h"

namespace qn {

// A Scan request for more terms than one scan answers (kMaxScanEntries) asks
// for that many once decoded.

// Bounds the term count of a decoded Z39.50 Scan request; true when changed.
bool BoundScanRequest(Z_GDU* gdu);
// The most records a Present asks for once decoded. No answer carries more:
// each record in it takes at least some 20 bytes, and no message is larger than
// z39maxrecordsize allows (1 MiB at most).
constexpr int kMaxPresentRecords = 65536;

// Raises a decoded Z39.50 Init request's message and record sizes of 0 or below
// (which YAZ would read as no limit) above the server's own; true when changed.
bool BoundInitRequest(Z_GDU* gdu);
// Bounds the record count of a decoded Z39.50 Present request, to
// kMaxPresentRecords and to what the message size negotiated by the thread's
// Init holds (one record per 64 bytes, at least 16); true when changed.
bool BoundPresentRequest(Z_GDU* gdu);
// A Close request's reason outside the ten Z39.50 names (YAZ's server looks
// the reason up in a table of them) becomes unspecified; true when changed.
bool BoundCloseRequest(Z_GDU* gdu);
// Bounds maximumTerms of a decoded SRU/SRW scan request; true when changed.
bool BoundSrwScanRequest(Z_SRW_PDU* pdu);
// Bounds maximumRecords of a decoded SRU/SRW searchRetrieve request to
// kMaxPresentRecords, and keeps a PQF query nested deeper than
// kMaxQueryNesting from YAZ's PQF parser (it recurses per level) by a query
// type that YAZ refuses; true when changed.
bool BoundSrwSearchRequest(Z_SRW_PDU* pdu);
// YAZ's server writes the stylesheet an SRU/SRW request names into its
// answer's xml-stylesheet instruction as it came (href="..."): a double quote
// ended the address and "?>" the instruction, and what followed stood in the
// answer as markup of the client's choosing. The characters that may not stand
// unescaped in an address (double quote, "<" and ">") are percent-escaped in a
// copy on `odr` where the request is decoded; true when changed.
bool EscapeSrwStylesheet(Z_SRW_PDU* pdu, ODR odr);
// The deepest nesting of operators in a PQF query, read as YAZ's parser reads
// its tokens; limit + 1 as soon as it goes beyond `limit`.
int PqfNesting(std::string_view pqf, int limit);

// The most of a malformed request that goes into the log; two bytes a level,
// its nesting takes a few hundred KiB of stack at most.
constexpr int kMaxRequestDumpBytes = 2048;
// The most lines of a dump that go into the log: YAZ writes a line for each
// element, and 2 KB of empty elements made 1 000 lines (59 KB of log) from one
// request.
constexpr int kMaxRequestDumpLines = 64;

// True when YAZ 5.34's HTTP decoder stays inside `buf` (the `size` bytes of one
// message) when it joins the chunks of a request sent with Transfer-Encoding:
// chunked. YAZ checks a chunk's length only against the whole message, so a
// chunk that claims more than follows made it copy past both the message and
// the joined buffer. The program's z_GDU refuses such a request as bad HTTP
// (the client gets 400) before YAZ reads it; the check walks the headers and
// chunks as YAZ does. Anything that is not HTTP is in bounds here.
bool HttpChunksInBounds(const char* buf, int size);

// The most parameters (name=value pairs between "&") an HTTP request may carry
// where YAZ's SRU decoder reads them: a posted form's body, else the address's
// query. An SRU request needs some ten; YAZ's SRU decoder takes time in the
// square of its x- parameters (a request of a megabyte, 175 000 of them, held
// a processor for a minute). The program's z_GDU refuses a request with more
// as bad HTTP (the client gets 400) before YAZ reads it.
constexpr int kMaxSruParameters = 1000;
// The parameters of a decoded HTTP request, counted as YAZ's SRU decoder
// splits them: a posted form's body, else the address's query.
size_t HttpParameterCount(const Z_HTTP_Request* request);

// True when the bounding decoders, framing and dump are the ones YAZ calls
// (they are part of every program that runs the server; ztest_main logs when
// they are not).
bool RequestBoundsActive();

}  // namespace qn
