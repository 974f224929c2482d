// Tests of the record checker's checks: leader, code set decision, ISBN and
// ISSN, filing indicators and the content checks, by the messages they add.
#include "hunmarc/hm_checker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hunmarc/hunmarc_record.h"
#include "hunmarc/langtables.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// Appends a new occurrence of the tag and fills it through AddSubfield. The texts are handed over
// without any conversion of the code set, so accented letters enter as the UTF-8 bytes of the test
// source.
THunMarcField& Add(THunMarcRecord& rec, int tag, std::string text,
                   std::vector<std::pair<char, std::string>> subfields = {}) {
  THunMarcField& f = THunMarcRecord::NewField(rec.FieldsOf(tag));
  f.text = std::move(text);
  for (auto& [c, t] : subfields) f.AddSubfield(c, t);
  return f;
}

// A message as "id(arg,arg)": numbers in decimal, characters quoted, texts as they are.
std::string Show(const THunMarcMessage& m) {
  std::string s = std::to_string(m.id) + "(";
  for (size_t i = 0; i < m.args.size(); ++i) {
    if (i) s += ",";
    const THunMarcMessageArg& a = m.args[i];
    if (a.type == 0) s += std::to_string(a.value);
    if (a.type == 1) s += std::string("'") + static_cast<char>(a.value) + "'";
    // Left in the checker's own bytes, so an expected accented word has to be written in ISO
    // 8859-2, as in "mell\xE9k" further down.
    if (a.type == 2) s += a.text;
  }
  return s + ")";
}

std::vector<std::string> Messages(const CHunMarcRecord& rec) {
  std::vector<std::string> out;
  for (const THunMarcMessage& m : rec.Checker().messages) out.push_back(Show(m));
  return out;
}

// Info lines and the checker's fixed wordings are ISO 8859-2; this turns them into UTF-8 for
// comparison with the literals.
std::string Utf8(const std::string& latin2) { return WideToUtf8(Latin2ToWStr(latin2)); }

TEST(HunMarcChecker, BuildersKeepArgumentTypesInOrder) {
  CHunMarcRecord rec;
  // The C++ type of each argument decides its kind in the message: the character '7' comes out
  // quoted, the number 2 does not.
  rec.Checker().Add(89, 'X', 20, 1, 'a', 2, '7');
  rec.Checker().Add(114, std::string("xyz"), 650, 1);
  rec.Checker().Add(33);
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"89('X',20,1,'a',2,'7')", "114(xyz,650,1)",
                                                     "33()"}));
}

TEST(HunMarcChecker, AuthorityLeaderGetsTwoLinesAndNoFinding) {
  CHunMarcRecord rec;
  std::memcpy(rec.leader, "00000nz   2200000   4500", 24);
  rec.Checker().CheckLeader('5');
  // Indexing the empty list does no harm when the test passes, because gtest evaluates the
  // streamed text only on failure.
  EXPECT_TRUE(rec.Checker().messages.empty()) << Messages(rec)[0];
  ASSERT_EQ(rec.Checker().infoLines.size(), 2u);
  EXPECT_EQ(Utf8(rec.Checker().infoLines[0]), "Rekord állapota: 'n' új");
  EXPECT_EQ(Utf8(rec.Checker().infoLines[1]), "Dokumentum jellege: 'z' besorolási rekord");
}

