// Field placement of the HunMARC export: definition tables, new field or
// append, indicators and non-filing counts, $8 links, pending holdings
// subfields and the converter helpers.
#include "hunmarc/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hunmarc/langtables.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/placement_fixture.h"

namespace qn {
namespace {

// Record types: '0' and '1' of kind '5', 'r' of kind 'R', 'q' of kind '?', 'c' (copies) of
// kind '6', 'n' of kind '9', '2' sub-records of kind '7'.
constexpr uint8_t kMain = '0', kOther = 'r', kCopy = 'c', kHoldings = 'n', kPart = '2';

// Entry i of a type vector describes field 16 + i, hence the "- 16" in the indexes. Kinds '5', 'R'
// and '?' reach up to field 140, which covers 'F' and 139 used below. Parts, copies and holdings
// end at field 60, enough for the fields 17 and ';' that the tests set in a part. The low byte of
// the entry for '4' names kPart, the type of sub-record attached there.
DbDescriptorPtr MakeDescriptor() {
  std::vector<uint16_t> types(140 - 16 + 1, 0x4100);
  types[52 - 16] = static_cast<uint16_t>(0xD000 | kPart);  // '4'
  types[60 - 16] = 0xC100;                                  // '<'
  std::vector<uint16_t> part(60 - 16 + 1, 0x4100);
  test::DbDescriptorBuilder b;
  b.RecordType(kMain, '5').RecordType('1', '5').RecordType(kOther, 'R')
      .RecordType('q', '?').RecordType(kCopy, '6').RecordType(kHoldings, '9').RecordType(kPart, '7')
      .Kind('5', 16, types).Kind('R', 16, types).Kind('?', 16, types).Kind('7', 16, part)
      .Kind('6', 16, part).Kind('9', 16, part);
  return b.Build();
}

// Place takes its values in internal code and converts them itself, so test literals are brought
// to that form first.
std::string In(const wchar_t* text) { return WStrToInternal(text); }

// The output fields and the placement state live on from one Put to the next within a test, which
// is what the append and repeat cases rely on. A case that needs a first occurrence clears
// out.fields and calls place.Reset() first.
class PlacementTest : public test::PlacementFixture {
 protected:
  PlacementTest() : PlacementFixture(MakeDescriptor()) {
    NewRecord(kMain);
  }

