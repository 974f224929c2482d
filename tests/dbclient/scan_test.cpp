// The scan handler against a stand-in for the server's key lists: the index
// chosen from the Use attribute, the start text, how many items are walked and
// which become entries, the status, and the diagnostics of the checks.
#include "dbclient/qnz3950/scan.h"

#include <gtest/gtest.h>
#include <yaz/odr.h>
#include <yaz/pquery.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/event_test_util.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/handlers.h"
#include "dbclient/qnz3950/session.h"

namespace qn {
namespace {

using test::FakeManagers;

// A key list of the server: it starts at the start text and hands its items to
// the visitor until the items asked for are walked or it ends.
struct FakeKeyList {
  static inline std::vector<std::pair<std::string, uint32_t>> keys;  // ISO-8859-2 texts
  static inline int walks = 0;
  static inline uint16_t index = 0;
  static inline uint32_t items = 0;
  static inline std::string start_internal;
  static bool Walk(TManager*, const ExpKeyVisitor& visitor, uint16_t list, uint32_t count,
                   const char* start) {
    ++walks;
    index = list;
    items = count;
    start_internal = start ? start : "<null>";
    uint32_t walked = 0;
    for (const auto& [text, occurrences] : keys) {
      if (walked == count) return false;
      const std::string internal = CZ3950Session::ToServerText(text);
      ExpKeyItem item;
      item.count = occurrences;
      item.key = internal;
      visitor(item);
      ++walked;
    }
    return true;
  }
};


class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_scan_ = scan_services::SetServicesForTest({&FakeKeyList::Walk});
    FakeKeyList::keys.clear();
    for (int i = 1; i <= 20; ++i)
      FakeKeyList::keys.push_back({"t\xE9rm" + std::to_string(100 + i), static_cast<uint32_t>(i)});
    FakeKeyList::walks = 0;
    FakeKeyList::start_internal.clear();
    odr_ = odr_createmem(ODR_ENCODE);
    session_.database = "Default";
  }
  void TearDown() override {
    odr_destroy(odr_);
    scan_services::SetServicesForTest(saved_scan_);
  }

  // A request as YAZ's front end hands it: the entries are allocated.
  bend_scan_rr Request(const char* pqf, int position = 1, int entries = 10) {
    bend_scan_rr r{};
    r.stream = odr_;
    r.num_bases = 1;
    r.basenames = static_cast<char**>(odr_malloc(odr_, sizeof(char*)));
    r.basenames[0] = odr_strdup(odr_, "Default");
    if (pqf) {
      YAZ_PQF_Parser parser = yaz_pqf_create();
      Odr_oid* set = nullptr;
      r.term = yaz_pqf_scan(parser, odr_, &set, pqf);
      yaz_pqf_destroy(parser);
      EXPECT_NE(nullptr, r.term) << pqf;
    }
    r.step_size = static_cast<int*>(odr_malloc(odr_, sizeof(int)));
    *r.step_size = 0;
    r.term_position = position;
    r.num_entries = entries;
    r.entries = static_cast<scan_entry*>(odr_malloc(odr_, sizeof(scan_entry) * entries));
    r.status = BEND_SCAN_PARTIAL;
    return r;
  }
  int Scan(bend_scan_rr& r) { return BendScan(&session_, &r); }
  static std::vector<std::string> Terms(const bend_scan_rr& r) {
    std::vector<std::string> out;
    for (int i = 0; i < r.num_entries; ++i) out.push_back(r.entries[i].term);
    return out;
  }
  // One more Use element behind those of the start term.
  void AddUse(bend_scan_rr& r, int64_t value) {
    Z_AttributeList* list = r.term->attributes;
    auto** elements = static_cast<Z_AttributeElement**>(
        odr_malloc(odr_, sizeof(Z_AttributeElement*) * static_cast<size_t>(list->num_attributes + 1)));
    for (int i = 0; i < list->num_attributes; ++i) elements[i] = list->attributes[i];
    auto* e = static_cast<Z_AttributeElement*>(odr_malloc(odr_, sizeof(Z_AttributeElement)));
    *e = Z_AttributeElement{};
    e->attributeType = odr_intdup(odr_, 1);
    e->which = Z_AttributeValue_numeric;
    e->value.numeric = odr_intdup(odr_, value);
    elements[list->num_attributes++] = e;
    list->attributes = elements;
  }
  static std::string Errstring(const bend_scan_rr& r) { return r.errstring ? r.errstring : ""; }

