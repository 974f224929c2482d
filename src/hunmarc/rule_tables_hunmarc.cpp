// The HunMARC rule tables and the HunMARC chooser.
#include <span>

#include "hunmarc/converters_fill.h"
#include "hunmarc/rule_tables.h"

namespace qn {
namespace {

using namespace fillconv;

// The bibliographic record types (69 rows).
constexpr TFillRule kBibliographic[] = {
    {20, 'j', 66, IsbnQualifierName},
    {20, 'c', 67, NoChange},
    {20, 'a', 65, IsbnNumber},
    {20, 'h', 65, IsbnMark},
    {20, 'i', 65, IsbnQualifier},
    {20, 'z', 65, IsbnCancelled},
    {22, 'a', 105, IsbnNumber},
    {22, 'h', 105, IsbnMark},
    {22, 'i', 105, IsbnQualifier},
    {22, 'y', 105, IsbnCancelled},
    {28, 'a', 95},
    {35, 'a', 177, DropToAmpersand},
    {41, 'a', 72, LanguageCodes},
    {41, 'b', 166, LanguageCodes},
    {41, 'h', 139, LanguageCodes},
    {80, 'a', 73},
    {84, 'a', 78, SourcedClass},
    {84, 'a', 79, SkipLocalClass},
    {222, 'a', 106},
    {245, 'h', 54, MaterialDesignation},
    {250, 'a', 55},
    {250, 'b', 56},
    {255, 'a', 117},
    {255, 'b', 118},
    {255, 'c', 119},
    {255, 'e', 120},
    {300, 'a', 91, ExtentWithUnit},
    {300, 'a', 60, ExtentJoin, kModeFirst},
    {300, 'b', 62},
    {300, 'c', 64},
    {300, 'e', 63, UseTable56},
    {440, 'a', 68},
    {500, 'a', 69, GeneralNote},
    {502, 'a', 122, DissertationStart},
    {502, 'a', 123, DissertationStart},
    {504, 'a', 69, BibliographyNote},
    {505, 'a', 69, ContentsNote},
    {520, 'b', 111},
    {600, 'a', 74, LinkSubjectPerson},
    {610, 'a', 74, LinkSubjectCorporate},
    {611, 'a', 74, LinkSubjectMeeting},
    {630, 'a', 74, LinkSubjectTitle},
    {651, 'a', 74, LinkSubjectPlace},
    {653, 'a', 74, LinkIndexTerm7},
    {600, 'a', 167, LinkSubjectPerson},
    {610, 'a', 167, LinkSubjectCorporate},
    {611, 'a', 167, LinkSubjectMeeting},
    {630, 'a', 167, LinkSubjectTitle},
    {651, 'a', 167, LinkSubjectPlace},
    {653, 'a', 167, LinkIndexTermB},
    {600, 'a', 168, LinkSubjectPerson},
    {610, 'a', 168, LinkSubjectCorporate},
    {611, 'a', 168, LinkSubjectMeeting},
    {630, 'a', 168, LinkSubjectTitle},
    {651, 'a', 168, LinkSubjectPlace},
    {654, 'a', 168, LinkFacetTerm},
    {774, 'w', 115, PartLinkText},
    {773, 'g', 109, CarryHostPart},
    {773, 'w', 116, HostLinkOrText},
    {787, 'w', 89, LinkText},
    {787, 'w', 87, LinkText},
    {787, 'v', 88, NoChange},
    {788, 'w', 169, LinkText},
    {788, 'w', 170, LinkText},
    {852, 't', 90, HoldingsSelect},
    {856, 'u', 154, UseTable172},
    {910, 'a', 80, SplitLocalWords},
    {930, 'a', 79, KeepLocalClass},
    {930, 'a', 78, SourcedLocalClass},
};

// 63 ('?'), 69 ('E'), 70 ('F'), 104 ('h'), 105 ('i'), 111 ('o'), 112 ('p'), 121 ('y'), 124 ('|'): copy records (5 rows).
constexpr TFillRule kCopy[] = {
    {852, 'm', 51},
    {852, 'p', 54},
    {876, 'c', 59},
    {876, 'h', 66, CopyFlags},
    {876, 'p', 48},
};

// 1198: record class 1 (17 rows).
constexpr TFillRule kT1198[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {240, 'a', 110, TitleBeforeLanguage},
    {240, 'i', 110, LanguageOfTitle},
    {241, 'a', 144},
};

// 1199: record class 2 (20 rows).
constexpr TFillRule kT1199[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 70, LinkAddedPerson, kModeAllButFirst},
    {710, 'a', 70, LinkAddedCorporate, kModeAllButFirst},
    {711, 'a', 70, LinkAddedMeeting, kModeAllButFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {240, 'a', 110, TitleBeforeLanguage},
    {240, 'i', 110, LanguageOfTitle},
    {241, 'a', 144},
};

// 1200: record class 3 (14 rows).
constexpr TFillRule kT1200[] = {
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {130, 'a', 110, TitleBeforeLanguage},
    {130, 'i', 110, LanguageOfTitle},
    {131, 'a', 144},
};

// 1201: record class 4 (21 rows).
constexpr TFillRule kT1201[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 70, LinkAddedPerson, kModeAllButFirst},
    {710, 'a', 70, LinkAddedCorporate, kModeAllButFirst},
    {711, 'a', 70, LinkAddedMeeting, kModeAllButFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {240, 'a', 110, TitleBeforeLanguage},
    {240, 'i', 110, LanguageOfTitle},
    {241, 'a', 144},
    {999, 'a', 52, UseTable1087},
};

// 1202: record class 5 (21 rows).
constexpr TFillRule kT1202[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 70, LinkAddedPerson, kModeAllButFirst},
    {710, 'a', 70, LinkAddedCorporate, kModeAllButFirst},
    {711, 'a', 70, LinkAddedMeeting, kModeAllButFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {130, 'a', 110, TitleBeforeLanguage},
    {130, 'i', 110, LanguageOfTitle},
    {131, 'a', 144},
    {999, 'a', 52, UseTable1091},
};

// 1203: record class 7 (15 rows).
constexpr TFillRule kT1203[] = {
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {245, 'a', 134, CarryTitlePrefix, kModeFirst},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'a', 143, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
    {741, 'a', 143, UseTable1055, kModeAllButFirst},
    {240, 'a', 110, TitleBeforeLanguage},
    {240, 'i', 110, LanguageOfTitle},
    {241, 'a', 144},
    {999, 'a', 52, UseTable1087},
};

// 1204: record class 8 (11 rows).
constexpr TFillRule kT1204[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 70, LinkAddedPerson, kModeAllButFirst},
    {710, 'a', 70, LinkAddedCorporate, kModeAllButFirst},
    {711, 'a', 70, LinkAddedMeeting, kModeAllButFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {999, 'a', 52, UseTable1088, kModeFirst},
    {999, 'a', 52, UseTable1089, kModeAllButFirst},
};

// 1205: record class 9 (2 rows).
constexpr TFillRule kT1205[] = {
    {999, 'a', 52, UseTable1092, kModeFirst},
    {999, 'a', 52, UseTable1093, kModeAllButFirst},
};

// 1206: record class 11 (11 rows).
constexpr TFillRule kT1206[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
    {700, 'a', 70, LinkAddedPerson, kModeAllButFirst},
    {710, 'a', 70, LinkAddedCorporate, kModeAllButFirst},
    {711, 'a', 70, LinkAddedMeeting, kModeAllButFirst},
    {700, 'a', 71, TakeAddedPerson},
    {710, 'a', 71, TakeAddedCorporate},
    {711, 'a', 71, TakeAddedMeeting},
    {999, 'a', 52, UseTable1090, kModeFirst},
    {999, 'a', 52, UseTable1089, kModeAllButFirst},
};

// 1094: the main personal name heading (8 rows).
constexpr TFillRule kT1094[] = {
    {100, 'a', 48, MainPersonName, kModeNewField},
    {100, 'b', 56},
    {100, 'c', 53},
    {100, 'c', 55, TitleUnlessField53},
    {100, 'd', 52, MarkLoneYear},
    {100, 'g', 58},
    {100, 'm', 51},
    {400, 'a', 50, SeeFromPerson},
};

// 1002: an added personal name (7 rows).
constexpr TFillRule kT1002[] = {
    {700, 'a', 48, AddedPersonName, kModeNewField},
    {700, 'b', 56},
    {700, 'c', 53, nullptr, kModeFirst},
    {700, 'c', 55, TitleUnlessField53, kModeFirst},
    {700, 'd', 52, MarkLoneYear},
    {700, 'g', 58},
    {700, 'm', 51},
};

// 1083 and 1085: a related topical term (1 row).
constexpr TFillRule kT1083[] = {
    {550, 'a', 48},
};

// 1084: a topical see-from tracing (1 row).
constexpr TFillRule kT1084[] = {
    {450, 'a', 48},
};

// 1087: part titles of a class-4 or class-7 record (10 rows).
constexpr TFillRule kT1087[] = {
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {740, 'a', 48, AddedTitle, kModeNewField},
    {740, 'b', 49},
    {740, 'c', 50, nullptr, kModeFirst},
    {740, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055},
    {730, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {731, 'a', 56, nullptr, kModeFirst},
};

// 1088: the parts of a class-8 record, first part (12 rows).
constexpr TFillRule kT1088[] = {
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'a', 51, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 50, nullptr, kModeFirst},
    {245, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055, kModeAllButFirst},
    {240, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {240, 'i', 52, LanguageOfTitle, kModeFirst},
    {241, 'a', 56, nullptr, kModeFirst},
};

// 1089: the parts of a class-8 or class-11 record, later parts (11 rows).
constexpr TFillRule kT1089[] = {
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {740, 'a', 48, AddedTitle, kModeFirst},
    {740, 'b', 49},
    {740, 'c', 50, nullptr, kModeFirst},
    {740, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055},
    {730, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {730, 'i', 52, LanguageOfTitle, kModeFirst},
    {731, 'a', 56, nullptr, kModeFirst},
};

// 1090: the parts of a class-11 record, first part (12 rows).
constexpr TFillRule kT1090[] = {
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'a', 51, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 50, nullptr, kModeFirst},
    {245, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055, kModeAllButFirst},
    {130, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {130, 'i', 52, LanguageOfTitle, kModeFirst},
    {131, 'a', 56, nullptr, kModeFirst},
};

// 1091 and 1093: the parts of a class-5 record, and later parts of a class-9 record (14 rows).
constexpr TFillRule kT1091[] = {
    {700, 'a', 59, LinkAddedPerson},
    {710, 'a', 59, LinkAddedCorporate},
    {711, 'a', 59, LinkAddedMeeting},
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {740, 'a', 48, AddedTitle},
    {740, 'b', 49},
    {740, 'c', 50, nullptr, kModeFirst},
    {740, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055},
    {730, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {730, 'i', 52, LanguageOfTitle, kModeFirst},
    {731, 'a', 56, nullptr, kModeFirst},
};

// 1092: the parts of a class-9 record, first part (15 rows).
constexpr TFillRule kT1092[] = {
    {100, 'a', 59, LinkMainPerson, kModeFirst},
    {110, 'a', 59, LinkMainCorporate, kModeFirst},
    {111, 'a', 59, LinkMainMeeting, kModeFirst},
    {700, 'a', 60, TakeAddedPerson},
    {710, 'a', 60, TakeAddedCorporate},
    {711, 'a', 60, TakeAddedMeeting},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'a', 51, UseTable1054, kModeFirst},
    {245, 'b', 49},
    {245, 'c', 50, nullptr, kModeFirst},
    {245, 'e', 50, nullptr, kModeAllButFirst},
    {741, 'a', 51, UseTable1055, kModeAllButFirst},
    {240, 'a', 52, TitleBeforeLanguage, kModeFirst},
    {240, 'i', 52, LanguageOfTitle, kModeFirst},
    {241, 'a', 56, nullptr, kModeFirst},
};

// 1008: the title statement of a part sub-record (10 rows).
constexpr TFillRule kT1008[] = {
    {130, 'a', 52, nullptr, kModeFirst},
    {130, 'i', 57, nullptr, kModeFirst},
    {240, 'a', 52, nullptr, kModeFirst},
    {240, 'i', 57, nullptr, kModeFirst},
    {243, 'a', 52, nullptr, kModeFirst},
    {243, 'i', 57, nullptr, kModeFirst},
    {245, 'a', 48},
    {245, 'b', 49},
    {245, 'c', 50, nullptr, kModeFirst},
    {245, 'e', 50, nullptr, kModeAllButFirst},
};

// 90 ('Z'): added titles (6 rows).
constexpr TFillRule kT90[] = {
    {730, 'a', 52, NoChange},
    {730, 'i', 57, NoChange},
    {740, 'a', 48, AddedTitle, kModeNewField},
    {740, 'b', 49},
    {740, 'c', 50, nullptr, kModeFirst},
    {740, 'e', 50, nullptr, kModeAllButFirst},
};

// 54 ('6'): notes of a classification record (1 row).
constexpr TFillRule kT54[] = {
    {680, 'a', 56},
};

// 88 ('X'): a series statement (2 rows).
constexpr TFillRule kT88[] = {
    {440, 'v', 49, DeferSeriesNumber},
    {440, 'a', 48, UseTable1073},
};

// 1073: a series record (7 rows).
constexpr TFillRule kT1073[] = {
    {440, 'a', 48, nullptr, kModeNewField},
    {440, 'a', 60, UseTable1074, kModeFirst},
    {440, 'n', 55},
    {440, 'p', 53},
    {440, 'x', 52},
    {440, 'x', 59},
    {440, 'z', 51},
};

// 1074: a parent series title (1 row).
constexpr TFillRule kT1074[] = {
    {440, 'a', 48},
};

// 1061: a copy as a holdings field (15 rows).
constexpr TFillRule kT1061[] = {
    {852, 's', 48, nullptr, kModeNewField},
    {852, 'i', 54},
    {852, 'm', 51},
    {852, 'k', 66, CopyFlags},
    {852, '2', 56, LocationCodeName},
    {852, '4', 55},
    {852, '1', 59},
    {852, '5', 10},
    {852, 'c', 50, UseTable68},
    {852, 'a', 77},
    {852, 'b', 57, UseTable64},
    {852, 'd', 58},
    {852, 'e', 65},
    {852, 'f', 49, UseTable66},
    {852, 'g', 75, UseTable80},
};

// 68 ('D'): the 852 $c of a copy (1 row).
constexpr TFillRule kT68[] = {
    {852, 'c', 48},
};

// 66 ('B'): the 852 $f of a copy (1 row).
constexpr TFillRule kT66[] = {
    {852, 'f', 48},
};

// 80 ('P'): the 852 $g of a copy (1 row).
constexpr TFillRule kT80[] = {
    {852, 'g', 48},
};

// 64: the 852 $b of a copy (1 row).
constexpr TFillRule kT64[] = {
    {852, 'b', 48},
};

// 22: the address sub-record of a copy (1 row).
constexpr TFillRule kT22[] = {
    {852, 'e', 47, AddressParts},
};

}  // namespace

// Picks in three steps: the authority gate, then the numbers this dialect serves itself, then the
// shared list. The result depends on the two arguments alone. The span points into a constant
// array with static storage, so callers own nothing and may keep it for the life of the program.
// One call gives one table: the class tables are not merged with the bibliographic rows, and a
// sub-table named by a row needs a lookup of its own.
std::span<const TFillRule> HunMarcRuleTable(int number, bool authority) {
  // Must run before the switch: the five numbers it covers have no case below, and SharedRuleTable
  // takes no authority flag, so it would hand out their rows regardless. For example, 1051 with
  // the flag on passes through to the default branch and gets the 400 rows; with the flag off it
  // ends here with an empty span, which looks the same to the caller as an unknown number.
  if (!authority && IsAuthorityOnlyTable(number)) return {};
  // The order of the cases has no effect, but a number may appear once only, or the switch does
  // not compile. Each array converts to a span that carries its own length, so adding a row to a
  // table needs no change here.
  switch (number) {
    // These 25 numbers get identical rows, so a change to kBibliographic reaches every one of
    // them. The run has gaps: 118, 125, 126, 133 and 134, for example, have no case here or in the
    // shared list and give an empty span. The rows hold nothing for tags 100 to 111 or 700 to 711,
    // and only $h of 245; names and titles come from the class tables 1198 to 1206 and the
    // sub-tables those name.
    case 48: case 49: case 57: case 58: case 61: case 96: case 97: case 102: case 103:
    case 106: case 107: case 116: case 117: case 119: case 120: case 122: case 123:
    case 127: case 128: case 129: case 130: case 131: case 132: case 135: case 136:
      return kBibliographic;
    // Nine numbers share these rows, which read mostly field 876. Table 1061 also describes a copy
    // but reads field 852 alone: CopyFlags feeds 66 in both, from 876 $h here and from 852 $k
    // there, so a change to how the flags are handled touches both tables.
    case 63: case 69: case 70: case 104: case 105: case 111: case 112: case 121: case 124:
      return kCopy;
    // An alias for 55, which itself arrives through the default branch. The array is local to
    // another source file, hence the call. Without this case 99 would reach SharedRuleTable(99),
    // which has no such number, and come back empty. Editing the rows of 55 changes 99 as well.
    case 99: return SharedRuleTable(55);
    // Same array as 1083, so the two numbers cannot differ by a row unless 1085 is given an array
    // of its own.
    case 1085: return kT1083;
    // The class 5 table names UseTable1091 for its 999 row, the class 9 table UseTable1093 for all
    // but the first; both numbers end at these 14 rows. Compared with 1089 they add three rows
    // that link the added names to 59, and the 740 $a row carries no mode.
    case 1093: return kT1091;
    // The heading rows are known here only as 1095 and 1096. The MARC21 numbers for them, 52 and
    // 94, have no case in this switch or in the shared list, so asking this chooser for 52 gives
    // an empty span.
    case 1095: return MainCorporateHeadingRows();
    case 1096: return MainMeetingHeadingRows();
    // The class tables are numbered in sequence although the classes are not, so the number cannot
    // be computed as 1197 plus the class. That works up to class 5 (1202), but class 7 is 1203
    // while 1197 + 7 = 1204 belongs to class 8, and class 11 is 1206.
    case 1198: return kT1198;
    // The rows of 1198 plus three that link the added names 700, 710 and 711 to 70 in mode
    // kModeAllButFirst: 17 + 3 = 20. A change to the title rows has to be repeated in each class
    // table that carries them, since the arrays share nothing.
    case 1199: return kT1199;
    // No row fills 70 here, and the values for 110 and 144 are read from 130 and 131 where 1198
    // reads 240 and 241.
    case 1200: return kT1200;
    // The rows of 1199 with one more at the end, which sends 999 to sub-table 1087.
    case 1201: return kT1201;
    // Differs from 1201 in two ways: the values for 110 and 144 come from 130 and 131, and the 999
    // row names sub-table 1091.
    case 1202: return kT1202;
    // The rows of 1201 without the six that fill 70: 21 - 6 = 15. Both name sub-table 1087, so an
    // edit there affects classes 4 and 7 together.
    case 1203: return kT1203;
    // Has no title rows of its own. Its two 999 rows split the work by mode: the first goes to
    // 1088, which takes the title from 245, and the others go to 1089, which takes it from 740.
    case 1204: return kT1204;
    // Holds the two 999 rows alone. The main name rows that other class tables keep at the top,
    // feeding 70, sit in sub-table 1092 here and feed 59.
    case 1205: return kT1205;
    // Matches 1204 except that the first 999 row names 1090, which reads 130 and 131 where 1088
    // reads 240 and 241. Later parts use 1089 in both, so changing that table alters classes 8 and
    // 11.
    case 1206: return kT1206;
    case 1094: return kT1094;
    // Fills the same targets from 700 as 1094 does from 100, but limits both $c rows to kModeFirst
    // and has no see-from row.
    case 1002: return kT1002;
    case 1083: return kT1083;
    case 1084: return kT1084;
    case 1087: return kT1087;
    case 1088: return kT1088;
    case 1089: return kT1089;
    case 1090: return kT1090;
    case 1091: return kT1091;
    case 1092: return kT1092;
    case 1008: return kT1008;
    case 90: return kT90;
    // Needed by a shared table: the seven 680 rows of table 77 name UseTable54, yet the shared
    // list has no 54. Without this case that lookup would give no rows.
    case 54: return kT54;
    // Start of a chain through the next two cases: the 440 $a row here names UseTable1073, whose
    // 60 row names UseTable1074. None of the three is in the shared list, so dropping a case cuts
    // the series off at that level.
    case 88: return kT88;
    case 1073: return kT1073;
    case 1074: return kT1074;
    // Its rows name the sub-tables 68, 64, 66 and 80 served just below. For 852 $c, the row with
    // target 50 names UseTable68, and table 68 then reads the same $c into 48. The shared list has
    // none of the four, so each needs its case here.
    case 1061: return kT1061;
    case 68: return kT68;
    // A table number, unrelated to the 66 that is the target of the CopyFlags rows; the two number
    // ranges overlap throughout these tables.
    case 66: return kT66;
    case 80: return kT80;
    case 64: return kT64;
    // Reads 852 $e through AddressParts, while table 1061 copies the same subfield to 65 with no
    // converter.
    case 22: return kT22;
    default:
      // Numbers without a case above take the shared rows: 1015 gives its four rows for field 260,
      // and 9999 gives an empty span. No number is in both lists now; adding a case above for a
      // shared number would override its rows for HunMARC alone.
      return SharedRuleTable(number);
  }
}

}  // namespace qn
