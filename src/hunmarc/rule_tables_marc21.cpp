// The MARC21 rule tables and the MARC21 chooser.
#include <span>

#include "hunmarc/converters_fill.h"
#include "hunmarc/rule_tables.h"

namespace qn {
namespace {

using namespace fillconv;

// The bibliographic record types (53 rows).
constexpr TFillRule kBibliographic[] = {
    {20, 'c', 67, NoChange},
    {20, 'a', 65, IsbnWithQualifier},
    {20, 'z', 65, IsbnCancelled},
    {22, 'a', 105, IsbnNumber},
    {22, 'y', 105, IsbnCancelled},
    {28, 'a', 95},
    {35, 'a', 177, DropToAmpersand},
    {41, 'a', 72, LanguageCodes},
    {41, 'b', 166, LanguageCodes},
    {41, 'h', 139, LanguageCodes},
    {80, 'a', 73},
    {84, 'b', 78, SourcedClass},
    {84, 'b', 79, SkipLocalClass},
    {222, 'a', 106},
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
    {490, 'a', 68},
    {502, 'a', 48, DissertationNote},
    {502, 'a', 163, DissertationNote},
    {502, 'a', 121, DissertationNote},
    {502, 'a', 161, DissertationNote},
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
    {653, 'a', 168, LinkIndexTermC},
    {773, 'w', 89, LinkText},
    {773, 'g', 88},
    {774, 'w', 87, LinkText},
    {856, 'u', 154, UseTable172},
    {949, 'z', 90, HoldingsSelect},
};

// 53 ('5'): personal name authority records; also served as 1094 (8 rows).
constexpr TFillRule kT53[] = {
    {100, 'a', 48, nullptr, kModeNewField},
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
    {700, 'a', 48, nullptr, kModeNewField},
    {700, 'b', 56},
    {700, 'c', 53, nullptr, kModeFirst},
    {700, 'c', 55, TitleUnlessField53, kModeFirst},
    {700, 'd', 52, MarkLoneYear},
    {700, 'g', 58},
    {700, 'm', 51},
};

// 1008: the title statement of a part sub-record (2 rows).
constexpr TFillRule kT1008[] = {
    {245, 'a', 48, nullptr, kModeNoNewField},
    {245, 'a', 51, nullptr, kModeFirst},
};

// 90 ('Z'): added titles (1 row).
constexpr TFillRule kT90[] = {
    {740, 'a', 48, NoChange},
};

// 1042: titles of a kind-5 record of class 7 or below without field 143 (10 rows).
constexpr TFillRule kT1042[] = {
    {130, 'a', 110, TitleBeforeLanguage},
    {130, 'l', 110, LanguageOfTitle},
    {240, 'a', 110, TitleBeforeLanguage},
    {240, 'l', 110, LanguageOfTitle},
    {243, 'a', 144},
    {245, 'a', 48, TitleProper, kModeFirst},
    {245, 'b', 48, nullptr, kModeAllButFirst},
    {245, 'b', 49},
    {245, 'c', 53, nullptr, kModeFirst},
    {245, 'e', 53, nullptr, kModeAllButFirst},
};

// 1044: the title statement of a kind-5 record (6 rows).
constexpr TFillRule kT1044[] = {
    {245, 'a', 48, Kind5TitleMark, kModeFirst},
    {245, 'b', 49, Kind5OtherTitles},
    {245, 'c', 53, Kind5Responsibility, kModeFirst},
    {999, 'a', 52, Kind5TitleFromParts, kModeFirst},
    {245, 'a', 143, Kind5PartTitles, kModeFirst},
    {999, 'a', 52},
};

// 91 ('['): part titles (1 row).
constexpr TFillRule kT91[] = {
    {245, 'a', 48, PartTitleMark, kModeNewField},
};

// 88 ('X'): a series statement (2 rows).
constexpr TFillRule kT88[] = {
    {490, 'v', 49, DeferSeriesNumber},
    {490, 'a', 48, UseTable1073},
};

// 1073: a series record (4 rows).
constexpr TFillRule kT1073[] = {
    {490, 'a', 48, nullptr, kModeNewField},
    {490, 'a', 60, UseTable1097, kModeFirst},
    {490, 'p', 53},
    {490, 'x', 52},
};

// 1097: a parent series title (1 row).
constexpr TFillRule kT1097[] = {
    {490, 'a', 48},
};

// 1057: a copy as a local holdings field (6 rows).
constexpr TFillRule kT1057[] = {
    {949, 'a', 51},
    {949, 'l', 50, UseTable1064},
    {949, 'n', 54},
    {949, 'r', 59},
    {949, 't', 66, CopyFlags},
    {949, 'z', 48},
};

// 1064: the library of a copy (1 row).
constexpr TFillRule kT1064[] = {
    {949, 'l', 48, PrefixLibraryIdentity},
};

}  // namespace

std::span<const TFillRule> Marc21RuleTable(int number, bool authority) {
  if (!authority && IsAuthorityOnlyTable(number)) return {};
  switch (number) {
    case 48: case 49: case 57: case 58: case 61: case 96: case 97: case 102: case 103:
    case 106: case 107: case 116: case 117: case 119: case 120: case 122: case 123:
    case 127: case 128: case 129: case 130: case 131: case 132: case 135: case 136:
      return kBibliographic;
    case 52: return MainCorporateHeadingRows();
    case 94: return MainMeetingHeadingRows();
    // Table 1039 asks for the main headings by their HunMARC numbers; MARC21
    // answers with its own heading tables of the same rows, so that a MARC21
    // record keeps its 100, 110 or 111.
    case 1094: return kT53;
    case 1095: return MainCorporateHeadingRows();
    case 1096: return MainMeetingHeadingRows();
    case 53: return kT53;
    case 1002: return kT1002;
    case 1008: return kT1008;
    case 90: return kT90;
    case 1042: return kT1042;
    case 1044: return kT1044;
    case 91: return kT91;
    case 88: return kT88;
    case 1073: return kT1073;
    case 1097: return kT1097;
    case 1057: return kT1057;
    case 1064: return kT1064;
    default:
      return SharedRuleTable(number);
  }
}

}  // namespace qn
