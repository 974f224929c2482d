// Text in the export's output code set: conversion, cutting on a character
// boundary, character counts and the non-filing articles.
#include "hunmarc/output_text.h"

#include <array>
#include <vector>

#include "common/intcode.h"
#include "hunmarc/placement.h"

namespace qn {
namespace {

// Converts internal text into the output code set and cuts or counts the resulting bytes.
// Conversion comes first: the cutting and counting functions read converted text and must get the
// same codeSet, or a cut could fall inside a character. The article lists go through the same
// conversion, so they can be compared byte for byte with converted text.
constexpr int kUtf8 = 4;

bool IsAnsel(int codeSet) { return codeSet == 5 || codeSet == 6; }
bool IsKnown(int codeSet) { return codeSet >= 2 && codeSet <= 6; }

bool IsAnselMark(unsigned char b) { return b >= 0xE0 && b <= 0xFB; }
bool IsUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string InternalToOutput(std::string_view text_internal, int codeSet) {
  switch (codeSet) {
    case 2: return int_to_iso2(text_internal);
    case 3: return int_to_cp852(text_internal);
    case 4: return int_to_utf8(text_internal);
    case 5: case 6: return int_to_ansel(text_internal);
    default: return std::string(text_internal);
  }
}

size_t OutputCutPoint(std::string_view text_out, size_t max, int codeSet) {
  if (text_out.size() <= max) return text_out.size();
  // In sets 2 and 3 max stands as it is. In UTF-8 the bytes 61 C3 A9 with max 2 have a
  // continuation byte at index 2, so the cut steps back to 1. In ANSEL a mark that would end the
  // piece is left out with its base letter.
  size_t n = max;
  if (codeSet == kUtf8) {
    while (n > 0 && IsUtf8Continuation(static_cast<unsigned char>(text_out[n]))) --n;
  } else if (IsAnsel(codeSet)) {
    while (n > 0 && IsAnselMark(static_cast<unsigned char>(text_out[n - 1]))) --n;
  } else if (!IsKnown(codeSet)) {
    n = int_cut_point(text_out, n);
  }
  return n;
}

void CutOutputText(std::string& text_out, size_t max, int codeSet) {
  if (text_out.size() > max) text_out.resize(OutputCutPoint(text_out, max, codeSet));
}

size_t OutputCharCount(std::string_view text_out, int codeSet) {
  if (codeSet != kUtf8) return text_out.size();
  size_t n = 0;
  for (char c : text_out) n += !IsUtf8Continuation(static_cast<unsigned char>(c));
  return n;
}

std::span<const std::string> NonFilingArticlesIn(int codeSet) {
  // One list per code set 0 to 6, built once from the ISO 8859-2 list.
  static const std::array<std::vector<std::string>, 7> lists = [] {
    std::array<std::vector<std::string>, 7> l;
    for (int set = 0; set < 7; ++set)
      for (std::string_view article : NonFilingArticles())
        l[set].push_back(InternalToOutput(ext_to_int(article), set));
    return l;
  }();
  // A set outside 0 to 6 gets list 0, which is in the internal code, just as InternalToOutput
  // leaves such text unconverted.
  return codeSet >= 0 && codeSet < 7 ? std::span<const std::string>(lists[codeSet])
                                     : std::span<const std::string>(lists[0]);
}

}  // namespace qn
