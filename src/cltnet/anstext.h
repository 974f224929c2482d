// Texts in the server's answers: the fix-up that turns the CWI texts of some
// answers into code page 1250 in place as they arrive, and the conversion of
// such narrow text into wide text.
//
// The fix-up reads and writes only inside the payload: every count, offset and
// string is checked against the smaller of the header's payload size and the
// bytes the packet really holds, and a text without its NUL is converted up to
// the payload's end and no further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qncore/bytes.h"

namespace qn {

// Converts the texts of the answer in place (code page 1250 afterwards), or
// rewrites an saNoMem answer into an saError with error code 201 and an empty
// text; other packet codes are left alone. Null does nothing.
void FixAnswerCodePage(uint8_t* payload);
// The same over a payload given as a view (the view's size is the bound).
void FixAnswerCodePage(MutableByteView payload);

// Narrow text in code page 1250 to wide text: up to the first NUL, or `length`
// bytes when length is not negative (a NUL ends it earlier). Null gives "".
std::wstring StringToWide(const char* text_cp1250, ptrdiff_t length = -1);

}  // namespace qn
