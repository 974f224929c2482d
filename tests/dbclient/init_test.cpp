// The init handler: credentials, character-set proposals and the session it
// leaves behind, on requests built as YAZ's front end builds them.
#include "dbclient/qnz3950/init.h"

#include <gtest/gtest.h>
#include <yaz/charneg.h>
#include <yaz/odr.h>
#include <yaz/proto.h>

#include <memory>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/linmod.h"
#include "dbclient/fake_services.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn {
namespace {

using test::FakeManagers;

// Each test fills a zeroed request, puts the gateway's settings in the client context's config,
// calls one layer of the handler and checks the result with the request's changed fields. The
// layers are CheckAuthentication and SelectCharsetMode alone, InitSession, and BendInit around
// them. Everything a request points to lives in the fixture's ODR memory, so it lasts until the
// next Fresh or TearDown. The config and the fake services outlive a test object, which is why
// SetUp clears the one and TearDown puts back what the other replaced.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = FakeManagers::Install();
    Fresh();
  }
  // A new request and result, and the gateway's keys back to their defaults.
  void Fresh() {
    // The first call finds odr_ null. Later calls free all that Open, IdPass, Other and Proposal
    // made, so the request is zeroed right after to leave no pointer into the old memory.
    if (odr_) odr_destroy(odr_);
    odr_ = odr_createmem(ODR_ENCODE);
    request_ = {};
    request_.stream = odr_;
    result_ = {};
    // An erased key makes the handler use its default, which an empty value might not. A test that
    // sets a further key must add it here, or the value carries over into later cases and tests.
    for (const char* key : {"z39auth", "z39user", "z39pass", "z39charset", "z39database"})
      GetClientContext().config.erase(key);
  }

  void TearDown() override {
    odr_destroy(odr_);
    session_services::SetServicesForTest(saved_);
  }
  static void Set(const char* key, const char* value) { GetClientContext().config[key] = value; }

  // Null text leaves the open string itself null, which the handler must take as different from an
  // absent auth: with default settings the first is accepted and the second gives 1011.
  Z_IdAuthentication* Open(const char* text) {
    auto* auth = static_cast<Z_IdAuthentication*>(odr_malloc(odr_, sizeof(Z_IdAuthentication)));
    auth->which = Z_IdAuthentication_open;
    auth->u.open = text ? odr_strdup(odr_, text) : nullptr;
    return auth;
  }
  // User and password can be null independently of each other; the group is filled in so that only
  // those two vary.
  Z_IdAuthentication* IdPass(const char* user, const char* password) {
    auto* auth = static_cast<Z_IdAuthentication*>(odr_malloc(odr_, sizeof(Z_IdAuthentication)));
    auth->which = Z_IdAuthentication_idPass;
    auth->u.idPass = static_cast<Z_IdPass*>(odr_malloc(odr_, sizeof(Z_IdPass)));
    auth->u.idPass->groupId = odr_strdup(odr_, "group");
    auth->u.idPass->userId = user ? odr_strdup(odr_, user) : nullptr;
    auth->u.idPass->password = password ? odr_strdup(odr_, password) : nullptr;
    return auth;
  }
  // Serves the kinds whose content plays no part in the check: the union gets ODR's null value as
  // a placeholder, and only the kind in which tells the cases apart.
  Z_IdAuthentication* Other(int which) {
    auto* auth = static_cast<Z_IdAuthentication*>(odr_malloc(odr_, sizeof(Z_IdAuthentication)));
    auth->which = which;
    auth->u.anonymous = odr_nullval();
    return auth;
  }
  // The names come by value because YAZ takes a pointer to non-const elements. The result is the
  // negotiation record inside the EXTERNAL, the form in which the request's charneg_request holds
  // it.
  Z_CharSetandLanguageNegotiation* Proposal(std::vector<const char*> names) {
    Z_External* ext = yaz_set_proposal_charneg(odr_, names.data(), static_cast<int>(names.size()),
                                               nullptr, 0, 1);
    return ext->u.charNeg3;
  }

  session_services::Services saved_{};
  ODR odr_ = nullptr;
  bend_initrequest request_{};
  bend_initresult result_{};
};