TEST(HunMarcChecker, LeaderFindingsByKind) {
  // The kind decides which leader positions matter. The bad leader "00000xyq  3300000   4501"
  // gets, as kind '0', 83 for 'x' at position 5, 84 for 'y' at 6, 85 for 'q' at 7, 87 for "33" at
  // 10 and 73 for "4501" at 20. As kind '6' it gets only 164 to 166. A leader that passes as kind
  // '0' gives 100 as kind '3', and the status 'c' accepted for kind '3' is reported for kind '5'.
  struct Case {
    const char* leader;
    uint16_t kind;
    std::vector<std::string> messages;
  } cases[] = {
      {"00000nam  2200000   4500", '0', {}},
      {"00000cas  2200000   4500", '3', {}},
      {"00000nam  2200000   4500", '3', {"100()"}},
      {"00000xyq  3300000   4501", '0',
       {"164()", "165()", "166()", "84('y')", "85('q')", "83('x')", "87(33)", "73(4501)"}},
      {"00000caa  2200000   4500", '5', {"165()", "166()", "86(aa  )", "83('c')"}},
      {"00000xyq  3300000   4501", '6', {"164()", "165()", "166()"}},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    std::memcpy(rec.leader, c.leader, 24);
    rec.Checker().CheckLeader(c.kind);
    // The kind is a 16-bit number, so the failure text shows '0' as 48.
    EXPECT_EQ(Messages(rec), c.messages) << c.leader << " kind " << c.kind;
  }
  CHunMarcRecord rec;
  std::memcpy(rec.leader, "00000xyq  3300000   4501", 24);
  rec.Checker().CheckLeader('0');
  ASSERT_EQ(rec.Checker().infoLines.size(), 3u);
  // A code without a name still gets its line, with "-- ismeretlen --" where the name would stand.
  EXPECT_EQ(Utf8(rec.Checker().infoLines[2]), "Bibliográfia szint: 'q' -- ismeretlen --");
}

// A counter of -1 means that the code set is ruled out, 0 that it is possible but has no letters
// to show for it. In these cases the largest counter wins. A tie of ISO2 and 852 goes to ISO2,
// unless an earlier run left its decision in lastCodeSet; with all four ruled out the answer is
// unknown.
TEST(HunMarcChecker, CodeSetDecision) {
  // Counters as ANSEL, UTF-8, ISO2 and 852 would report them.
  struct Case {
    int ansel, utf8, iso2, cp852, last;
    int expected;
    // Each decision adds two messages: 10 with the four counters, then one that says how it was
    // reached. 13 names the winner and its count, 11 gives the count of a tie settled as ISO2, and
    // 12 names a remembered code set. So 4 against 4 gives 11(4), and all zeros after an 852 run
    // give 12(852).
    std::vector<std::string> messages;
  } cases[] = {
      {0, 5, 3, 3, 0, kHmEncUtf8, {"10(0,5,3,3)", "13(UTF8,5)"}},
      {-1, -1, 4, 2, 0, kHmEncIso2, {"10(-1,-1,4,2)", "13(ISO2,4)"}},
      {-1, -1, 1, 6, 0, kHmEnc852, {"10(-1,-1,1,6)", "13(852,6)"}},
      {7, -1, -1, 3, 0, kHmEncAnsel, {"10(7,-1,-1,3)", "13(Ansel,7)"}},
      {-1, -1, 4, 4, 0, kHmEncIso2, {"10(-1,-1,4,4)", "11(4)"}},
      {0, 0, 0, 0, 0, kHmEncIso2, {"10(0,0,0,0)", "11(0)"}},
      {0, 0, 0, 0, kHmEnc852, kHmEnc852, {"10(0,0,0,0)", "12(852)"}},
      {-1, -1, -1, -1, 0, kHmEncUnknown, {"10(-1,-1,-1,-1)", "13(ismeretlen,0)"}},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    CHunMarcChecker& k = rec.Checker();
    // The counters are set by hand, so the decision is tested apart from CountLetters, which fills
    // them from texts.
    k.anselLetters = c.ansel, k.utf8Letters = c.utf8, k.iso2Letters = c.iso2,
    k.cp852Letters = c.cp852, k.lastCodeSet = c.last;
    EXPECT_EQ(k.DecideCodeSet(), c.expected) << Messages(rec)[0];
    EXPECT_EQ(Messages(rec), c.messages);
  }
}