  CZ3950Session session_;
  test::FakeServicesScope services_;
  scan_services::Services saved_scan_{};
  ODR odr_ = nullptr;
};

TEST_F(ScanTest, UseAttributeChoosesTheIndexAndFormatsTheStartTerm) {
  struct Case {
    const char* pqf;
    uint16_t index;
    std::string start;  // ISO-8859-2
  };
  const Case cases[] = {
      {nullptr, 48, "0"},                                    // no term: titles from "0"
      {"@attr 1=1003 \"\\\"N\xE1" "das\\\"\"", 325, "N\xE1" "das"},  // quotes removed
      {"@attr 1=4 'tenger'", 48, "tenger"},                  // single quotes trimmed
      {"@attr 2=3 \"\\\"raw\\\"\"", 48, "\"raw\""},          // no Use: the text unchanged
      {"@attr 1=65540 x", 48, "x"},                          // the low 16 bits: Use 4
      // No Use, other term types: the term was dropped and the list began at "0".
      {"@attr 2=3 @term string \"\\\"pet\"", 48, "\"pet"},
      {"@attr 2=3 @term numeric 1984", 48, "1984"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pqf ? c.pqf : "(no term)");
    bend_scan_rr r = Request(c.pqf);
    Scan(r);
    EXPECT_EQ(0, r.errcode) << Errstring(r);
    EXPECT_EQ(c.index, FakeKeyList::index);
    EXPECT_EQ(CZ3950Session::ToServerText(c.start), FakeKeyList::start_internal);
  }
  EXPECT_NE(nullptr, session_.manager);
}

// The server's key list is walked forward from the start term only, so the
// answer always begins there and says so: its position of term is 1, whatever
// position the client preferred, and no term at the start point is dropped.
TEST_F(ScanTest, AScanAfterTheStopBeganAsksTheServerNothing) {
  // A Scan that a client sent behind a request the stop ended would walk the
  // server's key list and wait for its chunks with nothing left to end the wait.
  AssociationRegistry::Get().BeginStop();
  bend_scan_rr r = Request("@attr 1=4 t", 1, 3);
  Scan(r);
  AssociationRegistry::Get().Restart();
  EXPECT_EQ(14, r.errcode);
  EXPECT_EQ("Server stopping", Errstring(r));
  EXPECT_EQ(FakeKeyList::walks, 0);
  bend_scan_rr again = Request("@attr 1=4 t", 1, 3);
  Scan(again);
  EXPECT_EQ(0, again.errcode) << Errstring(again);
  EXPECT_EQ(FakeKeyList::walks, 1);
}

