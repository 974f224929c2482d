// Small text functions over narrow and wide standard strings.
#include "qncore/strings.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "qncore/codeset.h"

namespace qn {
namespace {

// Replacing, trimming and splitting are each written once as a template over the character type,
// and the public overloads pick the narrow or wide instance, so a change in a template reaches
// both widths. Trim fills in its default set before it calls the two side trimmers, because they
// take a null set as nothing to do.
template <typename CharT>
bool ReplaceAllT(std::basic_string<CharT>& s, const std::basic_string<CharT>& search,
                 const std::basic_string<CharT>& replacement) {
  // The library finds an empty text at every position, so without this return the loop below would
  // never end.
  if (search.empty()) return false;
  bool any = false;
  size_t pos = 0;
  while ((pos = s.find(search, pos)) != std::basic_string<CharT>::npos) {
    s.replace(pos, search.size(), replacement);
    // Stepping over the inserted text keeps the loop finite when the replacement contains the
    // search text: "a" to "aa" turns "aba" into "aabaa".
    pos += replacement.size();
    any = true;
  }
  return any;
}

template <typename CharT>
void TrimLeftT(std::basic_string<CharT>& s, const CharT* set) {
  if (!set) return;
  size_t first = s.find_first_not_of(set);
  if (first == std::basic_string<CharT>::npos)
    s.clear();
  else
    s.erase(0, first);
}

template <typename CharT>
void TrimRightT(std::basic_string<CharT>& s, const CharT* set) {
  if (!set) return;
  size_t last = s.find_last_not_of(set);
  if (last == std::basic_string<CharT>::npos)
    s.clear();
  else
    s.erase(last + 1);
}

// Collects characters in field and stores it at a delimiter or at the last character. "a,,b,"
// split at commas gives "a", "", "b" with keep_empty and "a", "b" without.
template <typename CharT>
void SplitT(std::vector<std::basic_string<CharT>>& out, const std::basic_string<CharT>& s,
            const CharT* delimiters, bool keep_empty) {
  // This destroys the old elements, so s must not refer to one of them.
  out.clear();
  // A view must not be built from a null pointer; with the empty view a non-empty s becomes one
  // field.
  std::basic_string_view<CharT> delims = delimiters ? delimiters : std::basic_string_view<CharT>();
  std::basic_string<CharT> field;
  for (size_t i = 0; i < s.size(); ++i) {
    CharT c = s[i];
    if (delims.find(c) == std::basic_string_view<CharT>::npos) {
      field.push_back(c);
      if (i + 1 == s.size()) {
        out.push_back(field);
        field.clear();
      }
    } else if (keep_empty || !field.empty()) {
      out.push_back(field);
      field.clear();
    }
  }
}

}  // namespace

bool ReplaceAll(std::string& s, const std::string& search, const std::string& replacement) {
  return ReplaceAllT(s, search, replacement);
}
bool ReplaceAll(std::wstring& s, const std::wstring& search, const std::wstring& replacement) {
  return ReplaceAllT(s, search, replacement);
}

std::string Trim(std::string& s, const char* set) {
  if (!set) set = kTrimDefault;
  TrimRightT(s, set);
  TrimLeftT(s, set);
  return s;
}
std::wstring Trim(std::wstring& s, const wchar_t* set) {
  if (!set) set = kTrimDefaultW;
  TrimRightT(s, set);
  TrimLeftT(s, set);
  return s;
}

void TrimLeft(std::string& s, const char* set) { TrimLeftT(s, set); }
void TrimRight(std::string& s, const char* set) { TrimRightT(s, set); }
void TrimLeft(std::wstring& s, const wchar_t* set) { TrimLeftT(s, set); }
void TrimRight(std::wstring& s, const wchar_t* set) { TrimRightT(s, set); }

const char* FindChar(const char* text, char c) {
  // strchr and wcschr count the terminator as part of the text and would return its address.
  if (!text || c == '\0') return nullptr;
  return std::strchr(text, c);
}
const wchar_t* FindChar(const wchar_t* text, wchar_t c) {
  if (!text || c == L'\0') return nullptr;
  return std::wcschr(text, c);
}

void Split(std::vector<std::string>& out, const std::string& s, const char* delimiters,
           bool keep_empty) {
  SplitT(out, s, delimiters, keep_empty);
}
std::vector<std::string> Split(const std::string& s, const char* delimiters, bool keep_empty) {
  std::vector<std::string> out;
  SplitT(out, s, delimiters, keep_empty);
  return out;
}
void Split(std::vector<std::wstring>& out, const std::wstring& s, const wchar_t* delimiters,
           bool keep_empty) {
  SplitT(out, s, delimiters, keep_empty);
}

char* CopyText128(char (&buffer)[128], const char* text) {
  // The scan stops after 128 bytes, so a result of 128 means no room for the NUL; 127 characters
  // is the longest text that fits.
  size_t n = text ? strnlen(text, sizeof buffer) : 0;
  if (!text || n >= sizeof buffer) {
    buffer[0] = '\0';
    return nullptr;
  }
  std::memcpy(buffer, text, n + 1);
  return buffer;
}

std::string ToLower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(Cp1250ToLower(static_cast<uint8_t>(c)));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because std::tolower is undefined for negative values, which accented
  // bytes have where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void DropByteOrderMark(std::string& line) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (line.starts_with(kMark)) line.erase(0, kMark.size());
}

}  // namespace qn
