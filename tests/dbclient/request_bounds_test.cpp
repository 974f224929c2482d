// The decoders the program defines in front of YAZ's: a Scan request decoded
// anywhere in the process asks for at most kMaxScanEntries terms, a Present
// for at most kMaxPresentRecords records.
#include "dbclient/qnz3950/request_bounds.h"

#include <gtest/gtest.h>
#include <yaz/srw.h>
#include <yaz/comstack.h>
#include <yaz/odr.h>
#include <yaz/pquery.h>
#include <yaz/proto.h>
#include <yaz/zgdu.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <pthread.h>

#include "dbclient/qnz3950/query.h"
#include "support/apdu_bytes.h"

namespace qn {
namespace {

// A Scan request asking for `terms` terms, as a client encodes it.
std::string EncodedScan(Odr_int terms) {
  ODR odr = odr_createmem(ODR_ENCODE);
  Z_APDU* apdu = zget_APDU(odr, Z_APDU_scanRequest);
  Z_ScanRequest* scan = apdu->u.scanRequest;
  *scan->numberOfTermsRequested = terms;
  scan->num_databaseNames = 1;
  scan->databaseNames = static_cast<char**>(odr_malloc(odr, sizeof(char*)));
  scan->databaseNames[0] = odr_strdup(odr, "Default");
  YAZ_PQF_Parser parser = yaz_pqf_create();
  scan->termListAndStartPoint = yaz_pqf_scan(parser, odr, &scan->attributeSet, "@attr 1=4 a");
  yaz_pqf_destroy(parser);
  const std::string bytes = scan->termListAndStartPoint ? test::EncodedApdu(odr, apdu) : "";
  odr_destroy(odr);
  return bytes;
}

// What a decode through z_GDU, as YAZ's server does it, leaves in the request.
Odr_int DecodedTerms(const std::string& bytes) {
  ODR odr = odr_createmem(ODR_DECODE);
  std::string copy = bytes;
  odr_setbuf(odr, copy.data(), static_cast<int>(copy.size()), 0);
  Z_GDU* gdu = nullptr;
  Odr_int terms = -1;
  if (z_GDU(odr, &gdu, 0, nullptr) && gdu->which == Z_GDU_Z3950 &&
      gdu->u.z3950->which == Z_APDU_scanRequest)
    terms = *gdu->u.z3950->u.scanRequest->numberOfTermsRequested;
  odr_destroy(odr);
  return terms;
}

// A count or size as the client asks it, and as the decoded request holds it.
struct Bounded {
  Odr_int asked;
  Odr_int decoded;
};

TEST(RequestBounds, TheProgramsDecodersAreTheOnesYazCalls) { EXPECT_TRUE(RequestBoundsActive()); }

TEST(RequestBounds, ScanTermCountsAboveTheLimitBecomeTheLimit) {
  const Bounded cases[] = {
      {1, 1},
      {20, 20},
      {kMaxScanEntries, kMaxScanEntries},
      {kMaxScanEntries + 1, kMaxScanEntries},
      {INT_MAX, kMaxScanEntries},
      {static_cast<Odr_int>(INT_MAX) * 4, kMaxScanEntries},
      {0, 0},
      {-5, -5},  // YAZ allocates nothing for these
  };
  for (const auto& c : cases) {
    const std::string bytes = EncodedScan(c.asked);
    ASSERT_FALSE(bytes.empty()) << c.asked;
    EXPECT_EQ(c.decoded, DecodedTerms(bytes)) << c.asked;
  }
}

// One integer of a request of the kind `which`: `value` is put in the field
// `field` gives, the request is encoded, decoded through z_GDU as YAZ's server
// decodes it, and what the field then holds is returned (-100 when the round
// trip failed).
Odr_int DecodedField(int which, Odr_int* (*field)(Z_APDU*), Odr_int value) {
  ODR encode = odr_createmem(ODR_ENCODE);
  Z_APDU* apdu = zget_APDU(encode, which);
  *field(apdu) = value;
  Odr_int decoded = -100;
  if (z_APDU(encode, &apdu, 0, nullptr)) {
    int length = 0;
    char* bytes = odr_getbuf(encode, &length, nullptr);
    ODR decode = odr_createmem(ODR_DECODE);
    odr_setbuf(decode, bytes, length, 0);
    Z_GDU* gdu = nullptr;
    if (z_GDU(decode, &gdu, 0, nullptr) && gdu->which == Z_GDU_Z3950 &&
        gdu->u.z3950->which == which)
      decoded = *field(gdu->u.z3950);
    odr_destroy(decode);
  }
  odr_destroy(encode);
  return decoded;
}

// What a Present request for `records` records holds once decoded.
Odr_int DecodedPresentCount(Odr_int records) {
  return DecodedField(
      Z_APDU_presentRequest,
      [](Z_APDU* apdu) { return apdu->u.presentRequest->numberOfRecordsRequested; }, records);
}

TEST(RequestBounds, PresentRecordCountsAboveTheLimitBecomeTheLimit) {
  const Bounded cases[] = {
      {1, 1},
      {100, 100},
      {kMaxPresentRecords, kMaxPresentRecords},
      {kMaxPresentRecords + 1, kMaxPresentRecords},
      {INT_MAX, kMaxPresentRecords},
      {static_cast<Odr_int>(1) << 40, kMaxPresentRecords},
      {0, 0},
      {-1, -1},  // YAZ's own diagnostic
  };
  for (const auto& c : cases) EXPECT_EQ(c.decoded, DecodedPresentCount(c.asked)) << c.asked;
}

TEST(RequestBounds, InitSizesOfZeroOrBelowAreRaisedAboveTheServersOwn) {
  // YAZ keeps the smaller of the client's and the server's size and reads 0 or
  // below as no limit, which let one Init lift the server's answer size bound.
  const Bounded cases[] = {
      {1, 1},
      {100, 100},
      {1 << 20, 1 << 20},
      {static_cast<Odr_int>(1) << 40, static_cast<Odr_int>(1) << 40},  // YAZ's own min
      {0, INT_MAX},
      {-1, INT_MAX},
      {-(static_cast<Odr_int>(1) << 40), INT_MAX},
  };
  Odr_int* (*const sizes[])(Z_APDU*) = {
      [](Z_APDU* apdu) { return apdu->u.initRequest->preferredMessageSize; },
      [](Z_APDU* apdu) { return apdu->u.initRequest->maximumRecordSize; },
  };
  for (const auto& c : cases)
    for (auto size : sizes)
      EXPECT_EQ(c.decoded, DecodedField(Z_APDU_initRequest, size, c.asked)) << c.asked;
}

// What a Close request with the given reason holds once decoded.
Odr_int DecodedCloseReason(Odr_int reason) {
  return DecodedField(
      Z_APDU_close, [](Z_APDU* apdu) { return apdu->u.close->closeReason; }, reason);
}

TEST(RequestBounds, CloseReasonsOutsideTheTenBecomeUnspecified) {
  const struct {
    Odr_int sent;
    Odr_int decoded;
  } cases[] = {
      {Z_Close_finished, Z_Close_finished},
      {Z_Close_peerAbort, Z_Close_peerAbort},
      {Z_Close_unspecified, Z_Close_unspecified},
      {10, Z_Close_unspecified},
      {-1, Z_Close_unspecified},
      {INT_MAX, Z_Close_unspecified},
      {static_cast<Odr_int>(1) << 40, Z_Close_unspecified},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decoded, DecodedCloseReason(c.sent)) << c.sent;
}

// How much of an HTTP request with the given Content-Length and a 4-byte body
// YAZ's server takes for the whole request (0: not yet whole).
TEST(RequestBounds, ARequestIsWholeOnlyWithinWhatHasArrived) {
  const std::string head = "POST /Default HTTP/1.1\r\nHost: x\r\nContent-Length: ";
  const struct {
    const char* length;
    bool whole;
  } cases[] = {
      {"4", true},           {"5", false},          {"2147483647", false},
      {"2147483648", false}, {"2147483600", false}, {"99999999999", false},
  };
  for (const auto& c : cases) {
    const std::string request = head + c.length + "\r\n\r\n<a/>";
    const int size = static_cast<int>(request.size());
    EXPECT_EQ(c.whole ? size : 0, cs_complete_auto(request.data(), size)) << c.length;
  }
  // Chunked requests: whole after the last chunk and its (empty) trailer.
  const std::string chunked = "POST /Default HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "2\r\n<a\r\n2;x=y\r\n/>\r\n0\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
    int whole;  // -1: the whole of `bytes`
  } framed[] = {
      {"chunks", chunked + body, -1},
      {"chunks, then the next request", chunked + body + "GET / HTTP/1.1\r\n\r\n",
       static_cast<int>((chunked + body).size())},
      {"a chunk still on its way", chunked + "4\r\n<a", 0},
      {"a chunk of 2^31-1 bytes", chunked + "7fffffff\r\n<a/>\r\n", 0},
      {"no last chunk yet", chunked + "4\r\n<a/>\r\n", 0},
      {"a letter for the chunk size", chunked + "O.\r\nxyz\r\n0\r\n\r\n", -1},
      {"a GET with no body", "GET /Default?operation=explain HTTP/1.1\r\nHost: x\r\n\r\n", -1},
      {"headers not ended", "GET /Default HTTP/1.1\r\nHost: x\r\n", 0},
  };
  for (const auto& c : framed) {
    const int size = static_cast<int>(c.bytes.size());
    EXPECT_EQ(c.whole < 0 ? size : c.whole, cs_complete_auto(c.bytes.data(), size)) << c.what;
  }
  // A BER message is whole at its own length, with the next one's bytes behind it.
  const std::string ber = std::string("\x30\x03\x02\x01\x05", 5) + "\x30";
  EXPECT_EQ(5, cs_complete_auto(ber.data(), static_cast<int>(ber.size())));
  EXPECT_EQ(0, cs_complete_auto(ber.data(), 4));
}

// HTTP requests sent in chunks: YAZ joins them only when every chunk lies
// inside the message; one that claims more is refused as bad HTTP before YAZ
// copies it (it once copied past the message and its own buffer).
TEST(RequestBounds, ChunkedRequestsAreReadOnlyWhenEveryChunkIsInside) {
  const std::string head =
      "POST /Default HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
    bool decoded;
    std::string content;
  } cases[] = {
      {"one chunk", head + "4\r\n<a/>\r\n0\r\n\r\n", true, "<a/>"},
      {"two chunks", head + "2\r\n<a\r\n2;ext=1\r\n/>\r\n0\r\n\r\n", true, "<a/>"},
      {"a chunk longer than the message", head + "1000\r\n<a/>\r\n0\r\n\r\n", false, ""},
      {"a chunk length past 2^31", head + "fffffffff\r\n<a/>\r\n0\r\n\r\n", false, ""},
      {"a chunk ending at the message's end", head + "4\r\n<a/>", false, ""},
      {"a request line, then a request taken for chunks",
       "GET /Default?operation=scan HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
       "POST /Default HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n2/0&'arcxm<",
       false, ""},
      {"not chunked", "POST /Default HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>", true, "<a/>"},
      // YAZ's method runs to the first space, line feeds and all; its request
      // line then ends at the next CR or LF.
      {"a method holding a line feed, chunks inside",
       "POSTX\r\nY /Default HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n<a/>\r\n0\r\n\r\n",
       true, "<a/>"},
      {"a method holding a line feed, a chunk longer than the message",
       "POSTX\r\nY /Default HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1000\r\n<a/>\r\n0\r\n\r\n",
       false, ""},
      {"a method holding an empty line, a chunk past the end",
       "POShunked\r\n\r\na/tT /Default HTTP/1.~1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "\r\na/ti0\r\n\r\n",
       false, ""},
      // YAZ reads a header's name and value as C strings: what follows a zero byte is lost.
      {"a zero byte after the header's name",
       std::string("POST /Default HTTP/1.1\r\nTransfer-Encoding\0: chunked\r\n\r\n", 55) +
           "1000\r\n<a/>\r\n0\r\n\r\n",
       false, ""},
      {"a zero byte after the header's value",
       std::string("POST /Default HTTP/1.1\r\nTransfer-Encoding: chunked\0x\r\n\r\n", 56) +
           "1000\r\n<a/>\r\n0\r\n\r\n",
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.decoded, HttpChunksInBounds(c.bytes.data(), static_cast<int>(c.bytes.size())));
    std::string copy = c.bytes;
    ODR odr = odr_createmem(ODR_DECODE);
    odr_setbuf(odr, copy.data(), static_cast<int>(copy.size()), 0);
    Z_GDU* gdu = nullptr;
    const int ok = z_GDU(odr, &gdu, 0, nullptr);
    if (c.decoded) {
      ASSERT_TRUE(ok);
      ASSERT_EQ(Z_GDU_HTTP_Request, gdu->which);
      EXPECT_EQ(c.content, std::string(gdu->u.HTTP_Request->content_buf,
                                       static_cast<size_t>(gdu->u.HTTP_Request->content_len)));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(OHTTP, odr_geterror(odr));
    }
    odr_destroy(odr);
  }
  const std::string ber("\x30\x03\x02\x01\x05", 5);
  EXPECT_TRUE(HttpChunksInBounds(ber.data(), static_cast<int>(ber.size())));
}

