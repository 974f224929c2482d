// Classification of outside records (record kind from leader and fields, the
// HunMARC or MARC21 decision, the Quenrel control number) and the getters of
// identifying values.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hunmarc/hunmarc_record.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// Fields written as blank-separated tokens: "245" an occurrence without
// subfields, "787$wv" one with subfields w and v (texts "w" and "v"), "008=text"
// a control field (the text runs to the end of the token; '_' stands for a blank).
void AddFields(CHunMarcRecord& r, const std::string& spec) {
  // Extraction with >> splits on any whitespace and skips runs of it, so an empty spec adds no
  // field and a token can't hold a real blank.
  std::istringstream in(spec);
  std::string token;
  while (in >> token) {
    // stoi reads base 10 here, so "008" gives tag 8 and "034" gives 34; leading zeros don't turn
    // them octal. A token that doesn't start with a digit throws and ends the test with an error.
    int tag = std::stoi(token.substr(0, 3));
    // Each token makes a new occurrence, so naming a tag twice, as in "787 787$w", gives two
    // fields in that order. The classification cases depend on this, because some rules look at
    // the first occurrence and others at a later one.
    THunMarcField& f = THunMarcRecord::NewField(r.FieldsOf(tag));
    if (token.size() > 3 && token[3] == '=') {
      f.text = token.substr(4);
      for (char& c : f.text)
        if (c == '_') c = ' ';
    } else if (token.size() > 3 && token[3] == '$') {
      // The subfield's text is its own code, so "$w" yields a non-empty link value without the
      // case having to spell one out.
      for (char c : token.substr(4)) f.AddSubfield(c, std::string(1, c));
    }
  }
}

// A record with leader positions 5, 6 and 7 and the fields the text lists.
CHunMarcRecord Record(const char* l567, const std::string& fields) {
  CHunMarcRecord r;
  // Exactly three bytes are copied and no terminator, so l567 must have at least three characters.
  // That is why the authority cases write "nz " with a trailing blank.
  std::memcpy(r.leader + 5, l567, 3);
  AddFields(r, fields);
  return r;
}

// Null when nothing was reported. The pointer goes into the message list, so it should be used
// before the record adds another message.
const THunMarcMessage* LastMessage(const CHunMarcRecord& r) {
  return r.checker.messages.empty() ? nullptr : &r.checker.messages.back();
}

