// Delivered records compared with reviewed expectations: a handful of sample
// records that between them exercise the main rule families (a plain book,
// several authors, a series book with copies in three branches, a corporate
// author with a non-filing article, an article with its host item), fetched
// as USMARC in ISO-8859-2 from build/bin/qnz3950 in front of the simulated
// server and shown in yaz-marcdump's line form (UTF-8), must equal the files
// under tests/fixtures/records/. With QNZ_WRITE_EXPECTED_RECORDS=1 in the
// environment the test writes the files instead (then review them by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "integration/records_support.h"

namespace qn::records {
namespace {

struct Expected {
  const char* file;       // under tests/fixtures/records/
  const char* reference;  // the record's reference text in the sample catalogue
};
constexpr Expected kExpected[] = {
    {"plain_book.line", "b1"},                  // Bánk bán: one author, one copy
    {"several_authors.line", "b52"},            // Micimackó: author, translator, illustrator
    {"series_book_three_branches.line", "b49"}, // Harry Potter 1: series, copies in 3 branches
    {"corporate_author_article.line", "b57"},   // the academy's spelling rules: "A " not filed
    {"article_with_host.line", "ed1"},          // an article in an issue of a serial
};

std::string FixturePath(const char* file) {
  return std::string(QNZ_SOURCE_DIR) + "/tests/fixtures/records/" + file;
}

class ExpectedRecords : public test::GatewayTest {
 protected:
  test::GatewayOptions Options() const override { return RecordsGateway(0); }
};

TEST_F(ExpectedRecords, DeliveredRecordsEqualTheReviewedOnes) {
  const bool write = std::getenv("QNZ_WRITE_EXPECTED_RECORDS") != nullptr;
  WorkFolder work;
  test::ZoomAssociation client(port());
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.file);
    int error = 0;
    std::string addinfo;
    const std::string pqf = std::string("@attr 1=12 ") + e.reference;
    ASSERT_EQ(1, client.Search(nullptr, pqf, &error, &addinfo))
        << e.reference << ": " << error << " " << addinfo << "\n" << Output();
    const std::vector<test::FetchedRecord> fetched = client.FetchRecords(0, 1, kUsmarc);
    ASSERT_EQ(0, fetched[0].error) << fetched[0].addinfo;
    const std::string file = work.Write(std::string(e.reference) + ".mrc", fetched[0].bytes);
    const ToolResult shown = RunTool(
        work, "/usr/bin/yaz-marcdump", {"-o", "line", "-f", "iso-8859-2", "-t", "utf-8", file});
    ASSERT_EQ(0, shown.status) << shown.output;
    if (write) {
      std::ofstream(FixturePath(e.file), std::ios::binary) << shown.output;
      continue;
    }
    const std::string expected = ReadFile(FixturePath(e.file));
    ASSERT_FALSE(expected.empty()) << "no expected record " << FixturePath(e.file);
    // Line by line, so that a difference names its field.
    const std::vector<std::string> want = Lines(expected), got = Lines(shown.output);
    std::string differences;
    for (size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
      const std::string a = k < want.size() ? want[k] : "(none)";
      const std::string b = k < got.size() ? got[k] : "(none)";
      if (a != b) differences += "\n  expected:  " + a + "\n  delivered: " + b;
    }
    EXPECT_EQ("", differences) << e.reference;
  }
}

}  // namespace
}  // namespace qn::records
