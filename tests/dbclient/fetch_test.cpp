// The fetch and present handlers against stand-ins for the server's hit-set
// lists and the record converter: the record syntaxes and what each delivers,
// the position checks, the walk to the wanted item, the failures of the
// conversion, and the present's check that deletes a set the server dropped.
#include "dbclient/qnz3950/fetch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/odr.h>
#include <yaz/proto.h>
#include <yaz/oid_std.h>
#include <yaz/oid_util.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/server_session.h"
#include "cltnet/netexc.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"
#include "support/watched_pair.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::FakeManagers;

// An ISO 2709 record with a control field and one data field.
std::string Iso2709(const std::string& id, const std::string& title) {
  const std::string f001 = id + "\x1E";
  const std::string f245 = "10\x1F" "a" + title + "\x1E";
  char directory[64];
  std::snprintf(directory, sizeof directory, "001%04zu%05u245%04zu%05zu\x1E", f001.size(), 0u,
                f245.size(), f001.size());
  const size_t base = 24 + std::string(directory).size();
  const size_t length = base + f001.size() + f245.size() + 1;
  char leader[25];
  std::snprintf(leader, sizeof leader, "%05zunam a22%05zu   4500", length, base);
  return std::string(leader) + directory + f001 + f245 + "\x1D";
}

Dref RefOf(uint32_t number) {
  Dref d{};
  d.bytes[0] = static_cast<uint8_t>(number);
  d.bytes[1] = static_cast<uint8_t>(number >> 8);
  d.bytes[3] = 1;
  return d;
}

// The hit sets of the server: each a list of record references; the converter
// turns reference n into the record "rec<n>".
struct FakeServer {
  static inline std::vector<uint32_t> list;  // record numbers of the hit set
  static inline uint16_t walked_list = 0;
  static inline uint32_t walked_items = 0;
  static inline int walks = 0;
  static inline std::vector<uint32_t> converted;
  static inline int code_set = -1;
  static inline uint32_t flags = 0;
  static inline int convert_result = 0;
  static inline bool convert_nothing = false;
  static inline std::string record_override;
  static inline std::vector<uint16_t> info_asked;
  enum class Info { kAnswer, kNoAnswer, kClientError, kNoReply, kOtherError };
  static inline Info info = Info::kAnswer;

  static bool HitSetInfo(TManager*, uint16_t number) {
    info_asked.push_back(number);
    switch (info) {
      case Info::kAnswer: return true;
      case Info::kNoAnswer: return false;
      case Info::kClientError: throw quenrel_exception(202, 0, "test", 1, false);
      case Info::kNoReply: throw network_exception(kNetErrSendFailed, nullptr, false, "test", 1, false);
      case Info::kOtherError: throw std::runtime_error("broken");
    }
    return false;
  }
  static bool FetchKeys(TManager*, const ExpKeyVisitor& visitor, uint16_t number, uint32_t items,
                        const ExpKeyResume*, const ExpKeyPositionObserver&, bool*) {
    ++walks;
    walked_list = number;
    walked_items = items;
    if (number == 0xFFFF) return true;  // the server knows no such list
    uint32_t visited = 0;
    for (uint32_t n : list) {
      if (visited == items) return false;
      ExpKeyItem item;
      item.dref = RefOf(n);
      visitor(item);
      ++visited;
    }
    return true;
  }
  static int Convert(std::string& out, TManager*, const Dref* ref, int set, uint32_t f) {
    out.clear();
    converted.push_back(ref->number());
    code_set = set;
    flags = f;
    if (convert_result != 0 || convert_nothing) return convert_result;
    out = record_override.empty() ? Iso2709("rec" + std::to_string(ref->number()), "Title")
                                  : record_override;
    return 0;
  }
  static void Reset() {
    list = {11, 12, 13};
    walked_list = 0;
    walked_items = 0;
    walks = 0;
    converted.clear();
    code_set = -1;
    flags = 0;
    convert_result = 0;
    convert_nothing = false;
    record_override.clear();
    info_asked.clear();
    info = Info::kAnswer;
  }
};