TEST(HunMarcClassify, KindFromLeaderAndFields) {
  // Kinds up to 126 are written as characters and higher ones as numbers, but both are plain
  // integers: '1' is 49. The value 255 is the answer when no rule gives a kind, as for "nz " with
  // only a 245. In the 008 rows the last character decides: p gives '=', d or a blank gives '3',
  // and x gives 255, as does a text too short to reach that position.
  struct Case {
    const char* leader;  // positions 5, 6, 7
    const char* fields;
    int kind;
  } cases[] = {
      {"dzm", "100", 255},  // a deleted record, whatever the fields
      {"n0m", "245$a", '6'},
      // Authority records: the heading, or 'd' with a heading and a see-also.
      {"nz ", "100 400", '5'},
      {"nz ", "110 550", 'd'},
      {"nz ", "110 510", '4'},
      {"nz ", "111", '^'},
      {"nz ", "130", '2'},
      {"nz ", "150", '7'},
      {"nz ", "151 750", 'd'},
      {"nz ", "245", 255},
      // Analytics of a serial.
      {"nab", "787$w", 130},
      {"nab", "787$wv", 129},
      {"nab", "", 129},
      // The level hint: part without 787, common with it, analytic with 773.
      {"nam", "", '1'},
      {"nam", "787", '0'},
      {"naa", "773", 127},
      {"naa", "773 787 787$w", '0'},  // a second 787 with $w makes it common
      {"nai", "787$v", '1'},          // $v in a 787 of an unusual level: a part
      // Serials.
      {"nas", "008=_____________________p", '='},
      {"nas", "008=_____________________d", '3'},
      {"nas", "008=______________________", '3'},
      {"nas", "008=_____________________x", 255},
      {"nas", "008=short", 255},
      {"nas", "", 255},
      {"nam", "222 761", '1'},  // the serial rule needs level 's'
      {"nas", "222 761", '3'},
      {"nam", "310", '='},
      {"nam", "321 761", '3'},
      {"nam", "362 787", '0'},
      {"nam", "761 761$w", '3'},
      {"nam", "761 761$w 440$a", '1'},
      // Document types.
      {"nam", "254", 'k'},
      {"nam", "787 034", '`'},
      {"naa", "773 255", 131},
      {"nam", "565", 'x'},
      {"ncm", "", 'k'},
      {"ngm", "787", '9'},
      {"nfa", "773", 131},
      {"nmm", "", 'x'},
      {"nbm", "787", 'z'},
      {"nba", "773", 255},
      {"nam", "007=cr", 'x'},
      {"nam", "007=sd", ':'},
      {"nam", "007=ta", '1'},  // an 007 of another kind decides nothing
      {"nam", "518", ':'},
      {"nam", "502", 'g'},
      {"naa", "773 502", 255},
      {"nam", "787 513", 'l'},
  };
  for (const auto& c : cases) {
    CHunMarcRecord r = Record(c.leader, c.fields);
    // The leader and field list are streamed out so that a failing row can be told from the
    // others; EXPECT lets the remaining rows still run.
    EXPECT_EQ(r.KindFromLeader(), c.kind) << c.leader << " " << c.fields;
  }
}

// The number matches when its prefix is the printed form of the kind passed in, with case
// significant. "b1234" with '1' therefore sets serverRecord to 1, while with '0' it is left alone.
// With a matching prefix, the ending still counts: " x" or ".1" sets 0, but ".2" sets 1.
TEST(HunMarcClassify, ControlNumberOfAQuenrelRecord) {
  struct Case {
    const char* text;  // null: no 001
    uint16_t kind;
    int server_record;  // 7: unchanged
    bool message;
  } cases[] = {
      {nullptr, '1', 7, false},
      {"b1234", '1', 1, true},  // type 49 ('1') prints as "b"
      {"b1234", '0', 7, false},
      {"B1234", '1', 7, false},  // 'B' is another record type
      {"b1234 x", '1', 0, false},
      {"b1234.1", '1', 0, false},
      {"b1234.2", '1', 1, true},
      {"12345", '1', 7, false},
      {"", '1', 7, false},
  };
  for (const auto& c : cases) {
    CHunMarcRecord r;
    // 7 is a value that no case expects the check to set, so "left unchanged" can be told from
    // both 0 and 1.
    r.serverRecord = 7;
    if (c.text) THunMarcRecord::NewField(r.FieldsOf(1)).text = c.text;
    r.CheckControlNumber(c.kind);
    EXPECT_EQ(r.serverRecord, c.server_record) << (c.text ? c.text : "none");
    // ASSERT rather than EXPECT, because the block below indexes messages[0]. A failure leaves the
    // whole test, so later rows are not tried.
    ASSERT_EQ(r.checker.messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      const THunMarcMessage& m = r.checker.messages[0];
      EXPECT_EQ(m.id, 17);
      ASSERT_EQ(m.args.size(), 1u);
      EXPECT_EQ(m.args[0].type, 2);
      // Message 17 carries one argument of type 2 whose text stays empty, so its content can't be
      // checked through text.
      EXPECT_EQ(m.args[0].text, "");
    }
  }
}