TEST(HunMarcChecker, CountedTextsDecideTheCodeSetAndAnEarlierRunIsRemembered) {
  CHunMarcRecord rec;
  CHunMarcChecker& k = rec.Checker();
  k.CountLetters("Egri csillagok");  // ASCII only: no code set shows
  EXPECT_EQ(k.DecideCodeSet(), kHmEncIso2);
  // Adds to the counters left by the text before. The two-byte letters now give UTF-8 evidence,
  // which overrides the ISO2 chosen by default a moment ago.
  k.CountLetters("G\xC3\xA1rdonyi G\xC3\xA9za");  // UTF-8
  EXPECT_GT(k.utf8Letters, 0);
  EXPECT_EQ(k.DecideCodeSet(), kHmEncUtf8);
  EXPECT_EQ(k.lastCodeSet, kHmEncUtf8);
  // A new run with undecided evidence takes the remembered code set.
  k.anselLetters = k.utf8Letters = k.iso2Letters = k.cp852Letters = 0;
  k.CountLetters("abc");
  EXPECT_EQ(k.DecideCodeSet(), kHmEncUtf8);
  EXPECT_EQ(Show(k.messages.back()), "12(UTF8)");
  // ANSEL's 0xE4 0x41 rules every code set out.
  k.CountLetters("x\xE4\x41y");
  EXPECT_EQ(k.anselLetters, -1);
  EXPECT_EQ(k.cp852Letters, -1);
  // Being ruled out is final while the counters stand: in UTF-8 0xE4 must be followed by a
  // continuation byte, which 0x41 is not, and the valid UTF-8 text counted afterwards does not
  // lift the counter from -1.
  k.CountLetters("G\xC3\xA1rdonyi");
  EXPECT_EQ(k.utf8Letters, -1);
}

TEST(HunMarcChecker, ControlFieldLengthsAnd008Template) {
  // The bad 008 breaks positions 2, 6, 10, 12 to 14, 17, 35 to 37, 38 and 39.
  const std::string good = "960101s1901    hu                  hun 0";
  const std::string bad = "96o101x190x abchuu                 xqzz2";
  CHunMarcRecord rec;
  Add(rec, 5, "20260101120000.0");
  Add(rec, 7, "ta");
  Add(rec, 8, good);
  Add(rec, 8, bad);
  Add(rec, 8, "96010");  // checked over its own length
  // The length findings of all control fields come before the findings on content. 115 gives the
  // length wanted, the length found and the tag: a 007 of 2 characters instead of 22, an 008 of 5
  // instead of 40. 9 gives the character, the tag and the position from 0, so the 'o' in "96o101"
  // is at 2. The three characters from 35 are judged as one code and give a single 90.
  rec.Checker().CheckControlFields();
  EXPECT_EQ(Messages(rec),
            (std::vector<std::string>{"115(22,2,7)", "115(40,5,8)", "9('o',8,2)", "9('x',8,6)",
                                      "9('x',8,10)", "9('a',8,12)", "9('b',8,13)", "9('c',8,14)",
                                      "9('u',8,17)", "90(3,xqz,8,35)", "9('z',8,38)",
                                      "9('2',8,39)"}));
}

