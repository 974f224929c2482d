// The code-set names of the export's configuration texts.
#include "hunmarc/baseconfig.h"

#include "qncore/strings.h"

namespace qn {
namespace {

struct CodeSetName {
  const char* name;
  int code;
};

// 1 CWI, 2 ISO2, 3 code page 852, 4 UTF-8, 5 ANSEL, 6 detected from the text.
constexpr CodeSetName kCodeSetNames[] = {
    {"invalid", 0}, {"CWI", 1},    {"MNBCD", 3},  {"OSZK1", 5},  {"OSZK2", 3},
    {"ISO2", 2},    {"ALA", 5},    {"ANSEL", 5},  {"852", 3},    {"LATIN2", 2},
    {"8859-2", 2},  {"Utf8", 4},   {"Utf-8", 4},  {"AUTO", 6},
};

}  // namespace

int ExportCodeSetCode(std::string_view name) {
  for (const auto& entry : kCodeSetNames)
    if (EqualsNoCase(name, entry.name)) return entry.code;
  return 0;
}

}  // namespace qn
