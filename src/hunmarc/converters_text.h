// Value rewriting of the HunMARC export's field converters that needs nothing
// but the value itself: the fixed internal-code words the converters look for
// or write, and the cutting of names, titles, ISBNs, notes and local words.
//
// Every text here is in the server's internal code; the marks they look for
// are the named bytes of qncore/internal_code_table.h (full stop, comma,
// hyphen, asterisk, round and square brackets, the part-title marks). Every
// search keeps the code's escaped pairs whole, so the second byte of a pair
// is never taken for a mark.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

// The fixed words, built once from their ISO 8859-2 spelling.
struct TConverterTexts {
  std::string familyWord;       // 6 bytes: a name that is a family name
  std::string classSource;      // 7 bytes: 084 $2 of a sourced class number
  std::string dissertation;     // 12 bytes: the opening of a 502 note
  std::string hostWord;         // 2 bytes (HW): the number word of a host part
  std::string volumeWord;       // 3 bytes (VW): the volume word
  std::string nameWord1;        // 9 bytes (NW1): "no publisher", written form
  std::string nameWord2;        // 6 bytes (NW2): its other spelling
  std::string placeMark;        // 6 bytes (PM): "[s.l.]"
  std::string nameMark;         // 6 bytes (NM): "[s.n.]"
  std::array<std::string, 6> notePrefixes;  // 8, 9, 8, 5, 6, 8 bytes
  std::array<std::string, 9> relationCodes; // L0 to L8, one byte each
};
const TConverterTexts& ConverterTexts();

// Where a personal name splits into the name proper and its $j part: the
// first blank after the first comma when a blank follows the comma, else the
// first blank; none without a blank.
std::optional<size_t> PersonNameSplit(std::string_view value);

// A corporate or meeting name "name (place)": the value is cut before its
// first full stop; with both brackets the value keeps the name (the byte
// before the opening bracket ends it) and the text inside is returned.
std::optional<std::string> CutNameAndPlace(std::string& value);

// The parts of a unit list: each part starts two bytes after a full stop and
// runs to the next full stop or the end; a full stop at the very end starts
// none.
std::vector<std::string> UnitParts(std::string_view value);

// A title with a part title between 0x14 and 0x15 (0x14 first): the value
// ends before the 0x14 (the unit before it ends it) and the enclosed text is
// returned. A value that starts with the 0x14 keeps nothing.
std::optional<std::string> CutPartTitle(std::string& value);

// ISBN handling.
void IsbnNumberOf(std::string& value);
void IsbnQualifierOf(std::string& value);
void IsbnCancelledOf(std::string& value);

// The index (0 to 5) of the first note prefix the value begins with,
// comparing letters without regard to case; 6 when none.
int NotePrefixIndex(std::string_view value);

// A publisher-less name mark: NW1 or NW2 in the value becomes "NW1." or, when
// a bracket opens right before it, "[NW1.]"; empty when neither is found.
void NameWordMarkOf(std::string& value);

// The value cut at its blanks (at most six): the first piece stays in value;
// the next ones (at most five) are returned. Each piece ends one byte before
// its blank; the text after the last blank is dropped.
std::vector<std::string> SplitLocalPieces(std::string& value);

// The 008 date rule, shared by the engine (the record's date field) and the
// host-date converter: the year is the number that starts at the value's
// first digit (0 without one, at most 9999); a hyphen after it is an open
// date ("1990-"): 008/06 'm' and 07-16 the year, "9999" and "hu"; otherwise
// 'c' and the year twice. An empty value changes nothing. text008 holds at
// least 17 characters.
void ApplyDate008(char* text008, std::string_view value_internal);

}  // namespace qn