// Traces the check digits. For 963-11-3420 the weights 10 down to 2 give 218, which is 9 modulo
// 11, so the digit is 2. With 978 in front the weights 1 and 3 alternate, the sum is 101 and the
// digit is 9. For the ISSN 0133-298 the weights 8 down to 2 give 91, which is 3 modulo 11, so the
// digit is 8. Message 89 puts the digit found first and the digit wanted last.
TEST(HunMarcChecker, IsbnAndIssnForms) {
  struct Case {
    int tag;
    char code;
    std::string text;
    // A stray character does not end the check: 88 is reported for the 'a' in "963a11-3420-2" and
    // the digits still add up, so no 89 follows. A misplaced X gives 97, and the check digit is
    // tested all the same. With a wrong number of digits, 8 in "963-11-342", only 96 comes. Text
    // in brackets after an ISBN is accepted, while after the ISSN in 440 $x each of its characters
    // is reported.
    std::vector<std::string> messages;
  } cases[] = {
      {20, 'a', "ISBN 963 11-3420-2", {}},
      {20, 'a', "963-11-3420-2 (kötött)", {}},
      {20, 'a', "978-963-11-3420-9", {}},
      {20, 'a', "0-8044-2957-X", {}},
      {20, 'a', "963-11-3420-3", {"89('3',20,1,'a',1,'2')"}},
      {20, 'a', "978-963-11-3420-0", {"89('0',20,1,'a',1,'9')"}},
      {20, 'a', "978-963-X1-3420-9", {"97(20,1,'a',1)", "89('9',20,1,'a',1,'0')"}},
      {20, 'a', "963-11-342", {"96(8,20,1,'a',1)"}},
      {20, 'a', "963a11-3420-2", {"88('a',20,1,'a',1)"}},
      {22, 'a', "ISSN 0133-2988", {}},
      {761, 'z', "ISBN 0133-2988", {}},
      {22, 'a', "0133/2988", {"88('/',22,1,'a',1)"}},
      {440, 'x', "0133-2988 (Print)", {"88('(',440,1,'x',1)", "88('P',440,1,'x',1)",
                                        "88('r',440,1,'x',1)", "88('i',440,1,'x',1)",
                                        "88('n',440,1,'x',1)", "88('t',440,1,'x',1)",
                                        "88(')',440,1,'x',1)"}},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    // The $c in front holds digits but is not checked as a number. It also shows that occurrences
    // are counted for each code apart: the tested subfield is second in the field and still
    // reported as number 1.
    Add(rec, c.tag, "  ", {{'c', "1200 Ft"}, {c.code, c.text}});
    rec.Checker().CheckIsbnIssn();
    EXPECT_EQ(Messages(rec), c.messages) << c.tag << " " << c.text;
  }
  // Occurrences and subfield occurrences count from 1.
  CHunMarcRecord rec;
  Add(rec, 20, "  ", {{'a', "963-11-3420-2"}});
  // The second $a has a single digit, so 96 starts with 1, followed by tag 20, occurrence 2, code
  // 'a' and its occurrence 2.
  Add(rec, 20, "  ", {{'a', "963-11-3420-2"}, {'a', "1"}});
  rec.Checker().CheckIsbnIssn();
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"96(1,20,2,'a',2)"}));
}

TEST(HunMarcChecker, FilingIndicators) {
  struct Case {
    // The tag decides which indicator holds the number of characters to skip: the second in 245
    // and 222, the first in 130 and 740. "The cat" needs 4, three letters and a blank, so 3 is
    // reported. A 0 is accepted even there, and a character that is no digit gives 105. In "\"A
    // cat\"" the quote, the A and the blank make 3.
    int tag;
    std::string indicators;
    std::string title;
    std::vector<std::string> messages;
  } cases[] = {
      {245, "14", "The cat", {}},
      {245, "13", "The cat", {"52(3,245,1)"}},
      {245, "10", "The cat", {}},
      {245, "1x", "The cat", {"105(245,1)"}},
      {245, "13", "A \"cat\"", {}},
      {245, "12", "A \"cat\"", {"52(2,245,1)"}},  // the blank and the quote both follow the article: 3
      {245, "13", "\"A cat\"", {}},       // a quote, then a short word and its blank
      {245, "11", "\"(cat", {"51(1,245,1)"}},  // more to skip than the indicator says
      {245, "16", "Cele Wahl", {}},        // excused by its first word
      {245, "18", "Egri csillagok", {"52(8,245,1)"}},
      {130, "4 ", "Das Boot", {}},
      {740, "3 ", "Das Boot", {"52(3,740,1)"}},
      {222, " 2", "Le monde", {"52(2,222,1)"}},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    Add(rec, c.tag, c.indicators, {{'a', c.title}});
    rec.Checker().CheckFilingIndicators();
    EXPECT_EQ(Messages(rec), c.messages) << c.tag << " '" << c.indicators << "' " << c.title;
  }
}

