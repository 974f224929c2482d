// Tests of a record's diagnostics: the message texts with their arguments,
// the severity-prefixed lines, and the link check's results and findings.
#include "hunmarc/recdiag.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hunmarc/hunmarc_record.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// Messages come out as Latin-2 bytes while the literals in this source are UTF-8, so a message is
// converted through wide text before it is compared.
std::string Utf8(const std::string& latin2) { return WideToUtf8(Latin2ToWStr(latin2)); }
std::string Latin2(const char* utf8) { return WStrToLatin2(Utf8ToWide(utf8)); }

// Collects the lines of at least the given severity into a fresh list and converts them in place,
// so expectations can be written as plain UTF-8 literals.
std::vector<std::string> Lines(const CHunMarcChecker& checker, int minSeverity) {
  std::vector<std::string> lines;
  GetMessages(checker, lines, minSeverity);
  for (std::string& l : lines) l = Utf8(l);
  return lines;
}

TEST(HunMarcDiagnostics, EntriesFormatWithTheirArgumentsInOrder) {
  CHunMarcRecord rec;
  CHunMarcChecker& ch = rec.Checker();
  // The lambdas capture nothing, which is what lets them convert to plain function pointers; each
  // is paired with the text its message must give.
  const std::vector<std::pair<void (*)(CHunMarcChecker&), const char*>> cases = {
      // No arguments: six number arguments 0.
      {[](CHunMarcChecker& c) { c.Add(1); }, "kötelező mező lenne (000 hívójel)"},
      {[](CHunMarcChecker& c) { c.Add(35, 787, 'v', 787, 2); },
       "787 mező $w és $v nélkül (787 hívójel 2. ism.)"},
      {[](CHunMarcChecker& c) { c.Add(89, 'X', 20, 1, 'a', 2, '7'); },
       "hibás ellenőrzőszám: 'X' (020 hívójel 1. ism. $a almező 2. ism.) helyes: '7'"},
      // "%.*s" takes a number and then a text.
      {[](CHunMarcChecker& c) { c.Add(81, 3, std::string("hunx"), 41, 'a'); },
       "ismeretlen nyelvkód: 'hun' (041 hívójel $a almező)"},
      {[](CHunMarcChecker& c) { c.Add(167, 70000, std::string("245xyz")); },
       "nagy mező (70000 byte, 245 hívójel)"},
      {[](CHunMarcChecker& c) { c.Add(193, 100000); },
       "túl nagy vagy túl kicsi rekord (100000 byte)"},
      {[](CHunMarcChecker& c) { c.Add(73, std::string("45")); },
       "rekordfej hiba, hibás a mutató térképe: '4500' helyett '45'"},
      // Texts in the record's code keep their letters.
      {[](CHunMarcChecker& c) { c.Add(12, Latin2("Ansel ő")); },
       "Kódkészlet: Ansel ő (előző rekord alapján)"},
      // Missing texts read as empty, a missing character writes nothing.
      {[](CHunMarcChecker& c) { c.Add(15, std::string("x")); }, "Dokjelleg: x  rekord "},
      {[](CHunMarcChecker& c) { c.Add(189); }, "a  csak szám lehet (000 hívójel)"},
      {[](CHunMarcChecker& c) { c.Add(4); }, "ismeretlen 1. indikátor: '' (000 hívójel 0. ism.)"},
      {[](CHunMarcChecker& c) { c.Add(98, 650); }, "elavult mezô (650 hívójel)"},
  };
  for (const auto& [add, text] : cases) add(ch);
  // The loop below uses a message's index to pick its case, so a differing count has to end the
  // test before the vector is read past its end.
  ASSERT_EQ(MessageCount(ch), static_cast<int>(cases.size()));
  for (int i = 0; i < MessageCount(ch); ++i)
    EXPECT_EQ(Utf8(FormatMessage(ch, i)), cases[static_cast<size_t>(i)].second) << i;
  EXPECT_EQ(MessageId(ch, 1), 35);
  // An index one past the last message gives id 0, and a negative index gives an empty text;
  // neither is an error.
  EXPECT_EQ(MessageId(ch, MessageCount(ch)), 0);
  EXPECT_EQ(FormatMessage(ch, -1), "");
}

TEST(HunMarcDiagnostics, PatternsTakeNoMoreThanTheirArguments) {
  // A percent sign, a conversion no message uses and a cut-off conversion
  // stay as written; a number where a text is read gives no text.
  EXPECT_EQ(FormatMessagePattern("100%% %f %s|%", {{0, 7, {}}}), "100% %f |%");
  // A text argument read by %d yields its number part, here 0, and is used up by it, so %s goes on
  // to the second argument and prints "u".
  EXPECT_EQ(FormatMessagePattern("%d %s", {{2, 0, "t"}, {2, 0, "u"}}), "0 u");
  // The star takes the first argument as the width: 42 in five columns gives three leading spaces.
  // The minus sign pads "ab" on the right to four columns.
  EXPECT_EQ(FormatMessagePattern("%*d|%-4s|", {{0, 5, {}}, {0, 42, {}}, {2, 0, "ab"}}),
            "   42|ab  |");
  EXPECT_EQ(FormatMessagePattern(nullptr, {}), "");
}