const Odr_oid kUnimarc[] = {1, 2, 840, 10003, 5, 1, -1};
const Odr_oid kTextXml[] = {1, 2, 840, 10003, 5, 109, 10, -1};
const Odr_oid kApplicationXml[] = {1, 2, 840, 10003, 5, 109, 11, -1};
const Odr_oid kSutrs[] = {1, 2, 840, 10003, 5, 101, -1};

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_fetch_ = fetch_services::SetServicesForTest(
        {&FakeServer::HitSetInfo, &FakeServer::FetchKeys, &FakeServer::Convert});
    FakeServer::Reset();
    odr_ = odr_createmem(ODR_ENCODE);
    session_.database = "Default";
    ResultSet* set = CreateResultSet(&session_, "books", "Default");
    set->hits = 3;
    set->hit_set = TThResult(2001, 3);
  }
  void TearDown() override {
    odr_destroy(odr_);
    fetch_services::SetServicesForTest(saved_fetch_);
  }

  bend_fetch_rr Fetch(const char* set, int number, const Odr_oid* syntax = nullptr,
                      const char* schema = nullptr) {
    bend_fetch_rr r{};
    r.stream = odr_;
    r.schema = schema ? odr_strdup(odr_, schema) : nullptr;
    r.setname = set ? odr_strdup(odr_, set) : nullptr;
    r.number = number;
    r.request_format = syntax ? odr_oiddup(odr_, syntax) : nullptr;
    r.last_in_set = -1;
    BendFetch(&session_, &r);
    return r;
  }
  int Present(const char* set, bend_present_rr* r) {
    *r = bend_present_rr{};
    r->stream = odr_;
    r->setname = set ? odr_strdup(odr_, set) : nullptr;
    return BendPresent(&session_, r);
  }
  static std::string Record(const bend_fetch_rr& r) {
    return r.record ? std::string(r.record, static_cast<size_t>(r.len)) : std::string();
  }
  static std::string Errstring(const char* s) { return s ? s : ""; }
  static std::string Dotted(const Odr_oid* oid) {
    char buf[OID_STR_MAX];
    return oid ? oid_oid_to_dotstring(oid, buf) : "<none>";
  }

  CZ3950Session session_;
  test::FakeServicesScope services_;
  fetch_services::Services saved_fetch_{};
  ODR odr_ = nullptr;
};

