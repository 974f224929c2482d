// Tests of the HunMARC record model: lookups, leader, subfield sort, ISBD
// punctuation removal, renderings, copies and encodings.
#include "hunmarc/hunmarc_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn {
namespace {

// Adds one occurrence of a tag with indicators and subfields given as
// alternating code/text pairs.
THunMarcField& Add(THunMarcRecord& rec, int tag, std::string text,
                   std::vector<std::pair<char, std::string>> subfields = {}) {
  // FieldsOf creates the tag's entry when the record has none yet, so Add works for a tag seen for
  // the first time as well as for a further occurrence.
  THunMarcField& f = THunMarcRecord::NewField(rec.FieldsOf(tag));
  f.text = std::move(text);
  for (auto& [c, t] : subfields) f.AddSubfield(c, t);
  return f;
}

std::string Codes(const THunMarcField& f) {
  std::string s;
  // The codes in stored order, so that a whole subfield order can be compared with one short
  // string.
  for (const THunMarcSubfield& sf : f.subfields) s += sf.code;
  return s;
}

TEST(HunMarcRecord, NewRecordHasTemplateLeaderAndDefaults) {
  CHunMarcRecord rec;
  // The leader is read with an explicit length of 24, so the check needs no terminator behind it.
  // Positions 0-4 and 12-16 hold zeros here; ToIso2709 writes the real length and base address
  // into its output only.
  EXPECT_EQ(std::string(rec.leader, 24), "00000nam  2200000   4500");
  EXPECT_EQ(rec.encoding, kHmEncAuto);
  EXPECT_EQ(rec.GetKind(), 255);
  EXPECT_EQ(rec.GetFormat(), 0);
  EXPECT_FALSE(rec.IsPartLevel());
  // The checker points back to the record it belongs to, which is why copies and assignments must
  // not take over the pointer of their source.
  EXPECT_EQ(rec.Checker().record, &rec);
  EXPECT_TRUE(rec.Checker().messages.empty());
  EXPECT_EQ(rec.checkOptions.passOn, 1);
  EXPECT_EQ(rec.checkOptions.detect, 1);
  EXPECT_EQ(rec.checkOptions.encoding, kHmEncAuto);
}

TEST(HunMarcRecord, AddSubfieldLowersCodeAndReturnsIndex) {
  THunMarcField f;
  // The returned number is the place in subfields: 0 for the first, 1 for the second.
  EXPECT_EQ(f.AddSubfield('A', "x"), 0);
  EXPECT_EQ(f.AddSubfield('b', "y"), 1);
  EXPECT_EQ(f.subfields[0].code, 'a');
  // A copy keeps the code as it stands.
  THunMarcSubfield upper;
  // Setting the member directly bypasses the lowering in AddSubfield, and copying a subfield must
  // not bring it in either.
  upper.code = 'A';
  THunMarcSubfield copy = upper;
  EXPECT_EQ(copy.code, 'A');
}

TEST(HunMarcRecord, FieldsOfAnAbsentTagLeavesAnEmptyEntryThatCountsForNothing) {
  CHunMarcRecord rec;
  // This lookup has to come before FieldsOf, which inserts the missing entry. FindFields and
  // ExistingFieldsOf are the ways to look without changing the record.
  EXPECT_EQ(rec.FindFields(500), rec.fields.end());
  EXPECT_TRUE(rec.FieldsOf(500).empty());
  EXPECT_NE(rec.FindFields(500), rec.fields.end());
  EXPECT_FALSE(rec.HasField(500, 0));
  EXPECT_EQ(rec.ToText(), "");
  EXPECT_EQ(rec.ToLineText(true), "");
  // 24 bytes of leader, the 0x1E that ends the directory and the closing 0x1D: a tag without
  // occurrences gets no directory entry.
  EXPECT_EQ(rec.ToIso2709().size(), 26u);
}

TEST(HunMarcRecord, HasAnswersByTagOccurrenceCodeAndCount) {
  CHunMarcRecord rec;
  Add(rec, 245, "10", {{'a', "Cím"}, {'b', "al"}, {'a', "Másik"}});
  Add(rec, 100, "1 ", {{'a', "Név"}});
  // Both occ and n count from 0, and n counts only subfields with the same code. Field 245 has $a
  // twice, so ('a', 1) is found and ('a', 2) is not. Code 0 asks for the field occurrence alone,
  // and a negative n finds nothing.
  struct Case {
    int tag;
    unsigned occ;
    char code;
    int n;
    bool expected;
  } cases[] = {
      {245, 0, 0, 0, true},   {245, 1, 0, 0, false},  {245, 0, 'a', 1, true},
      {245, 0, 'a', 2, false}, {245, 0, 'b', 0, true}, {245, 0, 'c', 0, false},
      {100, 0, 'a', 1, false}, {700, 0, 0, 0, false},  {245, 0, 'a', -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rec.Has(c.tag, c.occ, c.code, c.n), c.expected)
        << c.tag << " " << c.occ << " " << c.code << " " << c.n;
    // The two lookups must agree on every row, including those with code 0 and those with an
    // absent tag.
    EXPECT_EQ(rec.HasSubfieldAt(c.tag, c.occ, c.code, c.n), c.expected);
  }
  // The second $a stands at place 2 of the subfields, behind $b, but is number 1 among the $a.
  EXPECT_EQ(rec.ExistingFieldsOf(245)[0].FindSubfield('a', 1).text, "Másik");
  EXPECT_EQ(rec.FindFields(700), rec.fields.end());
  // No lookup inserts anything.
  EXPECT_EQ(rec.fields.size(), 2u);
}

TEST(HunMarcRecord, SetLeaderCharChangesOnlyTheEnginePositions) {
  CHunMarcRecord rec;
  // Only 6, 7, 18 and 19 can be set. The list tries their neighbours 5, 8, 17 and 20 and positions
  // outside the 24 bytes; all are ignored without an error.
  for (int pos : {0, 5, 8, 12, 17, 20, 23, -1, 24, 100}) rec.SetLeaderChar(pos, 'X');
  EXPECT_EQ(std::string(rec.leader, 24), "00000nam  2200000   4500");
  rec.SetLeaderChar(6, 'e');
  rec.SetLeaderChar(7, 'a');
  rec.SetLeaderChar(18, 'i');
  rec.SetLeaderChar(19, 'r');
  EXPECT_EQ(std::string(rec.leader, 24), "00000nea  2200000 ir4500");
  EXPECT_TRUE(rec.LeaderIs(18, 'i'));
  EXPECT_FALSE(rec.LeaderIs(18, ' '));
  // Position 24 is past the end, so it matches nothing, not even a zero byte.
  EXPECT_FALSE(rec.LeaderIs(24, 0));
  rec.ResetLeader();
  EXPECT_TRUE(rec.LeaderIs(18, ' '));
}

TEST(HunMarcRecord, SortSubfieldsOrdersEachTagByItsRule) {
  // The order depends on the tag. In 245 "abch" becomes "ahbc", as $h moves up behind $a, yet "ba"
  // stays, so this is no alphabetical sort; 500 does turn "ba" into "ab". In 20 the digits go
  // behind the letters: "9a0b" becomes "ab09". In 260 "caabb" becomes "ababc", each $a followed by
  // a $b and $c last.
  struct Case {
    int tag;
    std::string in;
    std::string out;
  } cases[] = {
      {245, "abch", "ahbc"},   {245, "ba", "ba"},         {100, "adj", "ajd"},
      {100, "da", "da"},       {600, "ebja", "ajbe"},     {700, "jd", "jd"},
      {773, "wgt", "tgw"},     {773, "wa", "wa"},         {773, "gaw", "gaw"},
      {20, "6ca", "ac6"},      {20, "9a0b", "ab09"},      {260, "caabb", "ababc"},
      {260, "bfea", "bafe"},   {260, "3ab", "3ab"},       {500, "ba", "ab"},
      {245, "h9a", "ah9"},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    THunMarcField& f = Add(rec, c.tag, "  ");
    // Each text repeats its own code, so a sort that moved codes without their texts shows up
    // below.
    for (char code : c.in) f.AddSubfield(code, std::string(1, code));
    rec.SortSubfields();
    EXPECT_EQ(Codes(f), c.out) << c.tag << " " << c.in;
    // Texts travel with their codes; a second sort changes nothing.
    for (const THunMarcSubfield& sf : f.subfields) EXPECT_EQ(sf.text, std::string(1, sf.code));
    rec.SortSubfields();
    EXPECT_EQ(Codes(f), c.out) << "second sort of " << c.tag << " " << c.in;
  }
}

TEST(HunMarcRecord, SortIsStableAndPairsPlacesWithPublishers) {
  CHunMarcRecord rec;
  // The two $a must keep their order when $c moves behind them.
  Add(rec, 20, "  ", {{'c', "ár"}, {'a', "első"}, {'a', "második"}});
  // The first $a is paired with the first $b and the second with the second: Budapest with Móra,
  // Szeged with Európa, then the year.
  Add(rec, 260, "  ", {{'c', "2001"}, {'a', "Budapest"}, {'a', "Szeged"},
                       {'b', "Móra"}, {'b', "Európa"}});
  rec.SortSubfields();
  const auto& f020 = rec.ExistingFieldsOf(20)[0];
  EXPECT_EQ(f020.subfields[0].text, "első");
  EXPECT_EQ(f020.subfields[1].text, "második");
  std::vector<std::string> texts;
  for (const auto& sf : rec.ExistingFieldsOf(260)[0].subfields) texts.push_back(sf.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Budapest", "Móra", "Szeged", "Európa", "2001"}));
}

TEST(HunMarcRecord, StripIsbdPunctuationTrimsByTagAndCode) {
  // What goes depends on tag and code. 300 $a "123 p. :" loses the colon but keeps its full stop,
  // while 100 $j "ifj.," loses both. Parentheses go only when they enclose the whole text, so "x
  // (y)" stays and "((zárójel))" loses both pairs. 245 $h is left alone, even with " /" at its
  // end.
  struct Case {
    int tag;
    char code;
    std::string in;
    std::string out;
  } cases[] = {
      {245, 'a', "Egri csillagok /", "Egri csillagok"},
      {245, 'b', " : regény ;", "regény"},
      {100, 'j', "ifj.,", "ifj"},
      {500, 'a', "(megjegyzés)", "megjegyzés"},
      {500, 'a', "x (y)", "x (y)"},
      {500, 'a', "  ((zárójel))", "zárójel"},
      {500, 'a', "vége /", "vége /"},  // no row for 500: only the parentheses rule
      {300, 'b', " ; ;", ""},
      {300, 'a', "123 p. :", "123 p."},
      {260, 'b', "Móra,", "Móra"},
      {600, 'd', " 1900-1950 ", "1900-1950"},
      {245, 'h', "[hangfelvétel] /", "[hangfelvétel] /"},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    Add(rec, c.tag, "10", {{c.code, c.in}});
    rec.StripIsbdPunctuation();
    // A subfield whose text is stripped to nothing, as 300 $b " ; ;", stays in the field with an
    // empty text.
    EXPECT_EQ(rec.ExistingFieldsOf(c.tag)[0].subfields[0].text, c.out)
        << c.tag << " $" << c.code << " '" << c.in << "'";
    // The indicators are no part of the stripping.
    EXPECT_EQ(rec.ExistingFieldsOf(c.tag)[0].text, "10");
  }
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 245 is added before 1, so the renderings below also show that output follows the tag numbers
    // and not the order of adding.
    Add(rec, 245, "10", {{'a', "Egri csillagok"}, {'c', "Gárdonyi Géza"}});
    Add(rec, 1, "12345");
    Add(rec, 650, " 4", {{'a', "regény"}});
    Add(rec, 650, " 4", {{'a', "történelem"}});
  }
  CHunMarcRecord rec;
};

TEST_F(RenderTest, ToTextAndLineTexts) {
  EXPECT_EQ(rec.ToText(),
            "001 '12345'\n"
            "245 '10'\n  $a Egri csillagok\n  $c Gárdonyi Géza\n"
            "650 ' 4'\n  $a regény\n"
            "650 ' 4'\n  $a történelem\n");
  // With true each field takes one line, without indicators and with no line end after the last.
  // Control fields are included.
  EXPECT_EQ(rec.ToLineText(true),
            "001 12345\n"
            "245 $a Egri csillagok $c Gárdonyi Géza\n"
            "650 $a regény\n"
            "650 $a történelem");
  // With false each subfield takes a line of its own with the tag repeated, field 001 is left out,
  // and the last line is ended too.
  EXPECT_EQ(rec.ToLineText(false),
            "245 $a Egri csillagok\n"
            "245 $c Gárdonyi Géza\n"
            "650 $a regény\n"
            "650 $a történelem\n");
}

TEST_F(RenderTest, FormatBySpecFollowsRowsSelectorsAndDefaults) {
  // The first string goes before the subfield and the last one after it, which gives " / Gárdonyi
  // Géza." for $c. There is only one $c here, so its "; " does not appear.
  static const THunMarcTextPart kTitle[] = {{'a', "", nullptr, nullptr},
                                            {'c', " / ", "; ", "."}};
  static const THunMarcTextPart kSubject[] = {{'a', "", ", ", nullptr}};
  // After tag and selector come the opening text, the text between occurrences, the closing text
  // and the text for a missing field; then the number of parts and the parts. The selector 'b'
  // needs a $b and writes "nincs alcím" without one, while -'b' applies just when $b is absent.
  // The row for 700 has an empty missing text and writes no line at all.
  static const THunMarcTextSpec kRows[] = {
      {245, 0, "Cím: ", nullptr, nullptr, "nincs cím", 2, kTitle},
      {650, 0, "Tárgy: ", " -- ", "!", nullptr, 1, kSubject},
      {245, 'b', "Alcím", nullptr, nullptr, "nincs alcím", 0, nullptr},
      {245, -'b', "Alcím nélkül", nullptr, nullptr, nullptr, 0, nullptr},
      {700, 0, "Közreműködő", nullptr, nullptr, "", 0, nullptr},
  };
  std::string out = "előtte\n";
  // The text already in the string is kept and the lines are appended. The last argument is the
  // number of rows and must follow kRows when a row is added.
  rec.FormatBySpec(out, kRows, 5);
  EXPECT_EQ(out,
            "előtte\n"
            "Cím: Egri csillagok / Gárdonyi Géza.\n"
            "Tárgy: regény -- történelem!\n"
            "nincs alcím\n"
            "Alcím nélkül\n");
}

TEST(HunMarcRecord, CopiesAreDeepAndBringAFreshChecker) {
  CHunMarcRecord a;
  Add(a, 245, "10", {{'a', "Cím"}});
  a.SetLeaderChar(6, 'e');
  a.encoding = kHmEncUtf8;
  a.format = 1;
  a.kind = '0';
  // A level class of 2 is what makes IsPartLevel true in the copy; a new record answers false.
  a.levelClass = 2;
  a.serverRecord = 1;
  a.checkOptions.targetEncoding = 4;
  a.Checker().messages.push_back({3, {}});

  CHunMarcRecord b(a);
  EXPECT_EQ(b.ToText(), a.ToText());
  EXPECT_TRUE(b.LeaderIs(6, 'e'));
  EXPECT_EQ(b.encoding, kHmEncUtf8);
  EXPECT_EQ(b.GetKind(), '0');
  EXPECT_TRUE(b.IsPartLevel());
  EXPECT_EQ(b.serverRecord, 1);
  EXPECT_EQ(b.checkOptions.targetEncoding, 4);
  // The copy's checker belongs to the copy and starts without the message stored in the source.
  EXPECT_EQ(b.Checker().record, &b);
  EXPECT_TRUE(b.Checker().messages.empty());
  // Changing the copy must not reach the source, which would happen if the two shared their
  // fields.
  b.ExistingFieldsOf(245)[0].subfields[0].text = "más";
  EXPECT_EQ(a.ExistingFieldsOf(245)[0].subfields[0].text, "Cím");

  CHunMarcRecord c;
  // Unlike the copy constructor, assignment finds a checker in place: c keeps its own message 1
  // and does not take over message 3 from a.
  c.Checker().messages.push_back({1, {}});
  c = a;
  EXPECT_EQ(c.ToText(), a.ToText());
  EXPECT_EQ(c.format, 1);
  EXPECT_EQ(c.Checker().record, &c);
  ASSERT_EQ(c.Checker().messages.size(), 1u);
  EXPECT_EQ(c.Checker().messages[0].id, 1);
  // Source and target are one object here; an assignment that cleared its fields before copying
  // would lose them.
  const CHunMarcRecord& self = c;
  c = self;  // assigning a record to itself keeps it
  EXPECT_EQ(c.ToText(), a.ToText());
}

TEST(HunMarcRecord, ResetEmptiesTheRecordButKeepsDiagnostics) {
  CHunMarcRecord rec;
  Add(rec, 245, "10", {{'a', "Cím"}});
  rec.SetLeaderChar(7, 's');
  rec.encoding = kHmEncUtf8;
  rec.kind = '1';
  rec.format = 2;
  rec.levelClass = 3;
  rec.serverRecord = 1;
  rec.checkOptions.detect = 0;
  rec.Checker().messages.push_back({33, {}});
  rec.Reset();
  EXPECT_TRUE(rec.fields.empty());
  EXPECT_EQ(std::string(rec.leader, 24), kHunMarcLeaderTemplate);
  EXPECT_EQ(rec.encoding, kHmEncAuto);
  EXPECT_EQ(rec.kind, 255);
  EXPECT_EQ(rec.format, 0);
  EXPECT_EQ(rec.levelClass, 0);
  EXPECT_EQ(rec.serverRecord, 0);
  EXPECT_EQ(rec.checkOptions.detect, 1);
  // Messages outlive Reset while the check options go back to their defaults, so whoever reuses a
  // record must clear the messages separately when they are not wanted.
  EXPECT_EQ(rec.Checker().messages.size(), 1u);
}

TEST(HunMarcRecord, ConvertTextGoesThroughTheInternalCode) {
  const std::string latin2 = "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";  // árvíztűrő tükörfúrógép
  const std::string utf8 = "árvíztűrő tükörfúrógép";
  std::string t = latin2;
  // The result tells whether a conversion took place: equal codes give false and leave the text as
  // it is.
  EXPECT_FALSE(ConvertText(kHmEncIso2, kHmEncIso2, t));
  EXPECT_EQ(t, latin2);
  EXPECT_TRUE(ConvertText(kHmEncIso2, kHmEncUtf8, t));
  EXPECT_EQ(t, utf8);
  // Every code with a converter of its own carries these letters there and back.
  for (int kind : {kHmEnc852, kHmEncAnsel, kHmEncCwi}) {
    std::string x = utf8;
    EXPECT_TRUE(ConvertText(kHmEncUtf8, kind, x));
    // Without this check two converters that did nothing would pass the round trip.
    EXPECT_NE(x, utf8) << HunMarcEncodingName(kind);
    EXPECT_TRUE(ConvertText(kind, kHmEncUtf8, x));
    EXPECT_EQ(x, utf8) << HunMarcEncodingName(kind);
  }
  // "Auto" reads as ISO2.
  EXPECT_EQ(ToInternalText(kHmEncAuto, latin2), ToInternalText(kHmEncIso2, latin2));
  EXPECT_EQ(ToInternalText(kHmEncIso2, ""), "");
}

TEST(HunMarcRecord, ChangeEncodingConvertsSubfieldsOnly) {
  CHunMarcRecord rec;
  // The bytes added below are ISO 8859-2, so the label has to say so before anything is converted.
  rec.SetEncoding(kHmEncIso2);
  Add(rec, 1, "\xE1");  // control text stays as it is
  Add(rec, 245, "10", {{'a', "\xC1rny\xE9k"}});
  const std::string before = rec.ToText();
  // Auto as the target means no conversion; the text comes out in the record's own encoding.
  EXPECT_EQ(rec.ToTextIn(kHmEncAuto), before);
  // Only the subfield is converted. The control field keeps its single byte 0xE1, so this output
  // mixes two codes.
  EXPECT_EQ(rec.ToTextIn(kHmEncUtf8), "001 '\xE1'\n245 '10'\n  $a Árnyék\n");
  EXPECT_EQ(rec.ToText(), before);
  EXPECT_EQ(rec.encoding, kHmEncIso2);

  EXPECT_FALSE(rec.ChangeEncoding(kHmEncIso2));
  EXPECT_TRUE(rec.ChangeEncoding(kHmEncUtf8));
  EXPECT_EQ(rec.encoding, kHmEncUtf8);
  EXPECT_EQ(rec.ExistingFieldsOf(245)[0].subfields[0].text, "Árnyék");
  EXPECT_EQ(rec.ExistingFieldsOf(1)[0].text, "\xE1");
  // SetEncoding converts nothing, so the UTF-8 bytes stay under an ISO2 label. Use ChangeEncoding
  // when the texts must follow.
  rec.SetEncoding(kHmEncIso2);  // the label alone
  EXPECT_EQ(rec.ExistingFieldsOf(245)[0].subfields[0].text, "Árnyék");
}

TEST(HunMarcRecord, EncodingNames) {
  // The place in this list is the value of the encoding constant, so reordering either side breaks
  // the match.
  const char* names[] = {"ismeretlen", "CWI", "ISO2", "852", "UTF8", "Ansel", "Auto", "nincs"};
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(HunMarcEncodingName(k), names[k]);
  // Numbers outside 0 to 7 get the same name as 0.
  EXPECT_STREQ(HunMarcEncodingName(8), "ismeretlen");
  EXPECT_STREQ(HunMarcEncodingName(-1), "ismeretlen");
}

}  // namespace
}  // namespace qn