TEST(HunMarcClassify, DecideFormat) {
  // The rows show an order of precedence. A hint of 3 or 4 gives format 1 even against a 949 or a
  // 'c' in leader position 18; a 949 gives format 2 even when prefer and server_record are both 1.
  // Failing those, prefer, server_record or a 787 keeps format 1 for a 774 record. The count of
  // 774 matters too: five give format 2, six give format 1.
  struct Case {
    const char* fields;
    uint16_t kind;
    uint8_t prefer;
    int hint;
    char l18;
    int server_record;
    int format;
    uint16_t result;
  } cases[] = {
      {"949", '1', 0, 3, ' ', 0, 1, '1'},  // the hint wins over 949
      {"949", '1', 0, 4, 'c', 0, 1, '1'},
      {"", '1', 0, 0, 'c', 0, 2, '1'},
      {"", '1', 0, 5, ' ', 0, 1, '1'},  // neither 773 nor 774
      {"773 774 949", 127, 0, 0, ' ', 0, 2, '0'},
      {"773 774", 127, 0, 0, ' ', 0, 1, 127},
      {"773", '1', 0, 0, ' ', 0, 2, '1'},
      {"773", 136, 0, 0, ' ', 0, 1, 136},
      {"773 949", 136, 0, 0, ' ', 0, 2, 'x'},
      {"774", 'g', 0, 0, ' ', 0, 2, 'f'},
      {"774", '}', 0, 0, ' ', 0, 2, 't'},
      {"774", 127, 0, 0, ' ', 0, 2, 127},  // 774 alone adapts only part kinds
      {"774", 'g', 1, 0, ' ', 0, 1, 'g'},
      {"774", 'g', 0, 0, ' ', 1, 1, 'g'},
      {"774 787", 'g', 0, 0, ' ', 0, 1, 'g'},
      {"774 774 774 774 774 774", 'k', 0, 0, ' ', 0, 1, 'k'},
      {"774 774 774 774 774", 'k', 0, 0, ' ', 0, 2, 'j'},
      {"787 949", '0', 1, 0, ' ', 1, 2, '0'},
  };
  for (const auto& c : cases) {
    // The leader is the same for every row, since the kind is handed to DecideFormat as an
    // argument and not worked out here.
    CHunMarcRecord r = Record("nam", c.fields);
    r.leader[18] = c.l18;
    r.serverRecord = c.server_record;
    // The return value is the kind, possibly adapted to the format chosen. With one 774, 'g'
    // becomes 'f' under format 2 but stays 'g' under format 1; 127 with 773, 774 and 949 becomes
    // '0'.
    EXPECT_EQ(r.DecideFormat(c.kind, c.prefer, c.hint), c.result) << c.fields << " " << c.kind;
    EXPECT_EQ(r.format, c.format) << c.fields << " " << c.kind;
    // The decision is reported in every row, whichever format wins, and message 18 must be the
    // last one. Its argument names the format, which ties format 1 to "Hunmarc" and 2 to "MARC21".
    const THunMarcMessage* m = LastMessage(r);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 18);
    ASSERT_EQ(m->args.size(), 1u);
    EXPECT_EQ(m->args[0].text, c.format == 1 ? "Hunmarc" : "MARC21");
  }
}

// Texts of the getter tests are ISO 8859-2, the record's encoding.
std::string L2(const wchar_t* text) { return WStrToLatin2(text); }

// The values carry the untidiness that the getters must remove: leading zeros and a trailing word
// in 001, a binding note after the ISBN, blanks around both parts of the name, and a second 260 $c
// that must not be picked.
CHunMarcRecord Book() {
  CHunMarcRecord r;
  // Has to agree with L2, which produces the bytes of the accented texts; a getter that adds text
  // of its own writes it in this encoding.
  r.encoding = kHmEncIso2;
  THunMarcRecord::NewField(r.FieldsOf(1)).text = "000123 x";
  auto& f040 = THunMarcRecord::NewField(r.FieldsOf(40));
  f040.AddSubfield('a', "HU-BpNK 1");
  f040.AddSubfield('c', "OSZK");
  THunMarcRecord::NewField(r.FieldsOf(20)).AddSubfield('a', L2(L"963-11-1234-5 (kötött)"));
  auto& f100 = THunMarcRecord::NewField(r.FieldsOf(100));
  f100.AddSubfield('a', L2(L" Molnár "));
  f100.AddSubfield('j', L2(L" Ferenc "));
  auto& f245 = THunMarcRecord::NewField(r.FieldsOf(245));
  f245.AddSubfield('a', L2(L"A Pál utcai fiúk"));
  f245.AddSubfield('b', L2(L"regény"));
  f245.AddSubfield('c', L2(L"Molnár Ferenc"));
  auto& f260 = THunMarcRecord::NewField(r.FieldsOf(260));
  f260.AddSubfield('a', "Budapest");
  f260.AddSubfield('c', "1907");
  f260.AddSubfield('c', "1908");
  return r;
}