TEST(HunMarcChecker, ContentChecksOverOneRecord) {
  CHunMarcRecord rec;
  Add(rec, 100, "2 ", {{'a', "Gárdonyi"}});         // single name with indicator 2
  Add(rec, 700, "1 ", {{'a', "Kovács Péter"}});     // compound name without comma
  Add(rec, 700, "1 ", {{'a', "Kovács, Péter"}});
  Add(rec, 110, "2 ", {{'a', "Egyetem"}, {'b', "Kar"}});
  // Gets two findings from two checks: 54 for the $b without an $a, and 69 for the missing $a
  // itself.
  Add(rec, 110, "2 ", {{'b', "Tanszék"}});          // subordinate without its body
  Add(rec, 245, "10", {{'e', "ford."}});            // $e without $c, and no $a
  Add(rec, 650, " 4", {{'x', "történet"}});         // no $a
  // Only $a is reported: "vi p." has no digit in it, "24 cm" has.
  Add(rec, 300, "  ", {{'a', "vi p."}, {'c', "24 cm"}});
  Add(rec, 762, "  ", {{'t', "Sorozat"}});
  // The $w is what brings 102, because the leader does not carry the link mark that the second
  // half of the test sets.
  Add(rec, 773, "  ", {{'w', "123"}, {'t', "Folyóirat"}});
  // The expected messages follow the order of these calls, not the order of the fields. Check243
  // adds nothing, as the record has no 243.
  CHunMarcChecker& k = rec.Checker();
  k.CheckNames();
  k.CheckSubordinateParts();
  k.CheckMandatoryA();
  k.Check243();
  k.CheckNumbers();
  k.CheckSeriesFields('0');
  k.CheckLinkFields();
  EXPECT_EQ(Messages(rec),
            (std::vector<std::string>{"50(100,1)", "49(700,1)", "54(110,2)", "53(245,1)",
                                      "69(110,2)", "69(245,1)", "69(650,1)", "104(300,1,'a',1)",
                                      "103(762)", "102(773)"}));

  // MARC21 records skip the name check; a serial may have 762; the link mark
  // excuses $w; a 787 $v excuses the 245 without $a.
  CHunMarcRecord other(rec);
  // The copy has the same fields but starts with an empty message list; otherwise the ten findings
  // above would show up in the last expectation.
  other.format = 2;
  other.SetLeaderChar(19, 'r');
  Add(other, 787, "  ", {{'v', "2. köt."}});
  other.Checker().CheckNames();
  other.Checker().CheckMandatoryA();
  other.Checker().CheckSeriesFields('3');
  other.Checker().CheckLinkFields();
  EXPECT_EQ(Messages(other), (std::vector<std::string>{"69(110,2)", "69(650,1)"}));
}

TEST(HunMarcChecker, CodedSubfieldsInTheFirstOccurrence) {
  // Names the code tables hold, written in the record's code set.
  const std::string material =
      FromInternalText(kHmEncUtf8, CodeTableRows(kCodeTableMaterial)[0].name_internal);
  // Taking names from the tables at run time gives values that must be accepted, whatever their
  // wording. It needs at least one material row and two shelving rows.
  const std::string shelving =
      FromInternalText(kHmEncUtf8, CodeTableRows(kCodeTableShelving)[1].name_internal);
  CHunMarcRecord rec;
  // $a is cut into codes of three letters: "hun" and "eng" pass, "xyz" is reported. "fr" fails as
  // too short to be such a code. $c is not among the codes "abh" handed to the check, so "qqq"
  // goes unnoticed.
  Add(rec, 41, "0 ", {{'a', "hunengxyz"}, {'b', "ger"}, {'h', "fr"}, {'c', "qqq"}});
  Add(rec, 41, "0 ", {{'a', "zzz"}});  // only the first occurrence counts
  // Only the middle character is reported; the letter 'A' before it and the digit 7 after it are
  // accepted in their places.
  Add(rec, 72, "  ", {{'a', "AI7"}});
  Add(rec, 245, "10", {{'a', "Cím"}, {'h', material}});
  Add(rec, 852, "  ", {{'a', "X"}, {'2', shelving}, {'k', "nincs ilyen"}});
  Add(rec, 20, "  ", {{'a', "963"}, {'j', "nincs ilyen"}});
  // The code set tells the checker how to read the record's texts when it compares them with the
  // table names, so it has to match the one used to write material and shelving above.
  rec.Checker().CheckCodedSubfields(kHmEncUtf8, "abh");
  EXPECT_EQ(Messages(rec),
            (std::vector<std::string>{"81(3,xyz,41,'a')", "81(3,fr,41,'h')", "82('I',72,1)",
                                      "80(nincs ilyen,20,'j')", "80(nincs ilyen,852,'k')"}));
}

