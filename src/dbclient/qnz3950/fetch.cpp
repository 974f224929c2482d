// The fetch and present handlers' bodies: the checks, the record syntax, the
// key-list walk to the wanted position, the conversion and the MARCXML form.
#include "dbclient/qnz3950/fetch.h"

#include <strings.h>
#include <yaz/diagbib1.h>
#include <yaz/marcdisp.h>
#include <yaz/odr.h>
#include <yaz/oid_db.h>
#include <yaz/oid_std.h>
#include <yaz/oid_util.h>

#include <cstring>
#include <exception>
#include <string>

#include "client/log.h"
#include "client/server_session.h"
#include "cltnet/netexc.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/service_table.h"
#include "dbclient/qnz3950/session.h"
#include "dbclient/qnz3950/sru_room.h"
#include "hunmarc/clientfill.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "stdmod/linerr.h"

namespace qn {

namespace {

constexpr const char* kSource = "dbclient/qnz3950/ztest";
constexpr int kDiagnosticNoSuchSet = 30;
constexpr int kDiagnosticPosition = 13;
constexpr int kDiagnosticSyntax = 239;
constexpr int kDiagnosticSetDeleted = 27;

const Odr_oid kTextXml[] = {1, 2, 840, 10003, 5, 109, 10, -1};
const Odr_oid kApplicationXml[] = {1, 2, 840, 10003, 5, 109, 11, -1};

bool DefaultHitSetInfo(TManager* manager, uint16_t hit_set_number) {
  CPacketOwner answer(IdxInfo(manager, hit_set_number));
  return static_cast<bool>(answer);
}

bool DefaultFetchKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t hit_set_number,
                      uint32_t items, const ExpKeyResume* resume,
                      const ExpKeyPositionObserver& observer, bool* start_found) {
  return FetchExpRecordsWithPositions(manager, visitor, hit_set_number, items, resume, observer,
                                      start_found);
}

int DefaultConvert(std::string& out, TManager* manager, const Dref* ref, int code_set,
                   uint32_t flags) {
  return ConvertToHunMarc(out, manager, ref, code_set, flags, &IS_HUNMARK);
}

ServiceTable<fetch_services::Services>& Table() {
  return ServiceTableOf(
      fetch_services::Services{&DefaultHitSetInfo, &DefaultFetchKeys, &DefaultConvert});
}

const fetch_services::Services& Current() { return Table().Get(); }

// A MARC decoding context, released with its owner.
class MarcContext {
 public:
  MarcContext() : mt_(yaz_marc_create()) {}
  ~MarcContext() {
    if (mt_) yaz_marc_destroy(mt_);
  }
  MarcContext(const MarcContext&) = delete;
  MarcContext& operator=(const MarcContext&) = delete;
  yaz_marc_t get() const { return mt_; }

 private:
  yaz_marc_t mt_;
};

// A diagnostic that belongs to the one record at the request's position: it
// stands in that record's place (a surrogate), and the records around it are
// still delivered. Without the mark YAZ fails the whole Present, or the rest of
// an SRU answer, for one record that does not convert.
void SetRecordDiagnostic(bend_fetch_rr* request, int code, const char* text) {
  SetDiagnostic(request, code, text);
  request->surrogate_flag = 1;
}

// The names SRU clients give the MARCXML schema.
bool IsMarcxmlSchema(const char* schema) {
  static const char* const kNames[] = {"marcxml", "MARC21-xml", "info:srw/schema/1/marcxml-v1.1",
                                       "info:srw/schema/1/marcxml-v1.1-light",
                                       "http://www.loc.gov/MARC21/slim"};
  for (const char* name : kNames)
    if (strcasecmp(schema, name) == 0) return true;
  return false;
}

}  // namespace

namespace fetch_services {
bool HitSetInfo(TManager* manager, uint16_t hit_set_number) {
  return Current().hit_set_info(manager, hit_set_number);
}
bool FetchKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t hit_set_number,
               uint32_t items, const ExpKeyResume* resume, const ExpKeyPositionObserver& observer,
               bool* start_found) {
  return Current().fetch_keys(manager, visitor, hit_set_number, items, resume, observer,
                              start_found);
}
int Convert(std::string& out, TManager* manager, const Dref* ref, int code_set, uint32_t flags) {
  return Current().convert(out, manager, ref, code_set, flags);
}
Services SetServicesForTest(const Services& services) { return Table().Replace(services); }
}  // namespace fetch_services

