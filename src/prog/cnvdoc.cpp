// The text copier of the per-library conversion: moves a text or text-array
// field between a record and one library's text element.
#include <string>

#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "prog/cnvrec.h"
#include "prog/cnvrec_fields.h"

namespace qn {

namespace {

// A C-string value without its NUL; none when absent.
std::optional<std::string> Text(const LabHandle* h, unsigned n) {
  unsigned len = 0;
  const uint8_t* p = lg_elemlen(h, n, 0, &len);
  if (!p) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(p), len);
  if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace

int cnvdoc_copy_text(const LabHandle* source, unsigned s, LabHandle* target, unsigned t) {
  const FldType type = lr_fld_type(source, s);
  if (type == kFtCStr) {
    const auto text = Text(source, s);
    return text ? lm_cstr(target, t, text->c_str()) : ld_(target, t);
  }
  if (type == kFtStrArray) {
    const auto text = lg_cstra(source, s);
    return text ? lm_cstra(target, t, text->c_str()) : ld_(target, t);
  }
  cnv::Fail(kCnvDocModuleCode, __LINE__, "cnvdoc");
  return 0;
}

}  // namespace qn
