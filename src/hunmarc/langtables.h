// The constant tables that turn language names into MARC language codes and
// small coded values of the export into their names (and back, for the record
// checker), with their lookups.
//
// Every name is stored in the server's internal character code; the MARC
// language codes are plain lower-case ASCII. The tables are built once, on
// first use, and are read-only afterwards, so any thread may use them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qn {

// One row of the language table: the three-letter MARC code and the name.
struct TLanguageRow {
  char code[4];
  std::string name_internal;
};

// One row of a code table: the name and the value it stands for.
struct TCodeRow {
  std::string name_internal;
  int value;
};

// The kinds of code table.
inline constexpr int kCodeTableBinding = 0;   // 020 $j, the qualifier of MARC21 020 $a
inline constexpr int kCodeTableMaterial = 1;  // 245 $h
inline constexpr int kCodeTableShelving = 2;  // 852 $2
inline constexpr int kCodeTableSpecial = 4;   // 852 $k, 876 $h, 949 $t of special copies

// The 123 rows of the language table, in their order.
std::span<const TLanguageRow> LanguageRows();
// The rows of a kind's code table; empty for kind 3 and every kind without one.
std::span<const TCodeRow> CodeTableRows(int kind);
// The name given for a code that its table does not hold.
const std::string& DefaultCodeName();

// Appends to out the code (in internal code, without separator) of the
// language name at the start of each blank-separated word of text; the first
// row in table order whose name begins the word counts. When the first word
// names a language and `language` is still empty, `language` becomes its code
// in ASCII. 0, or -1 when at least one word began with no language name.
int LanguageNamesToCodes(std::string_view text_internal, std::string& out_internal,
                         std::string& language);

// `position` when a language name begins there, else 0.
int LanguageNameAt(std::string_view text_internal, size_t position);

// Replaces the value, whose first byte is a code (a row number), by that row's
// name; a negative code, a code beyond the table or a kind without a table
// gives the default name.
void CodeToName(std::string& value_internal, int kind);

// The value of the row whose name the text is (a leading 0x40 skipped, trailing
// 0x41 and blanks removed from the text; a byte may also be one more than the
// name's, so capitals match); -1 when no row matches or the kind has no table.
int NameToCode(std::string& text_internal, int kind);

// The row number of a three-letter code, with its name as ISO 8859-2 text in a
// buffer of the calling thread (valid until the thread's next call); -1 and a
// null name when no row has the code.
int LanguageCodeToName(const char* code, const char** name_latin2);

}  // namespace qn