TEST_F(ScanTest, EntriesFromTheStartTermWithATruthfulPosition) {
  struct Case {
    int position, wanted;
    size_t list;           // items in the server's list
    uint32_t walked;       // items asked for
    int count;             // the entries: items 1..count of the list
    bend_scan_status status;
  };
  const Case cases[] = {
      {1, 10, 20, 11, 10, BEND_SCAN_PARTIAL},          // the start term first
      {3, 5, 20, 6, 5, BEND_SCAN_PARTIAL},             // not items 3 to 7
      {5, 5, 20, 6, 5, BEND_SCAN_PARTIAL},             // the start term would be last
      {9, 5, 20, 6, 5, BEND_SCAN_PARTIAL},             // beyond the entries wanted
      {1, 10, 4, 11, 4, BEND_SCAN_SUCCESS},            // the list ends first
      {3, 5, 4, 6, 4, BEND_SCAN_SUCCESS},
      {0, 2, 20, 3, 2, BEND_SCAN_PARTIAL},
      {-7, 2, 20, 3, 2, BEND_SCAN_PARTIAL},
      {2147483647, 5, 20, 6, 5, BEND_SCAN_PARTIAL},    // a huge position costs nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << " wanted " << c.wanted
                                      << " list " << c.list);
    FakeKeyList::keys.resize(c.list);
    bend_scan_rr r = Request("@attr 1=4 t", c.position, c.wanted);
    Scan(r);
    EXPECT_EQ(0, r.errcode) << Errstring(r);
    EXPECT_EQ(c.walked, FakeKeyList::items);
    EXPECT_EQ(1, r.term_position);
    ASSERT_EQ(c.count, r.num_entries);
    for (int i = 0; i < r.num_entries; ++i) {
      const auto& [text, occurrences] = FakeKeyList::keys[static_cast<size_t>(i)];
      EXPECT_EQ(text, r.entries[i].term);  // back in ISO-8859-2
      EXPECT_EQ(r.entries[i].term, r.entries[i].display_term);
      EXPECT_EQ(occurrences, r.entries[i].occurrences);
      EXPECT_EQ(0, r.entries[i].errcode);
      EXPECT_EQ(nullptr, r.entries[i].errstring);
    }
    EXPECT_EQ(c.status, r.status);
  }
}

// An SRU client's start term comes in UTF-8 and its entries go back in UTF-8
// (its answer is an XML document in UTF-8); a Z39.50 client's stay ISO-8859-2.
TEST_F(ScanTest, AnSruRequestsTermsAreUtf8BothWays) {
  NoteSruRequest();
  for (const char* pqf : {"@attr 1=1003 N\xC3\xA1" "das", "@attr 2=3 N\xC3\xA1" "das"}) {
    SCOPED_TRACE(pqf);
    bend_scan_rr r = Request(pqf, 1, 3);
    Scan(r);
    EXPECT_EQ(0, r.errcode) << Errstring(r);
    EXPECT_EQ(CZ3950Session::ToServerText("N\xE1" "das"), FakeKeyList::start_internal);
    EXPECT_EQ((std::vector<std::string>{"t\xC3\xA9rm101", "t\xC3\xA9rm102", "t\xC3\xA9rm103"}),
              Terms(r));
    EXPECT_STREQ(r.entries[0].term, r.entries[0].display_term);
  }
  // A Z39.50 request on the same connection (a client may send both): its
  // terms are ISO-8859-2 whatever came before it, and so are its entries.
  NoteZ3950Request();
  bend_scan_rr r = Request("@attr 1=1003 N\xE1" "das", 1, 1);
  Scan(r);
  EXPECT_EQ(CZ3950Session::ToServerText("N\xE1" "das"), FakeKeyList::start_internal);
  EXPECT_EQ(std::vector<std::string>{"t\xE9rm101"}, Terms(r));
  // And an SRU request after it is UTF-8 again.
  NoteSruRequest();
  bend_scan_rr again = Request("@attr 1=1003 N\xC3\xA1" "das", 1, 1);
  Scan(again);
  EXPECT_EQ(CZ3950Session::ToServerText("N\xE1" "das"), FakeKeyList::start_internal);
  EXPECT_EQ(std::vector<std::string>{"t\xC3\xA9rm101"}, Terms(again));
  ForgetConnection();
}

