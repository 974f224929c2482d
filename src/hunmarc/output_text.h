// Text in the export's output code set (2 ISO2, 3 code page 852, 4 UTF-8,
// 5 and 6 ANSEL; any other set keeps the internal code): the conversion of an
// internal-code value, cutting on a character boundary, and the non-filing
// articles as that code set writes them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qn {

// An internal-code text in the output code set.
std::string InternalToOutput(std::string_view text_internal, int codeSet);

// The largest length at or below max that ends on a character boundary of
// the code set: never inside a UTF-8 sequence, never between an ANSEL
// combining mark and its base letter, never inside an escaped internal pair.
size_t OutputCutPoint(std::string_view text_out, size_t max, int codeSet);
// Cuts text to at most max bytes on a character boundary.
void CutOutputText(std::string& text_out, size_t max, int codeSet);

// The number of characters of a text of the code set, as a MARC non-filing
// count counts them: UTF-8 sequences are one character each, and every byte
// of the 8-bit sets is one (an ANSEL combining mark is a character of its own).
size_t OutputCharCount(std::string_view text_out, int codeSet);

// The non-filing articles in the code set, in list order.
std::span<const std::string> NonFilingArticlesIn(int codeSet);

}  // namespace qn