TEST(HunMarcGetters, IdentifyingValuesOfABook) {
  CHunMarcRecord r = Book();
  // Both codes come from the same 040 $a, "HU-BpNK 1": the agency code ends at the blank, the
  // library code keeps the whole text. The $c is not used while $a is there.
  EXPECT_EQ(r.GetAgencyCode(), "HU-BpNK");
  EXPECT_EQ(r.GetLibraryCode(), "HU-BpNK 1");
  EXPECT_EQ(r.GetControlNumber(), "123");
  EXPECT_EQ(r.GetIsbn(), "963-11-1234-5");
  // The flag asks for the subtitle: 245 $b is joined to $a with " : ". The $c never shows up in
  // the title.
  EXPECT_EQ(r.GetTitle(true), L2(L"A Pál utcai fiúk : regény"));
  EXPECT_EQ(r.GetTitle(false), L2(L"A Pál utcai fiúk"));
  EXPECT_EQ(r.GetAuthor(), L2(L"Molnár Ferenc"));
  EXPECT_EQ(r.GetPublicationDate(), "1907");
  EXPECT_EQ(r.GetParentTitle(), "");

  CHunMarcRecord empty;
  empty.encoding = kHmEncUtf8;
  EXPECT_EQ(empty.GetAgencyCode(), "");
  EXPECT_EQ(empty.GetLibraryCode(), "");
  EXPECT_EQ(empty.GetControlNumber(), "");
  EXPECT_EQ(empty.GetIsbn(), "");
  EXPECT_EQ(empty.GetPublicationDate(), "");
  EXPECT_EQ(empty.GetTitle(false), "<cím nélkül>");  // in the record's encoding (UTF-8)
  EXPECT_EQ(empty.GetAuthor(), "???");
  // Only the encoding changes, and the same empty record now gives the placeholder in ISO 8859-2.
  // The text is thus made at each call and not stored in the record.
  empty.encoding = kHmEncIso2;
  EXPECT_EQ(empty.GetTitle(false), L2(L"<cím nélkül>"));
}

// The number ends at the first blank, and leading zeros go only when the rest is all digits:
// "000123 x" gives "123", "000" gives an empty string. An 001 is taken before 020 $a, which serves
// when there is no 001. A leading tab is dropped, but the zeros after it stay.
TEST(HunMarcGetters, ControlNumberForms) {
  struct Case {
    const char* f001;  // null: none
    const char* f020a;
    const char* number;
  } cases[] = {
      {"000123 x", nullptr, "123"},
      {"00A12", nullptr, "00A12"},  // not only digits: the zeros stay
      {"000", nullptr, ""},
      {"b1234", "963", "b1234"},
      {nullptr, "0963 (fűzött)", "963"},
      {nullptr, nullptr, ""},
      {"\t0012", nullptr, "0012"},
  };
  for (const auto& c : cases) {
    CHunMarcRecord r;
    if (c.f001) THunMarcRecord::NewField(r.FieldsOf(1)).text = c.f001;
    if (c.f020a) THunMarcRecord::NewField(r.FieldsOf(20)).AddSubfield('a', c.f020a);
    EXPECT_EQ(r.GetControlNumber(), c.number) << (c.f001 ? c.f001 : "-");
  }
  CHunMarcRecord r;
  THunMarcRecord::NewField(r.FieldsOf(1)).text = std::string(300, '7');
  // Long values are cut to 200 characters without an error; the agency code below has the same
  // limit, 250 becoming 200.
  EXPECT_EQ(r.GetControlNumber(), std::string(200, '7'));
  THunMarcRecord::NewField(r.FieldsOf(40)).AddSubfield('a', std::string(250, 'H'));
  EXPECT_EQ(r.GetAgencyCode().size(), 200u);
}