// A start term that cannot be read (none of an SRU term's letters has an
// ISO-8859-2 byte, or a term type the query rules refuse) gets diagnostic 14,
// without a walk of the list and without the console line of an unknown
// exception that the catch ladder wrote for it.
TEST_F(ScanTest, AStartTermThatCannotBeReadGets14AndNoWalk) {
  const test::LogCapture log;
  const struct {
    bool sru;
    const char* pqf;
  } cases[] = {
      {true, "@attr 1=4 \xD0\xA2\xD0\xBE"},  // Cyrillic, with a Use
      {true, "\xD0\xA2\xD0\xBE"},             // and without: the list began at "0"
      {false, "@attr 1=4 @term null x"},        // a term type the rules refuse
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pqf);
    if (c.sru)
      NoteSruRequest();
    else
      NoteZ3950Request();
    test::LogCapture::Clear();
    FakeKeyList::walks = 0;
    bend_scan_rr r = Request(c.pqf, 1, 3);
    Scan(r);
    EXPECT_EQ(14, r.errcode);
    EXPECT_EQ(kFatalProcessingError, Errstring(r));
    EXPECT_EQ(0, FakeKeyList::walks);
    const std::vector<uint32_t> levels = test::LogCapture::Levels();
    for (const uint32_t level : levels) EXPECT_GE(level, 2u);
    EXPECT_FALSE(test::LogCapture::Has(L"Unknown exception"));
  }
  // An index that is not offered is the answer before the term is read.
  NoteSruRequest();
  for (const char* pqf : {"@attr 1=9999 \xD0\xA2\xD0\xBE", "@attr 1=4 @attr 1=9999 \xD0\xA2\xD0\xBE"}) {
    SCOPED_TRACE(pqf);
    bend_scan_rr other = Request(pqf, 1, 3);
    Scan(other);
    EXPECT_EQ(1024, other.errcode);
    EXPECT_EQ("Attribute:9999", Errstring(other));
  }
  ForgetConnection();
}

// One scan walks at most kMaxScanEntries entries of the index (and one item
// more, to tell whether the list goes on), however many terms are asked for.
TEST_F(ScanTest, TheWalkIsBounded) {
  FakeKeyList::keys.clear();
  for (int i = 0; i < kMaxScanEntries + 50; ++i)
    FakeKeyList::keys.push_back({"k" + std::to_string(100000 + i), 1});
  bend_scan_rr r = Request("@attr 1=4 k", 1, kMaxScanEntries + 40);
  Scan(r);
  EXPECT_EQ(0, r.errcode) << Errstring(r);
  EXPECT_EQ(static_cast<uint32_t>(kMaxScanEntries) + 1, FakeKeyList::items);
  ASSERT_EQ(kMaxScanEntries, r.num_entries);
  EXPECT_STREQ(FakeKeyList::keys[kMaxScanEntries - 1].first.c_str(),
               r.entries[kMaxScanEntries - 1].term);
  EXPECT_EQ(BEND_SCAN_PARTIAL, r.status);
  EXPECT_EQ(1, r.term_position);
}

TEST_F(ScanTest, NothingWantedWalksNothing) {
  bend_scan_rr r = Request("@attr 1=4 t", 0, 0);
  Scan(r);
  EXPECT_EQ(0, r.errcode);
  EXPECT_EQ(0, r.num_entries);
  EXPECT_EQ(BEND_SCAN_SUCCESS, r.status);
  EXPECT_EQ(0, FakeKeyList::walks);
}

