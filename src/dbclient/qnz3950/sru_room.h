// The room of an SRU searchRetrieve's answer for records. YAZ's SRU server
// fetches every record the client asks for (maximumRecords, up to 65 536) into
// one answer that it builds in memory, with no bound of its own: 5 000 records
// of the big set made a 14.6 MB answer and took 300 MB while it was made, and
// a hundred such clients at once took gigabytes. A Z39.50 Present is bounded
// by the negotiated message size; an SRU answer's records are bounded by the
// largest message the server negotiates (z39maxrecordsize). The first record
// is always delivered; the records that do not fit after it are left out
// without a diagnostic, as SRU lets a server answer fewer records than asked
// for, and the client asks for the rest from the position after the last one
// it got.
#pragma once

#include <yaz/backend.h>

#include <cstdint>

namespace qn {

class CZ3950Session;

// What one answer may hold and has left (kept in its session). The answer
// holds a record (or a diagnostic in its place) once `left` is below `limit`.
struct SruRoom {
  int64_t limit = 0;  // bytes; 0: no bound (not an SRU answer)
  int64_t left = 0;
  bool cut = false;   // whether records were left out (logged once)
};

// Called at the present that YAZ's SRU server makes before it fetches an
// answer's records: an SRU request's answer gets the full room, a Z39.50
// Present none of this bound.
void OpenSruRoom(CZ3950Session* session);
// Before a fetch: true when the fetch is one of an SRU answer that has no room
// left; the request is then left without a record and without a diagnostic,
// which YAZ passes over, and the server is not asked.
bool SruRoomFull(CZ3950Session* session, bend_fetch_rr* request);
// After a fetch: the bytes of its record, or of its surrogate diagnostic, are
// taken from the answer's room, or the record, when it does not fit after
// others, is left out as above (a diagnostic too).
void TakeSruRoom(CZ3950Session* session, bend_fetch_rr* request);

}  // namespace qn
