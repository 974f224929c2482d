// The field converters on a small record: names and their indicators and
// pending parts, links as text, relators from a kept sub-record, titles,
// notes, dissertation texts, host parts, series numbers, holdings and local
// words.
#include "hunmarc/converters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/intcode.h"
#include "hunmarc/converters_text.h"
#include "hunmarc/hm_checker.h"
#include "hunmarc/langtables.h"
#include "lab/lab_field.h"
#include "support/dbdesc_builder.h"
#include "support/placement_fixture.h"

namespace qn {
namespace {

// The type byte picks the field table a record is read with: kMain and kThesis share kind '5',
// kPart has the shorter kind '7', and kHostPart has a kind of its own built from the same table as
// '5'. Converters that look at the record type, such as DissertationStart, can therefore be tried
// on the same fields under different types.
constexpr uint8_t kMain = '0', kThesis = 'g', kPart = '2', kHostPart = 129;

// The tables start at field 16, so field f sits at index f - 16: field 134 is entry 118 of the 125
// that reach field 140. The part table ends at field 60. Fields that the tests fill through
// SetList (53 here, 48 and 49 of a part) carry 0xC100, and those filled through SetText keep
// 0x4100; a field moved from one helper to the other needs its word changed too.
DbDescriptorPtr MakeDescriptor() {
  std::vector<uint16_t> types(140 - 16 + 1, 0x4100);
  types[48 - 16] = 0xC100;
  types[49 - 16] = 0xC100;
  types[53 - 16] = 0xC100;
  types[60 - 16] = 0xC100;
  std::vector<uint16_t> part(60 - 16 + 1, 0x4100);
  part[48 - 16] = 0xC100;
  part[49 - 16] = 0xC100;
  test::DbDescriptorBuilder b;
  b.RecordType(kMain, '5').RecordType(kThesis, '5').RecordType(kPart, '7')
      .RecordType(kHostPart, '\\').Kind('5', 16, types).Kind('7', 16, part)
      .Kind('\\', 16, types);
  return b.Build();
}

std::string I(std::string_view latin2) { return ext_to_int(latin2); }

// Holds the state that the converters share during one record. Env() binds these members, so
// whatever a converter writes to value, scratch, wantedType or the switches is visible to the test
// and to the next converter run. Nothing is reset between runs of one test: a test that reuses a
// pending slot, an option or the scratch text has to clear it or count on it being overwritten.
class ConvertersTest : public test::PlacementFixture {
 protected:
  ConvertersTest() : PlacementFixture(MakeDescriptor()) {
    New(kMain);
  }
  // A failed ASSERT leaves only this helper, not the test or the constructor that called it. The
  // later lines of the test would then run on a record that was not set up.
  void New(uint8_t type) {
    ASSERT_EQ(lr_new_empty(&src, type), 1);
    ctx.currentRecord = &src;
  }
  void SetText(LabHandle& h, unsigned field, std::string_view latin2) {
    ASSERT_GT(lm_cstr(&h, field, I(latin2).c_str()), 0);
  }
  // Elements joined by '|'.
  void SetList(LabHandle& h, unsigned field, std::string latin2) {
    // Each element is converted on its own and the separator byte 0x0E is added raw, so it does
    // not pass through the character conversion. "Kiss Anna|Nagy Bela" has its bar at 9: the first
    // element is 9 bytes, the next search starts at 10, finds no bar and ends the loop without a
    // trailing separator. An empty input makes one empty element.
    std::string v;
    for (size_t at = 0;;) {
      size_t bar = latin2.find('|', at);
      v += I(latin2.substr(at, bar == std::string::npos ? bar : bar - at));
      if (bar == std::string::npos) break;
      v += '\x0E';
      at = bar + 1;
    }
    ASSERT_GT(lm_cstra(&h, field, v.c_str()), 0);
  }
  // The initializer is positional, so its order must follow the members of TConverterEnv. RunRaw
  // builds it anew for each call, which lets a test change authority or an option between two
  // runs.
  TConverterEnv Env() {
    return TConverterEnv{value,   place,         &src,      options,  out,
                         scratch, wantedType,    wrapNext,  keepSub,  kept,
                         authority, language,    indOverride, text008, source040b};
  }
  // For readable text only. Values with raw marks, zero bytes or text already in internal code are
  // put into value directly and run through RunRaw, since converting them here would change their
  // bytes.
  uint16_t Run(std::string_view name, std::string_view latin2) {
    value = I(latin2);
    return RunRaw(name);
  }
  uint16_t RunRaw(std::string_view name) {
    TConverterFn fn = FindConverter(name);
    EXPECT_NE(fn, nullptr) << name;
    // The early return keeps a misspelt name from calling through a null pointer. As 0 is also an
    // ordinary converter result, it is the EXPECT above that reports the failure.
    if (!fn) return 0;
    TConverterEnv env = Env();
    return fn(env);
  }
  // "<free>" tells a slot that holds nothing from one that holds an empty text.
  std::string PendingText(int slot) { return place.Pending(slot).slotText.value_or("<free>"); }

