// The fetch and the present: Present confirms that the server still knows a
// result set's hit set; every fetch then finds the record at the wanted
// position of the hit set's key list (from what earlier walks of the set read,
// or by walking on from the nearest position known, or from the list's first
// item), has that record converted into a HunMARC
// record in ISO 2709 form and hands it to YAZ as it stands (any ISO 2709
// syntax, under the USMARC identifier) or as MARCXML (text or application XML).
#pragma once

#include <yaz/backend.h>
#include <yaz/zgdu.h>

#include <cstdint>
#include <string>

#include "client/include/qnclient.h"

namespace qn {

class CZ3950Session;
class ResultSet;
struct TManager;

// The flag word of the conversion.
inline constexpr uint32_t kFetchConvertFlags = 3107;
// What the application XML record begins with.
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The state of one key-list walk; the constructor empties the session's record.
struct FetchState {
  FetchState(CZ3950Session* session, bend_fetch_rr* request, int code_set);

  bend_fetch_rr* request;
  CZ3950Session* session;
  int seen = 0;   // items visited so far
  int code_set;   // of the conversion
};

// Converts the item at the wanted position into the session's record; a
// failed conversion raises quenrel_exception 208 with the converter's result.
void FetchVisitor(FetchState& state, const ExpKeyItem& item);

// The checks, the syntax choice and the fetch; always 0.
int DoFetch(CZ3950Session* session, bend_fetch_rr* request);
// Fetches, converts and delivers the record at the request's position.
void FetchRecord(CZ3950Session* session, bend_fetch_rr* request, ResultSet* set, bool xml,
                 bool declaration);
// The present's check of the set: 1 when the server still knows its hit set,
// else 0 with a diagnostic (27, and the set is deleted, when it does not).
int DoPresent(CZ3950Session* session, bend_present_rr* request);

// YAZ's server packs the records of a Present (or of a Search) until one does
// not fit the message, leaves that one out and answers presentStatus
// partial_2. When the one left out is the set's last record, its end-of-set
// mark has already made nextResultSetPosition 0, "the set has ended", and a
// client that goes on from there never asks for it. Called on each answer of
// the association's thread before it is encoded, this puts the position of the
// record left out (the thread's last fetch) in its place. A fetch that ends its
// Present with a non-surrogate diagnostic (a stop, the client gone, a lost
// server) leaves YAZ's answer with the diagnostic alone and the position after
// the records it dropped; the position of the answer's first fetch is put there.
void MendNextPosition(Z_GDU* gdu);

// What the fetch asks of the server and of the record converter. Tests may
// replace it.
namespace fetch_services {
// IdxInfo of the hit set; true when the server answered (the answer is freed).
bool HitSetInfo(TManager* manager, uint16_t hit_set_number);
// The walk over the hit set's list (flag 1, no skip, mask 511) that passes
// `items` items: from the list's first item (resume null: what FetchExpRecords
// asks), or on after the known item `resume`. Every item received is reported
// to the observer with its position; start_found becomes false when the
// server's list does not hold `resume`'s item where it should.
bool FetchKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t hit_set_number,
               uint32_t items, const ExpKeyResume* resume, const ExpKeyPositionObserver& observer,
               bool* start_found);
// ConvertToHunMarc with IS_HUNMARK as the record-type test.
int Convert(std::string& out, TManager* manager, const Dref* ref, int code_set, uint32_t flags);

struct Services {
  bool (*hit_set_info)(TManager*, uint16_t);
  bool (*fetch_keys)(TManager*, const ExpKeyVisitor&, uint16_t, uint32_t, const ExpKeyResume*,
                     const ExpKeyPositionObserver&, bool*);
  int (*convert)(std::string&, TManager*, const Dref*, int, uint32_t);
};
Services SetServicesForTest(const Services& services);
}  // namespace fetch_services

}  // namespace qn
