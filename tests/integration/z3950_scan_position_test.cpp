// Scan end to end with a preferred position of term: the program (as a child
// process) against the simulated Quenrel server, asked by real clients (ZOOM
// and yaz-client). The server's key list is walked forward from the start
// term only, so whatever position the client prefers, the answer starts at
// the start term, loses none of its terms and reports the start term's true
// position (1); a huge position does not make the gateway walk the index.
#include <gtest/gtest.h>
#include <yaz/zoom.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qncore/codeset.h"
#include "qnsim/catalogue.h"
#include "support/gateway_fixture.h"
#include "support/program_run.h"

namespace qn {
namespace {

constexpr int kWait = test::kGatewayWait;  // the longest any step may take, in ms

struct ScanAnswer {
  int error = 0;
  std::vector<std::string> terms;  // ISO-8859-2
  std::string position;            // the position of term the server reported
};

ScanAnswer ZoomScan(int port, const char* pqf, int number, int position) {
  ScanAnswer answer;
  ZOOM_options o = ZOOM_options_create();
  ZOOM_options_set(o, "timeout", "20");
  ZOOM_options_set(o, "databaseName", "Default");
  ZOOM_options_set(o, "number", std::to_string(number).c_str());
  ZOOM_options_set(o, "position", std::to_string(position).c_str());
  ZOOM_connection connection = ZOOM_connection_create(o);
  ZOOM_options_destroy(o);
  ZOOM_connection_connect(connection, "127.0.0.1", port);
  ZOOM_scanset scan = ZOOM_connection_scan(connection, pqf);
  answer.error = ZOOM_connection_error(connection, nullptr, nullptr);
  if (!answer.error) {
    for (size_t i = 0; i < ZOOM_scanset_size(scan); ++i) {
      size_t occurrences = 0;
      size_t length = 0;
      const char* term = ZOOM_scanset_term(scan, i, &occurrences, &length);
      answer.terms.emplace_back(term ? term : "", term ? length : 0);
    }
    const char* reported = ZOOM_scanset_option_get(scan, "position");
    answer.position = reported ? reported : "";
  }
  ZOOM_scanset_destroy(scan);
  ZOOM_connection_destroy(connection);
  return answer;
}

class ScanPositionTest : public test::GatewayTest {
 protected:
  // The first keys of an index from the start text, as the server holds them.
  std::vector<std::string> KeysFrom(uint16_t index, const std::string& start_latin2,
                                    size_t count) const {
    std::vector<std::string> keys;
    const qnsim::Catalogue::Index* list = catalogue().FindIndex(index);
    if (!list) return keys;
    for (auto it = list->keys.lower_bound(Latin2ToInternal(start_latin2));
         it != list->keys.end() && keys.size() < count; ++it)
      keys.push_back(InternalToLatin2(it->first));
    return keys;
  }
};

TEST_F(ScanPositionTest, EveryPreferredPositionStartsAtTheStartTermAndSaysSo) {
  const std::vector<std::string> titles = KeysFrom(48, "b", 5);
  ASSERT_EQ(5u, titles.size());
  for (int position : {1, 3, 5, 6, 2147483647}) {
    SCOPED_TRACE(position);
    const int requests_before = session().stats().expkeys_requests;
    const ScanAnswer answer = ZoomScan(port(), "@attr 1=4 b", 5, position);
    ASSERT_EQ(0, answer.error) << Output();
    EXPECT_EQ(titles, answer.terms);
    EXPECT_EQ("1", answer.position);
    // Five terms and one more are at most one chunk of the key list.
    EXPECT_LE(session().stats().expkeys_requests - requests_before, 1);
  }
}

// yaz-client marks the entry at the reported position of term: with position
// 3 asked, the mark is on the start term's entry, the first.
TEST_F(ScanPositionTest, YazClientMarksTheStartTerm) {
  const std::vector<std::string> titles = KeysFrom(48, "b", 5);
  ASSERT_EQ(5u, titles.size());
  folder().Write("commands.txt", "open tcp:127.0.0.1:" + std::to_string(port()) +
                                     "/Default\nscanpos 3\nscansize 5\n"
                                     "scan @attr 1=4 b\nquit\n");
  test::ChildProcess client("/usr/bin/yaz-client",
                            {"yaz-client", "-f", folder().path() + "/commands.txt"},
                            folder().path() + "/client.txt");
  ASSERT_TRUE(client.started());
  ASSERT_EQ(0, client.Wait(kWait).value_or(-1)) << client.Output();
  const std::string output = client.Output();
  // The entries as yaz-client prints them, one a line: the marked one first.
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < output.size();) {
    size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(begin, end - begin));
    begin = end + 1;
  }
  int marked = 0;
  for (const std::string& line : lines)
    if (line.rfind("* ", 0) == 0) ++marked;
  EXPECT_EQ(1, marked) << output;
  bool start_marked = false;
  for (const std::string& line : lines)
    if (line.rfind("* " + titles[0], 0) == 0) start_marked = true;
  EXPECT_TRUE(start_marked) << output;
  EXPECT_NE(std::string::npos, output.find(titles[4])) << output;
}

}  // namespace
}  // namespace qn