  std::string value, scratch, source040b;
  // 255 is the starting value, and a selector that asks for no type leaves it; the UseTable cases
  // expect exactly that.
  int16_t wantedType = 255;
  bool wrapNext = false, keepSub = false, authority = false;
  LabHandle kept;
  char language[4] = {0, 0, 0, 0};
  char indOverride[3] = {0, 0, 0};
  // Forty characters of field 008 and the closing zero. Position 6 holds 'n' and positions 15-16
  // hold "hu", with the eight date positions blank between them; the host-date test reads this
  // stretch.
  char text008[41] = "      n        hu                  hun 1";
};

TEST_F(ConvertersTest, SelectorsGiveTheirTableAndWantedType) {
  struct Case {
    const char* name;
    uint16_t number;
    int16_t wanted;
  } cases[] = {
      {"UseTable1087", 1087, 255}, {"UseTable172", 172, 255},
      {"LinkMainPerson", 1094, 53}, {"LinkSubjectCorporate", 1081, 52},
      {"LinkAddedMeeting", 1070, 94}, {"LinkSubjectTitle", 1050, 50},
      {"LinkAddedMeetingPlace", 1026, 67}, {"LinkIndexTermB", 1077, 98},
      {"LinkFacetTerm", 1086, 99}, {"LinkPublisherBody", 1080, 52},
      {"AddedPersonWithRelator", 1002, 53},
  };
  for (const Case& c : cases) {
    // Reset for each case, or a selector that writes nothing would seem to have set the type left
    // by the case before.
    wantedType = 255;
    EXPECT_EQ(Run(c.name, "x"), c.number) << c.name;
    EXPECT_EQ(wantedType, c.wanted) << c.name;
  }
  EXPECT_EQ(FindConverter("NoSuchConverter"), nullptr);
}

TEST_F(ConvertersTest, SwitchSelectors) {
  EXPECT_EQ(Run("TakeAddedCorporate", ""), 1036);
  EXPECT_TRUE(keepSub);

  // The length is given because a string built from the bare literal would end at its first zero
  // byte. An all-zero value leaves wrapNext off; the one below, with non-zero bytes, turns it on.
  value = std::string("\0\0\0\0\0\0", 6);
  EXPECT_EQ(RunRaw("LinkPublicationPlaceMarked"), 1019);
  EXPECT_FALSE(wrapNext);
  value = std::string("\x05\0\0\x43\x01\0", 6);
  EXPECT_EQ(RunRaw("LinkPublisherBodyMarked"), 1080);
  EXPECT_TRUE(wrapNext);
  EXPECT_EQ(wantedType, 52);

  // The see-from selector works only for authority records: the same call returns 0 until
  // authority is set, then its table number.
  EXPECT_EQ(Run("SeeFromPerson", ""), 0);
  authority = true;
  EXPECT_EQ(Run("SeeFromPerson", ""), 1051);

  // Besides choosing a table, this selector queues a relation code as $w of 551, to be placed
  // along with the heading.
  EXPECT_EQ(Run("RelatePlace55", ""), 1027);
  EXPECT_EQ(PendingText(0), ConverterTexts().relationCodes[8]);
  EXPECT_EQ(place.Pending(0).slotTag, 551);
  EXPECT_EQ(place.Pending(0).slotCode, 'w');
  EXPECT_EQ(place.Pending(0).slotIndicators[0], 0);
}

TEST_F(ConvertersTest, LinkWrittenAsText) {
  Dref d = Dref::Make(1234, kMain);
  // The count of 6 is needed because a reference is binary and may have zero bytes inside.
  value.assign(reinterpret_cast<const char*>(d.bytes), 6);
  EXPECT_EQ(RunRaw("LinkText"), 0);
  EXPECT_EQ(wantedType, -2);
  EXPECT_EQ(value, ext_to_int(FormatDrefTemp(d)));

  // Outside the host types the host link is also written as text.
  value.assign(reinterpret_cast<const char*>(d.bytes), 6);
  wantedType = 255;
  EXPECT_EQ(RunRaw("HostLinkOrText"), 0);
  EXPECT_EQ(wantedType, -2);
}

TEST_F(ConvertersTest, PersonNameIndicatorsAndPendingForename) {
  // The value is cut after the comma, which stays with the first part, and the rest waits in slot
  // 0 as $j of field 100. The first indicator goes through indOverride: '1' here, '2' for the
  // hyphenated surname, '0' for a single name and '3' for a family.
  Run("MainPersonName", "Nagy Bela, ifj. Sandor");
  EXPECT_EQ(value, I("Nagy Bela,"));
  EXPECT_EQ(PendingText(0), I("ifj. Sandor"));
  EXPECT_EQ(place.Pending(0).slotTag, 100);
  EXPECT_EQ(place.Pending(0).slotCode, 'j');
  EXPECT_EQ(indOverride[0], '1');

  // Slot 0 still holds the name part from the run before; without the reset it would be mistaken
  // for output of the next one.
  place.ResetPending();
  Run("AddedPersonName", "Kiss-Toth Anna");
  EXPECT_EQ(value, I("Kiss-Toth"));
  EXPECT_EQ(indOverride[0], '2');

  place.ResetPending();
  Run("SubjectPersonName", "Homer");
  EXPECT_EQ(indOverride[0], '0');
  EXPECT_EQ(PendingText(0), "<free>");

  // familyWord is already in internal code, so only the surname is converted and the joined value
  // goes in through RunRaw.
  std::string family = I("Bolyai ") + ConverterTexts().familyWord;
  value = family;
  RunRaw("MainPersonName");
  EXPECT_EQ(value, family);  // not split
  EXPECT_EQ(indOverride[0], '3');
  EXPECT_EQ(PendingText(0), "<free>");

  Run("SeeFromPersonName", "Kiss Anna");
  EXPECT_EQ(place.Pending(0).slotTag, 400);
  // A see-from name fills two slots: the name part in slot 0 and the relation code for $w in slot
  // 1.
  EXPECT_EQ(PendingText(1), ConverterTexts().relationCodes[0]);
  EXPECT_EQ(place.Pending(1).slotCode, 'w');
}

TEST_F(ConvertersTest, CorporateNameAndUnits) {
  Run("MainCorporateName", "MTA (Budapest)");
  EXPECT_EQ(value, I("MTA"));
  EXPECT_EQ(PendingText(0), I("Budapest"));
  EXPECT_EQ(place.Pending(0).slotTag, 110);
  EXPECT_EQ(place.Pending(0).slotCode, 'c');

  // The units are appended to a 710 that is already there, so the heading has to be placed first.
  // The first part, "MTA", repeats that heading and is skipped; "Intezet" and "Osztaly" become two
  // $b, which with the $a makes three subfields. The emptied value keeps the row from placing
  // anything itself.
  place.AddField(710, 'a', "  ", I("MTA"));
  Run("AddedCorporateUnits", "MTA. Intezet. Osztaly");
  EXPECT_EQ(value, "");
  const auto& sf = out.ExistingFieldsOf(710).back().subfields;
  ASSERT_EQ(sf.size(), 3u);
  EXPECT_EQ(sf[1].code, 'b');
  EXPECT_EQ(sf[2].code, 'b');
}

TEST_F(ConvertersTest, RelatorOfTheKeptSubRecordGoesToAsManyFieldsAsItHasNames) {
  // Field 48 of the part holds the names and field 49 the relators. Two names mean the joined
  // relator text "szerk, ford" is meant for two 700 fields, whatever the number of relators.
  ASSERT_EQ(lr_new_empty(&kept, kPart), 1);
  SetList(kept, 48, "Kiss Anna|Nagy Bela");
  SetList(kept, 49, "szerk|ford");
  EXPECT_EQ(Run("AddedPersonWithRelator", "x"), 1002);
  EXPECT_EQ(value, "");
  // The converter uses up the kept record, so a later row does not apply the same relators again;
  // the AddedMeetingWithRelator run further down relies on this.
  EXPECT_EQ(kept.buffer, nullptr);
  EXPECT_EQ(PendingText(1), I("szerk, ford"));
  EXPECT_EQ(place.Pending(1).slotTag, 700);
  EXPECT_EQ(place.Pending(1).slotCode, '4');

  // Written into the next two 700 fields and into no later one.
  for (int i = 0; i < 3; ++i) {
    // The flush comes after the field is added, so the waiting $4 lands in the field just placed.
    // The first two get $a and $4, the third only $a, as the count of two is then spent.
    place.AddField(700, 'a', "1 ", I("Nev"));
    place.FlushPending(700);
  }
  const auto& fields = out.ExistingFieldsOf(700);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].subfields.size(), 2u);
  EXPECT_EQ(fields[1].subfields.size(), 2u);
  EXPECT_EQ(fields[2].subfields.size(), 1u);