FetchState::FetchState(CZ3950Session* s, bend_fetch_rr* r, int set)
    : request(r), session(s), code_set(set) {
  session->record.clear();
}

void FetchVisitor(FetchState& state, const ExpKeyItem& item) {
  ++state.seen;
  if (!state.session->record.empty() || state.seen != state.request->number) return;
  EnsureManager(state.session);
  const int result = fetch_services::Convert(state.session->record, state.session->manager,
                                             &item.dref, state.code_set, kFetchConvertFlags);
  if (result != 0) throw quenrel_exception(errOther, result, kSource, 330, false);
}

namespace {

// What a walk reads beyond the asked position at most: the rest of its chunk.
constexpr size_t kWalkSlackItems = 64;

// Converts the record at the request's position: straight from the set's
// known positions when the position is among them, else by a walk that goes
// on from the nearest known position below it, or from the list's first item.
// Every item the walk receives joins the known positions.
void WalkAndConvert(CZ3950Session* session, ResultSet* set, FetchState& state);

// A walk under way while the server session changes may have read another
// association's list (the number is reused by the new session): what it found
// and what it read are dropped, and false.
bool FindAndConvert(CZ3950Session* session, ResultSet* set, FetchState& state) {
  const uint32_t server_session = CurrentServerSession();
  WalkAndConvert(session, set, state);
  if (CurrentServerSession() == server_session) return true;
  BackendLog(1, L"The server session changed during the fetch of result set '%s'; the record "
                L"is not delivered\n",
             LogSafeText(Latin2ToWStr(set->name)).c_str());
  set->keys.Clear();
  session->record.clear();
  return false;
}

void WalkAndConvert(CZ3950Session* session, ResultSet* set, FetchState& state) {
  const uint16_t list = set->hit_set.GetThNum();
  const auto position = static_cast<uint32_t>(state.request->number);
  KeyPositionCache& known = set->keys;
  known.BindTo(list);
  set->keys_used = ++session->fetches;
  if (const ExpKeyResume* item = known.Find(position)) {
    ExpKeyItem at;
    at.dref = item->dref;
    at.drefk = item->drefk;
    const std::string key = item->key;
    at.key = key;
    state.seen = static_cast<int>(position) - 1;
    FetchVisitor(state, at);
    return;
  }
  // The walk reads from the nearest known position below (or the list's
  // first item) to the asked one, and the rest of that chunk.
  const ExpKeyResume* nearest = known.NearestBelow(position);
  TrimKeyPositions(session, set, position - (nearest ? nearest->position : 0) + kWalkSlackItems);
  const ExpKeyVisitor visitor = [&state](const ExpKeyItem& item) { FetchVisitor(state, item); };
  const ExpKeyPositionObserver observer = [&known](uint32_t at, const ExpKeyItem& item) {
    known.Record(at, item);
  };
  if (const ExpKeyResume* below = known.NearestBelow(position)) {
    // A copy: the walk's own items join the cache, which may move its entries.
    const ExpKeyResume start = *below;
    bool start_found = true;
    state.seen = static_cast<int>(start.position);
    fetch_services::FetchKeys(session->manager, visitor, list, position - start.position, &start,
                              observer, &start_found);
    if (start_found) return;
    // The server's list does not hold the known item where it was read: walk
    // from the first item, as if nothing were known.
    BackendLog(5, L"Key positions of result set '%s' no longer match the list; walking from the "
                  L"start\n",
               LogSafeText(Latin2ToWStr(set->name)).c_str());
    known.Clear();
  }
  state.seen = 0;
  fetch_services::FetchKeys(session->manager, visitor, list, position, nullptr, observer, nullptr);
}

}  // namespace

