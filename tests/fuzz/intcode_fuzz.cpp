// Fuzzes the character-code converters with arbitrary bytes read as each code:
// no converter reads or writes outside its text or buffer, no result holds a
// NUL, results in internal code are well formed, UTF-8 output is valid, and a
// trip from internal code through wide text and back is stable after one pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/intcode.h"
#include "qncore/codeset.h"
#include "qncore/internal_code_table.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool NoNul(const std::string& s) { return s.find('\0') == std::string::npos; }

// Every escape is followed by its second byte.
bool WellFormedInternal(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (static_cast<uint8_t>(s[i]) == qn::kInternalEscape && ++i >= s.size()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  std::string internal;
  for (auto to_int : {qn::cp852_to_int, qn::iso2_to_int, qn::utf8_to_int, qn::ansel_to_int}) {
    to_int(text, internal);
    Check(NoNul(internal) && WellFormedInternal(internal));
  }
  internal = qn::ext_to_int(text);
  Check(NoNul(internal) && WellFormedInternal(internal));

  // The input read as internal code.
  for (const std::string& out : {qn::int_to_ext(text), qn::int_to_cp852(text), qn::int_to_iso2(text),
                                 qn::int_to_ansel(text), qn::int_to_utf8(text)})
    Check(NoNul(out));
  std::string utf8 = qn::int_to_utf8(text);
  std::wstring decoded = qn::Utf8ToWide(utf8);
  Check(decoded.find(L'\uFFFD') == std::wstring::npos && qn::WideToUtf8(decoded) == utf8);

  std::string once = qn::WStrToInternal(qn::InternalToWStr(text));
  Check(WellFormedInternal(once));
  Check(qn::WStrToInternal(qn::InternalToWStr(once)) == once);

  // Buffer converters with a buffer size taken from the input.
  size_t room = size ? data[0] % 8 : 0;
  std::vector<wchar_t> wide(room + 1, L'#');
  size_t n = qn::InternalToWideBuf(room ? wide.data() : nullptr, room, text.c_str(), -1,
                                   size > 1 ? data[1] | (data[1] << 2) : 0);
  Check(room == 0 ? n == 0 : n < room && wide[n] == 0 && wide[room] == L'#');
  std::vector<char> narrow(room + 1, '#');
  n = qn::CopyDisplayText(narrow.data(), room, text);
  Check(narrow[room] == '#' && (room <= 1 || (n < room && narrow[n] == 0)));
  n = qn::WideToInternalBuf(narrow.data(), room, decoded.c_str(), -1, qn::kWiTabLf | qn::kWiDropCr);
  Check(narrow[room] == '#' && (room == 0 || n < room));
  std::vector<wchar_t> cwi(room + 1, L'#');
  qn::CwiToWideBuf(cwi.data(), room, text.c_str(), -1, 0);
  Check(cwi[room] == L'#');
  return 0;
}