TEST(RequestBounds, AnHttpRequestWithMoreParametersThanAnSruRequestNeedsIsRefused) {
  // YAZ's SRU decoder takes time in the square of the x- parameters: one
  // request of a megabyte (175 000 of them) held a processor for a minute.
  auto params = [](int n) {
    std::string text = "version=1.2&operation=explain";
    for (int i = 2; i < n; ++i) text += "&x-a=1";
    return text;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool decoded;
  } cases[] = {
      {"a query of the most parameters",
       "GET /Default?" + params(kMaxSruParameters) + " HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"a query of one more",
       "GET /Default?" + params(kMaxSruParameters + 1) + " HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"a form of one more",
       "POST /Default HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " + std::to_string(params(kMaxSruParameters + 1).size()) + "\r\n\r\n" +
           params(kMaxSruParameters + 1),
       false},
      {"a form that names its code set",
       "POST /Default HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8"
       "\r\nContent-Length: " + std::to_string(params(kMaxSruParameters + 1).size()) +
           "\r\n\r\n" + params(kMaxSruParameters + 1),
       false},
      // YAZ reads a form's parameters from its body alone: those of the
      // address do not add to them.
      {"a form of 600 under an address of 600",
       "POST /Default?" + params(600) + " HTTP/1.1\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(params(600).size()) +
           "\r\n\r\n" + params(600),
       true},
      // A GET's parameters are its address's, whatever its body.
      {"a GET of one more with a small form body",
       "GET /Default?" + params(kMaxSruParameters + 1) + " HTTP/1.1\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1",
       false},
      // A SOAP body is XML: its ampersands begin entities, not parameters.
      {"a SOAP body full of ampersands",
       "POST /Default HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(params(kMaxSruParameters + 1).size()) + "\r\n\r\n" +
           params(kMaxSruParameters + 1),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = c.bytes;
    ODR odr = odr_createmem(ODR_DECODE);
    odr_setbuf(odr, copy.data(), static_cast<int>(copy.size()), 0);
    Z_GDU* gdu = nullptr;
    const int ok = z_GDU(odr, &gdu, 0, nullptr);
    EXPECT_EQ(c.decoded, ok != 0);
    if (!c.decoded) {
      EXPECT_EQ(OHTTP, odr_geterror(odr));
    }
    odr_destroy(odr);
  }
}

TEST(RequestBounds, SruScanMaximumTermsIsBoundedAndOtherRequestsAreLeftAlone) {
  ODR odr = odr_createmem(ODR_DECODE);
  Z_SRW_PDU* scan = yaz_srw_get(odr, Z_SRW_scan_request);
  scan->u.scan_request->maximumTerms = odr_intdup(odr, INT_MAX);
  EXPECT_TRUE(BoundSrwScanRequest(scan));
  EXPECT_EQ(kMaxScanEntries, *scan->u.scan_request->maximumTerms);
  EXPECT_FALSE(BoundSrwScanRequest(scan));  // already within the bound

  Z_SRW_PDU* no_maximum = yaz_srw_get(odr, Z_SRW_scan_request);
  no_maximum->u.scan_request->maximumTerms = nullptr;
  EXPECT_FALSE(BoundSrwScanRequest(no_maximum));
  Z_SRW_PDU* search = yaz_srw_get(odr, Z_SRW_searchRetrieve_request);
  EXPECT_FALSE(BoundSrwScanRequest(search));
  EXPECT_FALSE(BoundSrwScanRequest(nullptr));
  EXPECT_FALSE(BoundScanRequest(nullptr));
  odr_destroy(odr);
}

TEST(RequestBounds, SruMaximumRecordsIsBoundedAndOtherRequestsAreLeftAlone) {
  ODR odr = odr_createmem(ODR_DECODE);
  const Bounded cases[] = {
      {10, 10},
      {kMaxPresentRecords, kMaxPresentRecords},
      {kMaxPresentRecords + 1, kMaxPresentRecords},
      {INT_MAX, kMaxPresentRecords},
      {-1, -1},  // YAZ's own diagnostic
  };
  for (const auto& c : cases) {
    Z_SRW_PDU* search = yaz_srw_get(odr, Z_SRW_searchRetrieve_request);
    search->u.request->maximumRecords = odr_intdup(odr, c.asked);
    EXPECT_EQ(c.asked != c.decoded, BoundSrwSearchRequest(search)) << c.asked;
    EXPECT_EQ(c.decoded, *search->u.request->maximumRecords) << c.asked;
  }
  Z_SRW_PDU* no_maximum = yaz_srw_get(odr, Z_SRW_searchRetrieve_request);
  no_maximum->u.request->maximumRecords = nullptr;
  EXPECT_FALSE(BoundSrwSearchRequest(no_maximum));
  Z_SRW_PDU* scan = yaz_srw_get(odr, Z_SRW_scan_request);
  scan->u.scan_request->maximumTerms = odr_intdup(odr, INT_MAX);
  EXPECT_FALSE(BoundSrwSearchRequest(scan));
  EXPECT_EQ(INT_MAX, *scan->u.scan_request->maximumTerms);
  EXPECT_FALSE(BoundSrwSearchRequest(nullptr));
  odr_destroy(odr);
}

// The nesting of operators in a query YAZ's PQF parser made.
int ParsedNesting(const Z_RPNStructure* node) {
  if (!node || node->which != Z_RPNStructure_complex) return 0;
  return 1 + std::max(ParsedNesting(node->u.complex->s1), ParsedNesting(node->u.complex->s2));
}

TEST(RequestBounds, PqfNestingIsReadAsYazReadsTheTokens) {
  const struct {
    const char* pqf;
    int depth;
  } cases[] = {
      {"", 0},
      {"a", 0},
      {"@attr 1=4 a", 0},
      {"@and a b", 1},
      {"@and @and a b c", 2},
      {"@and a @and b c", 2},
      {"@or @and a b @and c d", 2},
      {"@and @and a b @and @and c d e", 3},
      {"@attrset bib-1 @and @attr bib-1 1=4 a @attr 2=3 b", 1},
      {"@and @1=4 a @attr 1=4 b", 1},  // "@" before a digit is @attr
      {"@prox 0 3 1 2 k 2 @and a b c", 2},
      {"@and @set s1 @term string b", 1},
      // Quoted terms are one token, whatever they hold.
      {"@and \"@and @and\" b", 1},
      {"@and \"a \\\" @and\" b", 1},
      {"@and {x @or y} b", 1},
      // YAZ compares a keyword but for its last character, and case matters.
      {"@anx @ox a b c", 2},
      {"@AND a b", 0},
      {"@andx a b", 0},
      // Only a blank parts tokens: "a\tb" is one term.
      {"@and a\tb @and a\tb @and a b", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.depth, PqfNesting(c.pqf, 100)) << c.pqf;
    ODR odr = odr_createmem(ODR_ENCODE);
    YAZ_PQF_Parser parser = yaz_pqf_create();
    if (const Z_RPNQuery* query = yaz_pqf_parse(parser, odr, c.pqf)) {
      EXPECT_EQ(ParsedNesting(query->RPNStructure), c.depth) << c.pqf;
    }
    yaz_pqf_destroy(parser);
    odr_destroy(odr);
  }
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "@or ";
  EXPECT_EQ(4, PqfNesting(deep + "a b c d e f", 3));  // beyond the limit: limit + 1
}

TEST(RequestBounds, SruQueriesNestedDeeperThanASearchMayBeAreNotParsed) {
  ODR odr = odr_createmem(ODR_DECODE);
  auto nested = [](int depth) {
    std::string pqf;
    for (int i = 0; i < depth; ++i) pqf += "@and ";
    for (int i = 0; i <= depth; ++i) pqf += "a ";
    return pqf;
  };
  const struct {
    const char* type;
    int depth;
    bool refused;
  } cases[] = {
      {"pqf", 1, false},
      {"pqf", kMaxQueryNesting, false},
      {"pqf", kMaxQueryNesting + 1, true},
      {"pqf", 150000, true},
      {"cql", 150000, false},  // YAZ hands CQL on as it stands
  };
  for (const auto& c : cases) {
    Z_SRW_PDU* search = yaz_srw_get(odr, Z_SRW_searchRetrieve_request);
    search->u.request->queryType = odr_strdup(odr, c.type);
    search->u.request->query = odr_strdup(odr, nested(c.depth).c_str());
    EXPECT_EQ(c.refused, BoundSrwSearchRequest(search)) << c.type << " " << c.depth;
    EXPECT_EQ(c.refused ? "pqf nested deeper than 1000 levels" : c.type,
              std::string(search->u.request->queryType))
        << c.depth;
  }
  odr_destroy(odr);
}

// YAZ's server dumps a request that does not decode into its log. A megabyte of
// nested indefinite lengths (two bytes a level) once took the dump, and the
// process, down by recursion; now the dump stops after the first bytes. It runs
// on a thread with a small stack, as an association's dump would.
TEST(RequestBounds, TheDumpOfADeeplyNestedRequestStopsEarly) {
  std::string nested;
  for (int i = 0; i < (1 << 19); ++i) nested += "\x30\x80";
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 512 * 1024);
  struct Dump {
    std::FILE* log;
    const std::string* bytes;
  } dump{log, &nested};
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(
                   &thread, &attributes,
                   [](void* arg) -> void* {
                     auto* d = static_cast<Dump*>(arg);
                     odr_dumpBER(d->log, d->bytes->data(), static_cast<int>(d->bytes->size()));
                     return nullptr;
                   },
                   &dump));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::rewind(log);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "(the dump shows the first 2048 of the request's 1048576 bytes)\n");
  std::fclose(log);
}