// The fields auth, user and password are the gateway's settings, where null leaves the key unset;
// first and second are what the client sends. A code of 0 means accepted, and a null text means
// the message is not compared.
struct AuthCase {
  const char* label;
  const char* auth;
  const char* user;
  const char* password;
  int credentials;  // 0 none, 1 open, 2 id/password, 3 anonymous, 4 other
  const char* first;
  const char* second;
  int code;
  const char* text;
};

// The open form is split at slashes and compared with the settings. With z39user "u" and z39pass
// unset, the text "u" is user "u" with an empty password and passes; once z39pass is "p", the same
// text gives 1011.
TEST_F(InitTest, CheckAuthentication) {
  const AuthCase cases[] = {
      {"defaults, none", nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1011,
       "Must provide valid credentials"},
      {"defaults, open /", nullptr, nullptr, nullptr, 1, "/", nullptr, 0, nullptr},
      {"defaults, open without text", nullptr, nullptr, nullptr, 1, nullptr, nullptr, 0, nullptr},
      {"defaults, id/password without both", nullptr, nullptr, nullptr, 2, nullptr, nullptr, 0,
       nullptr},
      {"anonymous with auth on", "1", nullptr, nullptr, 3, nullptr, nullptr, 1014,
       "Unsupported authentication mode"},
      {"other with auth on", "1", nullptr, nullptr, 4, nullptr, nullptr, 1014,
       "Unsupported authentication mode"},
      {"three pieces", "1", "u", "p", 1, "u/p/extra", nullptr, 0, nullptr},
      {"no slash: all user, empty password", "1", "u", nullptr, 1, "u", nullptr, 0, nullptr},
      {"no slash but a password wanted", "1", "u", "p", 1, "u", nullptr, 1011,
       "Invalid credentials specified"},
      {"empty pieces kept", "1", "", "p", 1, "/p", nullptr, 0, nullptr},
      {"id/password right", "1", "u", "p", 2, "u", "p", 0, nullptr},
      {"id/password wrong", "1", "u", "p", 2, "u", "P", 1011, "Invalid credentials specified"},
      {"auth off, none", "0", nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"auth off, anonymous", "0", nullptr, nullptr, 3, nullptr, nullptr, 0, nullptr},
      {"auth off, open", "0", nullptr, nullptr, 1, "u/p", nullptr, 1011,
       "Authentication not supported, must not provide credentials"},
      {"auth off, id/password", "0", nullptr, nullptr, 2, "u", "p", 1011,
       "Authentication not supported, must not provide credentials"},
      {"auth out of range is clamped to on", "7", nullptr, nullptr, 0, nullptr, nullptr, 1011,
       "Must provide valid credentials"},
      // A word is no number: it would read as 0 and let everyone in.
      {"auth as a word stays on", "yes", "u", "p", 0, nullptr, nullptr, 1011,
       "Must provide valid credentials"},
      {"auth off as a word stays on", "off", "u", "p", 2, "u", "P", 1011,
       "Invalid credentials specified"},
      {"auth as a word checks the credentials", "on", "u", "p", 2, "u", "p", 0, nullptr},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, a "0" set for z39auth in one row would still hold in a later row that leaves
    // the key unset.
    Fresh();
    if (c.auth) Set("z39auth", c.auth);
    if (c.user) Set("z39user", c.user);
    if (c.password) Set("z39pass", c.password);
    switch (c.credentials) {
      case 1: request_.auth = Open(c.first); break;
      case 2: request_.auth = IdPass(c.first, c.second); break;
      case 3: request_.auth = Other(Z_IdAuthentication_anonymous); break;
      case 4: request_.auth = Other(Z_IdAuthentication_other); break;
      default: request_.auth = nullptr; break;
    }
    // The return value and the diagnostic must agree: true goes with errcode 0, false with any
    // other code.
    EXPECT_EQ(c.code == 0, CheckAuthentication(&request_, &result_));
    EXPECT_EQ(c.code, result_.errcode);
    if (c.text) {
      EXPECT_STREQ(c.text, result_.errstring);
    }
  }
}