TEST(HunMarcGetters, TitleAndAuthorFallbacks) {
  CHunMarcRecord r;
  r.encoding = kHmEncIso2;
  auto& f787 = THunMarcRecord::NewField(r.FieldsOf(787));
  f787.AddSubfield('v', L2(L"2. köt."));
  f787.AddSubfield('z', "Egri csillagok");
  // There is no 245 yet, so the title falls back to 787 $v. Asking for the subtitle adds no
  // separator when there is none.
  EXPECT_EQ(r.GetTitle(true), L2(L"2. köt."));
  EXPECT_EQ(r.GetParentTitle(), "");
  // The parent title is given only once the record has a fitting level class; the same 787 gave an
  // empty string just above. $z is used until a $t is added, which then takes its place.
  r.levelClass = 2;
  EXPECT_EQ(r.GetParentTitle(), "Egri csillagok");
  f787.AddSubfield('t', "Egri csillagok 1-2.");
  EXPECT_EQ(r.GetParentTitle(), "Egri csillagok 1-2.");

  auto& f245 = THunMarcRecord::NewField(r.FieldsOf(245));
  f245.AddSubfield('b', L2(L"regény"));
  EXPECT_EQ(r.GetTitle(true), L2(L"2. köt. : regény"));  // the main title from 787 $v
  EXPECT_EQ(r.GetTitle(false), L2(L"2. köt."));
  // A $a that is present but empty differs from a missing one: the title now comes from 245 $b and
  // no longer from 787 $v.
  f245.AddSubfield('a', "");
  EXPECT_EQ(r.GetTitle(false), L2(L"regény"));  // an empty main title gives way

  struct Case {
    const wchar_t* spec100a;  // null: absent
    const wchar_t* spec100j;
    const wchar_t* spec700a;
    const wchar_t* spec7004;
    const wchar_t* spec245c;
    const wchar_t* author;
  } cases[] = {
      {L" Gárdonyi ", nullptr, L"x", nullptr, nullptr, L"Gárdonyi"},
      {nullptr, L" Géza ", nullptr, nullptr, nullptr, L"Géza"},
      {L"", L"", L" Kosztolányi Dezső ", L" ford. ", nullptr, L"Kosztolányi Dezső (ford.)"},
      {nullptr, nullptr, L"Kosztolányi Dezső", nullptr, L"c", L"Kosztolányi Dezső"},
      {nullptr, nullptr, L"", L"ford.", L"Gárdonyi Géza", L"Gárdonyi Géza"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, L"???"},
  };
  for (const auto& c : cases) {
    CHunMarcRecord a;
    a.encoding = kHmEncIso2;
    if (c.spec100a || c.spec100j) {
      auto& f = THunMarcRecord::NewField(a.FieldsOf(100));
      if (c.spec100a) f.AddSubfield('a', L2(c.spec100a));
      if (c.spec100j) f.AddSubfield('j', L2(c.spec100j));
    }
    if (c.spec700a) {
      auto& f = THunMarcRecord::NewField(a.FieldsOf(700));
      f.AddSubfield('a', L2(c.spec700a));
      if (c.spec7004) f.AddSubfield('4', L2(c.spec7004));
    }
    if (c.spec245c) THunMarcRecord::NewField(a.FieldsOf(245)).AddSubfield('c', L2(c.spec245c));
    EXPECT_EQ(a.GetAuthor(), L2(c.author));
  }

  // The library code falls back to 040 $c when there is no $a; the agency code does not.
  CHunMarcRecord lib;
  THunMarcRecord::NewField(lib.FieldsOf(40)).AddSubfield('c', "OSZK");
  EXPECT_EQ(lib.GetLibraryCode(), "OSZK");
  EXPECT_EQ(lib.GetAgencyCode(), "");
}

