// Small text functions over standard strings: replacing, trimming, splitting,
// finding a character, a bounded copy and lower-casing. They work on narrow
// text (ISO 8859-2 bytes) and on wide text, keep no state and may run on any
// thread. The formatting functions are in qncore/format.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn {

// Replaces every occurrence of `search` in `s`, scanning left to right and
// resuming after each inserted replacement; true when anything was replaced.
// An empty search text replaces nothing.
bool ReplaceAll(std::string& s, const std::string& search, const std::string& replacement);
bool ReplaceAll(std::wstring& s, const std::wstring& search, const std::wstring& replacement);

// The default set of Trim: blank, tab, line feed.
inline constexpr const char* kTrimDefault = " \t\n";
inline constexpr const wchar_t* kTrimDefaultW = L" \t\n";

// Removes the characters of `set` from both ends of `s` (null: kTrimDefault)
// and returns a copy of the trimmed string.
std::string Trim(std::string& s, const char* set = nullptr);
std::wstring Trim(std::wstring& s, const wchar_t* set = nullptr);

// Erase the leading / trailing characters that belong to `set`; a string made
// only of them becomes empty.
void TrimLeft(std::string& s, const char* set);
void TrimRight(std::string& s, const char* set);
void TrimLeft(std::wstring& s, const wchar_t* set);
void TrimRight(std::wstring& s, const wchar_t* set);

// The first occurrence of `c` in the NUL-terminated `text`, null when absent;
// the terminating NUL is never found.
const char* FindChar(const char* text, char c);
const wchar_t* FindChar(const wchar_t* text, wchar_t c);

// Splits `s` at every character of `delimiters` into `out` (cleared first).
// Empty fields between delimiters are kept only with `keep_empty`; the text
// after the last delimiter is added only when it is not empty, so a trailing
// delimiter never adds an empty field. An empty string gives an empty list.
void Split(std::vector<std::string>& out, const std::string& s, const char* delimiters,
           bool keep_empty);
std::vector<std::string> Split(const std::string& s, const char* delimiters, bool keep_empty);
void Split(std::vector<std::wstring>& out, const std::wstring& s, const wchar_t* delimiters,
           bool keep_empty);

// Copies `text` with its NUL into the 128-byte `buffer` and returns it; a text
// of 128 bytes or more does not fit: the buffer is emptied and null returned.
char* CopyText128(char (&buffer)[128], const char* text);

// A copy of `s` with every byte mapped to lower case as in code page 1250
// (ASCII letters and the accented letters of the code page).
std::string ToLower(const std::string& s);

// The two texts are equal when ASCII letters are compared without regard to
// case (names of files, folders and code sets).
bool EqualsNoCase(std::string_view a, std::string_view b);

// Removes a UTF-8 byte order mark from the start of `line` (the first line of
// a text file that an editor on Windows saved as UTF-8).
void DropByteOrderMark(std::string& line);

}  // namespace qn