  // Without a kept record the value stays.
  place.ResetPending();
  EXPECT_EQ(Run("AddedMeetingWithRelator", "x"), 1070);
  EXPECT_EQ(value, I("x"));
  EXPECT_EQ(PendingText(1), "<free>");
}

TEST_F(ConvertersTest, TitlePartsAndCarriedPrefix) {
  SetText(src, 134, "Elotag");
  // The value itself is dropped; the prefix comes from field 134 of the record and waits in
  // scratch until TitleProper puts it before the title with ". ".
  Run("CarryTitlePrefix", "y");
  EXPECT_EQ(value, "");
  // The raw bytes 0x14 and 0x15 enclose the part title. It moves to a pending $u, and the blank
  // before it is trimmed from the title.
  value = I("Cim ") + "\x14" + I("Resz") + "\x15";
  RunRaw("TitleProper");
  EXPECT_EQ(value, I("Elotag. Cim"));
  EXPECT_EQ(PendingText(0), I("Resz"));
  EXPECT_EQ(place.Pending(0).slotCode, 'u');
  // The prefix must be used up, or the next title of the record would get it too.
  EXPECT_EQ(scratch, "");

  Run("PartTitleMark", "Cim");
  EXPECT_EQ(value, I("Cim ="));
}

TEST_F(ConvertersTest, NotesGoByTheirPrefix) {
  const auto& p = ConverterTexts().notePrefixes;
  struct Case {
    int prefix;  // 6: none
    bool in500, in504, in505;
  } cases[] = {{0, false, true, false}, {2, false, true, false}, {3, false, false, true},
               {5, false, false, true}, {6, true, false, false}};
  // A note with a known prefix is accepted by one converter and emptied by the other two, so it is
  // placed under one tag only. Index 6 stands for a note without prefix, which only GeneralNote
  // keeps.
  for (const Case& c : cases) {
    std::string note = (c.prefix < 6 ? p[c.prefix] : I("Egyeb")) + I(" szoveg");
    // In this loop kept is the expected outcome and hides the fixture's sub-record of that name.
    for (auto [name, kept] : {std::pair{"GeneralNote", c.in500}, std::pair{"BibliographyNote", c.in504},
                              std::pair{"ContentsNote", c.in505}}) {
      // Set again for each converter, since a refusal empties the value.
      value = note;
      RunRaw(name);
      EXPECT_EQ(!value.empty(), kept) << name << " prefix " << c.prefix;
    }
  }
}

