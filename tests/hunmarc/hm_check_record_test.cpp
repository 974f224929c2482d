// Tests of the whole record check: the field check against the definition
// tables, the classification-record table, and CheckRecord's run with the
// results it leaves in the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hunmarc/hm_checker.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/placement.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// Appends a new occurrence of the tag and fills it. Subfield texts go from the UTF-8 of the test
// source to ISO 8859-2, and the subfields are pushed directly so that a code such as 'A' stays as
// given.
THunMarcField& Put(THunMarcRecord& rec, int tag, std::string text,
                   std::vector<std::pair<char, std::string>> subfields = {}) {
  THunMarcField& f = THunMarcRecord::NewField(rec.FieldsOf(tag));
  // Not converted, unlike the subfield texts: it holds the indicators of a data field or the whole
  // content of a control field, plain ASCII in these tests.
  f.text = std::move(text);
  for (auto& [c, t] : subfields) {
    THunMarcSubfield sf;
    sf.code = c;  // kept as given: records from outside may carry upper-case codes
    sf.text = WStrToLatin2(Utf8ToWide(t));  // record texts are ISO 8859-2
    f.subfields.push_back(sf);
  }
  return f;
}

// Writes a message as id(arg,arg), the argument's type choosing the form: 0 a number, 1 a quoted
// character, 2 a text. Texts turn from ISO 8859-2 into UTF-8, so the expected strings can be typed
// with their accents.
std::string Show(const THunMarcMessage& m) {
  std::string s = std::to_string(m.id) + "(";
  for (size_t i = 0; i < m.args.size(); ++i) {
    if (i) s += ",";
    const THunMarcMessageArg& a = m.args[i];
    if (a.type == 0) s += std::to_string(a.value);
    if (a.type == 1) s += std::string("'") + static_cast<char>(a.value) + "'";
    if (a.type == 2) s += WideToUtf8(Latin2ToWStr(a.text));
  }
  return s + ")";
}

std::vector<std::string> Messages(const CHunMarcRecord& rec) {
  std::vector<std::string> out;
  for (const THunMarcMessage& m : rec.Checker().messages) out.push_back(Show(m));
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string Joined(const std::vector<std::string>& list) {
  std::string s;
  for (const std::string& m : list) s += m + " ";
  return s;
}

// A valid 008 of a book in Hungarian.
const char k008[] = "990101s1999    hu            000 0 hun d";

// A HunMARC book record with the mandatory fields and nothing to report on
// its fields.
void BookRecord(CHunMarcRecord& rec) {
  // Copies exactly the 24 bytes of a leader, without the literal's closing zero.
  std::memcpy(rec.leader, "00000nam  2200000   4500", 24);
  Put(rec, 1, "B123");
  Put(rec, 5, "19990101120000.0");
  Put(rec, 8, k008);
  Put(rec, 40, "  ", {{'a', "OSZK"}});
}

TEST(HunMarcCheckRecord, AddMessageFamilyKeepsItsArgumentPatterns) {
  CHunMarcRecord rec;
  CHunMarcChecker& c = rec.Checker();
  // Gets one argument of value 0, hence "33(0)"; the unknown-kind test expects the same id as
  // "33()", with no argument.
  c.AddMessage(33);
  c.AddMessage(3, 245);
  c.AddMessage(43, 760, 762);
  c.AddMessage(89, 1, 'a', 2, 3);
  c.AddMessage(14, std::string("ETO"));
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"33(0)", "3(245)", "43(760,762)",
                                                     "89(1,'a',2,3)", "14(ETO)"}));
}