TEST_F(FetchTest, RecordSyntaxChoosesTheFormAndTheCodeSet) {
  session_.record_charset = kCharsetLatin2;
  const std::string iso = Iso2709("rec12", "Title");
  struct Case {
    const char* name;
    const Odr_oid* syntax;
    const char* output_format;
    int code_set;
    bool xml;
    bool declaration;
  };
  const Case cases[] = {
      {"none", nullptr, "1.2.840.10003.5.10", 2, false, false},
      {"usmarc", yaz_oid_recsyn_usmarc, "1.2.840.10003.5.10", 2, false, false},
      {"unimarc", kUnimarc, "1.2.840.10003.5.10", 2, false, false},
      // MARCXML is UTF-8 for both XML syntaxes, with or without declaration.
      {"text xml", kTextXml, "1.2.840.10003.5.109.10", 4, true, false},
      {"application xml", kApplicationXml, "1.2.840.10003.5.109.11", 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer::converted.clear();
    const bend_fetch_rr r = Fetch("books", 2, c.syntax);
    ASSERT_EQ(0, r.errcode) << Errstring(r.errstring);
    EXPECT_EQ(c.output_format, Dotted(r.output_format));
    EXPECT_EQ(c.code_set, FakeServer::code_set);
    EXPECT_EQ(3107u, FakeServer::flags);
    EXPECT_EQ(std::vector<uint32_t>{12}, FakeServer::converted);  // only the wanted item
    EXPECT_EQ("Default", Errstring(r.basename));
    const std::string record = Record(r);
    EXPECT_EQ(record, session_.record);
    if (!c.xml) {
      EXPECT_EQ(iso, record);
      continue;
    }
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    EXPECT_EQ(c.declaration, record.compare(0, declaration.size(), declaration) == 0) << record;
    EXPECT_NE(std::string::npos, record.find("<record xmlns=\"http://www.loc.gov/MARC21/slim\""))
        << record;
    EXPECT_NE(std::string::npos, record.find("<controlfield tag=\"001\">rec12</controlfield>"));
    EXPECT_NE(std::string::npos, record.find("<subfield code=\"a\">Title</subfield>"));
    if (!c.declaration) {
      EXPECT_EQ(std::string::npos, record.find("<?xml"));
    }
  }

  // Any other syntax is refused with its dotted form, before the server is asked.
  const int walks = FakeServer::walks;
  const bend_fetch_rr r = Fetch("books", 1, kSutrs);
  EXPECT_EQ(239, r.errcode);
  EXPECT_EQ("1.2.840.10003.5.101", Errstring(r.errstring));
  EXPECT_EQ(walks, FakeServer::walks);
}

TEST_F(FetchTest, AFetchForAClientThatHasLeftEndsThePresent) {
  // A client that asked for thousands of records and reset its connection
  // kept its thread reading them from the server for tens of seconds, for
  // nobody. One that only shut its sending side (after a request, or after
  // requests still unread behind it) still reads its answer.
  struct Case {
    const char* what;
    const char* pipelined;  // bytes the client sent before it shut its side
    bool gone;
  };
  const Case cases[] = {
      {"shut its sending side", "", false},
      {"shut its sending side behind pipelined requests", "abc", false},
      {"gone (the local pair hangs up, as a reset does)", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WatchedPair pair;
    ASSERT_TRUE(pair.ok());
    const bend_fetch_rr before = Fetch("books", 1);
    EXPECT_EQ(0, before.errcode) << Errstring(before.errstring);
    if (*c.pipelined) {
      ASSERT_GT(write(pair.peer(), c.pipelined, std::strlen(c.pipelined)), 0);
    }
    if (c.gone) {
      pair.ClosePeer();
    } else {
      ASSERT_EQ(0, shutdown(pair.peer(), SHUT_WR));
    }
    FakeServer::walked_list = 0;
    const bend_fetch_rr after = Fetch("books", 2);
    if (c.gone) {
      EXPECT_EQ(14, after.errcode);
      EXPECT_EQ(0, after.surrogate_flag) << "a surrogate lets YAZ go on to the next record";
      EXPECT_EQ(0, FakeServer::walked_list);
    } else {
      EXPECT_EQ(0, after.errcode) << Errstring(after.errstring);
      EXPECT_NE(nullptr, after.record);
    }
  }
}

TEST_F(FetchTest, AnSruSchemaOtherThanMarcxmlIsADiagnosticOfTheRecord) {
  // The records are MARCXML whatever schema an SRU client names, and YAZ labels
  // each with the schema asked for: Dublin Core asked for came as MARCXML
  // labelled "dc".
  struct Case {
    const char* schema;
    int errcode;  // 25 is SRU's 66, unknown schema for retrieval
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {"marcxml", 0},
      {"MARC21-xml", 0},
      {"info:srw/schema/1/marcxml-v1.1", 0},
      {"http://www.loc.gov/MARC21/slim", 0},
      {"dc", 25},
      {"info:srw/schema/1/mods-v3.5", 25},
      {"no-such-schema", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema ? c.schema : "(none)");
    const bend_fetch_rr r = Fetch("books", 2, kTextXml, c.schema);
    EXPECT_EQ(c.errcode, r.errcode) << Errstring(r.errstring);
    if (c.errcode != 0) {
      EXPECT_EQ(c.schema, Errstring(r.errstring));
      EXPECT_EQ(1, r.surrogate_flag);
      EXPECT_EQ(nullptr, r.record);
    } else {
      EXPECT_NE(nullptr, r.record);
    }
  }
}

TEST_F(FetchTest, PositionIsCheckedAndTheWalkGoesFromTheFirstItemToIt) {
  for (int number : {0, 4}) {
    SCOPED_TRACE(number);
    const bend_fetch_rr r = Fetch("books", number);
    EXPECT_EQ(13, r.errcode);
    EXPECT_EQ(nullptr, r.errstring);
    EXPECT_EQ(0, r.last_in_set);
  }
  EXPECT_EQ(0, FakeServer::walks);

  struct Case {
    int number;
    uint32_t record;
    int last_in_set;
  };
  for (const Case& c : {Case{1, 11, 0}, Case{2, 12, 0}, Case{3, 13, 1}}) {
    SCOPED_TRACE(c.number);
    FakeServer::converted.clear();
    const bend_fetch_rr r = Fetch("books", c.number);
    ASSERT_EQ(0, r.errcode) << Errstring(r.errstring);
    EXPECT_EQ(2001, FakeServer::walked_list);
    EXPECT_EQ(static_cast<uint32_t>(c.number), FakeServer::walked_items);
    EXPECT_EQ(std::vector<uint32_t>{c.record}, FakeServer::converted);
    EXPECT_EQ(c.last_in_set, r.last_in_set);
  }
}

TEST_F(FetchTest, SetNameIsLookedUp) {
  bend_fetch_rr r = Fetch("nosuchset", 1);
  EXPECT_EQ(30, r.errcode);
  EXPECT_EQ("nosuchset", Errstring(r.errstring));
  // Without a name the set "default" is meant.
  r = Fetch(nullptr, 1);
  EXPECT_EQ(30, r.errcode);
  EXPECT_EQ("default", Errstring(r.errstring));
  ResultSet* set = CreateResultSet(&session_, "default", "Default");
  set->hits = 1;
  set->hit_set = TThResult(2002, 1);
  r = Fetch(nullptr, 1);
  EXPECT_EQ(0, r.errcode) << Errstring(r.errstring);
  EXPECT_EQ(2002, FakeServer::walked_list);
  EXPECT_EQ(1, r.last_in_set);
}

TEST_F(FetchTest, AFetchDuringAStopEndsThePresentWithoutAskingTheServer) {
  // The stop ends one wait of each association: a Present of many records went
  // on to read the next ones, past the stop's wait for its handlers, while the
  // program was torn down under it.
  AssociationRegistry::Get().BeginStop();
  const bend_fetch_rr r = Fetch("books", 2);
  AssociationRegistry::Get().Restart();
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ(0, r.surrogate_flag) << "a surrogate lets YAZ go on to the next record";
  EXPECT_EQ(nullptr, r.record);
  EXPECT_EQ(0, FakeServer::walked_list);
  // After the stop, fetches are served again.
  const bend_fetch_rr again = Fetch("books", 2);
  EXPECT_EQ(0, again.errcode) << Errstring(again.errstring);
}

TEST_F(FetchTest, AnAnswerThatAPresentsErrorLeftWithoutRecordsGoesOnFromItsFirstPosition) {
  // A non-surrogate diagnostic part-way (a stop, the client gone, a lost
  // server) makes YAZ answer with the diagnostic alone, its records dropped,
  // and the next position after the last record it had packed: a client that
  // went on from there (yaz-client's next "show") skipped those records.
  struct Case {
    const char* what;
    int fetched;   // records fetched before the one that fails (from position 1)
    bool fails;    // the last fetch gives a non-surrogate diagnostic
    int status;    // the answer's presentStatus as YAZ makes it
    int next_in;   // and its next position
    int next_out;  // the next position the client gets
  };
  const Case cases[] = {
      {"stopped at the third record", 2, true, Z_PresentStatus_failure, 3, 1},
      {"stopped at the first record", 0, true, Z_PresentStatus_failure, 1, 1},
      {"all three records", 3, false, Z_PresentStatus_success, 0, 0},
      {"a failure before any fetch", -1, false, Z_PresentStatus_failure, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MendNextPosition(nullptr);  // the answer before: the fetches are counted anew
    for (int position = 1; position <= c.fetched; ++position)
      EXPECT_EQ(0, Fetch("books", position).errcode);
    if (c.fails) {
      AssociationRegistry::Get().BeginStop();
      EXPECT_EQ(14, Fetch("books", c.fetched + 1).errcode);
      AssociationRegistry::Get().Restart();
    }
    Z_APDU* apdu = zget_APDU(odr_, Z_APDU_presentResponse);
    Z_PresentResponse* response = apdu->u.presentResponse;
    *response->presentStatus = c.status;
    *response->nextResultSetPosition = c.next_in;
    if (c.status == Z_PresentStatus_failure) {
      response->records = static_cast<Z_Records*>(odr_malloc(odr_, sizeof(Z_Records)));
      response->records->which = Z_Records_NSD;
      response->records->u.nonSurrogateDiagnostic = nullptr;
    }
    Z_GDU gdu{};
    gdu.which = Z_GDU_Z3950;
    gdu.u.z3950 = apdu;
    MendNextPosition(&gdu);
    EXPECT_EQ(c.next_out, *response->nextResultSetPosition);
  }
}

TEST_F(FetchTest, APresentAfterTheStopBeganAsksTheServerNothing) {
  // A Present that a client sent behind a request the stop ended: it would ask
  // the server about its set and wait with nothing left to end the wait.
  AssociationRegistry::Get().BeginStop();
  bend_present_rr r{};
  const int result = Present("books", &r);
  AssociationRegistry::Get().Restart();
  EXPECT_EQ(0, result);
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Server stopping", Errstring(r.errstring));
  EXPECT_TRUE(FakeServer::info_asked.empty());
  bend_present_rr again{};
  EXPECT_EQ(1, Present("books", &again));
  EXPECT_EQ(std::vector<uint16_t>{2001}, FakeServer::info_asked);
}

TEST_F(FetchTest, FailuresOfTheWalkAndTheConversionBecomeDiagnostic14) {
  struct Case {
    const char* name;
    int convert_result;
    bool convert_nothing;
    std::string record;
    const Odr_oid* syntax;
    std::vector<uint32_t> list;
    const char* text;
    int surrogate;  // the diagnostic stands in for this one record only
  };
  const Case cases[] = {
      {"engine missing", 301, false, "", nullptr, {11, 12, 13}, "Fatal processing error occured",
       0},
      {"no record", 208, false, "", nullptr, {11, 12, 13}, "Fatal processing error occured", 0},
      {"type refused", 0, true, "", nullptr, {11, 12, 13}, "Failed to extract MARC record", 1},
      {"list shorter", 0, false, "", nullptr, {11}, "Failed to extract MARC record", 1},
      {"not ISO 2709", 0, false, "garbage", kTextXml, {11, 12, 13}, "XML conversion error", 1},
      {"truncated", 0, false, Iso2709("rec12", "Title").substr(0, 40), kApplicationXml,
       {11, 12, 13}, "XML conversion error", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer::convert_result = c.convert_result;
    FakeServer::convert_nothing = c.convert_nothing;
    FakeServer::record_override = c.record;
    FakeServer::list = c.list;
    const bend_fetch_rr r = Fetch("books", 2, c.syntax);
    EXPECT_EQ(14, r.errcode);
    EXPECT_EQ(c.text, Errstring(r.errstring));
    EXPECT_EQ(c.surrogate, r.surrogate_flag);
    EXPECT_EQ(nullptr, r.record);
  }
}

TEST_F(FetchTest, SetThatLostItsHitSetPassesThePositionCheckAndFailsAtTheWalk) {
  // The connection breaks: the check fails and the set forgets its hit set.
  connection_services::SetServicesForTest(test::FakeConnection::Disconnected());
  bend_fetch_rr r = Fetch("books", 2);
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Quenrel server unreachable", Errstring(r.errstring));
  EXPECT_EQ(0, FakeServer::walks);
  // Back again: the count stands, the walk over no hit set finds nothing.
  connection_services::SetServicesForTest(test::FakeConnection::Connected());
  r = Fetch("books", 2);
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Failed to extract MARC record", Errstring(r.errstring));
  EXPECT_EQ(0xFFFF, FakeServer::walked_list);
}

TEST_F(FetchTest, PresentConfirmsTheSetOrDeletesOneTheServerNoLongerKnows) {
  bend_present_rr r{};
  EXPECT_EQ(1, Present("books", &r));
  EXPECT_EQ(0, r.errcode);
  EXPECT_EQ(std::vector<uint16_t>{2001}, FakeServer::info_asked);

  struct Case {
    const char* name;
    FakeServer::Info info;
    int code;
    const char* text;
    bool deleted;
  };
  const Case cases[] = {
      {"no answer", FakeServer::Info::kNoAnswer, 27, "gone", true},
      {"client error", FakeServer::Info::kClientError, 27, "gone", true},
      // The check's time ran out, or it was lost with the connection: the
      // server said nothing of the set.
      {"no reply", FakeServer::Info::kNoReply, 14, "Quenrel server unreachable", false},
      {"other error", FakeServer::Info::kOtherError, 14, "gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultSet* set = CreateResultSet(&session_, "gone", "Default");
    set->hits = 3;
    set->hit_set = TThResult(2005, 3);
    FakeManagers::killed.clear();
    FakeServer::info = c.info;
    EXPECT_EQ(0, Present("gone", &r));
    EXPECT_EQ(c.code, r.errcode);
    EXPECT_EQ(c.text, Errstring(r.errstring));
    EXPECT_EQ(c.deleted, FindResultSet(&session_, "gone") == nullptr);
    EXPECT_EQ(c.deleted ? std::vector<uint16_t>{2005} : std::vector<uint16_t>{},
              FakeManagers::killed);
    if (c.deleted) {
      EXPECT_EQ(30, Fetch("gone", 1).errcode);
    }
    DeleteResultSet(&session_, "gone");
  }

  // An unknown set, and the connection check.
  FakeServer::info = FakeServer::Info::kAnswer;
  EXPECT_EQ(0, Present(nullptr, &r));
  EXPECT_EQ(30, r.errcode);
  EXPECT_EQ("default", Errstring(r.errstring));
  connection_services::SetServicesForTest(test::FakeConnection::Disconnected());
  EXPECT_EQ(0, Present("books", &r));
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Quenrel server unreachable", Errstring(r.errstring));
  EXPECT_NE(nullptr, FindResultSet(&session_, "books"));
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST_F(FetchTest, PresentOfASetKnownToHoldNoRecordAsksNothing) {
  struct Case {
    const char* name;
    int64_t hits;
    bool hit_set;
    bool earlier_session;
    int code;
    bool kept;
  };
  const Case cases[] = {
      // No hits: every position is out of range; the set stays.
      {"empty", 0, false, false, 13, true},
      // Hits but no hit set (lost with the connection): as for a forgotten set.
      {"lost", 3, false, false, 27, false},
      // A hit set of an earlier server session: its number may name another
      // association's hit set now.
      {"earlier", 3, true, true, 27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultSet* set = CreateResultSet(&session_, c.name, "Default");
    set->hits = c.hits;
    if (c.hit_set) set->hit_set = TThResult(2001, static_cast<uint32_t>(c.hits));
    if (c.earlier_session) BeginServerSession();
    FakeServer::info_asked.clear();
    FakeManagers::killed.clear();
    bend_present_rr r{};
    EXPECT_EQ(0, Present(c.name, &r));
    EXPECT_EQ(c.code, r.errcode);
    EXPECT_TRUE(FakeServer::info_asked.empty());
    EXPECT_TRUE(FakeManagers::killed.empty());
    EXPECT_EQ(c.kept, FindResultSet(&session_, c.name) != nullptr);
    EXPECT_EQ(c.kept ? 13 : 30, Fetch(c.name, 1).errcode);
    EXPECT_EQ(0, FakeServer::walks);
  }
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// An SRU searchRetrieve's answer takes records up to the server's largest
// message, its first record always; the records after it are left out without
// a diagnostic (YAZ passes over a fetch without a record), and once the room is
// full the server is not asked for them. A surrogate diagnostic (a schema that
// is not served gives one at every position) takes its room as a record does.
// A Z39.50 Present is not bounded so.
TEST_F(FetchTest, AnSruAnswerTakesRecordsUpToTheLargestMessage) {
  const int one = static_cast<int>(Iso2709("rec11", "Title").size());  // a record as ISO 2709
  struct Case {
    const char* name;
    bool sru;
    int limit;                        // z39maxrecordsize, in bytes
    const char* schema;
    std::vector<int> delivered;       // positions with a record or a diagnostic
    std::vector<uint32_t> converted;  // records the server was asked for
  };
  const Case cases[] = {
      {"Z39.50, tiny limit", false, 1, nullptr, {1, 2, 3}, {11, 12, 13}},
      {"SRU, room for all", true, 1 << 20, nullptr, {1, 2, 3}, {11, 12, 13}},
      // The third is read, does not fit, and is left out.
      {"SRU, room for two", true, one * 5 / 2, nullptr, {1, 2}, {11, 12, 13}},
      // The first always comes; the room is then full and nothing more is read.
      {"SRU, room for none", true, 1, nullptr, {1}, {11}},
      // Some 390 bytes of the answer for each diagnostic.
      {"SRU, diagnostics, room for two", true, 900, "dc", {1, 2}, {}},
      {"Z39.50, diagnostics, tiny limit", false, 1, "dc", {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRequestSizeLimit(c.limit);
    if (c.sru) NoteSruRequest(); else NoteZ3950Request();
    FakeServer::converted.clear();
    bend_present_rr p{};
    p.start = 1;
    p.number = 3;
    ASSERT_EQ(1, Present("books", &p));
    std::vector<int> delivered;
    for (int position = 1; position <= 3; ++position) {
      const bend_fetch_rr r = Fetch("books", position, c.schema ? kTextXml : nullptr, c.schema);
      if (r.record || (r.errcode != 0 && r.surrogate_flag)) {
        delivered.push_back(position);
      } else {
        EXPECT_EQ(0, r.errcode) << Errstring(r.errstring);
        EXPECT_EQ(0, r.len);
      }
    }
    EXPECT_EQ(c.delivered, delivered);
    EXPECT_EQ(c.converted, FakeServer::converted);
  }
  // The next answer has its room again.
  SetRequestSizeLimit(1);
  NoteSruRequest();
  bend_present_rr p{};
  ASSERT_EQ(1, Present("books", &p));
  EXPECT_NE(nullptr, Fetch("books", 1).record);
  EXPECT_EQ(nullptr, Fetch("books", 2).record);
  NoteZ3950Request();
  SetRequestSizeLimit(0);
}

}  // namespace
}  // namespace qn