TEST_F(ConvertersTest, DissertationTextIsBuiltAcrossRows) {
  Run("DissertationFinish", "Egyetem");
  EXPECT_EQ(value, I("Egyetem"));  // nothing carried: unchanged

  EXPECT_EQ(Run("DissertationStart", ""), 0);  // not a thesis record
  New(kThesis);
  SetText(src, 121, "PhD");
  SetText(src, 124, "2001");
  // The type, a "---" placeholder and the year go to scratch for the rows that follow.
  // DissertationInsert puts the place before the year, and DissertationFinish replaces "---" by "-
  // " and the institution with a comma, then moves the text to value and clears scratch. The rows
  // therefore depend on running in this order.
  EXPECT_EQ(Run("DissertationStart", ""), 1012);
  EXPECT_EQ(scratch, I("PhD --- 2001"));
  Run("DissertationInsert", "Debrecen");
  EXPECT_EQ(value, "");
  EXPECT_EQ(scratch, I("PhD --- Debrecen 2001"));
  Run("DissertationFinish", "Egyetem");
  EXPECT_EQ(value, I("PhD - Egyetem, Debrecen 2001"));
  EXPECT_EQ(scratch, "");

  Run("DissertationNote", "x");
  EXPECT_EQ(value, ConverterTexts().dissertation + I(" ; PhD ; 2001"));
  // With a 502 already placed the note is emptied, so the record does not get a second
  // dissertation note.
  place.AddField(502, 'a', "  ", I("van"));
  Run("DissertationNote", "x");
  EXPECT_EQ(value, "");
}

