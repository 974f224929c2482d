// A Present of many records in one request, seen on the wire: a raw Z39.50
// client (YAZ's encoder and decoder over a socket, one request at a time, so
// that nothing splits the Present) asks build/bin/qnz3950 for 100 records of
// a 150-hit set of the simulated server (its generated big set: copies of the
// sample books). With room enough all 100 come in one response; with a small
// negotiated message size the response is the usual partial result and the
// following Presents deliver the rest, so that no position is lost.
#include <gtest/gtest.h>
#include <yaz/comstack.h>
#include <yaz/odr.h>
#include <yaz/oid_db.h>
#include <yaz/pquery.h>
#include <yaz/proto.h>
#include <yaz/tcpip.h>

#include <set>
#include <string>
#include <vector>

#include "integration/records_support.h"

namespace qn::records {
namespace {

constexpr int kBigSet = 150;

// One Z39.50 association over a blocking socket.
class RawAssociation {
 public:
  explicit RawAssociation(int port) {
    out_ = odr_createmem(ODR_ENCODE);
    in_ = odr_createmem(ODR_DECODE);
    cs_ = cs_create(tcpip_type, 1, PROTO_Z3950);
    if (!cs_) return;
    void* address = cs_straddr(cs_, ("127.0.0.1:" + std::to_string(port)).c_str());
    connected_ = address && cs_connect(cs_, address) == 0;
  }
  ~RawAssociation() {
    if (cs_) cs_close(cs_);
    xfree(buffer_);
    odr_destroy(out_);
    odr_destroy(in_);
  }
  RawAssociation(const RawAssociation&) = delete;
  RawAssociation& operator=(const RawAssociation&) = delete;

  bool connected() const { return connected_; }

  // Init with the message and record sizes the client prefers; the size the
  // server accepted goes to *accepted.
  bool Init(long long message_size, long long record_size, long long* accepted) {
    Z_APDU* apdu = zget_APDU(out_, Z_APDU_initRequest);
    *apdu->u.initRequest->preferredMessageSize = message_size;
    *apdu->u.initRequest->maximumRecordSize = record_size;
    Z_APDU* answer = Exchange(apdu);
    if (!answer || answer->which != Z_APDU_initResponse) return false;
    *accepted = *answer->u.initResponse->preferredMessageSize;
    return *answer->u.initResponse->result != 0;
  }
  // The hit count of a search into the set "default", or -1.
  long long Search(const char* pqf) {
    Z_APDU* apdu = zget_APDU(out_, Z_APDU_searchRequest);
    Z_SearchRequest* request = apdu->u.searchRequest;
    static char database[] = "Default";
    static char* databases[] = {database};
    request->num_databaseNames = 1;
    request->databaseNames = databases;
    Z_Query* query = static_cast<Z_Query*>(odr_malloc(out_, sizeof(Z_Query)));
    query->which = Z_Query_type_1;
    query->u.type_1 = p_query_rpn(out_, pqf);
    request->query = query;
    Z_APDU* answer = Exchange(apdu);
    if (!answer || answer->which != Z_APDU_searchResponse) return -1;
    return *answer->u.searchResponse->searchStatus ? *answer->u.searchResponse->resultCount : -1;
  }

  struct Presented {
    long long returned = -1;
    long long status = -1;
    long long next = 0;
    std::vector<std::string> records;  // ISO 2709 bytes of each database record
    int diagnostics = 0;               // surrogate and non-surrogate diagnostics
    int bytes = 0;                     // the answer's encoded length
  };
  // One Present request of USMARC records.
  Presented Present(long long start, long long count) {
    Presented p;
    Z_APDU* apdu = zget_APDU(out_, Z_APDU_presentRequest);
    Z_PresentRequest* request = apdu->u.presentRequest;
    *request->resultSetStartPoint = start;
    *request->numberOfRecordsRequested = count;
    request->preferredRecordSyntax = odr_oiddup(out_, yaz_oid_recsyn_usmarc);
    Z_APDU* answer = Exchange(apdu);
    if (!answer || answer->which != Z_APDU_presentResponse) return p;
    Z_PresentResponse* response = answer->u.presentResponse;
    p.bytes = answer_bytes_;
    p.returned = *response->numberOfRecordsReturned;
    p.status = *response->presentStatus;
    p.next = *response->nextResultSetPosition;
    if (!response->records) return p;
    if (response->records->which != Z_Records_DBOSD) {
      ++p.diagnostics;
      return p;
    }
    Z_NamePlusRecordList* list = response->records->u.databaseOrSurDiagnostics;
    for (int i = 0; i < list->num_records; ++i) {
      Z_NamePlusRecord* npr = list->records[i];
      if (npr->which != Z_NamePlusRecord_databaseRecord ||
          npr->u.databaseRecord->which != Z_External_octet) {
        ++p.diagnostics;
        continue;
      }
      const Odr_oct* octets = npr->u.databaseRecord->u.octet_aligned;
      p.records.emplace_back(reinterpret_cast<const char*>(octets->buf),
                             static_cast<size_t>(octets->len));
    }
    return p;
  }