TEST(HunMarcGetters, Links) {
  CHunMarcRecord r;
  // A null w adds the occurrence without any $w, which is not the same as an empty one. The $t
  // makes sure that the field itself is not empty.
  auto add = [&](int tag, const char* w) {
    auto& f = THunMarcRecord::NewField(r.FieldsOf(tag));
    f.AddSubfield('t', "title");
    if (w) f.AddSubfield('w', w);
  };
  EXPECT_FALSE(r.HasLinks());
  add(787, nullptr);
  EXPECT_FALSE(r.HasLinks());  // only the first 787 counts, and it has no $w
  add(787, " b1 ");
  EXPECT_FALSE(r.HasLinks());
  add(773, "b3\n");
  EXPECT_TRUE(r.HasLinks());
  add(774, "b4");
  add(774, nullptr);
  add(774, "\tb5");

  CHunMarcRecord first_has_w;
  THunMarcRecord::NewField(first_has_w.FieldsOf(774)).AddSubfield('w', "x");
  EXPECT_TRUE(first_has_w.HasLinks());

  // Direction 1 reads a single parent link: with flavour 1, level 2 looks at the first 787 only
  // and finds no $w, while level 3 uses 773. Direction 0 gathers from all occurrences, so level 1
  // does find "b1" in the second 787, or both 774 links with flavour 2. An occurrence without $w
  // is skipped, and unsupported combinations give nothing.
  struct Case {
    int level, flavour, direction;
    std::vector<std::string> texts;
  } cases[] = {
      {2, 1, 1, {}},  // the first 787 has no $w
      {2, 2, 1, {"b3"}},
      {3, 1, 1, {"b3"}},
      {1, 1, 1, {}},
      {3, 2, 1, {}},
      {1, 1, 0, {"b1"}},
      {1, 2, 0, {"b4", "b5"}},
      {2, 1, 2, {"b4", "b5"}},
      {3, 1, 0, {}},
      {2, 2, 0, {}},
  };
  for (const auto& c : cases) {
    // The list starts non-empty to show that targets are appended after what the caller already
    // has, while the returned count covers only the new ones.
    std::vector<std::string> list = {"kept"};
    int n = r.GetLinkTargets(list, c.level, c.flavour, c.direction);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.texts.begin(), c.texts.end());
    EXPECT_EQ(list, expected) << c.level << c.flavour << c.direction;
    EXPECT_EQ(n, static_cast<int>(c.texts.size())) << c.level << c.flavour << c.direction;
  }
  // With $w in the first 787 the parent of a HunMARC part is found.
  CHunMarcRecord part;
  THunMarcRecord::NewField(part.FieldsOf(787)).AddSubfield('w', " b9 ");
  std::vector<std::string> list;
  EXPECT_EQ(part.GetLinkTargets(list, 2, 1, 1), 1);
  EXPECT_EQ(list, std::vector<std::string>{"b9"});
}