void FetchRecord(CZ3950Session* session, bend_fetch_rr* request, ResultSet* set, bool xml,
                 bool declaration) {
  EnsureManager(session);
  // MARCXML is XML, and XML without an encoding declaration is UTF-8: both
  // XML syntaxes convert the record in UTF-8, whatever the session's code set
  // (text in ISO-8859-2 or ANSEL would not be well-formed XML).
  const int code_set = xml ? kCharsetUtf8 : session->record_charset;
  FetchState state(session, request, code_set);
  if (!FindAndConvert(session, set, state)) {
    // The server's session was lost: not a record that does not convert, and
    // the Present ends here, as one that finds the server away does.
    SetDiagnostic(request, 14, kServerUnreachable);
    return;
  }
  if (session->record.empty()) {
    SetRecordDiagnostic(request, 14, "Failed to extract MARC record");
    return;
  }
  if (xml) {
    MarcContext context;
    if (!context.get()) {
      SetRecordDiagnostic(request, 14, "Failed to create context");
      return;
    }
    yaz_marc_xml(context.get(), YAZ_MARC_MARCXML);
    const char* text = nullptr;
    size_t length = 0;
    // The record's own length is checked against the buffer: a record that
    // claims more than it holds is refused instead of being read past its end.
    if (yaz_marc_decode_buf(context.get(), session->record.data(),
                            static_cast<int>(session->record.size()), &text, &length) <= 0) {
      SetRecordDiagnostic(request, 14, "XML conversion error");
      return;
    }
    std::string marcxml = declaration ? kXmlDeclaration : "";
    marcxml.append(text, length);
    session->record = std::move(marcxml);
  }
  request->len = static_cast<int>(session->record.size());
  char* copy = static_cast<char*>(odr_malloc(request->stream, session->record.size() + 1));
  std::memcpy(copy, session->record.c_str(), session->record.size() + 1);
  request->record = copy;
  request->last_in_set = request->number >= set->hits ? 1 : 0;
}

namespace {
// The positions this thread's first and last fetch asked for, until their answer is made.
thread_local int64_t t_first_fetch = 0;
thread_local int64_t t_last_fetch = 0;
}  // namespace

void MendNextPosition(Z_GDU* gdu) {
  const int64_t first = t_first_fetch;
  const int64_t left_out = t_last_fetch;
  t_first_fetch = 0;
  t_last_fetch = 0;
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950 || left_out <= 0) return;
  const Z_APDU* apdu = gdu->u.z3950;
  Odr_int* status = nullptr;
  Odr_int* next = nullptr;
  const Z_Records* records = nullptr;
  if (apdu->which == Z_APDU_presentResponse && apdu->u.presentResponse) {
    status = apdu->u.presentResponse->presentStatus;
    next = apdu->u.presentResponse->nextResultSetPosition;
    records = apdu->u.presentResponse->records;
  } else if (apdu->which == Z_APDU_searchResponse && apdu->u.searchResponse) {
    status = apdu->u.searchResponse->presentStatus;
    next = apdu->u.searchResponse->nextResultSetPosition;
    records = apdu->u.searchResponse->records;
  }
  if (!status || !next) return;
  if (*status == Z_PresentStatus_partial_2 && *next == 0) *next = left_out;
  // A non-surrogate diagnostic part-way leaves the answer without the records
  // fetched before it: the client goes on from the first of them.
  if (*status == Z_PresentStatus_failure && records && records->which == Z_Records_NSD)
    *next = first;
}