 private:
  // Sends one request and decodes its answer; null on any failure.
  Z_APDU* Exchange(Z_APDU* request) {
    if (!connected_ || !z_APDU(out_, &request, 0, nullptr)) return nullptr;
    int length = 0;
    char* bytes = odr_getbuf(out_, &length, nullptr);
    const int sent = cs_put(cs_, bytes, length);
    odr_reset(out_);
    if (sent < 0) return nullptr;
    const int got = cs_get(cs_, &buffer_, &size_);
    if (got <= 1) return nullptr;
    answer_bytes_ = got;
    odr_reset(in_);
    odr_setbuf(in_, buffer_, got, 0);
    Z_APDU* answer = nullptr;
    return z_APDU(in_, &answer, 0, nullptr) ? answer : nullptr;
  }

  ODR out_ = nullptr;
  ODR in_ = nullptr;
  COMSTACK cs_ = nullptr;
  bool connected_ = false;
  char* buffer_ = nullptr;
  int size_ = 0;
  int answer_bytes_ = 0;
};

// The 001 text of a delivered record, empty when it does not read.
std::string ControlNumber(const std::string& iso2709) {
  const std::optional<CHunMarcRecord> record = ReadIso2709(iso2709, nullptr);
  if (!record || !record->HasField(1, 0)) return "";
  return record->ExistingFieldsOf(1)[0].text;
}

class ManyRecordsInOnePresent : public test::GatewayTest {
 protected:
  test::GatewayOptions Options() const override { return RecordsGateway(0, kBigSet); }
};

TEST_F(ManyRecordsInOnePresent, AHundredRecordsComeInOneResponse) {
  RawAssociation z(port());
  ASSERT_TRUE(z.connected());
  long long accepted = 0;
  ASSERT_TRUE(z.Init(8 << 20, 8 << 20, &accepted));
  ASSERT_EQ(kBigSet, z.Search("@attr 1=4 bigset")) << Output();

  const RawAssociation::Presented first = z.Present(1, 100);
  EXPECT_EQ(100, first.returned);
  EXPECT_EQ(Z_PresentStatus_success, first.status);
  EXPECT_EQ(101, first.next);
  EXPECT_EQ(0, first.diagnostics);
  ASSERT_EQ(100u, first.records.size());
  // Each position is its own record of the set, in the set's order (the
  // server's hit sets are ordered by reference), not one record repeated.
  uint64_t previous = 0;
  for (size_t i = 0; i < first.records.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const std::string n = ControlNumber(first.records[i]);
    Dref d{};
    ASSERT_TRUE(ParseDref(n.c_str(), &d)) << n;
    EXPECT_LT(previous, qnsim::DrefOrder(d));
    previous = qnsim::DrefOrder(d);
  }

  // The rest of the set, past its end asked for: the end of the set bounds it.
  const RawAssociation::Presented rest = z.Present(101, kBigSet - 100);
  EXPECT_EQ(kBigSet - 100, rest.returned);
  EXPECT_EQ(Z_PresentStatus_success, rest.status);
  EXPECT_EQ(static_cast<size_t>(kBigSet - 100), rest.records.size());
}

TEST_F(ManyRecordsInOnePresent, ASmallMessageSizeGivesAPartialResultAndLosesNothing) {
  RawAssociation z(port());
  ASSERT_TRUE(z.connected());
  // Room for a few records per message only.
  long long accepted = 0;
  ASSERT_TRUE(z.Init(16384, 16384, &accepted));
  ASSERT_EQ(kBigSet, z.Search("@attr 1=4 bigset")) << Output();

  const RawAssociation::Presented first = z.Present(1, 100);
  ASSERT_GT(first.returned, 0);
  EXPECT_LT(first.returned, 100);
  EXPECT_EQ(Z_PresentStatus_partial_2, first.status);
  EXPECT_EQ(static_cast<size_t>(first.returned), first.records.size());
  EXPECT_EQ(first.returned + 1, first.next);

  // Presents from where the last one stopped bring every one of the 100.
  long long delivered = first.returned;
  std::set<std::string> numbers;
  for (const std::string& r : first.records) numbers.insert(ControlNumber(r));
  for (int round = 0; delivered < 100 && round < 100; ++round) {
    const RawAssociation::Presented more = z.Present(delivered + 1, 100 - delivered);
    ASSERT_GT(more.returned, 0) << "no progress at " << delivered + 1;
    ASSERT_EQ(static_cast<size_t>(more.returned), more.records.size());
    for (const std::string& r : more.records) numbers.insert(ControlNumber(r));
    delivered += more.returned;
  }
  EXPECT_EQ(100, delivered);
  EXPECT_EQ(100u, numbers.size());
}

TEST_F(ManyRecordsInOnePresent, NoAnswerIsLargerThanItsMessageSize) {
  // At sizes below some of the records, those records are left out as
  // diagnostics among the records that fit; the answer stays within the size.
  // (YAZ adds those diagnostics without a look at the size: the room it keeps
  // for them is what the fetch's copy of each record on the answer's memory
  // counts beside YAZ's own copy.)
  for (const long long size : {700LL, 900LL, 1200LL, 1600LL, 2500LL, 6000LL}) {
    SCOPED_TRACE(size);
    RawAssociation z(port());
    ASSERT_TRUE(z.connected());
    long long accepted = 0;
    ASSERT_TRUE(z.Init(size, 1 << 20, &accepted));
    ASSERT_EQ(kBigSet, z.Search("@attr 1=4 bigset")) << Output();
    for (long long start = 1; start <= 40; start += 13) {
      SCOPED_TRACE(start);
      const RawAssociation::Presented p = z.Present(start, 30);
      ASSERT_GT(p.returned, 0);
      EXPECT_LE(p.bytes, size) << p.bytes << " bytes, " << p.records.size() << " records, " << p.diagnostics
                               << " diagnostics";
    }
  }
}

TEST_F(ManyRecordsInOnePresent, FollowingTheNextPositionReachesTheLastRecord) {
  // A client that reads to the end from where each answer says to go on. When
  // the set's last record was the one left out for size, the answer said 0
  // (the end) and that record was never asked for.
  RawAssociation z(port());
  ASSERT_TRUE(z.connected());
  long long accepted = 0;
  ASSERT_TRUE(z.Init(3000, 1 << 20, &accepted));
  ASSERT_EQ(kBigSet, z.Search("@attr 1=4 bigset")) << Output();
  bool left_out_last = false;  // the case was met at least once
  for (long long start = kBigSet - 8; start <= kBigSet; ++start) {
    SCOPED_TRACE(start);
    long long position = start;
    long long last = 0;
    for (int round = 0; position != 0 && round < 20; ++round) {
      const RawAssociation::Presented p = z.Present(position, kBigSet - position + 1);
      ASSERT_GT(p.returned, 0) << "no progress at " << position;
      ASSERT_EQ(static_cast<size_t>(p.returned), p.records.size());
      last = position + p.returned - 1;
      if (p.status == Z_PresentStatus_partial_2 && last == kBigSet - 1) left_out_last = true;
      EXPECT_TRUE(p.next == 0 || p.next == last + 1) << p.next;
      position = p.next;
    }
    EXPECT_EQ(kBigSet, last);
  }
  EXPECT_TRUE(left_out_last) << "no answer left the last record out; the sizes need a look";
}

class PresentsOfALargeSet : public test::GatewayTest {
 protected:
  test::GatewayOptions Options() const override { return RecordsGateway(0, 5000); }
};

TEST_F(PresentsOfALargeSet, ALargeCountAtASmallMessageSizeStillBringsRecords) {
  // YAZ's server counts the answer's list of the records asked for (8 bytes
  // each) against the message size before the first record: a Present of all
  // 5000 at 20 000 bytes answered each first record with diagnostic 16, so a
  // client that went on from the next position got diagnostics only.
  RawAssociation z(port());
  ASSERT_TRUE(z.connected());
  long long accepted = 0;
  ASSERT_TRUE(z.Init(20000, 1 << 20, &accepted));
  ASSERT_EQ(5000, z.Search("@attr 1=4 bigset")) << Output();
  long long position = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(position);
    const RawAssociation::Presented p = z.Present(position, 5000 - position + 1);
    EXPECT_EQ(0, p.diagnostics);
    ASSERT_GT(p.records.size(), 1u);
    EXPECT_EQ(Z_PresentStatus_partial_2, p.status);
    EXPECT_EQ(position + p.returned, p.next);
    position = p.next;
  }
}

TEST_F(ManyRecordsInOnePresent, InitSizesOfZeroOrBelowKeepTheServersBound) {
  // A size of 0 or below is no size Z39.50 allows; YAZ read it as no limit, so
  // that a Present of the whole set came in one answer of any length.
  for (const long long size : {0LL, -1LL}) {
    SCOPED_TRACE(size);
    RawAssociation z(port());
    ASSERT_TRUE(z.connected());
    long long accepted = 0;
    ASSERT_TRUE(z.Init(size, size, &accepted));
    EXPECT_GT(accepted, 0);
    EXPECT_LE(accepted, 1 << 20) << "the server's own bound (z39maxrecordsize)";
  }
}

TEST_F(ManyRecordsInOnePresent, APresentPastTheEndEndsAtTheEndWhateverTheMessageSize) {
  // Positions 148 to 152 of a 150-record set: with room for the records the
  // last record ends the answer; with room for none each record becomes a
  // diagnostic of its own, and the answer must end at the set's end in the
  // same way instead of failing the whole Present at position 151.
  for (const long long size : {8LL << 20, 100LL}) {
    SCOPED_TRACE(size);
    RawAssociation z(port());
    ASSERT_TRUE(z.connected());
    long long accepted = 0;
    ASSERT_TRUE(z.Init(size, 8 << 20, &accepted));
    ASSERT_EQ(kBigSet, z.Search("@attr 1=4 bigset")) << Output();
    const RawAssociation::Presented past = z.Present(kBigSet - 2, 5);
    EXPECT_NE(Z_PresentStatus_failure, past.status);
    EXPECT_EQ(3, past.returned);
    EXPECT_EQ(0, past.next);
    if (size > 1000) {
      EXPECT_EQ(3u, past.records.size());
      EXPECT_EQ(0, past.diagnostics);
    } else {
      EXPECT_EQ(0u, past.records.size());
      EXPECT_EQ(3, past.diagnostics);
    }
    // A Present that starts past the end is still out of range.
    const RawAssociation::Presented beyond = z.Present(kBigSet + 1, 1);
    EXPECT_EQ(Z_PresentStatus_failure, beyond.status);
  }
}

TEST_F(ManyRecordsInOnePresent, ARecordThatDoesNotConvertStandsAsItsOwnDiagnostic) {
  // A book, a person (a record type the converter does not make a MARC record
  // of) and a serial, in that order: one Present of all three delivers both
  // books and one diagnostic in the person's place, not a failure of all three.
  RawAssociation z(port());
  ASSERT_TRUE(z.connected());
  long long accepted = 0;
  ASSERT_TRUE(z.Init(1 << 20, 1 << 20, &accepted));
  ASSERT_EQ(3, z.Search("@or @or @attr 1=12 b1 @attr 1=12 f1 @attr 1=12 n1")) << Output();
  const RawAssociation::Presented all = z.Present(1, 3);
  EXPECT_EQ(Z_PresentStatus_success, all.status);
  EXPECT_EQ(3, all.returned);
  EXPECT_EQ(2u, all.records.size());
  EXPECT_EQ(1, all.diagnostics);
}

}  // namespace
}  // namespace qn::records