// Without a Use attribute the start term goes to the server as it came; one
// longer (in the server's code) than a key-list request carries is refused
// with diagnostic 11 and the limit, and nothing is asked of the server.
TEST_F(ScanTest, AStartTermLongerThanAKeyListRequestIsRefusedUnsent) {
  // A letter that takes two bytes in the server's code.
  std::string wide;
  for (int c = 0xA0; c <= 0xFF && wide.empty(); ++c)
    if (CZ3950Session::ToServerText(std::string(1, static_cast<char>(c))).size() == 2)
      wide.assign(1, static_cast<char>(c));
  ASSERT_FALSE(wide.empty());
  std::string wide_term;
  for (size_t i = 0; i <= kExpKeysMaxKeyBytes / 2; ++i) wide_term += wide;
  ASSERT_LT(wide_term.size(), kExpKeysMaxKeyBytes);  // fits before it is converted
  const struct {
    const char* label;
    std::string pqf;
    int code;
  } cases[] = {
      {"the longest that fits", std::string(kExpKeysMaxKeyBytes, 'x'), 0},
      {"one byte more", std::string(kExpKeysMaxKeyBytes + 1, 'x'), 11},
      {"longer only once converted", wide_term, 11},
      {"under a Use attribute: cut to 255 bytes", "@attr 1=4 " + wide_term, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeKeyList::walks = 0;
    bend_scan_rr r = Request(c.pqf.c_str());
    Scan(r);
    EXPECT_EQ(c.code, r.errcode);
    EXPECT_EQ(c.code ? std::to_string(kExpKeysMaxKeyBytes) : std::string(), Errstring(r));
    EXPECT_EQ(c.code ? 0 : 1, FakeKeyList::walks);
    if (!c.code) {
      EXPECT_LE(FakeKeyList::start_internal.size(), kExpKeysMaxKeyBytes);
    }
  }
}

TEST_F(ScanTest, RefusedRequests) {
  struct Case {
    const char* label;
    const char* pqf;
    std::function<void(bend_scan_rr&)> change;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"record reference has no scan index", "@attr 1=12 b1", nullptr, 1024, "Attribute:12"},
      {"unsupported Use", "@attr 1=9 x", nullptr, 1024, "Attribute:9"},
      // YAZ's PQF parser keeps one attribute of a type: the second is added.
      {"two Use with scan index", "@attr 1=4 x", [this](bend_scan_rr& r) { AddUse(r, 1003); }, 234,
       ""},
      {"second Use looked up first", "@attr 1=4 x", [this](bend_scan_rr& r) { AddUse(r, 9); }, 1024,
       "Attribute:9"},
      {"other types are not looked at", "@attr 1=4 @attr 2=3 x",
       [](bend_scan_rr& r) {
         for (int i = 0; i < r.term->attributes->num_attributes; ++i) {
           Z_AttributeElement* e = r.term->attributes->attributes[i];
           if (*e->attributeType == 2) e->which = Z_AttributeValue_complex;
         }
       },
       0, ""},
      {"step size", "@attr 1=4 x", [](bend_scan_rr& r) { *r.step_size = 2; }, 205, ""},
      {"two databases", "@attr 1=4 x", [](bend_scan_rr& r) { r.num_bases = 2; }, 23, ""},
      {"another database", "@attr 1=4 x",
       [this](bend_scan_rr& r) { r.basenames[0] = odr_strdup(odr_, "\tOther "); }, 109, "Other"},
      {"server away", "@attr 1=4 x",
       [](bend_scan_rr&) { connection_services::SetServicesForTest(test::FakeConnection::Disconnected()); },
       14, "Quenrel server unreachable"},
      // Errors of the start term have no code of their own in a scan.
      {"term type refused", "@attr 1=4 x",
       [](bend_scan_rr& r) { r.term->term->which = Z_Term_oid; }, 14, "Fatal processing error occured"},
      {"non-numeric Use", "@attr 1=4 x",
       [this](bend_scan_rr& r) {
         Z_AttributeElement* e = r.term->attributes->attributes[0];  // the Use element
         e->which = Z_AttributeValue_complex;
         e->value.complex = static_cast<Z_ComplexAttribute*>(odr_malloc(odr_, sizeof(Z_ComplexAttribute)));
         *e->value.complex = Z_ComplexAttribute{};
       },
       14, "Fatal processing error occured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeKeyList::walks = 0;
    connection_services::SetServicesForTest(test::FakeConnection::Connected());
    bend_scan_rr r = Request(c.pqf);
    if (c.change) c.change(r);
    Scan(r);
    EXPECT_EQ(c.code, r.errcode);
    EXPECT_EQ(c.text, Errstring(r));
    EXPECT_EQ(c.code == 0 ? 1 : 0, FakeKeyList::walks);
    if (c.code == 205) {
      EXPECT_EQ(0, *r.step_size);
    }
  }
}

}  // namespace
}  // namespace qn
