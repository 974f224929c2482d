// The field converters in the form the rule rows name them: each takes the
// conversion and its value buffer (TConverter) and runs the converter of the
// same name on the conversion's working state.
#pragma once

#include <cstdint>

#include "hunmarc/engine.h"

namespace qn::fillconv {

// One list of names drives the whole set of row converters: this header expands it into
// declarations, and converters_fill.cpp expands it again into definitions that pass each name as
// text to FindConverter. When the engine calls one for a row, Run copies the value buffer and the
// scratch text into strings, calls the converter found, and writes back the texts that changed.
// The number returned matters on reference and sub-record rows, where it chooses the next table.
// Spelling matters too: LinkText, PartLinkText and HostLinkOrText are matched by name to receive
// the raw reference bytes instead of text up to the first zero.
#define QN_FILL_CONVERTERS(X)                                                                  \
  X(UseTable1087) X(UseTable1088) X(UseTable1089) X(UseTable1090) X(UseTable1091)              \
  X(UseTable1092) X(UseTable1093) X(UseTable1054) X(UseTable1055) X(UseTable1013)              \
  X(UseTable1018) X(UseTable1019) X(UseTable1031) X(UseTable1064) X(UseTable1073)              \
  X(UseTable1074) X(UseTable1079) X(UseTable1097) X(UseTable54) X(UseTable56) X(UseTable64)    \
  X(UseTable66) X(UseTable68) X(UseTable78) X(UseTable79) X(UseTable80) X(UseTable172)         \
  X(LinkMainPerson) X(LinkAddedPerson) X(LinkSubjectPerson) X(LinkMainCorporate)               \
  X(LinkAddedCorporate) X(LinkSubjectCorporate) X(LinkMainMeeting) X(LinkAddedMeeting)         \
  X(LinkSubjectMeeting) X(LinkSubjectTitle) X(LinkSubjectPlace) X(LinkMainCorporatePlace)      \
  X(LinkMainMeetingPlace) X(LinkSeeFromCorporatePlace) X(LinkSeeFromMeetingPlace)              \
  X(LinkSubjectCorporatePlace) X(LinkSubjectMeetingPlace) X(LinkAddedCorporatePlace)           \
  X(LinkAddedMeetingPlace) X(LinkIndexTerm7) X(LinkIndexTermB) X(LinkIndexTermC)               \
  X(LinkFacetTerm) X(LinkPublisherBody) X(TakeAddedPerson) X(TakeAddedCorporate)               \
  X(TakeAddedMeeting) X(LinkPublicationPlaceMarked) X(LinkManufacturePlaceMarked)              \
  X(LinkManufacturerBodyMarked) X(LinkPublisherBodyMarked) X(SeeFromPerson)                    \
  X(SeeFromCorporate) X(SeeFromMeeting) X(RelateTopic49) X(RelateTopic65) X(RelateTopic55)     \
  X(RelateTopic66) X(RelateTopic56) X(RelateTopic50) X(RelateTopicSeeFrom) X(RelatePlace52)    \
  X(RelatePlace53) X(RelatePlace56) X(RelatePlace55) X(RelatePlaceSeeFrom)                     \
  X(SeeFromCorporateName) X(SeeFromMeetingName) X(SeeFromPersonName) X(LinkText)               \
  X(PartLinkText) X(HostLinkOrText) X(MainPersonName) X(SubjectPersonName) X(AddedPersonName)  \
  X(MarkLoneYear) X(TitleUnlessField53) X(MainCorporateName) X(MainMeetingName)                \
  X(SubjectCorporateName) X(SubjectMeetingName) X(AddedCorporateName) X(AddedMeetingName)      \
  X(MainCorporateUnits) X(MainMeetingUnits) X(SubjectCorporateUnits) X(SubjectMeetingUnits)    \
  X(AddedCorporateUnits) X(AddedMeetingUnits) X(SeeFromMeetingUnits) X(ClearValue)             \
  X(AddedPersonWithRelator) X(AddedCorporateWithRelator) X(AddedMeetingWithRelator)            \
  X(TitleProper) X(AddedTitle) X(CarryTitlePrefix) X(TitleBeforeLanguage) X(LanguageOfTitle)   \
  X(PartTitleMark) X(Kind5TitleMark) X(Kind5OtherTitles) X(Kind5Responsibility)                \
  X(Kind5TitleFromParts) X(Kind5PartTitles) X(IsbnNumber) X(IsbnWithQualifier) X(IsbnMark)     \
  X(IsbnQualifier) X(IsbnCancelled) X(IsbnQualifierName) X(DropToAmpersand) X(LanguageCodes)   \
  X(MaterialDesignation) X(LocationCodeName) X(SourcedClass) X(SourcedLocalClass)              \
  X(SkipLocalClass) X(KeepLocalClass) X(ExtentWithUnit) X(ExtentJoin) X(FixedPlaceMark)        \
  X(FixedNameMark) X(NameWordMark) X(GeneralNote) X(BibliographyNote) X(ContentsNote)          \
  X(DissertationStart) X(DissertationInsert) X(DissertationFinish) X(DissertationNote)         \
  X(HostPartQuoted) X(HostPartFrom2) X(HostPartFrom4) X(HostPartPlain) X(CarryHostPart)        \
  X(HostDate008) X(DeferSeriesNumber) X(HoldingsSelect) X(PrefixLibraryIdentity) X(CopyFlags)  \
  X(AddressParts) X(SplitLocalWords) X(NoChange)

// For NoChange this yields "uint16_t NoChange(CFillHun& fill, char* value);". The semicolon
// belongs to the macro because the list puts only blanks between its entries. The value must point
// to a buffer of kFillValueBufSize bytes, since a changed text is stored back up to that size; a
// null value makes the call return 0.
#define QN_DECLARE_FILL_CONVERTER(name) uint16_t name(CFillHun& fill, char* value);
// Expanding inside the namespace gives rule tables plain functions whose addresses they can hold.
// The list macro stays defined for the .cpp file, while the declaring macro is dropped below. A
// name added to the list also has to be known to FindConverter: otherwise the function still
// links, but returns 0 and leaves the buffer as it was.
QN_FILL_CONVERTERS(QN_DECLARE_FILL_CONVERTER)
#undef QN_DECLARE_FILL_CONVERTER

}  // namespace qn::fillconv
