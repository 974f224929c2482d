// Records end to end: every bibliographic record of the sample catalogue,
// fetched from build/bin/qnz3950 in front of the simulated server through
// YAZ's ZOOM client, in each record code set (z39charset 0, 1, 2; with UTF-8
// or ISO-8859-2 proposed at Init) and each record syntax (USMARC, text XML,
// application XML). The ISO 2709 records must read strictly and through
// `yaz-marcdump -v` without a warning, show the titles' accented letters
// unharmed, and pass the project's HunMARC checker without an error; the
// MARCXML must be well-formed for xmllint and hold the fields and subfields
// of the ISO 2709 form of the same record (MARCXML is UTF-8 in every session).
// The checker's other findings are printed, grouped by message. yaz-client
// shows one record in both syntaxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "integration/records_support.h"

namespace qn::records {
namespace {

// How a session's record code set comes about.
struct Variant {
  const char* label;
  const char* proposal;  // the character set a client proposes; null for none
  bool proposal_selects_latin2;
};
constexpr Variant kVariants[] = {
    {"configured", nullptr, false},
    {"UTF-8 proposed", "UTF-8", false},
    {"ISO-8859-2 proposed", "ISO-8859-2", true},
};

// Splits yaz-marcdump's output into one block per record: with -v each block
// begins at "(Record length", in line form blocks end with an empty line.
std::vector<std::string> VerboseBlocks(const std::string& output) {
  std::vector<std::string> blocks;
  size_t at = output.find("(Record length");
  while (at != std::string::npos) {
    const size_t next = output.find("(Record length", at + 1);
    blocks.push_back(output.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return blocks;
}
std::vector<std::vector<std::string>> LineBlocks(const std::string& output) {
  std::vector<std::vector<std::string>> blocks(1);
  for (const std::string& line : Lines(output)) {
    if (line.empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}
// The field lines of a record in line form: the leader (first line) aside,
// whose record length and position 9 differ between ISO 2709 and MARCXML.
// Texts are compared letter for letter when both forms are in one code set,
// else by their ASCII base letters (a code set may lack a character).
std::vector<std::string> FieldLines(const std::vector<std::string>& block, bool same_code_set) {
  std::vector<std::string> out;
  for (size_t i = 1; i < block.size(); ++i)
    out.push_back(same_code_set ? Decomposed(block[i]) : BaseLetters(block[i]));
  return out;
}

// A checker finding without the occurrence it names, so that one kind of
// finding is listed once.
std::string FindingKind(const CheckFinding& f) {
  std::string text = f.line_utf8;
  for (size_t at = text.find(". ism."); at != std::string::npos; at = text.find(". ism.", at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    text.replace(begin, at - begin, "n");
  }
  return std::to_string(f.id) + ": " + text;
}

class RecordsEndToEnd : public test::GatewayTest, public ::testing::WithParamInterface<int> {
 protected:
  test::GatewayOptions Options() const override {
    test::GatewayOptions options = RecordsGateway(GetParam());
    options.catalogue = catalogue_;
    return options;
  }
  static void SetUpTestSuite() {
    catalogue_ = qnsim::Catalogue::Sample();
    ASSERT_TRUE(catalogue_);
    records_ = BibliographicRecords(*catalogue_);
  }
  static void TearDownTestSuite() {
    std::cout << "\nHunMARC checker warnings (severity 0) over every delivered record:\n";
    for (const auto& [line, names] : findings_) {
      std::cout << "  " << line << "  (" << names.size() << " records:";
      size_t shown = 0;
      for (const std::string& n : names)
        if (shown++ < 8) std::cout << " " << n;
      std::cout << (names.size() > 8 ? " ...)\n" : ")\n");
    }
  }

  // The ISO 2709 checks of one session's records; the line form of each
  // record (UTF-8) is kept for the MARCXML comparison.
  void CheckIso2709(const WorkFolder& work, const CodeSet& cs, const std::string& label,
                    const std::vector<test::FetchedRecord>& fetched,
                    std::vector<std::vector<std::string>>* line_form) {
    std::string all;
    for (size_t i = 0; i < fetched.size(); ++i) {
      SCOPED_TRACE(records_[i].name);
      ASSERT_EQ(0, fetched[i].error) << fetched[i].addinfo;
      std::string fault;
      const std::optional<CHunMarcRecord> record = ReadIso2709(fetched[i].bytes, &fault);
      ASSERT_TRUE(record) << fault;
      // Each position delivers its own record: 001 is the reference text.
      ASSERT_TRUE(record->HasField(1, 0)) << "no 001";
      EXPECT_EQ(records_[i].name, record->ExistingFieldsOf(1)[0].text);
      EXPECT_TRUE(record->HasField(245, 0)) << "no 245";
      for (const CheckFinding& f : CheckDelivered(*record, cs.encoding)) {
        if (f.severity == 1 || f.severity == 2)
          ADD_FAILURE() << "checker error in " << records_[i].name << " (" << label
                        << "): " << f.line_utf8;
        else if (f.severity == 0)  // severity 3 only describes the record
          findings_[FindingKind(f)].insert(records_[i].name);
      }
      all += fetched[i].bytes;
    }
    const std::string file = work.Write("records.mrc", all);
    const ToolResult verbose =
        RunTool(work, "/usr/bin/yaz-marcdump", {"-v", "-f", cs.yaz, "-t", "utf-8", file});
    EXPECT_EQ(0, verbose.status) << verbose.output;
    EXPECT_EQ(std::vector<std::string>{}, MarcdumpWarnings(verbose.output));
    const std::vector<std::string> blocks = VerboseBlocks(verbose.output);
    ASSERT_EQ(records_.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(records_[i].name);
      // yaz-marcdump decodes the record's code set; every accented word of
      // the catalogue's title must come out letter for letter.
      const std::string shown = Decomposed(blocks[i]);
      for (const std::string& word : AccentedWords(records_[i].title_utf8))
        EXPECT_NE(std::string::npos, shown.find(Decomposed(word)))
            << "'" << word << "' of \"" << records_[i].title_utf8 << "\" in\n" << blocks[i];
    }
    const ToolResult lines =
        RunTool(work, "/usr/bin/yaz-marcdump", {"-o", "line", "-f", cs.yaz, "-t", "utf-8", file});
    ASSERT_EQ(0, lines.status) << lines.output;
    *line_form = LineBlocks(lines.output);
    ASSERT_EQ(records_.size(), line_form->size());
  }

  // The MARCXML checks of one session's records against the line form of
  // their ISO 2709 delivery.
  void CheckMarcXml(const WorkFolder& work, const std::string& syntax, bool utf8_session,
                    const std::vector<test::FetchedRecord>& fetched,
                    const std::vector<std::vector<std::string>>& line_form) {
    const bool declared = syntax == kApplicationXml;
    std::vector<std::string> files;
    for (size_t i = 0; i < fetched.size(); ++i) {
      SCOPED_TRACE(records_[i].name);
      ASSERT_EQ(0, fetched[i].error) << fetched[i].addinfo;
      const std::string& xml = fetched[i].bytes;
      EXPECT_EQ(declared, xml.rfind(kXmlDeclaration, 0) == 0) << xml.substr(0, 60);
      files.push_back(work.Write(records_[i].name + ".xml", xml));
    }
    std::vector<std::string> arguments{"--noout"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ToolResult lint = RunTool(work, "/usr/bin/xmllint", arguments);
    EXPECT_EQ(0, lint.status) << lint.output.substr(0, 600);
    EXPECT_EQ("", lint.output.substr(0, 600));
    std::vector<std::string> read{"-i", "marcxml", "-o", "line"};
    read.insert(read.end(), files.begin(), files.end());
    const ToolResult lines = RunTool(work, "/usr/bin/yaz-marcdump", read);
    ASSERT_EQ(0, lines.status) << lines.output.substr(0, 600);
    const std::vector<std::vector<std::string>> blocks = LineBlocks(lines.output);
    ASSERT_EQ(records_.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(records_[i].name);
      const std::vector<std::string> iso = FieldLines(line_form[i], utf8_session);
      const std::vector<std::string> marcxml = FieldLines(blocks[i], utf8_session);
      if (iso == marcxml) continue;
      std::string differences;
      for (size_t k = 0; k < std::max(iso.size(), marcxml.size()); ++k) {
        const std::string a = k < iso.size() ? iso[k] : "(none)";
        const std::string b = k < marcxml.size() ? marcxml[k] : "(none)";
        if (a != b) differences += "\n  ISO 2709: " + a + "\n  MARCXML:  " + b;
      }
      ADD_FAILURE() << records_[i].name << " differs:" << differences;
    }
  }

  static std::shared_ptr<const qnsim::Catalogue> catalogue_;
  static std::vector<BibRecord> records_;
  static std::map<std::string, std::set<std::string>> findings_;
};
std::shared_ptr<const qnsim::Catalogue> RecordsEndToEnd::catalogue_;
std::vector<BibRecord> RecordsEndToEnd::records_;
std::map<std::string, std::set<std::string>> RecordsEndToEnd::findings_;

TEST_P(RecordsEndToEnd, EveryBibliographicRecordIsDeliveredSoundInEverySyntax) {
  ASSERT_FALSE(records_.empty());
  // The letter check has something to check: titles with ő and ű.
  std::string titles;
  for (const BibRecord& r : records_) titles += r.title_utf8;
  ASSERT_NE(std::string::npos, titles.find("ő"));
  ASSERT_NE(std::string::npos, titles.find("ű"));
  const std::string query = QueryOfReferences(records_, 0, records_.size());
  WorkFolder work;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    const CodeSet& cs = CodeSetOfMode(v.proposal_selects_latin2 ? 0 : GetParam());
    std::vector<std::vector<std::string>> line_form;
    int error = 0;
    std::string addinfo;
    {
      test::ZoomAssociation client(port(), v.proposal);
      ASSERT_EQ(static_cast<long long>(records_.size()),
                client.Search(nullptr, query, &error, &addinfo))
          << error << " " << addinfo << "\n" << Output();
      const std::vector<test::FetchedRecord> fetched =
          client.FetchRecords(0, records_.size(), kUsmarc);
      CheckIso2709(work, cs, v.label, fetched, &line_form);
    }
    if (HasFatalFailure()) return;
    for (const char* syntax : {kTextXml, kApplicationXml}) {
      SCOPED_TRACE(syntax);
      test::ZoomAssociation client(port(), v.proposal);
      ASSERT_EQ(static_cast<long long>(records_.size()),
                client.Search(nullptr, query, &error, &addinfo));
      CheckMarcXml(work, syntax, cs.encoding == kHmEncUtf8,
                   client.FetchRecords(0, records_.size(), syntax), line_form);
    }
  }
}

// The checks above have teeth: records the writer made and then broke in the
// ways a faulty delivery breaks them are refused by the strict reading and
// make yaz-marcdump warn or fail.
TEST(RecordChecks, RefuseBrokenRecords) {
  CHunMarcRecord record;
  THunMarcRecord::NewField(record.FieldsOf(1)).text = "b1";
  THunMarcField& title = THunMarcRecord::NewField(record.FieldsOf(245));
  title.text = "10";
  title.AddSubfield('a', "B\xE1nk b\xE1n");
  title.AddSubfield('c', "Katona J\xF3zsef");
  const std::string good = record.ToIso2709();
  ASSERT_TRUE(ReadIso2709(good, nullptr));
  WorkFolder work;
  const ToolResult sound =
      RunTool(work, "/usr/bin/yaz-marcdump",
              {"-v", "-f", "iso-8859-2", "-t", "utf-8", work.Write("good.mrc", good)});
  EXPECT_EQ(0, sound.status);
  EXPECT_EQ(std::vector<std::string>{}, MarcdumpWarnings(sound.output)) << sound.output;

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string long_field = good;
  long_field.replace(24 + 12 + 3, 4, "0099");  // 245's length beyond the record
  std::string no_terminator = good.substr(0, good.size() - 1) + "x";
  std::string short_record = good.substr(0, good.size() - 5);
  const Case cases[] = {
      {"field length past the end", long_field},
      {"no record terminator", no_terminator},
      {"cut short", short_record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fault;
    EXPECT_FALSE(ReadIso2709(c.bytes, &fault));
    EXPECT_FALSE(fault.empty());
    const ToolResult shown = RunTool(work, "/usr/bin/yaz-marcdump",
                                     {"-v", "-f", "iso-8859-2", "-t", "utf-8",
                                      work.Write("broken.mrc", c.bytes)});
    EXPECT_TRUE(shown.status != 0 || !MarcdumpWarnings(shown.output).empty()) << shown.output;
  }
}

// The command-line client shows a record as a cataloguer sees it: with
// UTF-8 records and UTF-8 proposed, the line form and the MARCXML show the
// title and the author letter for letter.
class RecordsInYazClient : public test::GatewayTest {
 protected:
  test::GatewayOptions Options() const override { return RecordsGateway(2); }
};

TEST_F(RecordsInYazClient, ShowsTheRecordInBothSyntaxes) {
  WorkFolder work;
  // The first search may come before the program's login to the server.
  const std::string commands = "open tcp:127.0.0.1:" + std::to_string(port()) +
                               "\nbase Default\ncharset UTF-8\nformat usmarc\n"
                               "find @attr 1=12 b2\nfind @attr 1=12 b2\nshow 1\n"
                               "format xml\nshow 1\nquit\n";
  const std::string file = work.Write("commands.txt", commands);
  ToolResult shown;
  for (int attempt = 0; attempt < 20; ++attempt) {
    shown = RunTool(work, "/usr/bin/yaz-client", {"-f", file});
    if (shown.output.find("Records: 1") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0, shown.status) << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("100 10 $a Petőfi, $j Sándor $d 1823-1849"))
      << shown.output;
  EXPECT_NE(std::string::npos, shown.output.find("245 10 $a János vitéz $c Petőfi Sándor"));
  EXPECT_NE(std::string::npos, shown.output.find("<subfield code=\"a\">János vitéz</subfield>"));
}

INSTANTIATE_TEST_SUITE_P(CodeSets, RecordsEndToEnd, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "z39charset" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace qn::records