int DoFetch(CZ3950Session* session, bend_fetch_rr* request) {
  if (t_first_fetch == 0) t_first_fetch = request->number;
  t_last_fetch = request->number;
  if (AssociationRegistry::Get().Stopping()) {
    // The stop ends one wait of the association on the server. A Present of
    // many records ends here, at its next record, rather than reading the rest
    // while the stop waits for its handlers; not a surrogate, which would let
    // YAZ go on to the record after.
    SetDiagnostic(request, 14, kServerStopping);
    return 0;
  }
  if (AssociationPeerGone()) {
    // A client that left during its Present: the records behind this one are
    // not read from the server for nobody.
    BackendLog(3, L"Present: the client has closed its connection; the records from %lld on "
                  L"are not read\n",
               static_cast<long long>(request->number));
    SetDiagnostic(request, 14, "Client gone");
    return 0;
  }
  const std::string name = request->setname ? request->setname : "default";
  ResultSet* set = FindResultSet(session, name);
  if (!set) {
    SetDiagnostic(request, kDiagnosticNoSuchSet, name.c_str());
    return 0;
  }
  request->basename = odr_strdup(request->stream, set->database.c_str());
  request->last_in_set = 0;
  request->errcode = 0;
  if (request->number > set->hits && session->present_start >= 1 &&
      session->present_start <= set->hits) {
    // Past the end of a Present that began inside the set: no record and no
    // diagnostic tell YAZ the set has ended, as the last record's own mark
    // does when it is sent.
    request->last_in_set = 1;
    return 0;
  }
  if (request->number < 1 || request->number > set->hits) {
    SetDiagnostic(request, kDiagnosticPosition, nullptr);
    return 0;
  }
  if (!CheckConnection(session, request)) return 0;
  ForgetEarlierHitSets(session);
  const Odr_oid* syntax = request->request_format;
  bool xml = false;
  bool declaration = false;
  if (!syntax || yaz_oid_is_iso2709(syntax)) {
    request->output_format = odr_oiddup(request->stream, yaz_oid_recsyn_usmarc);
  } else if (oid_oidcmp(syntax, kTextXml) == 0) {
    xml = true;
  } else if (oid_oidcmp(syntax, kApplicationXml) == 0) {
    xml = true;
    declaration = true;
  } else {
    char dotted[OID_STR_MAX];
    SetDiagnostic(request, kDiagnosticSyntax, oid_oid_to_dotstring(syntax, dotted));
    return 0;
  }
  if (xml) request->output_format = odr_oiddup(request->stream, syntax);
  if (request->schema && *request->schema && !IsMarcxmlSchema(request->schema)) {
    // An SRU client's recordSchema: the records are MARCXML, and YAZ labels
    // each record with the schema asked for.
    SetRecordDiagnostic(request, YAZ_BIB1_SPECIFIED_ELEMENT_SET_NAME_NOT_VALID_FOR_SPECIFIED_,
                        request->schema);
    return 0;
  }
  FetchRecord(session, request, set, xml, declaration);
  return 0;
}

int DoPresent(CZ3950Session* session, bend_present_rr* request) {
  const std::string name = request->setname ? request->setname : "default";
  session->present_start = request->start;
  OpenSruRoom(session);
  try {
    ResultSet* set = FindResultSet(session, name);
    if (!set) {
      SetPresentDiagnostic(request, kDiagnosticNoSuchSet, name.c_str());
      return 0;
    }
    // A set known to hold no record: every position is out of range, and
    // there is no hit set to ask the server about.
    if (set->hits <= 0) {
      SetPresentDiagnostic(request, kDiagnosticPosition, nullptr);
      return 0;
    }
    if (!CheckConnection(session, request)) return 0;
    ForgetEarlierHitSets(session);
    if (!set->HasHitSet()) {
      // Lost with the connection or with an earlier server session: as for a
      // set the server forgot, without asking about a number that may be
      // another association's now.
      BackendLog(5, L"Result set '%s' has no hit set\n", LogSafeText(Latin2ToWStr(name)).c_str());
      throw quenrel_exception(86, 0, kSource, 736, false);
    }
    BackendLog(5, L"IdxInfo %u '%s'\n", static_cast<unsigned>(set->hit_set.GetThNum()),
               LogSafeText(Latin2ToWStr(name)).c_str());
    EnsureManager(session);
    if (!fetch_services::HitSetInfo(session->manager, set->hit_set.GetThNum()))
      throw quenrel_exception(86, 0, kSource, 736, false);
    request->errcode = 0;
    return 1;
  } catch (const network_exception&) {
    // The check got no answer (its time ran out, or it was lost with the
    // connection): the server said nothing of the hit set, so the set stays.
    // If the server's session ends, the set loses its hit set with it.
    SetPresentDiagnostic(request, 14, kServerUnreachable);
  } catch (const quenrel_exception&) {
    SetPresentDiagnostic(request, kDiagnosticSetDeleted, name.c_str());
    // Telling the server may fail as well; the set goes all the same and
    // nothing leaves the handler.
    try {
      DeleteResultSet(session, name);
    } catch (...) {
      session->result_sets.erase(name);
    }
  } catch (...) {
    SetPresentDiagnostic(request, 14, name.c_str());
  }
  return 0;
}

}  // namespace qn
