// Real Z39.50 clients (YAZ's ZOOM) against the server in this process: Init with
// and without credentials, requests sent behind a refused Init, the
// character-set proposals, a search while the Quenrel server is away, and
// Close freeing the association's session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/comstack.h>
#include <yaz/pquery.h>
#include <yaz/proto.h>
#include <yaz/zoom.h>

#include <chrono>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/context.h"
#include "client/log.h"
#include "qncore/format.h"
#include "dbclient/qnz3950/association_registry.h"
#include "support/apdu_bytes.h"
#include "support/zserver.h"

namespace qn {
namespace {

struct InitOutcome {
  int error = 0;
  std::string addinfo;
  std::string implementation_name;
  std::string implementation_version;
  std::string implementation_id;
  std::string negotiated_charset;
};

class Client {
 public:
  Client(const std::string& address, const std::map<std::string, std::string>& options) {
    ZOOM_options o = ZOOM_options_create();
    ZOOM_options_set(o, "timeout", "10");
    for (const auto& [key, value] : options) ZOOM_options_set(o, key.c_str(), value.c_str());
    connection_ = ZOOM_connection_create(o);
    ZOOM_options_destroy(o);
    ZOOM_connection_connect(connection_, address.c_str(), 0);
  }
  ~Client() { ZOOM_connection_destroy(connection_); }

  InitOutcome Outcome() const {
    InitOutcome outcome;
    const char* message = nullptr;
    const char* addinfo = nullptr;
    outcome.error = ZOOM_connection_error(connection_, &message, &addinfo);
    outcome.addinfo = addinfo ? addinfo : "";
    auto get = [this](const char* key) {
      const char* v = ZOOM_connection_option_get(connection_, key);
      return std::string(v ? v : "");
    };
    outcome.implementation_name = get("serverImplementationName");
    outcome.implementation_version = get("serverImplementationVersion");
    outcome.implementation_id = get("serverImplementationId");
    outcome.negotiated_charset = get("negotiation-charset");
    return outcome;
  }

  // Runs a PQF search; returns the error code and sets the diagnostic text.
  int Search(const char* pqf, std::string* addinfo, const char* setname = nullptr) {
    if (setname) ZOOM_connection_option_set(connection_, "setname", setname);
    ZOOM_resultset set = ZOOM_connection_search_pqf(connection_, pqf);
    const char* message = nullptr;
    const char* info = nullptr;
    const int error = ZOOM_connection_error(connection_, &message, &info);
    if (addinfo) *addinfo = info ? info : "";
    ZOOM_resultset_destroy(set);
    return error;
  }

 private:
  ZOOM_connection connection_;
};

class Z3950InitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::InProcessZServer(std::map<std::string, std::string>{{"z39database", "Default"}});
    ASSERT_TRUE(server_->started());
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(server_->Stop());
    EXPECT_EQ(0, server_->result());
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    auto& config = GetClientContext().config;
    config.erase("z39auth");
    config.erase("z39user");
    config.erase("z39pass");
    config.erase("z39charset");
  }
  static void Set(const std::string& key, const std::string& value) {
    GetClientContext().config[key] = value;
  }
  static test::InProcessZServer* server_;
};

test::InProcessZServer* Z3950InitTest::server_ = nullptr;

