// The record layer's converters between the server's internal character code
// and the outside codes of the export: ISO 8859-2, code page 852, the ISO2
// exchange code, UTF-8 and ANSEL; and the small searches that respect the
// internal code's escape. All tables come from the one internal-code table
// (qncore/internal_code_table.h).
//
// Every converter reads its source up to a NUL (or the end of the view), walks
// it once and returns a new string, so no result can overrun a buffer. On the
// internal side an escape and its second byte always go together; an escape at
// the very end ends the text. No result holds a 0 byte. Converters never fail:
// what a code cannot carry is dropped, replaced or approximated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// The placeholders of a picture mask, kept with the code table.
inline constexpr char kMaskPlaceholders[8] = "ABX90";

// ISO 8859-2 to internal code; bytes without a character (the control bytes
// other than tab, line feed, 0x04 and 0x05, 0x7F and 0x80 to 0x9F) are dropped.
std::string ext_to_int(std::string_view text_latin2);
// Internal code to ISO 8859-2; letters ISO 8859-2 lacks become their base
// letter, quotation marks and dashes it lacks become '"' and '-'; other
// characters it lacks are dropped.
std::string int_to_ext(std::string_view text_internal);
// The same, cut to at most size - 1 bytes.
std::string int_to_ext(std::string_view text_internal, size_t size);

// Into internal code: out receives the text; the result counts the characters
// taken from the code's own list (the letters and signs above ASCII), or is -1
// when the text holds a byte the code does not use.
int cp852_to_int(std::string_view text_cp852, std::string& out_internal);
int iso2_to_int(std::string_view text_iso2, std::string& out_internal);
int utf8_to_int(std::string_view text_utf8, std::string& out_internal);
int ansel_to_int(std::string_view text_ansel, std::string& out_internal);

// Out of internal code.
std::string int_to_cp852(std::string_view text_internal);
std::string int_to_iso2(std::string_view text_internal);
std::string int_to_utf8(std::string_view text_internal);
std::string int_to_ansel(std::string_view text_internal);

// How often a character occurs; an escaped character is given as 256 + its
// second byte. Pairs count as one character: a single byte never matches the
// second byte of a pair.
int int_chr_count(std::string_view text_internal, unsigned ch);
// The first occurrence of a character, or null. An escaped character is given
// as the two bytes of its pair: 0x03 in the low byte, the second byte in the
// high byte (0x3303 for '#').
const char* int_chr_find(std::string_view text_internal, unsigned ch);

// Searches and cuts on internal text that keep an escaped pair whole: a single
// byte never matches, nor is a text cut at, the second byte of a pair. A unit
// is given as for int_chr_count (a byte, or 256 + the second byte of a pair);
// from and pos are unit starts. Results are positions or npos.
inline constexpr size_t kIntNpos = std::string_view::npos;
size_t int_find(std::string_view text_internal, unsigned unit, size_t from = 0);
// The first place at or after from where needle (internal text) starts on a
// unit start.
size_t int_find_text(std::string_view text_internal, std::string_view needle_internal,
                     size_t from = 0);
// The start of the unit that ends at pos (pos > 0); 0 for pos 0.
size_t int_unit_before(std::string_view text_internal, size_t pos);
// The unit whose first byte is at pos: a byte, or 256 + the second byte.
unsigned int_unit_at(std::string_view text_internal, size_t pos);
// Where the next unit starts after the unit at pos (a lone escape at the end
// is one byte); the text's size for pos at or past its end.
size_t int_unit_end(std::string_view text_internal, size_t pos);
// The largest unit boundary at or below n.
size_t int_cut_point(std::string_view text_internal, size_t n);

}  // namespace qn