TEST(HunMarcCheckRecord, FieldCheckAgainstTheHunMarcTable) {
  CHunMarcRecord rec;
  std::memcpy(rec.leader, "00000nam  2200000   4500", 24);
  Put(rec, 1, "B1");
  Put(rec, 5, "19990101120000.0");
  Put(rec, 8, k008);
  // 040 is mandatory and missing.
  Put(rec, 90, "  ");                                               // obsolete field
  Put(rec, 100, "1x", {{'a', "Kiss, Péter"}});                        // bad second indicator
  Put(rec, 110, "20", {{'a', "Testület"}});                           // with 100: one group
  // One field, four findings: first indicator 'x' gives 4, the second $a gives 6, $q gives 7 and
  // $i gives 8. A bad second indicator, as in the 100 above, gives 5.
  Put(rec, 245, "x0", {{'a', "Cím"}, {'a', "Más"}, {'q', "?"}, {'i', "régi"}});
  Put(rec, 245, "10", {{'a', "Második"}});                            // single field repeated
  Put(rec, 399, "  ", {{'a', "nincs sora"}});                         // unknown tag
  // The 3 in $8 ends up in maxLinkNumber, while the "x" of the next 740 is no number and gives 36.
  // count740 takes both occurrences.
  Put(rec, 740, "00", {{'a', "Egy"}, {'8', "3"}});
  Put(rec, 740, "00", {{'a', "Kettő"}, {'8', "x"}});
  std::vector<std::string> numbers;
  CHunMarcChecker& c = rec.Checker();
  c.CheckFieldsAgainst(HunMarcFieldDefs(), numbers, false);
  // The message lists the whole group, with 111 and 130, although only 100 and 110 are present.
  c.CheckExclusiveGroups(HunMarcFieldDefs());

  const std::vector<std::string> m = Messages(rec);
  const std::vector<std::string> expected = {
      "1(40)",            "98(90)",          "5('x',100,1)",   "2(245)",
      "4('x',245,1)",     "6('a',245,1)",    "7('q',245,1)",   "8('i',245,1)",
      "3(399)",           "36(0)",           "25(100,110,111,130)"};
  // Order is left open. As the expected strings all differ, finding each of them and then
  // comparing the sizes proves that nothing else was reported.
  for (const std::string& e : expected) EXPECT_TRUE(Contains(m, e)) << e << " in " << Joined(m);
  EXPECT_EQ(m.size(), expected.size()) << Joined(m);
  EXPECT_EQ(numbers, std::vector<std::string>{"B1"});
  EXPECT_EQ(c.count740, 2);
  EXPECT_EQ(c.maxLinkNumber, 3);
  // Texts of data fields were counted, control fields were not.
  EXPECT_GT(c.iso2Letters, 0);
}

TEST(HunMarcCheckRecord, SerialTitlesMayRepeatWhen008SaysSo) {
  for (char mark : {'1', '0'}) {
    CHunMarcRecord rec;
    std::string f008 = k008;
    // Position 34, counted from 0, is blank in k008. With '1' there the two 022 fields pass, with
    // '0' the repetition is reported. Other messages, such as those for missing fields, are
    // ignored.
    f008[34] = mark;
    Put(rec, 8, f008);
    Put(rec, 22, "  ", {{'a', "0317-8471"}});
    Put(rec, 22, "  ", {{'a', "1234-5679"}});
    std::vector<std::string> numbers;
    rec.Checker().CheckFieldsAgainst(HunMarcFieldDefs(), numbers, false);
    EXPECT_EQ(Contains(Messages(rec), "2(22)"), mark != '1') << Joined(Messages(rec));
  }
}

TEST(HunMarcCheckRecord, UnknownKindGetsOneMessageAndClassZero) {
  CHunMarcRecord rec;
  BookRecord(rec);
  THunMarcCheckOptions options(0);
  // Preset to something other than 0, so that the check below proves CheckRecord overwrites it
  // even when it gives up on the kind.
  options.result = 7;
  EXPECT_EQ(rec.Checker().CheckRecord(255, options), 0);
  EXPECT_EQ(options.result, 0);
  EXPECT_EQ(Messages(rec), std::vector<std::string>{"33()"});
  EXPECT_TRUE(rec.Checker().infoLines.empty());
}