bool WaitForNoSessions(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (AssociationRegistry::Get().SessionCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(Z3950InitTest, AcceptedInitNamesTheImplementation) {
  Client client(server_->address(), {{"user", "/"}});
  const InitOutcome outcome = client.Outcome();
  ASSERT_EQ(0, outcome.error) << outcome.addinfo;
  // YAZ's front end appends its own name behind ours.
  EXPECT_EQ(0u, outcome.implementation_name.rfind("QNZ3950", 0)) << outcome.implementation_name;
  EXPECT_EQ(0u, outcome.implementation_version.rfind("V2.01.01.CURRENT_BUILD_NUMBER", 0))
      << outcome.implementation_version;
  EXPECT_NE(std::string::npos,
            outcome.implementation_id.find("Quenrel Z39.50 Server V4 V2.01.01.CURRENT_BUILD_NUMBER"))
      << outcome.implementation_id;
}

struct CredentialCase {
  const char* label;
  const char* auth;  // "z39auth", or null for the default
  const char* z39user;
  const char* z39pass;
  std::map<std::string, std::string> client;
  int error;
  const char* addinfo;
};

std::mutex g_log_lock;
std::wstring g_log_text;
void CaptureLog(uint32_t flags, const wchar_t* channel, const wchar_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log_text += FormatWStrV(format, copy);
  }
  va_end(copy);
  LogWrite(flags, channel, format, args);
}

// The log lines that say an Init was refused.
size_t RefusalLines() {
  std::lock_guard<std::mutex> guard(g_log_lock);
  size_t count = 0;
  for (size_t at = g_log_text.find(L"Init elutasítva"); at != std::wstring::npos;
       at = g_log_text.find(L"Init elutasítva", at + 1))
    ++count;
  return count;
}

TEST_F(Z3950InitTest, CredentialsAgainstTheConfiguration) {
  SetLogFunction(&CaptureLog);
  SetLogLevel(6);
  const CredentialCase cases[] = {
      {"defaults, none given", nullptr, nullptr, nullptr, {}, 1011, "Must provide valid credentials"},
      {"defaults, open \"/\"", nullptr, nullptr, nullptr, {{"user", "/"}}, 0, ""},
      {"defaults, open user", nullptr, nullptr, nullptr, {{"user", "someone"}}, 1011,
       "Invalid credentials specified"},
      {"open user/password", "1", "lib", "s3cret", {{"user", "lib/s3cret"}}, 0, ""},
      {"open, third piece ignored", "1", "lib", "s3cret", {{"user", "lib/s3cret/x"}}, 0, ""},
      {"id and password", "1", "lib", "s3cret", {{"user", "lib"}, {"password", "s3cret"}}, 0, ""},
      {"wrong password", "1", "lib", "s3cret", {{"user", "lib"}, {"password", "S3cret"}}, 1011,
       "Invalid credentials specified"},
      {"user case counts", "1", "lib", "s3cret", {{"user", "LIB/s3cret"}}, 1011,
       "Invalid credentials specified"},
      {"auth off, none given", "0", nullptr, nullptr, {}, 0, ""},
      {"auth off, open given", "0", nullptr, nullptr, {{"user", "lib"}}, 1011,
       "Authentication not supported, must not provide credentials"},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    if (c.auth) Set("z39auth", c.auth);
    if (c.z39user) Set("z39user", c.z39user);
    if (c.z39pass) Set("z39pass", c.z39pass);
    const size_t logged_before = RefusalLines();
    Client client(server_->address(), c.client);
    const InitOutcome outcome = client.Outcome();
    EXPECT_EQ(c.error, outcome.error);
    if (c.error != 0) {
      EXPECT_EQ(c.addinfo, outcome.addinfo);
    }
    // A refused Init says so in the log, with the client's address and why; an
    // operator saw nothing of clients that failed to log in.
    EXPECT_EQ(c.error != 0 ? 1u : 0u, RefusalLines() - logged_before);
    if (c.error != 0) {
      std::lock_guard<std::mutex> guard(g_log_lock);
      const std::string why(c.addinfo);
      const std::wstring line =
          L"Init elutasítva (tcp:127.0.0.1): " + std::wstring(why.begin(), why.end());
      EXPECT_NE(std::wstring::npos, g_log_text.find(line)) << "no line names the client and why";
    }
  }
  // Refused clients got a session too, and closing freed every one.
  EXPECT_TRUE(WaitForNoSessions(5000));
  SetLogFunction(&LogWrite);
  // The password never reaches the log, neither the configured one nor the client's.
  std::lock_guard<std::mutex> guard(g_log_lock);
  EXPECT_FALSE(g_log_text.empty());
  EXPECT_EQ(std::wstring::npos, g_log_text.find(L"s3cret"));
  EXPECT_EQ(std::wstring::npos, g_log_text.find(L"S3cret"));
}

// The messages of `which` kinds as a client encodes them, one after the other:
// an Init without credentials, and a Search, Present and Scan of the set
// "default".
std::string EncodedRequests(const std::vector<int>& which) {
  ODR odr = odr_createmem(ODR_ENCODE);
  YAZ_PQF_Parser parser = yaz_pqf_create();
  char database[] = "Default";  // outlives each message's memory
  char* databases[] = {database};
  std::string bytes;
  for (const int kind : which) {
    Z_APDU* apdu = zget_APDU(odr, kind);
    if (kind == Z_APDU_searchRequest) {
      apdu->u.searchRequest->num_databaseNames = 1;
      apdu->u.searchRequest->databaseNames = databases;
      Z_Query* query = static_cast<Z_Query*>(odr_malloc(odr, sizeof(Z_Query)));
      query->which = Z_Query_type_1;
      query->u.type_1 = yaz_pqf_parse(parser, odr, "@attr 1=4 a");
      apdu->u.searchRequest->query = query;
    } else if (kind == Z_APDU_presentRequest) {
      apdu->u.presentRequest->resultSetId = odr_strdup(odr, "default");
    } else if (kind == Z_APDU_scanRequest) {
      apdu->u.scanRequest->num_databaseNames = 1;
      apdu->u.scanRequest->databaseNames = databases;
      apdu->u.scanRequest->termListAndStartPoint =
          yaz_pqf_scan(parser, odr, &apdu->u.scanRequest->attributeSet, "@attr 1=4 a");
    }
    const std::string message = test::EncodedApdu(odr, apdu);
    if (message.empty()) break;
    bytes += message;
  }
  yaz_pqf_destroy(parser);
  odr_destroy(odr);
  return bytes;
}

// Sends `bytes` in one write to the server at `port` and gives what comes back
// until the server closes or 10 s pass.
std::string SendAndReadAll(int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answers;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    pollfd entry{fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && poll(&entry, 1, 200) >= 0) {
      if (!(entry.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answers.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answers;
}

// The diagnostic code of each answer in `bytes`: the Init's result as 0 (accepted)
// or -1 (refused), then each Search, Present and Scan answer's first diagnostic
// (0 for none).
std::vector<int> AnswerCodes(const std::string& bytes) {
  std::vector<int> codes;
  ODR odr = odr_createmem(ODR_DECODE);
  std::string rest = bytes;
  while (!rest.empty()) {
    const int length = cs_complete_auto(rest.data(), static_cast<int>(rest.size()));
    if (length <= 0) break;
    odr_setbuf(odr, rest.data(), length, 0);
    Z_APDU* apdu = nullptr;
    if (!z_APDU(odr, &apdu, 0, nullptr)) break;
    const auto diagnostic = [](const Z_Records* records) {
      if (!records || records->which != Z_Records_NSD) return 0;
      return static_cast<int>(*records->u.nonSurrogateDiagnostic->condition);
    };
    switch (apdu->which) {
      case Z_APDU_initResponse:
        codes.push_back(*apdu->u.initResponse->result ? 0 : -1);
        break;
      case Z_APDU_searchResponse:
        codes.push_back(diagnostic(apdu->u.searchResponse->records));
        break;
      case Z_APDU_presentResponse:
        codes.push_back(diagnostic(apdu->u.presentResponse->records));
        break;
      case Z_APDU_scanResponse: {
        const Z_ListEntries* entries = apdu->u.scanResponse->entries;
        codes.push_back(entries && entries->num_nonsurrogateDiagnostics > 0
                            ? static_cast<int>(*entries->nonsurrogateDiagnostics[0]
                                                    ->u.defaultFormat->condition)
                            : 0);
        break;
      }
      default:
        codes.push_back(-100 - apdu->which);
    }
    rest.erase(0, static_cast<size_t>(length));
    odr_reset(odr);
  }
  odr_destroy(odr);
  return codes;
}

TEST_F(Z3950InitTest, RequestsSentBehindARefusedInitAreNotTakenUp) {
  // YAZ took up requests sent behind a refused Init, in the same write; with
  // no handlers installed, the Present called an empty fetch handler and ended
  // the process. The requests are now read one at a time, and the association
  // ends once its refused Init has been answered; were one taken up, it would
  // get the Init's diagnostic (1011) and nothing would be asked of the server.
  Set("z39user", "lib");
  Set("z39pass", "s3cret");
  const std::string requests =
      EncodedRequests({Z_APDU_initRequest, Z_APDU_searchRequest, Z_APDU_presentRequest,
                       Z_APDU_scanRequest, Z_APDU_presentRequest});
  ASSERT_FALSE(requests.empty());
  const std::vector<int> codes = AnswerCodes(SendAndReadAll(server_->port(), requests));
  // Refused for want of credentials; the association ends without reading on.
  EXPECT_EQ((std::vector<int>{-1}), codes);
  // The server goes on serving.
  Client client(server_->address(), {{"user", "lib/s3cret"}});
  EXPECT_EQ(0, client.Outcome().error);
}

TEST_F(Z3950InitTest, CharacterSetProposalsGetIso88592) {
  for (const char* proposal : {"ISO-8859-2", "iso8859-2", "UTF-8"}) {
    SCOPED_TRACE(proposal);
    Set("z39charset", "2");
    Client client(server_->address(), {{"user", "/"}, {"charset", proposal}});
    const InitOutcome outcome = client.Outcome();
    ASSERT_EQ(0, outcome.error) << outcome.addinfo;
    // Query terms are always ISO-8859-2, whatever the client proposes.
    EXPECT_EQ("ISO-8859-2", outcome.negotiated_charset);
  }
}

TEST_F(Z3950InitTest, SearchWhileTheServerIsAwayAnswers14) {
  Client client(server_->address(), {{"user", "/"}});
  ASSERT_EQ(0, client.Outcome().error);
  std::string addinfo;
  EXPECT_EQ(14, client.Search("@attr 1=4 petofi", &addinfo, "first"));
  EXPECT_EQ("Quenrel server unreachable", addinfo);
  EXPECT_EQ(14, client.Search("@attr 1=1003 jokai", &addinfo, "second"));
  EXPECT_EQ("Quenrel server unreachable", addinfo);
}

TEST_F(Z3950InitTest, WrongDatabaseIsRefusedBeforeTheServerIsAsked) {
  ZOOM_options o = ZOOM_options_create();
  ZOOM_options_set(o, "user", "/");
  ZOOM_options_set(o, "databaseName", "Other");
  ZOOM_connection c = ZOOM_connection_create(o);
  ZOOM_options_destroy(o);
  ZOOM_connection_connect(c, server_->address().c_str(), 0);
  ZOOM_resultset set = ZOOM_connection_search_pqf(c, "@attr 1=4 x");
  const char* message = nullptr;
  const char* addinfo = nullptr;
  EXPECT_EQ(109, ZOOM_connection_error(c, &message, &addinfo));
  EXPECT_STREQ("Other", addinfo);
  ZOOM_resultset_destroy(set);
  ZOOM_connection_destroy(c);
}

TEST_F(Z3950InitTest, CloseFreesTheSession) {
  // Sessions of the earlier tests on the shared server may still be closing.
  ASSERT_TRUE(WaitForNoSessions(5000));
  {
    Client a(server_->address(), {{"user", "/"}});
    Client b(server_->address(), {{"user", "/"}});
    ASSERT_EQ(0, a.Outcome().error);
    ASSERT_EQ(0, b.Outcome().error);
    EXPECT_EQ(2u, AssociationRegistry::Get().SessionCount());
  }
  EXPECT_TRUE(WaitForNoSessions(5000));
}

}  // namespace
}  // namespace qn
