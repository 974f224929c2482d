// The session of one Z39.50 association: its named result sets, the buffers of
// the request in progress, the code set of its records and the manager object
// through which the association's thread talks to the Quenrel server. YAZ hands
// the session back to every handler of the association as its handle; only the
// association's own thread uses it, so it holds no lock.
#pragma once

#include <yaz/nmem.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "client/include/qnclient.h"
#include "dbclient/qnz3950/key_positions.h"
#include "dbclient/qnz3950/sru_room.h"

namespace qn {

struct TManager;

// One named result of a search.
class ResultSet {
 public:
  ResultSet(const char* name, const char* database);
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  // Empties the name and the database and zeroes `hits`; with a manager and a
  // hit set of the current server session, asks the server to drop the hit
  // set (no answer awaited); a drop that cannot be sent is logged, and the set
  // is closed all the same. A hit set of an earlier session is only
  // forgotten: its number may name another association's hit set now.
  void Close(TManager* manager);
  // Forgets the hit set (and the list positions read from it) without telling
  // the server; `hits` stays.
  void Invalidate();
  bool HasHitSet() const { return hit_set.GetThNum() != 0xFFFF; }
  // True when the hit set was made in the server session in effect now.
  bool HitSetIsCurrent() const;
  // The server's answer to the set's query, asked in that server session.
  void SetHitSet(const TThResult& result, uint32_t in_server_session);

  // The set's own copies: a client that searches into the same name for the
  // life of its association must not grow the session's pool with each set.
  std::string name;
  std::string database;
  int64_t hits = 0;
  TThResult hit_set;  // the server's hit set; number 0xFFFF: none
  uint32_t server_session;  // the server session the hit set belongs to
  uint64_t sequence = 0;    // creation order within the session
  KeyPositionCache keys;    // positions of the hit set's list read so far
  uint64_t keys_used = 0;   // the session's fetch count when a fetch last used them
};

class CZ3950Session {
 public:
  CZ3950Session();
  ~CZ3950Session();
  CZ3950Session(const CZ3950Session&) = delete;
  CZ3950Session& operator=(const CZ3950Session&) = delete;

  // Empties the query, the record and the Use values (before every query).
  void Reset();

  // Text in the server's internal code to ISO-8859-2, and back.
  static std::string FromServerText(const std::string& text_internal);
  static std::string ToServerText(const std::string& text_latin2);