TEST(HunMarcClassify, DescribeKind) {
  struct Case {
    int kind;
    const wchar_t* type;
    int type_code;
    const wchar_t* level;
    int level_code;
  } cases[] = {
      {'0', L"könyv", 0, L"közös", 0},
      {127, L"könyv", 0, L"analitika", 2},
      {':', L"audiovizuális", 1, L"kötet", 1},
      {'f', L"disszertáció", 2, L"közös", 0},
      {'>', L"időszaki", 3, L"kötet", 1},
      {130, L"időszaki", 3, L"analitika közös", 0},
      {'`', L"térkép", 4, L"közös", 0},
      {'{', L"kézirat", 5, L"kötet", 1},
      {132, L"kotta", 6, L"analitika", 2},
      {'m', L"kutatási jelentés", 7, L"kötet", 1},
      {'w', L"program", 8, L"közös", 0},
      {'3', L"sorozat", 9, L"", 3},
      {'t', L"ismeretlen típusú", 10, L"közös", 0},
      {'5', L"ismeretlen típusú", 10, L"ismeretlen bibl. szintű", 3},
      {255, L"ismeretlen típusú", 10, L"ismeretlen bibl. szintű", 3},
      {-7, L"ismeretlen típusú", 10, L"ismeretlen bibl. szintű", 3},
  };
  for (const auto& c : cases) {
    CHunMarcRecord r;
    r.kind = 200;  // neither common nor linked: the link check adds nothing, returns 0
    // Start values that no case expects, so that an output left unwritten shows up: the suffix
    // must be cleared, not merely left alone.
    std::string type, level, suffix = "x";
    int type_code = -1, level_code = -1;
    // The level code comes before the type code in the argument list, the reverse of the two
    // strings. Both are int pointers, so swapping them would compile.
    std::string text = r.DescribeKind(c.kind, &type, &level, &suffix, &level_code, &type_code);
    EXPECT_EQ(type, L2(c.type)) << c.kind;
    EXPECT_EQ(level, L2(c.level)) << c.kind;
    EXPECT_EQ(suffix, "") << c.kind;
    EXPECT_EQ(type_code, c.type_code) << c.kind;
    EXPECT_EQ(level_code, c.level_code) << c.kind;
    // The blanks are fixed, even around an empty level: '3' gives "sorozat", two blanks, then
    // "rekord" and a trailing blank.
    EXPECT_EQ(text, L2(c.type) + " " + L2(c.level) + " rekord ") << c.kind;
    EXPECT_TRUE(r.checker.messages.empty());
  }

  // A volume linked to its common record (HunMARC 787 with $w and $v).
  CHunMarcRecord volume = Record("nam", "787$wv");
  // Record only fills in leader and fields; the kind must be set by hand because the link check
  // reads it.
  volume.kind = '1';
  std::string suffix;
  // A kind of -1 means the record's own kind, unlike -7 above, which is described as unknown.
  // Outputs that aren't wanted may be null or left off.
  EXPECT_EQ(volume.DescribeKind(-1, nullptr, nullptr, &suffix),
            L2(L"könyv kötet rekord  - többkötetes kötete"));
  EXPECT_EQ(suffix, L2(L" - többkötetes kötete"));
  // The link check runs on the record's own kind, whatever kind is described;
  // the suffix belongs to volume levels only.
  EXPECT_EQ(volume.DescribeKind('0'), L2(L"könyv közös rekord "));
  EXPECT_EQ(volume.DescribeKind('a'), L2(L"térkép kötet rekord  - többkötetes kötete"));

  // Without links no suffix; the link check's messages stay with the record.
  CHunMarcRecord common = Record("nam", "");
  common.kind = '0';
  EXPECT_EQ(common.DescribeKind(-1), L2(L"könyv közös rekord "));
  ASSERT_EQ(common.checker.messages.size(), 1u);
  EXPECT_EQ(common.checker.messages[0].id, 39);
}

// Searches the whole list, since a full classification reports several messages and their order is
// not under test.
bool HasMessage(const CHunMarcRecord& r, int id) {
  for (const auto& m : r.checker.messages)
    if (m.id == id) return true;
  return false;
}