TEST(HunMarcDiagnostics, LinesCarryPrefixHexNumberAndText) {
  CHunMarcRecord rec;
  CHunMarcChecker& ch = rec.Checker();
  ch.Add(39, 787);
  // Id 200 has no row in the message table. It still produces a line, with a fallback text and
  // severity 0, so a minimum of 1 drops it.
  ch.Add(200);
  ch.Add(3, 999);
  ch.Add(16, 0);
  ch.Add(14, std::string("Ansel"));
  // Lines keep the order in which the messages were added, not the order of severity. The number
  // is the id in two hex digits: 39 becomes 27, 14 becomes 0E.
  EXPECT_EQ(Lines(ch, 0), (std::vector<std::string>{
                              "#HM1-Hiba 27 nincs kötete (787 hívójel $w almező)",
                              "#HM0-Info C8 Nincs meg a hibaszöveg!",
                              "#HM0-Info 03 ismeretlen mező (999 hívójel)",
                              "#HM2-Hiba 10 közös rekordnak nem lehet példánya",
                              "#HM3-Info 0E Ansel rekord",
                          }));
  EXPECT_EQ(Lines(ch, 1), (std::vector<std::string>{
                              "#HM1-Hiba 27 nincs kötete (787 hívójel $w almező)",
                              "#HM2-Hiba 10 közös rekordnak nem lehet példánya",
                              "#HM3-Info 0E Ansel rekord",
                          }));
  EXPECT_EQ(Lines(ch, 4), std::vector<std::string>{});
  // Lines are appended to what the list holds.
  std::vector<std::string> lines{"before"};
  // Called directly because the helper above starts from an empty list and could not show that
  // earlier content survives. Only the severity 3 message joins it.
  GetMessages(ch, lines, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "before");
}

TEST(HunMarcDiagnostics, MinimumSeverityTwoKeepsOnlyTheRecordLevelMessages) {
  CHunMarcRecord rec;
  CHunMarcChecker& ch = rec.Checker();
  ASSERT_EQ(HunMarcMessageTable().size(), 112u);
  for (const THunMarcMessageDef& d : HunMarcMessageTable()) {
    // Comparing addresses proves that the lookup returns the table's own row. It also proves the
    // ids unique: of two rows sharing an id, one would fail here.
    EXPECT_EQ(FindMessageDef(d.id), &d);
    ch.Add(d.id);
  }
  ch.Add(200);
  EXPECT_EQ(FindMessageDef(200), nullptr);
  std::vector<int> shown;
  // The prefix, such as "#HM2-Hiba ", is ten characters long in both wordings, so the two hex
  // digits of the id start at position 10.
  for (const std::string& line : Lines(ch, 2))
    shown.push_back(std::stoi(line.substr(10, 2), nullptr, 16));
  EXPECT_EQ(shown, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 27, 180, 181, 193}));
  // The 112 table rows plus the unknown id 200. A negative minimum filters nothing, just like 0.
  EXPECT_EQ(Lines(ch, 0).size(), 113u);
  EXPECT_EQ(Lines(ch, -5).size(), 113u);
  EXPECT_EQ(Lines(ch, 1).size(), 112u - 44u);  // 44 rows of severity 0
}

THunMarcField& AddField(CHunMarcRecord& rec, int tag,
                        std::vector<std::pair<char, std::string>> subfields) {
  // The new field goes into the record's list for its tag, so repeated calls with one tag build
  // its occurrences in call order.
  THunMarcField& f = THunMarcRecord::NewField(rec.FieldsOf(tag));
  f.text = "0 ";
  for (auto& [c, t] : subfields) f.AddSubfield(c, t);
  return f;
}

// A finding as "id(arg,arg)": numbers in decimal, characters quoted.
std::vector<std::string> Findings(const CHunMarcChecker& ch) {
  std::vector<std::string> out;
  for (const THunMarcMessage& m : ch.messages) {
    std::string s = std::to_string(m.id) + "(";
    for (size_t i = 0; i < m.args.size(); ++i) {
      if (i) s += ",";
      const THunMarcMessageArg& a = m.args[i];
      // Type 1 is a character and type 2 a text, which stays unquoted; other types print as
      // numbers. Message 35 with 787, 'v', 787 and 1 becomes "35(787,'v',787,1)".
      s += a.type == 1 ? "'" + std::string(1, static_cast<char>(a.value)) + "'"
                       : a.type == 2 ? a.text : std::to_string(a.value);
    }
    out.push_back(s + ")");
  }
  return out;
}