// A proposal naming ISO-8859-2 anywhere in its list selects mode 0, whatever is configured;
// otherwise the configured mode comes back. So "iso-8859-2" with 1 configured gives 0, while
// "UTF-8" gives 2 or 1 as configured. Case, dashes and a suffix such as "/1998" make no
// difference.
TEST_F(InitTest, CharsetProposals) {
  struct Case {
    std::vector<const char*> names;
    int configured;
    int mode;
  };
  const Case cases[] = {
      {{"ISO-8859-2"}, 2, 0},
      {{"iso-8859-2"}, 1, 0},
      {{"ISO8859-2"}, 2, 0},
      {{"ISO-8859-2/1998"}, 2, 0},
      {{"UTF-8", "ISO-8859-2"}, 2, 0},
      {{"UTF-8"}, 2, 2},
      {{"UTF-8"}, 1, 1},
      {{"ISO-8859-1"}, 2, 2},
      {{"ISO_8859-2"}, 2, 2},  // only dashes are dropped
      {{"", "ISO-8859-2"}, 2, 0},
      {{""}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names.back()) + " of " + std::to_string(c.names.size()));
    // The mode is a plain number, so the memory used for decoding the names can go as soon as it
    // is returned.
    NMEM nmem = nmem_create();
    request_.charneg_request = Proposal(c.names);
    EXPECT_EQ(c.mode, SelectCharsetMode(&request_, nmem, c.configured));
    nmem_destroy(nmem);
  }
  // Without a proposal there is nothing to decode: the configured mode is returned and the null
  // NMEM is not needed.
  request_.charneg_request = nullptr;
  EXPECT_EQ(1, SelectCharsetMode(&request_, nullptr, 1));
}

TEST_F(InitTest, ProposalWithUndecodableEntryIsSkipped) {
  Z_CharSetandLanguageNegotiation* neg = Proposal({"UTF-8", "ISO-8859-2"});
  // The first entry becomes an ISO 10646 set under an identifier YAZ has no name for.
  Z_OriginProposal_0* first = neg->u.proposal->proposedCharSets[0];
  // The kind and the union member must change together, since the decoder picks the member by the
  // kind.
  first->which = Z_OriginProposal_0_iso10646;
  first->u.iso10646 = static_cast<Z_Iso10646*>(odr_malloc(odr_, sizeof(Z_Iso10646)));
  first->u.iso10646->collections = nullptr;
  // The -1 ends the identifier, and odr_oiddup copies up to it.
  static const Odr_oid kUnknown[] = {1, 2, 3, 4, 5, -1};
  first->u.iso10646->encodingLevel = odr_oiddup(odr_, kUnknown);
  request_.charneg_request = neg;
  NMEM nmem = nmem_create();
  // With 2 configured, a 0 can only come from the second entry; a search that gave up at the first
  // would return 2.
  EXPECT_EQ(0, SelectCharsetMode(&request_, nmem, 2));
  nmem_destroy(nmem);
}