TEST_F(ConvertersTest, HostPartQuotedAddsOneFullStop) {
  const TConverterTexts& t = ConverterTexts();
  // A number that already carries the volume word is left alone. "3" gets a full stop and the
  // word, while "7." below keeps its single stop.
  value = I("3") + t.volumeWord + I(".");
  RunRaw("HostPartQuoted");
  EXPECT_EQ(value, I("3") + t.volumeWord + I("."));
  value = I("3");
  RunRaw("HostPartQuoted");
  EXPECT_EQ(value, I("3.") + t.volumeWord + I("."));

  // With these fields present the text goes on after the volume word: field 50, the host word,
  // field 52 in brackets, and last the scratch text, which is then cleared.
  SetText(src, 50, "12");
  SetText(src, 52, "Gazda");
  scratch = I("kieg");
  value = I("7.");
  RunRaw("HostPartQuoted");
  EXPECT_EQ(value, I("7.") + t.volumeWord + I(". 12") + t.hostWord + I(". (Gazda) kieg"));
  EXPECT_EQ(scratch, "");
  Run("HostPartFrom2", "x");  // field 60 absent, but field 50 is there for source 52
  Run("HostPartFrom4", "x");
  EXPECT_EQ(value, "");
}

TEST_F(ConvertersTest, SeriesNumberWaitsForItsSeriesField) {
  Run("DeferSeriesNumber", "12");
  EXPECT_EQ(value, "");
  EXPECT_EQ(place.Pending(0).slotTag, 440);
  // The tag is chosen when the number is deferred, so the option must be set before the run. The
  // second run overwrites slot 0 without a reset.
  options.marc21 = 1;
  Run("DeferSeriesNumber", "12");
  EXPECT_EQ(place.Pending(0).slotTag, 490);
  EXPECT_EQ(PendingText(0), I("12"));
}

TEST_F(ConvertersTest, HoldingsOptions) {
  EXPECT_EQ(Run("HoldingsSelect", ""), 0);
  // The options are added one on top of another to show which one wins: mokkaExport overrides the
  // two copy options, and specialCopies overrides mokkaExport.
  options.copies = 1;
  options.corvinaCopies = 1;
  EXPECT_EQ(Run("HoldingsSelect", ""), 1057);
  options.mokkaExport = 1;
  source040b = I("KONYVTAR");
  EXPECT_EQ(Run("HoldingsSelect", ""), 63);
  EXPECT_EQ(PendingText(0), source040b);
  EXPECT_EQ(place.Pending(1).slotCode, 'b');
  Run("PrefixLibraryIdentity", "12");
  // 0x3E is the slash in internal code; MarksMeanWhatTheRulesSay reads the same join back as
  // "PVK/821 P 52".
  EXPECT_EQ(value, source040b + "\x3E" + I("12"));
  options.specialCopies = 1;
  EXPECT_EQ(Run("HoldingsSelect", ""), 1061);

  options.specialCopies = 0;
  // One zero byte is a value, code 0, and not an empty text, so it must be assigned with a length.
  value.assign(1, '\0');
  RunRaw("CopyFlags");
  EXPECT_EQ(value, "111001110");
  value.assign(1, '\x02');
  RunRaw("CopyFlags");
  EXPECT_EQ(value, "000000001");
}

TEST_F(ConvertersTest, LocalWordsBecomeFieldsOfTheirOwn) {
  // The first word stays as the value and the next two take slots 0 and 1. The fourth gets no
  // slot, so the flush leaves three 910 fields, one word in each.
  Run("SplitLocalWords", "AB, CD, EF, GH");
  EXPECT_EQ(value, I("AB"));
  EXPECT_EQ(PendingText(0), I("CD"));
  EXPECT_EQ(PendingText(1), I("EF"));
  EXPECT_EQ(PendingText(2), "<free>");
  place.AddField(910, 'a', "  ", value);
  place.FlushPending(910);
  EXPECT_EQ(out.ExistingFieldsOf(910).size(), 3u);
}

TEST_F(ConvertersTest, ClassificationSourceAndLoneYear) {
  Run("SourcedClass", "681.3");
  EXPECT_EQ(value, I("681.3"));
  // The class number stays as the value while its source waits as a further subfield of 84.
  EXPECT_EQ(PendingText(0), ConverterTexts().classSource);
  EXPECT_EQ(place.Pending(0).slotTag, 84);
  Run("KeepLocalClass", "681.3");
  EXPECT_EQ(value, "");

  Run("MarkLoneYear", "1990");
  EXPECT_EQ(value, I("1990-"));
  Run("MarkLoneYear", "1990-");
  EXPECT_EQ(value, I("1990-"));
  Run("MarkLoneYear", "");  // no year: no mark to place on its own
  EXPECT_EQ(value, "");
}