// Kind '5' settles on ANSEL without weighing the texts: "Péter" is stored in ISO 8859-2, yet the
// automatic choice gives ANSEL, and the exact message list holds no counter message 10. A request
// for ISO2 is obeyed but answered with 71(ISO2,Ansel).
TEST(HunMarcCheckRecord, AuthorityRecordIsAnselUnlessTheOptionsNameAnother) {
  struct Case {
    int asked;
    int expected;
    bool mismatch;
  } cases[] = {{kHmEncAuto, kHmEncAnsel, false}, {kHmEncIso2, kHmEncIso2, true},
               {kHmEncAnsel, kHmEncAnsel, false}};
  for (const Case& k : cases) {
    CHunMarcRecord rec;
    std::memcpy(rec.leader, "00000nz   2200000   4500", 24);
    Put(rec, 100, "1 ", {{'a', "Kiss, Péter"}});
    // Zeroed for each case, so the 1 expected in slot 44 comes from this run alone.
    int stats[64] = {};
    THunMarcCheckOptions options(0);
    options.encoding = k.asked;
    options.statistics = stats;
    EXPECT_EQ(rec.Checker().CheckRecord('5', options), 13);
    EXPECT_EQ(options.result, 13);
    EXPECT_EQ(options.encoding, k.expected);
    EXPECT_EQ(rec.encoding, k.expected);
    EXPECT_EQ(stats[44], 1);
    EXPECT_EQ(rec.Checker().infoLines.size(), 2u);
    std::vector<std::string> want = {"14(Alkotó)"};
    if (k.mismatch) want.push_back("71(ISO2,Ansel)");
    EXPECT_EQ(Messages(rec), want);
  }
}

TEST(HunMarcCheckRecord, ClassificationRecordUsesItsOwnTable) {
  CHunMarcRecord rec;
  std::memcpy(rec.leader, "00000nz   2200000   4500", 24);
  Put(rec, 16, "", {{'a', "x"}});                       // no codes at all
  Put(rec, 17, "", {{'a', "1"}, {'a', "2"}, {'m', "3"}});  // $a may not repeat
  Put(rec, 19, "", {{'a', "1"}});
  Put(rec, 19, "", {{'a', "2"}});                       // single
  Put(rec, 245, "10", {{'a', "Cím"}});                  // no row
  THunMarcCheckOptions options(0);
  // Kind '6' takes another definition table: 245, a regular HunMARC field, is unknown in it and
  // gives 3(245), and the missing 001 gives 1(1).
  EXPECT_EQ(rec.Checker().CheckRecord('6', options), 13);
  const std::vector<std::string> m = Messages(rec);
  for (const char* e : {"14(ETO)", "1(1)", "7('a',16,1)", "6('a',17,1)", "2(19)", "3(245)"})
    EXPECT_TRUE(Contains(m, e)) << e << " in " << Joined(m);
  // The classification record's code set comes from its texts.
  EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) { return s.rfind("10(", 0) == 0; }))
      << Joined(m);
}

