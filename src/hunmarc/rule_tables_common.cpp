// The rule tables that HunMARC and MARC21 share (the same rows under the same
// number), the authority-only numbers, and the choosers a new conversion
// starts with.
#include <span>

#include "hunmarc/converters_fill.h"
#include "hunmarc/rule_tables.h"

namespace qn {
namespace {

using namespace fillconv;

// 67 ('C'): geographic name authority records (8 rows).
constexpr TFillRule kT67[] = {
    {151, 'a', 48},
    {151, 'c', 51},
    {151, 'y', 54},
    {451, 'a', 50, RelatePlaceSeeFrom},
    {551, 'a', 52, RelatePlace52},
    {551, 'a', 53, RelatePlace53},
    {551, 'a', 56, RelatePlace56},
    {551, 'a', 55, RelatePlace55},
};

// 50 ('2'): uniform title authority records (1 row).
constexpr TFillRule kT50[] = {
    {130, 'a', 50},
};

// 55 ('7') and, in HunMARC, 99 ('c'): topical term authority records (8 rows).
constexpr TFillRule kT55[] = {
    {150, 'a', 48},
    {450, 'a', 53, RelateTopicSeeFrom},
    {550, 'a', 49, RelateTopic49},
    {550, 'a', 65, RelateTopic65},
    {550, 'a', 55, RelateTopic55},
    {550, 'a', 66, RelateTopic66},
    {550, 'a', 56, RelateTopic56},
    {550, 'a', 50, RelateTopic50},
};

// 52 ('4') in MARC21, 1095 in HunMARC: the main corporate name heading (7 rows).
constexpr TFillRule kMainCorporateHeading[] = {
    {110, 'a', 48, MainCorporateName, kModeNewField},
    {110, 'b', 48, MainCorporateUnits},
    {110, 'c', 61, LinkMainCorporatePlace},
    {110, 'd', 52},
    {110, 'g', 62},
    {110, 'n', 53},
    {410, 'a', 51, SeeFromCorporate},
};

// 94 ('^') in MARC21, 1096 in HunMARC: the main meeting name heading (7 rows).
constexpr TFillRule kMainMeetingHeading[] = {
    {111, 'a', 48, MainMeetingName, kModeNewField},
    {111, 'b', 48, MainMeetingUnits},
    {111, 'c', 61, LinkMainMeetingPlace},
    {111, 'd', 52},
    {111, 'g', 62},
    {111, 'n', 53},
    {411, 'a', 51, SeeFromMeeting},
};

// 1001: a personal name subject (7 rows).
constexpr TFillRule kT1001[] = {
    {600, 'a', 48, SubjectPersonName, kModeNewField},
    {600, 'b', 56},
    {600, 'c', 53},
    {600, 'c', 55, TitleUnlessField53},
    {600, 'd', 52},
    {600, 'g', 58},
    {600, 'm', 51},
};

// 1051: personal see-from tracings (authority records only) (7 rows).
constexpr TFillRule kT1051[] = {
    {400, 'a', 48, SeeFromPersonName, kModeNewField},
    {400, 'b', 56},
    {400, 'c', 53},
    {400, 'c', 55, TitleUnlessField53},
    {400, 'd', 52, MarkLoneYear},
    {400, 'g', 58},
    {400, 'm', 51},
};

// 1082: an added corporate name (6 rows).
constexpr TFillRule kT1082[] = {
    {710, 'a', 48, AddedCorporateName, kModeNewField},
    {710, 'b', 48, AddedCorporateUnits},
    {710, 'c', 61, LinkAddedCorporatePlace},
    {710, 'd', 52},
    {710, 'g', 62},
    {710, 'n', 53},
};

// 1081: a corporate name subject (7 rows).
constexpr TFillRule kT1081[] = {
    {610, 'a', 48, SubjectCorporateName, kModeNewField},
    {610, 'b', 48, SubjectCorporateUnits},
    {610, 'c', 61, LinkSubjectCorporatePlace},
    {610, 'd', 52},
    {610, 'g', 62},
    {610, 'n', 53},
    {610, 'a', 51, SeeFromCorporate},
};

// 1052: corporate see-from tracings (authority records only) (6 rows).
constexpr TFillRule kT1052[] = {
    {410, 'a', 48, SeeFromCorporateName, kModeNewField},
    {410, 'b', 48, ClearValue},
    {410, 'c', 61, LinkSeeFromCorporatePlace},
    {410, 'd', 52},
    {410, 'g', 62},
    {410, 'n', 53},
};

// 1070: an added meeting name (6 rows).
constexpr TFillRule kT1070[] = {
    {711, 'a', 48, AddedMeetingName, kModeNewField},
    {711, 'b', 48, AddedMeetingUnits},
    {711, 'c', 61, LinkAddedMeetingPlace},
    {711, 'd', 52},
    {711, 'g', 62},
    {711, 'n', 53},
};

// 1069: a meeting name subject (6 rows).
constexpr TFillRule kT1069[] = {
    {611, 'a', 48, SubjectMeetingName, kModeNewField},
    {611, 'b', 48, SubjectMeetingUnits},
    {611, 'c', 61, LinkSubjectMeetingPlace},
    {611, 'd', 52},
    {611, 'n', 53},
    {611, 'a', 51, SeeFromMeeting},
};

// 1053: meeting see-from tracings (authority records only) (6 rows).
constexpr TFillRule kT1053[] = {
    {411, 'a', 48, SeeFromMeetingName, kModeNewField},
    {411, 'b', 48, SeeFromMeetingUnits},
    {411, 'c', 61, LinkSeeFromMeetingPlace},
    {411, 'd', 52},
    {411, 'g', 62},
    {411, 'n', 53},
};

// 1035: an added person with its relator (1 row).
constexpr TFillRule kT1035[] = {
    {700, 'a', 48, AddedPersonWithRelator, kModeNewField},
};

// 1036: an added corporate body with its relator (1 row).
constexpr TFillRule kT1036[] = {
    {710, 'a', 48, AddedCorporateWithRelator, kModeNewField},
};

// 1037: an added meeting with its relator (1 row).
constexpr TFillRule kT1037[] = {
    {711, 'a', 48, AddedMeetingWithRelator, kModeNewField},
};

// 1016: the place of a main corporate heading (1 row).
constexpr TFillRule kT1016[] = {
    {110, 'c', 48},
};

// 1017: the place of a main meeting heading (1 row).
constexpr TFillRule kT1017[] = {
    {111, 'c', 48},
};

// 1020: the place of a corporate see-from tracing (authority records only) (1 row).
constexpr TFillRule kT1020[] = {
    {410, 'c', 48},
};

// 1021: the place of a meeting see-from tracing (authority records only) (1 row).
constexpr TFillRule kT1021[] = {
    {411, 'c', 48},
};

// 1022: the place of a corporate subject (1 row).
constexpr TFillRule kT1022[] = {
    {610, 'c', 48},
};

// 1023: the place of a meeting subject (1 row).
constexpr TFillRule kT1023[] = {
    {611, 'c', 48},
};

// 1024: a geographic subject (1 row).
constexpr TFillRule kT1024[] = {
    {651, 'a', 48},
};

// 1025: the place of an added corporate name (1 row).
constexpr TFillRule kT1025[] = {
    {710, 'c', 48},
};

// 1026: the place of an added meeting name (1 row).
constexpr TFillRule kT1026[] = {
    {711, 'c', 48},
};

// 1050: a uniform title subject (6 rows).
constexpr TFillRule kT1050[] = {
    {630, 'a', 50, nullptr, kModeNewField},
    {630, 'c', 54},
    {630, 'f', 51},
    {630, 'g', 57},
    {630, 'i', 53},
    {630, 't', 54},
};

// 1077: an index term (1 row).
constexpr TFillRule kT1077[] = {
    {653, 'a', 48},
};

// 1086: a faceted term (1 row).
constexpr TFillRule kT1086[] = {
    {654, 'a', 48},
};

// 1027: a related geographic name (1 row).
constexpr TFillRule kT1027[] = {
    {551, 'a', 48},
};

// 1028: a geographic see-from tracing (1 row).
constexpr TFillRule kT1028[] = {
    {451, 'a', 48},
};

// 1054: a collective title as the title proper (4 rows).
constexpr TFillRule kT1054[] = {
    {245, 'a', 48, TitleProper, kModeNewField},
    {245, 'b', 49},
    {245, 'c', 50, nullptr, kModeFirst},
    {245, 'e', 50, nullptr, kModeAllButFirst},
};

// 1055: an added title of a collective work (3 rows).
constexpr TFillRule kT1055[] = {
    {741, 'a', 48, nullptr, kModeNewField},
    {741, 'b', 49},
    {741, 'z', 50, nullptr, kModeFirst},
};

// 1039: the main heading of a kind-5 record (3 rows).
constexpr TFillRule kT1039[] = {
    {100, 'a', 70, LinkMainPerson, kModeFirst},
    {110, 'a', 70, LinkMainCorporate, kModeFirst},
    {111, 'a', 70, LinkMainMeeting, kModeFirst},
};

// 1015: publication and manufacture (4 rows).
constexpr TFillRule kT1015[] = {
    {260, 'a', 57, UseTable78},
    {260, 'e', 58, UseTable79},
    {260, 'c', 59, nullptr, kModeFirst},
    {260, 'g', 132},
};

// 78 ('N'): publication (7 rows).
constexpr TFillRule kT78[] = {
    {260, 'a', 52, FixedPlaceMark},
    {260, 'a', 48, UseTable1019},
    {260, 'a', 49, LinkPublicationPlaceMarked},
    {260, 'b', 52, FixedNameMark},
    {260, 'b', 50, LinkPublisherBody},
    {260, 'b', 51, LinkPublisherBodyMarked},
    {260, 'b', 52, NameWordMark},
};

// 79 ('O'): manufacture (7 rows).
constexpr TFillRule kT79[] = {
    {260, 'e', 52, FixedPlaceMark},
    {260, 'e', 48, UseTable1018},
    {260, 'e', 49, LinkManufacturePlaceMarked},
    {260, 'f', 52, FixedNameMark},
    {260, 'f', 50, UseTable1079},
    {260, 'f', 51, LinkManufacturerBodyMarked},
    {260, 'e', 52, NameWordMark},
};

// 1019: a place of publication (1 row).
constexpr TFillRule kT1019[] = {
    {260, 'a', 48},
};

// 1018: a place of manufacture (1 row).
constexpr TFillRule kT1018[] = {
    {260, 'e', 48},
};

// 1080: a publisher (1 row).
constexpr TFillRule kT1080[] = {
    {260, 'b', 48},
};

// 1079: a manufacturer (1 row).
constexpr TFillRule kT1079[] = {
    {260, 'f', 48},
};

// 56 ('8'): accompanying material (5 rows).
constexpr TFillRule kT56[] = {
    {300, 'e', 51},
    {300, 'h', 49},
    {300, 'i', 50},
    {300, 'k', 48},
    {300, '0', 56, LinkText},
};

// 77 ('M'): classification records (9 rows).
constexpr TFillRule kT77[] = {
    {80, 'a', 48},
    {80, 'c', 56},
    {680, 'a', 49, UseTable54},
    {680, 'a', 50, UseTable54},
    {680, 'a', 51, UseTable54},
    {680, 'a', 52, UseTable54},
    {680, 'a', 53, UseTable54},
    {680, 'a', 54, UseTable54},
    {680, 'a', 58, UseTable54},
};

// 1012: a dissertation note (2 rows).
constexpr TFillRule kT1012[] = {
    {502, 'a', 61, UseTable1013},
    {502, 'a', 48, DissertationFinish},
};

// 1013: the body of a dissertation note (1 row).
constexpr TFillRule kT1013[] = {
    {502, 'a', 48, DissertationInsert},
};

// 62 ('>'): a host item (11 rows).
constexpr TFillRule kT62[] = {
    {773, 'g', 60, HostPartQuoted, kModeFirst},
    {773, 'g', 50, HostPartFrom2, kModeFirst},
    {773, 'g', 52, HostPartFrom4, kModeFirst},
    {773, 'd', 57, HostDate008},
    {773, 'g', 51, HostPartPlain},
    {773, 't', 48, UseTable1031},
    {773, 'n', 58},
    {773, 'h', 67},
    {773, 'w', 48, LinkText},
    {773, 'o', 54, LinkText},
    {773, 't', 53, HoldingsSelect},
};

// 1031: the host item's title and numbers (3 rows).
constexpr TFillRule kT1031[] = {
    {773, 't', 48},
    {773, 'x', 105},
    {773, 'z', 65},
};

// 172: an electronic location (2 rows).
constexpr TFillRule kT172[] = {
    {856, 'u', 49},
    {856, 'y', 48},
};

}  // namespace

bool IsAuthorityOnlyTable(int number) {
  switch (number) {
    case 1020: case 1021: case 1051: case 1052: case 1053:
      return true;
    default:
      return false;
  }
}

std::span<const TFillRule> SharedRuleTable(int number) {
  switch (number) {
    case 67: return kT67;
    case 50: return kT50;
    case 55: return kT55;
    case 1001: return kT1001;
    case 1051: return kT1051;
    case 1082: return kT1082;
    case 1081: return kT1081;
    case 1052: return kT1052;
    case 1070: return kT1070;
    case 1069: return kT1069;
    case 1053: return kT1053;
    case 1035: return kT1035;
    case 1036: return kT1036;
    case 1037: return kT1037;
    case 1016: return kT1016;
    case 1017: return kT1017;
    case 1020: return kT1020;
    case 1021: return kT1021;
    case 1022: return kT1022;
    case 1023: return kT1023;
    case 1024: return kT1024;
    case 1025: return kT1025;
    case 1026: return kT1026;
    case 1050: return kT1050;
    case 1077: return kT1077;
    case 1086: return kT1086;
    case 1027: return kT1027;
    case 1028: return kT1028;
    case 1054: return kT1054;
    case 1055: return kT1055;
    case 1039: return kT1039;
    case 1015: return kT1015;
    case 78: return kT78;
    case 79: return kT79;
    case 1019: return kT1019;
    case 1018: return kT1018;
    case 1080: return kT1080;
    case 1079: return kT1079;
    case 56: return kT56;
    case 77: return kT77;
    case 1012: return kT1012;
    case 1013: return kT1013;
    case 62: return kT62;
    case 1031: return kT1031;
    case 172: return kT172;
    default:
      return {};
  }
}

std::span<const TFillRule> MainCorporateHeadingRows() { return kMainCorporateHeading; }
std::span<const TFillRule> MainMeetingHeadingRows() { return kMainMeetingHeading; }

TRuleTables DefaultRuleTables() { return {HunMarcRuleTable, Marc21RuleTable}; }

}  // namespace qn