TEST_F(ConvertersTest, LanguageCodesKeepTheFirstLanguageFound) {
  auto rows = LanguageRows();
  ASSERT_GT(rows.size(), 2u);
  // The names are stored in internal code and the codes are not, hence the conversion in the
  // expected value but not in the one for language. Two names divided by a blank give two codes
  // with nothing between them.
  value = rows[0].name_internal + " " + rows[2].name_internal;
  RunRaw("LanguageCodes");
  EXPECT_EQ(value, ext_to_int(rows[0].code) + ext_to_int(rows[2].code));
  EXPECT_STREQ(language, rows[0].code);
  value = rows[2].name_internal;
  RunRaw("LanguageCodes");
  EXPECT_STREQ(language, rows[0].code);  // set once per record
}

// A corporate name without units is placed by its own row only: the units
// row must not repeat the whole heading as a $b.
TEST_F(ConvertersTest, UnitsRowEmptiesANameWithoutUnits) {
  for (const char* name : {"MainCorporateUnits", "SubjectMeetingUnits", "AddedCorporateUnits",
                           "SeeFromMeetingUnits"}) {
    Run(name, "Magyar Akademia (Budapest)");
    EXPECT_EQ(value, "") << name;
  }
  EXPECT_TRUE(out.fields.empty());
}

// The marks the converters write or look for mean the character the export's
// rules name, read back through the ISO 8859-2 converter.
TEST_F(ConvertersTest, MarksMeanWhatTheRulesSay) {
  Run("MarkLoneYear", "1990");
  EXPECT_EQ(int_to_ext(value), "1990-");

  Run("IsbnNumber", "963-11-1234-5");
  EXPECT_EQ(int_to_ext(value), "963 11 1234 5");
  Run("IsbnMark", "963-11-1234-5*");
  EXPECT_EQ(int_to_ext(value), "<");

  Run("PartTitleMark", "Cim");  // no other title information: a parallel title follows
  EXPECT_EQ(int_to_ext(value), "Cim =");
  // Filling field 53 changes the closing mark: a statement of responsibility now follows the
  // title, so it ends in " /".
  SetList(src, 53, "Petofi Sandor");
  Run("Kind5TitleMark", "Cim");  // before the statement of responsibility
  EXPECT_EQ(int_to_ext(value), "Cim /");

  options.mokkaExport = 1;
  source040b = I("PVK");
  Run("PrefixLibraryIdentity", "821 P 52");
  EXPECT_EQ(int_to_ext(value), "PVK/821 P 52");

  Run("AddedPersonName", "Kiss-Toth Anna");  // a compound surname
  EXPECT_EQ(indOverride[0], '2');
  place.ResetPending();
  Run("AddedPersonName", "Kiss Anna");
  EXPECT_EQ(indOverride[0], '1');
}

// The indicator the name converter gives agrees with the record checker's
// reading of the placed name: a hyphen makes a compound surname for both.
TEST_F(ConvertersTest, NameIndicatorsPassTheRecordChecker) {
  for (const char* name : {"Kiss-T\xF3th Anna", "Kiss Anna", "Homeros", "Nagy, Bela"}) {
    // Fields and messages are cleared for each name, so a message can only belong to the name
    // being tried.
    out.fields.clear();
    out.Checker().messages.clear();
    place.ResetPending();
    Run("AddedPersonName", name);
    const char indicators[3] = {indOverride[0], ' ', 0};
    // The checker reads placed text, so the value goes through ConvertValue first; the other tests
    // hand internal text straight to AddField.
    place.AddField(700, 'a', indicators, place.ConvertValue(value));
    out.Checker().CheckNames();
    EXPECT_TRUE(out.Checker().messages.empty()) << name << " indicator " << indOverride[0];
  }
}

// One date rule for the engine and the host-date converter: a hyphen after
// the year is an open date; an empty value leaves 008 as it is.
TEST_F(ConvertersTest, HostDateWritesTheDateRuleOnlyForAValue) {
  New(kHostPart);
  const std::string blank008 = text008;
  Run("HostDate008", "");
  EXPECT_EQ(std::string(text008), blank008);
  struct Case {
    std::string value_internal;
    const char* expected;  // 008/06-16
  } cases[] = {
      {I("1990-"), "m19909999hu"},
      {I("c1987"), "c19871987hu"},
      {I("#2001"), "c20012001hu"},  // '#' is an escaped pair: its second byte is no digit
  };
  for (const Case& c : cases) {
    value = c.value_internal;
    RunRaw("HostDate008");
    EXPECT_EQ(std::string(text008 + 6, 11), c.expected) << int_to_ext(c.value_internal);
    EXPECT_EQ(value, c.value_internal);  // the value stays
  }
}

