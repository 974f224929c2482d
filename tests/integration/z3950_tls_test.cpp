// A listen address under TLS (ssl:): a client that speaks TLS searches and
// fetches records as over plain TCP. The program wraps the connection's
// write and address functions on every transport, and reads the requests
// itself only where no TLS session stands between the socket and them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/gateway_fixture.h"
#include "support/zoom_association.h"

namespace qn {
namespace {

// Runs the scope in another working folder (the program started meanwhile
// inherits it).
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& path) : old_(getcwd(nullptr, 0)) {
    changed_ = chdir(path.c_str()) == 0;
  }
  ~WorkingFolder() {
    if (old_) {
      if (chdir(old_) != 0) ADD_FAILURE() << "cannot go back to " << old_;
      free(old_);
    }
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool changed() const { return changed_; }

 private:
  char* old_;
  bool changed_ = false;
};

std::string TestCertificate() {
  std::ifstream in(std::string(QNZ_SOURCE_DIR) + "/tests/fixtures/tls/yaz.pem");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TlsListenTest, AClientOverTlsSearchesAndFetchesRecords) {
  test::Gateway gateway;
  const std::string certificate = TestCertificate();
  ASSERT_NE(std::string::npos, certificate.find("BEGIN CERTIFICATE"));
  // YAZ's TLS listener takes its certificate and key from yaz.pem in the
  // program's working folder.
  gateway.folder().Write("yaz.pem", certificate);
  test::GatewayOptions options;
  options.listen_scheme = "ssl:";
  options.log_level = 4;
  {
    const WorkingFolder in_folder(gateway.folder().path());
    ASSERT_TRUE(in_folder.changed());
    ASSERT_TRUE(gateway.Start(options));
  }
  // Two clients one after the other: the first one's end leaves the listener sound.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    test::ZoomAssociation client(gateway.port(), nullptr, "ssl:");
    int error = 0;
    std::string addinfo;
    const long long hits = client.Search(nullptr, "@attr 1=1003 N\xE1" "das", &error, &addinfo);
    ASSERT_EQ(0, error) << addinfo << "\n" << gateway.Output();
    EXPECT_GT(hits, 0);
    EXPECT_EQ(0, client.FetchLast(0, &addinfo)) << addinfo;
  }
  EXPECT_EQ(0, gateway.Stop().value_or(-1)) << gateway.Output();
}

}  // namespace
}  // namespace qn