using Fields = std::vector<std::pair<int, std::vector<std::pair<char, std::string>>>>;

TEST(HunMarcLinkCheck, ResultsFindingsAndLinksByKindAndFields) {
  struct Case {
    const char* name;
    // Either a character code such as '1' or a plain number such as 130, which is why this is an
    // int.
    int kind;
    // Selects the linking tags: with 1 the cases link through 787, with 2 through 773 for a part
    // and 774 for a common record. The volume subfield changes too, from $v to $g, so a 773 with
    // only $v is reported as lacking its volume.
    int format;
    Fields fields;
    // For a part this is 1 once an occurrence has a link or a volume, even if the other is
    // reported missing, and 0 if none has either.
    int result;
    int common;
    std::vector<std::string> findings;
    // The whole list after the call. Found links are appended to the seeded entry, but a common
    // record without its linking field leaves the list empty.
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"authority kind", '2', 1, {{787, {{'v', "1"}}}, {852, {{'a', "x"}}}}, 2, 0, {}, {"kept"}},
      {"common without 787, with holdings", '0', 1, {{852, {{'a', "x"}}}}, 0, 1,
       {"16(0)", "39(787)"}, {}},
      {"common kind 130 with its parts", 130, 1,
       {{787, {{'w', "p1"}, {'v', "1"}}}, {787, {{'w', "p2"}, {'v', "2"}}}}, 0, 1, {},
       {"kept", "p1", "p2"}},
      {"part with one link and volume", '1', 1, {{787, {{'w', "c1"}, {'v', "3"}}}}, 1, 0, {},
       {"kept", "c1"}},
      {"part with two links", '1', 1,
       {{787, {{'w', "c1"}, {'v', "3"}}}, {787, {{'w', "c2"}, {'v', "4"}}}}, 1, 0,
       {"37(787)", "72(787)"}, {"kept", "c1", "c2"}},
      {"part link without volume", '1', 1, {{787, {{'w', "c1"}}}}, 1, 0, {"38(787)"},
       {"kept", "c1"}},
      {"volume without link", '1', 1, {{787, {{'v', "3"}}}}, 1, 0, {"34(787,1)"}, {"kept"}},
      {"neither link nor volume", '1', 1, {{787, {{'t', "Title"}}}}, 0, 0,
       {"35(787,'v',787,1)"}, {"kept"}},
      {"scan goes on past an occurrence without link", '1', 1,
       {{787, {{'t', "Title"}}}, {787, {{'w', "c1"}, {'v', "3"}}}}, 1, 0,
       {"35(787,'v',787,1)", "37(787)"}, {"kept", "c1"}},
      {"scan stops at an occurrence with no listed code", '1', 1,
       {{787, {{'9', "x"}}}, {787, {{'w', "c1"}, {'v', "3"}}}}, 0, 0, {}, {"kept"}},
      {"MARC21 part", '1', 2, {{773, {{'w', "c1"}, {'g', "3"}}}, {787, {{'w', "x"}}}}, 1, 0,
       {}, {"kept", "c1"}},
      {"MARC21 part without volume", '1', 2, {{773, {{'w', "c1"}, {'v', "3"}}}}, 1, 0,
       {"38(773)"}, {"kept", "c1"}},
      {"MARC21 common without 774", 'f', 2, {{787, {{'w', "x"}}}}, 0, 1, {"39(774)"}, {}},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps fields and findings of one case out of the next.
    CHunMarcRecord rec;
    rec.format = c.format;
    for (const auto& [tag, subfields] : c.fields) AddField(rec, tag, subfields);
    std::vector<std::string> links{"kept"};
    // Starts at a value no case expects, so the check below fails if the call leaves it unset.
    int common = -1;
    EXPECT_EQ(rec.ValidateLinks(c.kind, &links, common), c.result) << c.name;
    EXPECT_EQ(common, c.common) << c.name;
    EXPECT_EQ(Findings(rec.Checker()), c.findings) << c.name;
    EXPECT_EQ(links, c.links) << c.name;
    // Without a list the same findings are made.
    CHunMarcRecord again = rec;
    EXPECT_EQ(again.ValidateLinks(c.kind, nullptr, common), c.result) << c.name;
    // The copy was taken after the first run, yet the findings must appear just once: a second
    // check may not add to those of the first.
    EXPECT_EQ(Findings(again.Checker()), c.findings) << c.name;
  }
}

}  // namespace
}  // namespace qn
