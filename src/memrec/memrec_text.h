// The text form of typed record values: the value text of one value of each
// field class (FormatValue), the numbered blocks of a sub-record field, and the
// small text helpers that indent and split the lines of a record dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dref.h"
#include "memrec/values.h"

namespace qn {

class MemRec;

std::wstring FormatValue(int8_t v);
std::wstring FormatValue(uint8_t v);
std::wstring FormatValue(int16_t v);
std::wstring FormatValue(uint16_t v);
std::wstring FormatValue(int32_t v);
std::wstring FormatValue(uint32_t v);
// "%f", in full however long.
std::wstring FormatValue(float v);
// yyyymmdd of the day number.
std::wstring FormatValue(const CDateVal& v);
// The reference's text; empty when its null flag is set.
std::wstring FormatValue(const CDref& v);
// A text in the server's internal code.
std::wstring FormatValue(const std::string& v_internal);
// The code's name in its table; empty when unbound or out of the table.
std::wstring FormatValue(const CCoded& v);
// The names of the set bits joined with "+"; empty when none is set.
std::wstring FormatValue(const CAttr& v);
// "BLOB(" length ")".
std::wstring FormatValue(const CBinaryFld& v);
// The element's dump with indent 0.
std::wstring FormatValue(const MemRec& v);

// The elements of a sub-record field as numbered blocks after a line feed;
// empty for no elements.
std::wstring SubRecordsText(const std::vector<MemRec>& elements);

// n blanks.
std::wstring BlankText(int n);
// Every line of text (split at line feeds, empty lines kept) preceded by n
// blanks and ended by a line feed; the text unchanged for n = 0.
std::wstring IndentText(const std::wstring& text, int n);
// text split at every character of delimiters; empty pieces are kept only
// with keep_empty, and a final delimiter gives no empty last piece.
std::vector<std::wstring> SplitW(const std::wstring& text, const wchar_t* delimiters,
                                 bool keep_empty);

}  // namespace qn