// A title that is only a part title keeps it as its title, and leaves no $u
// for a later field of the tag.
TEST_F(ConvertersTest, PartTitleAtTheStartIsTheTitle) {
  value = "\x14" + I("Resz") + "\x15";
  RunRaw("AddedTitle");
  EXPECT_EQ(value, I("Resz"));
  EXPECT_EQ(PendingText(0), "<free>");
  value = I("Cim ") + "\x14" + I("Resz") + "\x15";
  RunRaw("AddedTitle");
  EXPECT_EQ(value, I("Cim"));
  EXPECT_EQ(PendingText(0), I("Resz"));
}

// An escaped pair whose second byte equals a mark is one character, never the
// mark: the searches of the converters step over pairs.
TEST_F(ConvertersTest, EscapedPairsAreNeverTakenForMarks) {
  const std::string times = "\x03\x22";     // x: second byte is the full stop
  const std::string cedilla = "\x03\x26";   // second byte is 0x26
  const std::string registered = "\x03\x40";  // second byte is the opening bracket
  const std::string noSortStart = "\x03\x3B", noSortEnd = "\x03\x3C";
  // Each input has a pair whose second byte equals the mark that its converter looks for. In the
  // DropToAmpersand case the text is dropped up to and including the '!'; had the pair been taken
  // for the mark, "cd!ef" would be left instead of "ef". The last three come out empty because no
  // real mark is there.
  struct Case {
    const char* converter;
    std::string in;
    std::string out;
  } cases[] = {
      {"MainCorporateName", I("A") + times + I("B"), I("A") + times + I("B")},
      {"DropToAmpersand", I("ab") + cedilla + I("cd!ef"), I("ef")},
      {"IsbnNumber", I("963-1") + registered, I("963 1") + registered},
      {"IsbnMark", I("963") + noSortEnd, ""},
      {"IsbnQualifier", I("963") + registered, ""},
      {"IsbnCancelled", I("963") + "\x03\x42", ""},
  };
  for (const Case& c : cases) {
    value = c.in;
    RunRaw(c.converter);
    EXPECT_EQ(value, c.out) << c.converter;
  }
  // A non-sorting article is not a hyphen of a compound name.
  place.ResetPending();
  value = noSortStart + I("Le ") + noSortEnd + I("Goff, Jacques");
  RunRaw("AddedPersonName");
  EXPECT_EQ(indOverride[0], '1');
}

// A value cut to fit its buffer never ends in half an escaped pair.
TEST_F(ConvertersTest, ValuesCutToTheBufferKeepEscapedPairsWhole) {
  const std::string hash = "\x03\x33";  // '#'
  // The value is exactly at the limit before the brackets are added. The opening bracket and the
  // filler take kConverterValueMax - 2 bytes, so the pair would leave no room for the closing
  // bracket. It is dropped whole, along with the "b", and the closing bracket follows the filler.
  value = std::string(kConverterValueMax - 3, '\x54') + hash + I("b");
  wrapNext = true;
  TConverterEnv env = Env();
  WrapMarked(env);
  ASSERT_LE(value.size(), kConverterValueMax);
  EXPECT_EQ(value.substr(value.size() - 2), std::string("\x54\x43"));  // the pair went whole

  // One byte over the limit: a plain cut would keep the 0x03 and lose its second byte, so the lone
  // 0x03 has to go too, which leaves kConverterValueMax - 1.
  value = std::string(kConverterValueMax - 1, '\x54') + hash;
  RunRaw("PartTitleMark");  // appends two bytes to a value past the limit
  EXPECT_EQ(value.size(), kConverterValueMax - 1);
  EXPECT_NE(value.back(), '\x03');
}