// YAZ's dump writes a line for each element: 2 KB of empty elements, within
// the dump's byte bound, made 1 000 lines from one request. The log takes the
// first lines and a count of the rest.
TEST(RequestBounds, TheDumpOfARequestOfManyElementsKeepsItsFirstLines) {
  // A searchRequest ([22], constructed) of 1 000 empty [9] elements.
  std::string elements("\xB6\x82\x07\xD0", 4);
  for (int i = 0; i < 1000; ++i) elements += std::string("\x89\x00", 2);
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  odr_dumpBER(log, elements.data(), static_cast<int>(elements.size()));
  std::rewind(log);
  std::vector<std::string> lines;
  char line[200] = {};
  while (std::fgets(line, sizeof line, log)) lines.emplace_back(line);
  std::fclose(log);
  ASSERT_EQ(static_cast<size_t>(kMaxRequestDumpLines) + 1, lines.size());
  EXPECT_NE(std::string::npos, lines.front().find("[22]")) << lines.front();
  EXPECT_NE(std::string::npos, lines[1].find("[9]")) << lines[1];
  EXPECT_EQ(0u, lines.back().find("(the dump's further ")) << lines.back();
  EXPECT_NE(std::string::npos, lines.back().find(" lines are left out)")) << lines.back();
}

}  // namespace
}  // namespace qn