// The mode decides how records go out, not how queries are read: the query character set is
// ISO-8859-2 in every row. Only mode 0 reports records in the same set as the negotiated one, and
// "9" ends up with the same values as "2".
TEST_F(InitTest, InitSessionByMode) {
  struct Case {
    const char* z39charset;
    int record_charset;
    int same;
  };
  for (const Case& c : {Case{"0", 2, 1}, Case{"1", 5, 0}, Case{"2", 4, 0}, Case{"9", 4, 0}}) {
    SCOPED_TRACE(c.z39charset);
    Fresh();
    Set("z39charset", c.z39charset);
    Set("z39auth", "0");
    Set("z39database", "Konyvtar");
    // Cleared in every pass, so that the 1 checked below was set by this pass's InitSession and
    // not by an earlier one.
    SetThreadSlot(kSlotThrow, 0, 0);
    InitSession(&request_, &result_);
    auto* session = static_cast<CZ3950Session*>(result_.handle);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(0, result_.errcode);
    EXPECT_EQ(c.record_charset, session->record_charset);
    EXPECT_EQ(c.same, request_.records_in_same_charset);
    EXPECT_STREQ("ISO-8859-2", request_.query_charset);
    EXPECT_EQ("Konyvtar", session->database);
    EXPECT_EQ(1, request_.named_result_sets);
    EXPECT_NE(nullptr, request_.bend_search);
    EXPECT_NE(nullptr, request_.bend_fetch);
    EXPECT_NE(nullptr, request_.bend_present);
    EXPECT_NE(nullptr, request_.bend_scan);
    EXPECT_EQ(nullptr, request_.bend_sort);
    EXPECT_STREQ("QNZ3950", request_.implementation_name);
    EXPECT_STREQ("V2.01.01.CURRENT_BUILD_NUMBER", request_.implementation_version);
    EXPECT_NE(nullptr, session->manager);
    EXPECT_EQ(1u, GetThreadSlot(kSlotThrow));
    CloseSession(session);
  }
}

// The handle has to be there even after a refusal, because the session is already registered and
// BendClose is what takes it out, bringing the count from 1 to 0. InitSession by itself leaves the
// handlers unset; the ones that repeat the diagnostic are there after BendInit.
TEST_F(InitTest, RefusedClientStillGetsASession) {
  request_.auth = nullptr;  // defaults: credentials required
  InitSession(&request_, &result_);
  EXPECT_EQ(1011, result_.errcode);
  ASSERT_NE(nullptr, result_.handle);
  EXPECT_EQ(nullptr, request_.bend_search);  // no handlers for a refused client
  EXPECT_EQ(1u, AssociationRegistry::Get().SessionCount());
  BendClose(result_.handle);
  EXPECT_EQ(0u, AssociationRegistry::Get().SessionCount());
}

// YAZ may take up requests behind a refused Init (the program reads one
// request at a time, so it no longer does over its connections): each gets the
// Init's diagnostic from the handlers a refused Init installs.
TEST_F(InitTest, ARefusedInitsHandlersAnswerWithItsDiagnostic) {
  bend_initresult* result = BendInit(&request_);  // no credentials
  ASSERT_NE(nullptr, result);
  ASSERT_EQ(1011, result->errcode);
  ASSERT_NE(nullptr, request_.bend_search);
  // The diagnostic a handler leaves in a request of its kind.
  const auto code = [this, result](auto request, auto handler) {
    request.stream = odr_;
    handler(result->handle, &request);
    return request.errcode;
  };
  EXPECT_EQ((std::vector<int>{1011, 1011, 1011, 1011}),
            (std::vector<int>{code(bend_search_rr{}, request_.bend_search),
                              code(bend_fetch_rr{}, request_.bend_fetch),
                              code(bend_present_rr{}, request_.bend_present),
                              code(bend_scan_rr{}, request_.bend_scan)}));
  EXPECT_EQ(0, FakeManagers::created);  // the server is asked nothing
  BendClose(result->handle);
}

// With authentication off, the request without credentials passes that check, so the 100 comes
// from the manager that could not be created and not from a 1011 before it.
TEST_F(InitTest, FailedManagerGivesInitializationFailed) {
  Set("z39auth", "0");
  FakeManagers::fail_create = true;
  bend_initresult* result = BendInit(&request_);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(100, result->errcode);
  EXPECT_STREQ("Initialization failed", result->errstring);
  ASSERT_NE(nullptr, result->handle);  // the close handler frees it
  BendClose(result->handle);
  EXPECT_EQ(0u, AssociationRegistry::Get().SessionCount());
}

}  // namespace
}  // namespace qn