TEST(HunMarcChecker, SourceCodesOfSubjectTerms) {
  CHunMarcRecord rec;
  // Upper case is accepted for a source code: "GND" brings no message, just as "gnd" would not.
  Add(rec, 650, " 7", {{'a', "regény"}, {'2', "GND"}});
  // With second indicator '4' a $2 is out of place and gives 112. With '7' it is required: leaving
  // it out gives 113, and an unknown code gives 114 with the code itself.
  Add(rec, 650, " 4", {{'a', "regény"}, {'2', "gnd"}});
  Add(rec, 650, " 7", {{'a', "regény"}, {'2', "gndx"}});
  Add(rec, 650, " 7", {{'a', "regény"}});
  // Gets the same 113 as a term without $2, so a source code counts only together with its $a.
  Add(rec, 655, " 7", {{'2', "fast"}});  // $2 without $a
  Add(rec, 655, " 7", {{'a', "Regények"}, {'2', "lcgft"}});
  rec.Checker().CheckSourceCodes();
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"112(650,2)", "114(gndx,650,3)",
                                                     "113(650,4)", "113(655,1)"}));
}

TEST(HunMarcChecker, MainEntryAnd243) {
  CHunMarcRecord rec;
  Add(rec, 243, "10", {{'a', "Művek"}});
  // The argument names a block of tags, not a single tag: the 111 added further down makes the
  // answer for 100 true. While the block is empty, a 243 gives 70.
  EXPECT_FALSE(rec.Checker().MainEntry(100));
  rec.Checker().Check243();
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"70()"}));

  Add(rec, 111, "2 ", {{'a', "Konferencia"}});
  EXPECT_TRUE(rec.Checker().MainEntry(100));

  // 7XX: the first entry with $a and without $4 or $x must come before the
  // first occurrence without $a.
  struct Case {
    std::vector<std::vector<std::pair<char, std::string>>> occurrences;
    bool expected;
  } cases[] = {
      {{{{'a', "Első"}}}, true},
      {{{{'a', "Első"}, {'4', "ford."}}}, false},
      {{{{'a', "Első"}, {'x', "x"}}, {{'a', "Második"}}}, true},
      {{{{'t', "Cím"}}, {{'a', "Második"}}}, false},
      {{{{'a', "Első"}}, {{'t', "Cím"}}}, true},
  };
  for (const Case& c : cases) {
    CHunMarcRecord r;
    for (const auto& subfields : c.occurrences) Add(r, 710, "2 ", subfields);
    EXPECT_EQ(r.Checker().MainEntry(700), c.expected);
    // Entries in 710 do not count as a main entry of the 1XX block, even where they satisfy the
    // 700 block.
    EXPECT_FALSE(r.Checker().MainEntry(100));
  }
}