// Classify runs the separate steps in one call: the kind from leader and fields, the control
// number (message 17), the format (message 18) and the checker. The 001 "a1234" matches the kind
// '0' just found, which is what sets serverRecord to 1.
TEST(HunMarcClassify, ClassifyOnce) {
  // A HunMARC common record that came from the Quenrel server (type 48 prints
  // as "a").
  CHunMarcRecord r = Record("nam", "787$w");
  THunMarcRecord::NewField(r.FieldsOf(1)).text = "a1234";
  auto& f245 = THunMarcRecord::NewField(r.FieldsOf(245));
  f245.text = "10";
  f245.AddSubfield('a', "Egri csillagok");
  THunMarcCheckOptions options(1);
  options.encoding = kHmEncIso2;
  EXPECT_EQ(r.Classify(options), '0');
  EXPECT_EQ(r.kind, '0');
  EXPECT_EQ(r.serverRecord, 1);
  EXPECT_EQ(r.format, 1);
  EXPECT_EQ(r.levelClass, 1);
  EXPECT_FALSE(r.IsPartLevel());
  EXPECT_TRUE(HasMessage(r, 17));
  EXPECT_TRUE(HasMessage(r, 18));
  EXPECT_TRUE(HasMessage(r, 15));  // the checker ran
  EXPECT_EQ(r.checkOptions.result, options.result);
  ASSERT_FALSE(r.checkOptions.controlNumbers.empty());
  EXPECT_EQ(r.checkOptions.controlNumbers[0], "a1234");

  // Once the kind is known nothing runs again.
  size_t messages = r.checker.messages.size();
  // Clearing the format exposes a second run: deciding again would set it back to 1 and add
  // messages. Classify relies on the kind alone, so a caller that changes fields afterwards gets
  // the old answer.
  r.format = 0;
  EXPECT_EQ(r.Classify(options), '0');
  EXPECT_EQ(r.format, 0);
  EXPECT_EQ(r.checker.messages.size(), messages);

  // Without detection: the options' encoding, then the target encoding.
  CHunMarcRecord plain = Record("nam", "");
  THunMarcRecord::NewField(plain.FieldsOf(245)).AddSubfield('a', "Kőszív");  // UTF-8
  THunMarcCheckOptions given(1);
  // With detection off the kind stays 255 and no check reports anything, but the conversion still
  // takes place: the texts are changed from the given encoding to the target one.
  given.detect = 0;
  given.encoding = kHmEncUtf8;
  given.targetEncoding = kHmEncIso2;
  EXPECT_EQ(plain.Classify(given), 255);
  EXPECT_EQ(plain.encoding, kHmEncIso2);
  // Classify writes to the caller's options: their encoding now names the target, matching the
  // converted texts. Options reused for another record would carry this changed value.
  EXPECT_EQ(given.encoding, kHmEncIso2);
  EXPECT_EQ(plain.checkOptions.encoding, kHmEncIso2);
  // The stored text itself was converted: "ő" takes two bytes in UTF-8 and one in ISO 8859-2.
  EXPECT_EQ(plain.ExistingFieldsOf(245)[0].FindSubfield('a', 0).text, L2(L"Kőszív"));
  EXPECT_EQ(plain.levelClass, 0);
  EXPECT_TRUE(plain.checker.messages.empty());

  // The level class of the kind found.
  struct Case {
    const char* leader;
    const char* fields;
    int kind;
    int level_class;
  } cases[] = {
      {"nam", "787", '0', 1},
      {"naa", "773", 127, 3},
      {"nab", "787$w", 130, 3},
      {"nz ", "100", '5', 0},
      {"nas", "310", '=', 2},
      {"nas", "222 761", '3', 0},
  };
  for (const auto& c : cases) {
    CHunMarcRecord k = Record(c.leader, c.fields);
    // Fresh options for each row, because Classify modifies the ones it is given.
    THunMarcCheckOptions o(1);
    EXPECT_EQ(k.Classify(o), c.kind) << c.leader << " " << c.fields;
    EXPECT_EQ(k.levelClass, c.level_class) << c.leader << " " << c.fields;
  }
}

}  // namespace
}  // namespace qn