TEST(HunMarcCheckRecord, BookRunFillsTheOptionsAndEndsWithTheAuthorshipLine) {
  CHunMarcRecord rec;
  BookRecord(rec);
  Put(rec, 100, "10", {{'a', "Kiss, Péter"}});
  Put(rec, 245, "10", {{'a', "Cím"}});
  Put(rec, 700, "10", {{'a', "Nagy, Anna"}});
  Put(rec, 741, "0 ", {{'a', "Párhuzamos"}});
  Put(rec, 852, "  ", {{'a', "NINCSILYEN"}});
  int stats[64] = {};
  THunMarcCheckOptions options(0);
  options.statistics = stats;
  const int cls = rec.Checker().CheckRecord('0', options);
  const std::vector<std::string> m = Messages(rec);
  EXPECT_EQ(cls, 2) << Joined(m);
  EXPECT_EQ(options.result, 2);
  EXPECT_EQ(options.parallelTitle, 1);
  // The 700 with second indicator '0' makes the authorship shared.
  EXPECT_EQ(options.authorClass, 3);
  EXPECT_EQ(options.controlNumbers.front(), "B123");
  EXPECT_EQ(options.encoding, rec.encoding);
  EXPECT_NE(options.encoding, kHmEncAuto);
  EXPECT_EQ(stats[52], 1);
  std::string typeName;
  int level = -1, type = -1;
  // DescribeKind tells which slot the run must have counted: eleven slots to a level, so level 1
  // with type 2 would be slot 13.
  rec.DescribeKind('0', &typeName, nullptr, nullptr, &level, &type);
  EXPECT_EQ(stats[11 * level + type], 1);
  EXPECT_TRUE(Contains(m, "101(NINCSILYEN,852,1)")) << Joined(m);
  EXPECT_TRUE(Contains(m, "15(" + WideToUtf8(Latin2ToWStr(typeName)) + ",közös,)")) << Joined(m);
  // The line has to come last, since it sums up the class, the authorship and the parallel title
  // found before. Its three parts are separate arguments that Show joins with commas.
  EXPECT_EQ(m.back(), "27(párhuzamos címes - ,társszerzős - ,egy mű több szerzőtől)");
  EXPECT_EQ(rec.Checker().infoLines.size(), 3u);
}

TEST(HunMarcCheckRecord, SecondRunKeepsMessagesAndRemembersTheCodeSet) {
  CHunMarcRecord rec;
  BookRecord(rec);
  Put(rec, 245, "00", {{'a', ""}});
  // Set directly, since Put would turn the text into ISO 8859-2 and the UTF-8 evidence would be
  // lost.
  rec.FieldsOf(245)[0].subfields[0].text = "G\xC3\xA1rdonyi";  // UTF-8 bytes
  THunMarcCheckOptions first(0);
  rec.Checker().CheckRecord('0', first);
  const size_t afterFirst = rec.Checker().messages.size();
  const int decided = rec.Checker().lastCodeSet;
  ASSERT_EQ(decided, kHmEncUtf8);

  // Without letters the counters cannot tell ISO2 from 852: the earlier
  // decision is taken.
  rec.FieldsOf(245)[0].subfields[0].text = "123";
  THunMarcCheckOptions second(0);
  rec.Checker().CheckRecord('0', second);
  const std::vector<std::string> m = Messages(rec);
  // The first run's messages stay, as CheckRecord does not clear the list. The letter counters do
  // start afresh: with the old counts UTF-8 would win again and give 13 instead of 12.
  EXPECT_GT(m.size(), afterFirst);
  EXPECT_TRUE(Contains(m, std::string("12(") + HunMarcEncodingName(decided) + ")")) << Joined(m);
  EXPECT_EQ(second.encoding, decided);
  EXPECT_EQ(rec.Checker().infoLines.size(), 6u);
}

TEST(HunMarcCheckRecord, Marc21RecordIsCheckedAgainstTheMarc21Table) {
  CHunMarcRecord rec;
  BookRecord(rec);
  rec.format = 2;
  Put(rec, 245, "10", {{'a', "Title"}, {'A', "Parallel"}});
  std::vector<std::string> numbers;
  // The table is named explicitly for the direct check; CheckRecord further down has to choose it
  // from format 2.
  rec.Checker().CheckFieldsAgainst(Marc21FieldDefs(), numbers, false);
  // $A is a HunMARC code only.
  EXPECT_TRUE(Contains(Messages(rec), "7('A',245,1)")) << Joined(Messages(rec));
  THunMarcCheckOptions options(0);
  // Without this the message of the direct check would satisfy the last expectation, whichever
  // table CheckRecord used.
  rec.Checker().messages.clear();
  rec.Checker().CheckRecord('0', options);
  EXPECT_TRUE(Contains(Messages(rec), "7('A',245,1)")) << Joined(Messages(rec));
}

}  // namespace
}  // namespace qn