// The class depends on second indicators and on $8. Entries with '0' give 3 without $8 and 5 when
// they are linked with $8 "1"; an additional entry with '1' turns these into 2 and 4. A blank
// second indicator gives 1, and an entry with $4 is left out, so the class stays 0.
TEST(HunMarcChecker, AuthorshipClassOverAddedEntries) {
  using Subfields = std::vector<std::pair<char, std::string>>;
  struct Entry {
    int tag;
    std::string indicators;
    Subfields subfields;
  };
  struct Case {
    bool with100;
    bool with740;
    std::vector<Entry> entries;
    int expected;
    // 57 reports a blank second indicator when there is no 740. 66 comes for each added entry when
    // the record has no 100. 41 comes for a lone entry linked with $8 "2", which then counts as
    // class 1 instead of 3.
    std::vector<std::string> messages;
  } cases[] = {
      {true, false, {}, 0, {}},
      {true, false, {{700, "1 ", {{'a', "Társ"}, {'4', "ford."}}}}, 0, {}},
      {true, false, {{700, "1 ", {{'a', "Társ"}}}}, 1, {"57(700,1)"}},
      {true, true, {{700, "1 ", {{'a', "Társ"}}}}, 1, {}},
      {true, false, {{700, "10", {{'a', "Társ"}}}}, 3, {}},
      {false, false, {{700, "10", {{'a', "Társ"}}}, {710, "20", {{'a', "Testület"}}}}, 3,
       {"66(700,1)", "66(710,1)"}},
      {true, false, {{700, "10", {{'a', "Egy"}, {'8', "1"}}}, {700, "10", {{'a', "Kettő"}, {'8', "1"}}}},
       5, {}},
      {true, true, {{700, "10", {{'a', "Egy"}, {'8', "1"}}}, {700, "11", {{'a', "Kettő"}}}}, 4, {}},
      {true, true, {{700, "10", {{'a', "Egy"}}}, {700, "11", {{'a', "Kettő"}}}}, 2, {}},
      {true, false, {{700, "10", {{'a', "Egy"}, {'8', "2"}}}}, 1, {"41(700,1)"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    CHunMarcRecord rec;
    if (c.with100) Add(rec, 100, "1 ", {{'a', "Szerző"}});
    if (c.with740) Add(rec, 740, "0 ", {{'a', "Cím"}});
    for (const Entry& e : c.entries) Add(rec, e.tag, e.indicators, e.subfields);
    EXPECT_EQ(rec.Checker().AuthorshipClass(), c.expected) << "case " << i;
    EXPECT_EQ(Messages(rec), c.messages) << "case " << i;
  }
}

TEST(HunMarcChecker, EntryChecksGiveTheRecordClass) {
  // A main entry and a title that says it is the main entry.
  CHunMarcRecord one;
  Add(one, 100, "1 ", {{'a', "Gárdonyi Géza"}});
  // First indicator '0' presents the title as the main entry although a 100 exists. That gives 22
  // and sets titleWithoutEntry, while the class remains that of a single author's work.
  Add(one, 245, "00", {{'a', "Egri csillagok"}});
  const int a = one.Checker().AuthorshipClass();
  EXPECT_EQ(one.Checker().EntryChecksAndClass('0', a), 1);
  EXPECT_EQ(Messages(one), (std::vector<std::string>{"22(" + std::string("mell\xE9k") + ",245)"}));
  EXPECT_EQ(one.Checker().titleWithoutEntry, 1);

  // The added author raises the authorship from 0 to 1, and with it the record class from 1 to 2.
  Add(one, 700, "1 ", {{'a', "Társ"}});
  one.Checker().messages.clear();
  EXPECT_EQ(one.Checker().EntryChecksAndClass('0', one.Checker().AuthorshipClass()), 2);

  // A serial stops after the first two checks.
  EXPECT_EQ(one.Checker().EntryChecksAndClass('3', 0), 12);

  // No main entry, no title: the missing field is named.
  CHunMarcRecord none;
  EXPECT_EQ(none.Checker().EntryChecksAndClass('0', 0), 3);
  EXPECT_EQ(Messages(none), (std::vector<std::string>{"21(245)"}));
  none.Checker().messages.clear();
  // A nonzero linkResult excuses the missing 245: the class is 3 as before, but 21 is not added.
  none.Checker().linkResult = 1;
  EXPECT_EQ(none.Checker().EntryChecksAndClass('0', 0), 3);
  EXPECT_TRUE(none.Checker().messages.empty());

  // A 730 without a 740.
  CHunMarcRecord uniform;
  Add(uniform, 245, "00", {{'a', "Cím"}});
  Add(uniform, 730, "0 ", {{'a', "Egységes"}});
  EXPECT_EQ(uniform.Checker().EntryChecksAndClass('0', 0), 3);
  EXPECT_EQ(Messages(uniform), (std::vector<std::string>{"99()"}));
}

TEST(HunMarcChecker, CollectionWithoutCommonTitleNeedsLinkNumbers) {
  CHunMarcRecord rec;
  Add(rec, 100, "1 ", {{'a', "Szerző"}});
  Add(rec, 245, "10", {{'a', "Két mű"}});
  Add(rec, 700, "11", {{'a', "Társ"}});
  Add(rec, 740, "01", {{'a', "Első mű"}});
  Add(rec, 740, "01", {{'a', "Második mű"}});
  CHunMarcChecker& k = rec.Checker();
  // The order matters: EntryChecksAndClass takes the authorship class as input, and
  // CheckLinkingEntries takes the record class it returns. The 740 fields already present keep
  // message 57 away.
  const int a = k.AuthorshipClass();
  EXPECT_EQ(a, 1);
  const int cls = k.EntryChecksAndClass('0', a);
  EXPECT_EQ(cls, 9);
  EXPECT_TRUE(k.messages.empty()) << Messages(rec)[0];
  // In class 9 each 740 needs a $8, so both occurrences are reported with 64.
  k.CheckLinkingEntries(cls);
  EXPECT_EQ(Messages(rec), (std::vector<std::string>{"64(740,1)", "64(740,2)"}));

  // Some but not all linked, a 730 that needs them, fewer 740 than 730.
  CHunMarcRecord mixed;
  Add(mixed, 730, "0 ", {{'a', "A"}, {'8', "1"}});
  Add(mixed, 730, "0 ", {{'a', "B"}});
  Add(mixed, 730, "0 ", {{'a', "C"}, {'8', "3"}});
  Add(mixed, 740, "0 ", {{'a', "A"}, {'8', "1"}});
  Add(mixed, 740, "0 ", {{'a', "B"}});
  // The class is passed directly, without the checks that would normally compute it. The second
  // 730 has no $8 and gives 65, and the second 740 gives 67 here, not the 64 it would get in class
  // 9.
  mixed.Checker().CheckLinkingEntries(4);
  EXPECT_EQ(Messages(mixed),
            (std::vector<std::string>{"65(730,2)", "67(740,2)", "68()", "55()"}));
}

TEST(HunMarcChecker, LinkNumbersAndAuthorshipLine) {
  // A link number higher than the count of 740 fields is reported: 3 against 2 gives 56(3,2),
  // while 2 against 2 is fine. Class 8 is exempt, and so is a record without any 740.
  struct Case {
    int count740, maxLink, cls;
    bool reported;
  } cases[] = {{2, 3, 4, true}, {2, 3, 8, false}, {2, 4, 9, true}, {0, 5, 4, false},
               {2, 2, 4, false}};
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    // In a full run CheckFieldsAgainst fills these two, so it has to come before CheckLinkNumbers.
    rec.Checker().count740 = c.count740;
    rec.Checker().maxLinkNumber = c.maxLink;
    rec.Checker().CheckLinkNumbers(c.cls);
    EXPECT_EQ(rec.Checker().messages.size(), c.reported ? 1u : 0u) << c.count740 << c.maxLink;
    if (c.reported) {
      EXPECT_EQ(Show(rec.Checker().messages[0]),
                "56(" + std::to_string(c.maxLink) + "," + std::to_string(c.count740) + ")");
    }
  }

  CHunMarcRecord rec;
  // The arguments are the record class, the authorship class and whether there is a parallel
  // title. The class selects the third text; the other two add a prefix or stay empty. Authorship
  // 2 brings "társszerzős - ", while 0 and 1 bring nothing.
  rec.Checker().AddAuthorshipMessage(2, 2, true);
  rec.Checker().AddAuthorshipMessage(7, 0, false);
  rec.Checker().AddAuthorshipMessage(9, 1, false);
  std::vector<std::string> lines;
  for (const auto& m : rec.Checker().messages) {
    // Must stop the test on failure, because the next line reads args[0] to args[2].
    ASSERT_EQ(m.args.size(), 3u);
    lines.push_back(Utf8(m.args[0].text) + "|" + Utf8(m.args[1].text) + "|" + Utf8(m.args[2].text));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "párhuzamos címes - |társszerzős - |egy mű több szerzőtől",
                       "||közös főcímes ismeretlen szerzőjű gyűjtemény",
                       "||közös főcím nélküli vegyes gyűjtemény"}));
}

}  // namespace
}  // namespace qn