  // Makes src a new, empty record of the given type and leaves the output alone. ASSERT macros
  // need a function returning void, so the constructor calls this instead of asserting itself.
  void NewRecord(uint8_t type) { ASSERT_EQ(lr_new_empty(&src, type), 1); }
  void SetText(unsigned field, const wchar_t* text) {
    ASSERT_GT(lm_cstr(&src, field, In(text).c_str()), 0);
  }
  // Returns false when nothing was placed. With mode 1 the definition tables decide between
  // appending and a new field; mode 5 forces a new field.
  bool Put(int tag, char code, const wchar_t* value, int field = '0', int mode = 1) {
    return place.Place(&src, tag, code, field, In(value), mode);
  }
  // For a data field the text member holds the two indicators, for a control field its whole
  // value. A missing occurrence makes at() throw, which fails the test.
  std::string Indicators(int tag, unsigned occurrence = 0) {
    return out.ExistingFieldsOf(tag).at(occurrence).text;
  }
  // "a:text|b:text" of one occurrence.
  std::string Subfields(int tag, unsigned occurrence = 0) {
    std::string s;
    for (const auto& sf : out.ExistingFieldsOf(tag).at(occurrence).subfields)
      s += (s.empty() ? "" : "|") + std::string(1, sf.code) + ":" + sf.text;
    return s;
  }
  // Gives 0 for a tag that has no entry, so absence can be tested without the exception that at()
  // would throw.
  size_t Count(int tag) {
    auto it = out.FindFields(tag);
    return it == out.fields.end() ? 0 : it->second.size();
  }
};

TEST(FieldDefsTest, TablesHaveTheirRowsInTagOrderWithOneCharacterPerCode) {
  struct Case {
    std::span<const TMarcFieldDef> rows;
    size_t count;
  } cases[] = {{HunMarcFieldDefs(), 146}, {Marc21FieldDefs(), 142}, {AuthorityFieldDefs(), 22}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.rows.size(), c.count);
    EXPECT_TRUE(std::is_sorted(c.rows.begin(), c.rows.end(),
                               [](auto& a, auto& b) { return a.defTag < b.defTag; }));
    for (const auto& r : c.rows) {
      // The three strings are parallel: character i of repeatable and of marks belongs to code i.
      // A code added without its two companions would shift or overrun the lookup.
      EXPECT_EQ(std::strlen(r.repeatable), std::strlen(r.codes)) << r.defTag;
      EXPECT_EQ(std::strlen(r.marks), std::strlen(r.codes)) << r.defTag;
    }
  }
  auto has = [](std::span<const TMarcFieldDef> rows, int tag) {
    return std::any_of(rows.begin(), rows.end(), [tag](auto& r) { return r.defTag == tag; });
  };
  for (int tag : {131, 241, 654, 731, 788}) EXPECT_FALSE(has(Marc21FieldDefs(), tag)) << tag;
  // 949 closes the MARC21 table and is missing from the HunMARC one, so the same tag can be
  // accepted or refused depending on options.marc21.
  EXPECT_EQ(Marc21FieldDefs().back().defTag, 949);
  EXPECT_FALSE(has(HunMarcFieldDefs(), 949));
  // Spot checks of expanded columns.
  const auto& h245 = *std::find_if(HunMarcFieldDefs().begin(), HunMarcFieldDefs().end(),
                                   [](auto& r) { return r.defTag == 245; });
  EXPECT_STREQ(h245.repeatable, "011101100000111111100");
  EXPECT_STREQ(h245.secondIndicators, "0123456789");
  const auto& m440 = *std::find_if(Marc21FieldDefs().begin(), Marc21FieldDefs().end(),
                                   [](auto& r) { return r.defTag == 440; });
  EXPECT_EQ(m440.defFlags, 0x08);
  for (const auto& r : AuthorityFieldDefs())
    EXPECT_EQ(std::string(r.repeatable).find('1'), std::string::npos);
}

TEST(IndicatorRulesTest, ClassesPickTheirTables) {
  // The classes share three tables, of 9, 13 and 11 rows. A class without a table gets an empty
  // span, so no rule applies and the defaults remain.
  struct Case { int cls; size_t rows; } cases[] = {
      {1, 9}, {2, 9}, {3, 9}, {4, 13}, {7, 13}, {5, 11}, {8, 13}, {9, 13}, {11, 13},
      {13, 0}, {0, 0}, {6, 0}, {10, 0}};
  for (auto c : cases) EXPECT_EQ(IndicatorRulesOfClass(c.cls).size(), c.rows) << c.cls;
  // These two checks depend on row positions: a row inserted above them fails the test even if
  // lookups by tag still work.
  EXPECT_EQ(IndicatorRulesOfClass(5)[0].linkLevel, 1);
  EXPECT_EQ(IndicatorRulesOfClass(11)[7].ruleTag, 130);
}

TEST_F(PlacementTest, NonFilingArticleGoesIntoTheTitleIndicator) {
  // The indicator counts the characters to skip: "The " gives 4, and a quotation mark after the
  // article is skipped as well, giving 5. The article must be a whole word, so "Theory" gives 0.
  struct Case { const wchar_t* value; char second; } cases[] = {
      {L"The end", '4'}, {L"tHE end", '4'}, {L"the \"quoted\"", '5'}, {L"Theory", '0'},
      {L"Az ember", '3'}, {L"Einen Tag", '6'}, {L"\u00e9s m\u00e9g", '3'},
      {L"\u00c9s", '0'},  // only A to Z match without regard to case
      {L"F\u00fcr dich", '4'}};
  for (const auto& c : cases) {
    // 245 does not repeat, so without clearing, the next title would join the existing field and
    // the first title's indicators would be read again.
    out.fields.clear();
    place.Reset();
    ASSERT_TRUE(Put(245, 'a', c.value));
    EXPECT_EQ(Indicators(245)[1], c.second) << static_cast<int>(c.second);
  }
  // 130 takes the count in its first indicator; another code takes none.
  ASSERT_TRUE(Put(130, 'a', L"The song"));
  // The first '4' counts "The "; the second indicator is the default.
  EXPECT_EQ(Indicators(130), "40");
  out.fields.clear();
  place.Reset();
  ASSERT_TRUE(Put(245, 'b', L"The end"));
  // The article is counted for $a only, so $b leaves both indicators at their default '-'.
  EXPECT_EQ(Indicators(245), "--");
}

TEST_F(PlacementTest, ClassDependentTitleIndicatorFollowsFieldF) {
  // The two records differ only in field 'F', which turns the first indicator from '0' into '1'.
  // The second stays '0' because "Cim" starts with no article.
  for (bool withF : {true, false}) {
    NewRecord(kMain);
    if (withF) SetText('F', L"x");
    out.fields.clear();
    place.Reset();
    place.ChooseRuleTable(1, &src);
    ASSERT_TRUE(Put(245, 'a', L"Cim", '0'));
    EXPECT_EQ(Indicators(245), withF ? "10" : "00");
  }
}

TEST_F(PlacementTest, ClassNineValueComesFromThePartsDates) {
  for (bool withDate : {true, false}) {
    NewRecord(kMain);
    SetText('F', L"x");  // field 'F' does not matter in this table
    LabHandle part;
    ASSERT_EQ(lr_new_empty(&part, kPart), 1);
    // Both parts have content, so the outcome hangs on the date in ';' and not on whether the part
    // is empty.
    if (withDate) ASSERT_GT(lm_cstr(&part, ';', In(L"c1999").c_str()), 0);
    else ASSERT_GT(lm_cstr(&part, 17, In(L"v").c_str()), 0);
    ASSERT_GT(lm_subr(&src, '4', 0, &part), 0);
    place.ChooseRuleTable(9, &src);
    char want = withDate ? '1' : '0';
    // The rows are counted because the loop alone would also pass on a table without a single
    // class-dependent row.
    int dependent = 0;
    for (const auto& r : place.RuleTable())
      if (r.classDependent) { ++dependent; EXPECT_EQ(r.indicator, want); }
    EXPECT_EQ(dependent, 3);
  }
  // Each conversion has its own copy: the constant table is untouched.
  for (const auto& r : IndicatorRulesOfClass(9))
    if (r.classDependent) { EXPECT_EQ(r.indicator, '0'); }
}

TEST_F(PlacementTest, RepeatableSubfieldsStayAndOthersStartAField) {
  // $a does not repeat within 020 but the field itself does, so the second number opens a new
  // field. $z repeats, so both values join the latest field, the one with "222".
  ASSERT_TRUE(Put(20, 'a', L"111"));
  ASSERT_TRUE(Put(20, 'a', L"222"));
  EXPECT_EQ(Count(20), 2u);
  ASSERT_TRUE(Put(20, 'z', L"333"));
  ASSERT_TRUE(Put(20, 'z', L"444"));
  EXPECT_EQ(Count(20), 2u);
  EXPECT_EQ(Subfields(20, 1), "a:222|z:333|z:444");

  // A field that does not repeat takes every further value.
  ASSERT_TRUE(Put(245, 'a', L"Egy"));
  // Another tag is placed in between to show that the append finds the field by its tag and not by
  // being the last one written.
  ASSERT_TRUE(Put(300, 'a', L"12 p."));
  ASSERT_TRUE(Put(245, 'a', L"Ketto"));
  EXPECT_EQ(Count(245), 1u);
  EXPECT_EQ(Subfields(245), "a:Egy|a:Ketto");

  // 650: $x repeats, a second $a starts a new field.
  ASSERT_TRUE(Put(650, 'a', L"A"));
  ASSERT_TRUE(Put(650, 'x', L"X1"));
  ASSERT_TRUE(Put(650, 'x', L"X2"));
  ASSERT_TRUE(Put(650, 'a', L"B"));
  ASSERT_EQ(Count(650), 2u);
  EXPECT_EQ(Subfields(650), "a:A|x:X1|x:X2");
  EXPECT_EQ(Indicators(650, 1), " 0");

  // Mode 5 always starts a new field.
  ASSERT_TRUE(Put(650, 'x', L"X3", '0', 5));
  EXPECT_EQ(Count(650), 3u);
}

TEST_F(PlacementTest, SubjectTermsDoNotRepeatWithRecordIds) {
  ASSERT_TRUE(Put(653, 'a', L"a1"));
  ASSERT_TRUE(Put(653, 'a', L"a2"));
  EXPECT_EQ(Count(653), 1u);
  // The option changes how a repeated $a is treated: before, "a2" joined the first field; now "a3"
  // opens a second one.
  options.recordIds = 1;
  ASSERT_TRUE(Put(653, 'a', L"a3"));
  EXPECT_EQ(Count(653), 2u);
}

TEST_F(PlacementTest, NonStandardTagsNeedTheirOption) {
  for (int tag : {131, 241, 731, 910, 930}) EXPECT_FALSE(Put(tag, 'a', L"x")) << tag;
  EXPECT_TRUE(out.fields.empty());
  EXPECT_FALSE(Put(999, 'a', L"x"));  // no definition at all
  options.nonStandard = 1;
  for (int tag : {131, 241, 731, 910, 930}) EXPECT_TRUE(Put(tag, 'a', L"x")) << tag;
  // out.fields is keyed by tag, so this counts the five tags and shows that the refused calls
  // before left nothing behind.
  EXPECT_EQ(out.fields.size(), 5u);
  // The MARC21 table has 910 as a standard field and no 131.
  options.nonStandard = 0;
  options.marc21 = 1;
  EXPECT_TRUE(Put(910, 'a', L"x"));
  EXPECT_FALSE(Put(131, 'a', L"x"));
  EXPECT_TRUE(Put(949, 'a', L"x"));
}

TEST_F(PlacementTest, EmptyValuesPlaceNothing) {
  EXPECT_FALSE(Put(245, 'a', L""));
  // Called directly, since these raw bytes must arrive unconverted. They are dropped from the
  // value, and what remains counts as empty.
  EXPECT_FALSE(place.Place(&src, 245, 'a', '0', std::string("\x07\x1E"), 1));  // control bytes only
  EXPECT_TRUE(out.fields.empty());
}

TEST_F(PlacementTest, DefaultIndicatorsByTag) {
  // Field 139 is what makes the first indicator of 41 '1'; the record without it, at the end of
  // the test, gives '0'.
  SetText(139, L"eng");
  struct Case { int tag; const char* want; } cases[] = {
      {41, "1 "}, {650, " 0"}, {610, "24"}, {611, "24"}, {600, "-4"}, {110, "1-"},
      {710, "2-"}, {100, "--"}, {700, "--"}, {20, "  "}, {92, "  "}, {72, " 1"}};
  for (auto c : cases) {
    // The value "x" begins with no article, so what shows up is the default of each tag and not a
    // count.
    ASSERT_TRUE(Put(c.tag, 'c', L"x")) << c.tag;
    EXPECT_EQ(Indicators(c.tag), c.want) << c.tag;
  }
  NewRecord(kMain);
  // Indicators reads occurrence 0, which would still be the 41 placed from the earlier record.
  out.fields.clear();
  place.Reset();
  ASSERT_TRUE(Put(41, 'a', L"hun"));
  EXPECT_EQ(Indicators(41), "0 ");
}

TEST_F(PlacementTest, ConverterOverridesWinAndAreUsedOnce) {
  // A nonzero override replaces the default of the next field placed and is then set back to 0. If
  // it stayed, the 700 below would get "37" as well.
  ctx.indOverride[0] = '3';
  ctx.indOverride[1] = '7';
  ASSERT_TRUE(Put(100, 'a', L"Nev"));
  EXPECT_EQ(Indicators(100), "37");
  EXPECT_EQ(ctx.indOverride[0], 0);
  EXPECT_EQ(ctx.indOverride[1], 0);
  ASSERT_TRUE(Put(700, 'a', L"Nev"));
  EXPECT_EQ(Indicators(700), "--");
}

TEST_F(PlacementTest, RuleRowsGiveIndicatorsAndLinks) {
  // Table B: 740 from field '0' of a kind 'R' record gets second indicator
  // '2' and a $8 link from marker level 1 on.
  NewRecord(kOther);
  place.ChooseRuleTable(4, &src);
  // The marker number becomes the text of $8, provided it reaches the link level of the rule row:
  // 2 is at least 1, so "8:2" follows the value. The '4' in the indicators counts "The ", the '2'
  // comes from the row.
  place.Marker() = 2;
  ASSERT_TRUE(Put(740, 'a', L"The part", '0'));
  EXPECT_EQ(Indicators(740), "42");
  EXPECT_EQ(Subfields(740), "a:The part|8:2");
  // Marker below the link level: no link.
  place.Marker() = 0;
  ASSERT_TRUE(Put(740, 'a', L"Other", '0'));
  EXPECT_EQ(Subfields(740, 1), "a:Other");
  // Table C's 730 row is for field '4' of kind 'R': another field or kind
  // finds no row (the first indicator is the non-filing count).
  place.ChooseRuleTable(5, &src);
  ASSERT_TRUE(Put(730, 'a', L"Cim", '4'));
  EXPECT_EQ(Indicators(730), "02");
  // Only the record changes here, not the chosen table, so the record's kind is looked up at each
  // placement. Kind '5' has no row for 730, and the second indicator falls back to '-'.
  NewRecord(kMain);
  ASSERT_TRUE(Put(730, 'a', L"Cim", '4', 5));
  EXPECT_EQ(Indicators(730, 1), "0-");
  // 711 takes the rows of 700 (table C: second indicator '2', link level 1)
  // and its own first default.
  NewRecord('q');
  // The marker equals the link level 1, which is enough for a $8.
  place.Marker() = 1;
  ASSERT_TRUE(Put(711, 'a', L"Kongresszus", '0'));
  EXPECT_EQ(Indicators(711), "22");
  EXPECT_EQ(Subfields(711), "a:Kongresszus|8:1");
}

TEST_F(PlacementTest, AuthorityRecordsGetBlankIndicatorsAndTheirOwnTable) {
  ctx.authority = true;
  // Authority fields have blank indicators whatever the converter asked for, but the override is
  // used up all the same and can't leak into a later field.
  ctx.indOverride[0] = '1';
  ASSERT_TRUE(Put(100, 'a', L"Nev"));
  EXPECT_EQ(Indicators(100), "  ");
  ASSERT_TRUE(Put(450, 'a', L"Tema"));
  EXPECT_EQ(Indicators(450), "  ");
  // 245 is not in the authority table, so the value is refused although both bibliographic tables
  // would take it.
  EXPECT_FALSE(Put(245, 'a', L"Cim"));
  EXPECT_EQ(ctx.indOverride[0], 0);
}

TEST_F(PlacementTest, PendingHoldingsGoIntoTheNextFieldOfTheirTag) {
  std::string text = In(L"ab123");
  // The arguments are slot, text, characters to skip, tag, subfield code, cut position, extra
  // repeats and whether the slot has indicators of its own. The slot waits until a field of its
  // tag is placed; the 245 below leaves it untouched.
  place.SetPending(2, text, 0, 852, 't', std::nullopt, 0, false);
  ASSERT_TRUE(Put(245, 'a', L"Cim"));
  EXPECT_TRUE(place.Pending(2).slotText.has_value());
  ASSERT_TRUE(Put(852, 'a', L"Konyvtar"));
  // 852 $t is written as it stands (internal code), after the first subfield.
  EXPECT_EQ(Subfields(852), "a:Konyvtar|t:" + In(L"ab123"));
  EXPECT_FALSE(place.Pending(2).slotText.has_value());
  // The slot was emptied by its first use, so the second 852 holds only its own value.
  ASSERT_TRUE(Put(852, 'a', L"Masik"));
  EXPECT_EQ(Subfields(852, 1), "a:Masik");
}

TEST_F(PlacementTest, PendingSlotOptionsCutSkipRepeatAndIndicators) {
  std::string text = In(L"xxJEGYZET;vege");
  // The cut at ";" shortens the caller's string itself, whereas the skip of 2 affects only the
  // slot: the caller keeps "xxJEGYZET" and the slot holds "JEGYZET".
  place.SetPending(0, text, 2, 500, 'a', text.find(In(L";")), 1, true);
  EXPECT_EQ(text, In(L"xxJEGYZET"));
  ASSERT_TRUE(Put(500, 'a', L"Elso"));
  ASSERT_TRUE(Put(500, 'a', L"Masodik"));
  ASSERT_TRUE(Put(500, 'a', L"Harmadik"));
  // The slot with indicators starts fields of its own: written twice (extra 1).
  ASSERT_EQ(Count(500), 5u);
  // The order is Elso, slot, Masodik, slot, Harmadik. One extra repeat means two writings, one
  // after each of the first two placements, and the third finds the slot empty.
  EXPECT_EQ(Subfields(500, 1), "a:JEGYZET");
  EXPECT_EQ(Indicators(500, 1), "  ");
  EXPECT_EQ(Subfields(500, 3), "a:JEGYZET");
  EXPECT_EQ(Subfields(500, 4), "a:Harmadik");

  place.SetPending(1, text, 0, 500, 'a', std::nullopt, 3, false);
  place.SetPending(3, text, 0, 500, 'a', std::nullopt, 0, false);
  // Frees slot 1 alone; slot 3 must keep its text.
  place.ClearPending(1);
  EXPECT_FALSE(place.Pending(1).slotText.has_value());
  EXPECT_TRUE(place.Pending(3).slotText.has_value());
  // A freed slot used again does not inherit the old repeat count.
  place.SetPending(1, text, 0, 500, 'a', std::nullopt, 0, false);
  EXPECT_EQ(place.Pending(1).extra, 0);
  // 7 does not stand for a single slot here: both slot 1 and slot 3 are empty afterwards.
  place.ClearPending(7);
  for (int i = 0; i < kPendingSlots; ++i) EXPECT_FALSE(place.Pending(i).slotText) << i;
}

TEST_F(PlacementTest, HoldingsReferencesByOption) {
  Dref copy{};
  copy.set_number(42);
  copy.set_type(kCopy);
  copy.set_sub(1);
  // The two references differ only in their type, which is enough to tell their formatted texts
  // apart.
  Dref holdings = copy;
  holdings.set_type(kHoldings);
  std::string copyText = FormatDrefTemp(copy);
  std::string holdingsText = FormatDrefTemp(holdings);

  // Without either option no slot is filled, so an ordinary export carries no references.
  place.NoteHoldingsRefs(copy, 852);
  for (int i = 0; i < kPendingSlots; ++i) EXPECT_FALSE(place.Pending(i).slotText) << i;

  options.mokkaExport = 1;
  place.NoteHoldingsRefs(copy, 852);
  EXPECT_EQ(*place.Pending(2).slotText, copyText);
  EXPECT_EQ(place.Pending(2).slotTag, 852);
  EXPECT_EQ(place.Pending(3).slotTag, 876);
  EXPECT_EQ(place.Pending(3).slotCode, 'a');
  EXPECT_EQ(place.Pending(4).slotCode, 't');
  // Placing 876 takes slots 3 and 4, in slot order and after the field's own first subfield. Slot
  // 2 waits for 852 and is not written here.
  ASSERT_TRUE(Put(876, 'c', L"x"));
  EXPECT_EQ(Subfields(876), "c:x|a:" + copyText + "|t:" + copyText);

  // The slots are emptied first so that the checks below see only what the next call stores.
  // mokkaExport is still set; for a holdings reference the text goes to $0 of the tag passed in.
  place.ClearPending(-1);
  options.recordIds = 1;
  place.NoteHoldingsRefs(holdings, 773);
  EXPECT_EQ(*place.Pending(2).slotText, holdingsText);
  EXPECT_EQ(place.Pending(2).slotTag, 773);
  EXPECT_EQ(place.Pending(2).slotCode, '0');
}

TEST_F(PlacementTest, ValuesAreConvertedToTheOutputCodeSet) {
  std::string value = In(L"\u00e9v");
  ctx.codeSet = kHmEncIso2;
  EXPECT_EQ(place.ConvertValue(value), "\xE9v");
  ctx.codeSet = kHmEncUtf8;
  EXPECT_EQ(place.ConvertValue(value), "\xC3\xA9v");
  // Code set 0 means no conversion, so the value comes back in internal code.
  ctx.codeSet = 0;
  EXPECT_EQ(place.ConvertValue(value), value);
  ctx.codeSet = kHmEncIso2;
  // Each character gives one output byte here, so the cut lands exactly on the limit.
  EXPECT_EQ(place.ConvertValue(std::string(9000, 'a')).size(), kPlacementValueMax);
}

TEST_F(PlacementTest, ControlFieldsAndEmptyAdds) {
  place.AddControlField(5, "");
  EXPECT_EQ(Count(5), 0u);
  place.AddControlField(5, "20200101120000.0");
  EXPECT_EQ(Indicators(5), "20200101120000.0");
  // Without indicators no field is made, whether they are empty or null and even if there is text.
  // With indicators a field is made although code and text are empty.
  place.AddField(500, 'a', "", "");
  place.AddField(500, 0, nullptr, "x");
  EXPECT_EQ(Count(500), 0u);
  place.AddField(500, 0, "  ", "");
  EXPECT_EQ(Count(500), 1u);
  // There is no 600 yet, so the append creates one, with blank indicators instead of the "-4" that
  // Place gives this tag.
  place.AppendSubfield(600, 'a', "t");
  EXPECT_EQ(Indicators(600), "  ");
}

TEST_F(PlacementTest, ShortNumberMarks) {
  // A mark is one letter, at most one space and exactly two digits. The letter may lie outside
  // ASCII, as with Ő.
  struct Case { const wchar_t* text; bool want; } cases[] = {
      {L"A 12", true}, {L"b07", true}, {L"\u0150 12", true}, {L"A 123", false},
      {L"A 1", false}, {L"1 12", false}, {L"A  12", false}, {L"", false}};
  ctx.currentRecord = &src;
  for (auto c : cases) {
    std::string t = In(c.text);
    EXPECT_EQ(place.IsShortNumberMark(t), c.want);
  }
  // currentRecord still points to src, so refilling src is enough to change the kind being tested.
  // For kind 'R' the same text is refused and the caller's string is emptied.
  NewRecord(kOther);
  std::string t = In(L"A 12");
  EXPECT_FALSE(place.IsShortNumberMark(t));
  EXPECT_TRUE(t.empty());
}

TEST_F(PlacementTest, LanguageAfterMarkAndJoinRemaining) {
  // Returns where the name starts, just past the 0x40, and 0 when there is none. The name must be
  // known, follow a 0x40 and be closed by a 0x41 that ends the text; each of the three failing
  // lines breaks one of these conditions.
  const std::string& name = LanguageRows()[0].name_internal;
  std::string prefix = In(L"ford. ");
  EXPECT_EQ(place.LanguageAfterMark(prefix + '\x40' + name + '\x41'), prefix.size() + 1);
  EXPECT_EQ(place.LanguageAfterMark(prefix + '\x40' + name + '\x41' + "x"), 0u);
  EXPECT_EQ(place.LanguageAfterMark(prefix + '\x40' + In(L"qqq") + '\x41'), 0u);
  EXPECT_EQ(place.LanguageAfterMark(prefix + name), 0u);

  // The byte 0x0E separates the values of field '<'. JoinRemaining starts at index 1, so "egy" is
  // left out and the other two are appended, each after a space.
  ASSERT_GT(lm_cstra(&src, '<', (In(L"egy") + '\x0E' + In(L"ketto") + '\x0E' + In(L"harom")).c_str()), 0);
  ctx.currentRecord = &src;
  std::string t = In(L"eleje");
  place.JoinRemaining(t, 1);
  EXPECT_EQ(t, In(L"eleje ketto harom"));
}

}  // namespace
}  // namespace qn