TEST_F(ConvertersTest, WrapMarkedEnclosesAndSwitchesOff) {
  value = I("Budapest");
  wrapNext = true;
  TConverterEnv env = Env();
  WrapMarked(env);
  EXPECT_EQ(value, I("[Budapest]"));
  // The switch serves one value only; left on, it would bracket the next one as well.
  EXPECT_FALSE(wrapNext);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// Records of kind '5' whose field 52 holds part sub-records (type '2'), each
// of which may hold unit sub-records in its field 51 (type '3').
DbDescriptorPtr MakePartsDescriptor() {
  std::vector<uint16_t> types(140 - 16 + 1, 0x4100);
  // The low byte of the word names the type of the sub-records the field holds: '2' for the parts
  // here, '3' for the units in field 51 of a part.
  types[52 - 16] = 0xD000 | '2';
  types[53 - 16] = 0xC100;
  std::vector<uint16_t> part(60 - 16 + 1, 0x4100);
  part[50 - 16] = 0xC100;
  part[51 - 16] = 0xD000 | '3';
  test::DbDescriptorBuilder b;
  b.RecordType('0', '5').RecordType('2', '7').RecordType('3', '8')
      .Kind('5', 16, types).Kind('7', 16, part).Kind('8', 16, part);
  return b.Build();
}

class Kind5TitleTest : public test::PlacementFixture {
 protected:
  Kind5TitleTest() : PlacementFixture(MakePartsDescriptor()) {
    // EXPECT and not ASSERT, because ASSERT contains a return statement that a constructor cannot
    // compile.
    EXPECT_EQ(lr_new_empty(&src, '0'), 1);
    ctx.currentRecord = &src;
  }
  static void Text(LabHandle& h, unsigned field, std::string_view latin2) {
    ASSERT_GT(lm_cstr(&h, field, ext_to_int(latin2).c_str()), 0);
  }
  static void Sub(LabHandle& h, unsigned field, unsigned i, LabHandle& sub) {
    ASSERT_GT(lm_subr(&h, field, i, &sub), 0);
  }
  // The title comes from the record and not from the value, so value starts empty. No 008 text is
  // passed.
  uint16_t Run() {
    value.clear();
    TConverterEnv env{value,   place,      &src,     options, out,  scratch,  wantedType, wrapNext,
                      keepSub, kept,       false,    language, indOverride, nullptr, source040b};
    return FindConverter("Kind5TitleFromParts")(env);
  }

  LabHandle kept;
  std::string value, scratch, source040b;
  int16_t wantedType = 255;
  bool wrapNext = false, keepSub = false;
  char language[4] = {0, 0, 0, 0};
  char indOverride[3] = {0, 0, 0};
};

TEST_F(Kind5TitleTest, PartTitlesBecomeTitleAndResponsibility) {
  LabHandle p0, p1;
  ASSERT_EQ(lr_new_empty(&p0, '2'), 1);
  ASSERT_EQ(lr_new_empty(&p1, '2'), 1);
  Text(p0, 48, "Egy");
  Text(p1, 48, "Ketto");
  ASSERT_GT(lm_cstra(&p1, 50, ext_to_int("szerk").c_str()), 0);
  Sub(src, 52, 0, p0);
  Sub(src, 52, 1, p1);
  ASSERT_GT(lm_cstra(&src, 53, ext_to_int("Szerzo").c_str()), 0);

  // The part titles are joined with " ; " and closed with " /" because a responsibility text
  // follows. That text begins with the record's own field 53 and goes on with field 50 of the
  // parts; the first part has none and leaves no empty place.
  EXPECT_EQ(Run(), 1008);
  EXPECT_EQ(value, "");
  EXPECT_EQ(place.Pending(0).slotText, ext_to_int("Egy ; Ketto /"));
  EXPECT_EQ(place.Pending(0).slotCode, 'a');
  EXPECT_EQ(place.Pending(1).slotText, ext_to_int("Szerzo ; szerk"));
  EXPECT_EQ(place.Pending(1).slotCode, 'c');

  Text(src, 48, "Sajat cim");  // a title of its own: nothing from the parts
  // Without the reset the slots filled by the first run would still be there, and the check for a
  // free slot would fail.
  place.ResetPending();
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(place.Pending(0).slotText);
}

TEST_F(Kind5TitleTest, UnitTitlesOfAPartWithoutTitleGoToSubfieldB) {
  LabHandle p0, u0, u1;
  ASSERT_EQ(lr_new_empty(&p0, '2'), 1);
  ASSERT_EQ(lr_new_empty(&u0, '3'), 1);
  ASSERT_EQ(lr_new_empty(&u1, '3'), 1);
  Text(u0, 48, "X");
  Text(u1, 48, "Y");
  Sub(p0, 51, 0, u0);
  Sub(p0, 51, 1, u1);
  // The part has units but no field 48 of its own, which sends the unit titles to $b and leaves no
  // $a. With no responsibility text either, slot 1 stays free.
  Sub(src, 52, 0, p0);

  EXPECT_EQ(Run(), 1008);
  EXPECT_EQ(place.Pending(0).slotText, ext_to_int("Y"));  // the first unit of part 0 adds nothing
  EXPECT_EQ(place.Pending(0).slotCode, 'b');
  EXPECT_FALSE(place.Pending(1).slotText);
}

}  // namespace
}  // namespace qn