  std::string query;   // ISO-8859-2
  std::string record;  // ISO 2709 or MARCXML of the current fetch
  TManager* manager = nullptr;
  std::map<std::string, std::unique_ptr<ResultSet>> result_sets;  // names compare exactly
  std::set<int> use_values;
  NMEM nmem;
  std::string database;
  int record_charset = 2;  // 2 ISO-8859-2, 4 UTF-8, 5 ANSEL
  // Set for each search and scan from the request's kind: an SRU request's
  // query and scan terms, and the texts of the diagnostics that refuse a
  // query, come and go in UTF-8 (a Z39.50 request's in ISO-8859-2).
  bool terms_utf8 = false;
  uint64_t sets_created = 0;  // numbers the sets in creation order
  uint64_t fetches = 0;       // counts the fetches, for the sets' keys_used
  // The first position of the Present being answered (0: none yet). YAZ asks
  // for one position past the set's end after a record it answered with a
  // diagnostic of its own (too long for the message); that position ends
  // the Present rather than failing it.
  int64_t present_start = 0;
  // The room for records that the SRU answer being made has left.
  SruRoom sru_room;
  // The diagnostic of a refused Init, which every later request gets (0: the
  // Init was not refused).
  int refused_code = 0;
  std::string refused_text;
};

// Record code sets of the converter.
inline constexpr int kCharsetLatin2 = 2;
inline constexpr int kCharsetUtf8 = 4;
inline constexpr int kCharsetAnsel = 5;

// What the session's manager is made for: a request that talks to the server
// now, or an association that waits for its first request (Init).
enum class ManagerUse { kRequest, kIdle };

// Makes sure the session's manager object is live: creates one (no thread of its
// own, no throw mode, no network address) when there is none or the registry no
// longer knows it. One made for a request is lent an address as the request's
// ServerAddressLease lends one, waiting while every address is in use; when none
// comes free it throws runtime_exception EAGAIN (quiet: the wait has said why)
// and the session keeps the manager for its next request. Throws
// runtime_exception 22 when no manager can be made. Returns the session.
CZ3950Session* EnsureManager(CZ3950Session* session, ManagerUse use = ManagerUse::kRequest);

// A new set in the session's pool stored under the name; a set stored under
// that name before is closed (with the session's manager) and freed.
ResultSet* CreateResultSet(CZ3950Session* session, const char* name, const char* database);
// The same in two steps: a new set of the session, not yet in its pool (not
// found by name), and its storing under its name, as above.
std::unique_ptr<ResultSet> NewResultSet(CZ3950Session* session, const char* name,
                                        const char* database);
ResultSet* AddResultSet(CZ3950Session* session, std::unique_ptr<ResultSet> set);
ResultSet* FindResultSet(CZ3950Session* session, const std::string& name);
// Closes (with the session's manager) and frees the set; false when unknown.
bool DeleteResultSet(CZ3950Session* session, const std::string& name);
// Closes and frees every set.
void DeleteAllResultSets(CZ3950Session* session);
// Every set forgets its hit set; the server is not told.
void InvalidateResultSets(CZ3950Session* session);
// Every set whose hit set belongs to an earlier server session forgets it
// (logged); the server is not told. Returns how many did.
int ForgetEarlierHitSets(CZ3950Session* session);
// While more than `bound` sets hold a hit set, the oldest of them other than
// `keep` drops its hit set on the server and keeps its name and count (logged).
void DropOldestHitSets(CZ3950Session* session, size_t bound, const ResultSet* keep);
// While the session keeps more than `bound` sets, the oldest set that holds no
// hit set, other than `keep`, is freed (logged); sets holding a hit set stay.
void ForgetOldestResultSets(CZ3950Session* session, size_t bound, const ResultSet* keep);
// Items, and bytes of their keys, the list positions of all sets of a session hold at most.
inline constexpr size_t kMaxKeyPositionsPerAssociation = 2 * KeyPositionCache::kMaxPerSet;
inline constexpr size_t kMaxKeyBytesPerAssociation = 2 * KeyPositionCache::kMaxKeyBytesPerSet;
// Makes room for a walk of `set` that reads at most `walk_items` new list
// positions: while the session would hold more than
// kMaxKeyPositionsPerAssociation items or kMaxKeyBytesPerAssociation bytes,
// the other set whose positions a fetch used longest ago gives up what is too
// many (its lowest positions first), then the next. A set that a client reads
// now keeps what it read; one left aside gives way.
void TrimKeyPositions(CZ3950Session* session, const ResultSet* set, size_t walk_items);

// The session's dealings with the manager objects of the event system and with
// the server's hit sets. Tests may replace them.
namespace session_services {
// A new manager object without a thread of its own, without throw mode and
// without a network address (lent for each request that needs one), or null.
TManager* CreateSessionManager();
// True while the object registry knows the manager.
bool IsManagerValid(TManager* manager);
// Closes the manager object.
void CloseSessionManager(TManager* manager);
// Asks the server to drop the hit set (no answer awaited); true when sent.
bool KillHitSet(TManager* manager, uint16_t hit_set_number);
// Ends the wait of the manager's consumer for an answer of the server: the
// request in progress fails (the server is being left). Null does nothing.
void EndManagerWait(TManager* manager);
// Drops the events waiting in the manager's queue while no request of its
// consumer is outstanding (the wake-up that a broken connection leaves in
// every manager's queue, late answers), up to a break marker, which stays;
// returns how many were dropped. Null does nothing.
int DropStaleEvents(TManager* manager);

struct Services {
  TManager* (*create)();
  bool (*is_valid)(TManager*);
  void (*close)(TManager*);
  bool (*kill_hit_set)(TManager*, uint16_t);
  void (*end_wait)(TManager*);
  int (*drop_stale)(TManager*);  // may be null: nothing to drop
};
// Installs other services and returns the ones in use.
Services SetServicesForTest(const Services& services);
}  // namespace session_services

}  // namespace qn
