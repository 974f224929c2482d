// The field converters bound to the conversion: the value buffer and the
// scratch text become strings for the converter and are written back when
// it changed them.
#include "hunmarc/converters_fill.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/intcode.h"
#include "hunmarc/converters.h"

namespace qn::fillconv {
namespace {

// Converters of reference rows that read the whole 6-byte reference.
bool ReadsReference(std::string_view name) {
  return name == "LinkText" || name == "PartLinkText" || name == "HostLinkOrText";
}

void Store(char* buf, size_t size, const std::string& text) {
  const size_t n = int_cut_point(text, size - 1);  // an escaped pair stays whole
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
}

// The converter works on copies; the buffers themselves stay as they were
// until the copies are written back, so they serve as the "before" texts.
uint16_t Run(CFillHun& fill, char* value, bool readsReference, TConverterFn fn) {
  if (!fn || !value) return 0;
  const std::string_view before =
      readsReference ? std::string_view(value, sizeof(Dref::bytes))
                     : std::string_view(value, strnlen(value, kFillValueBufSize - 1));
  std::string v(before);
  const std::string_view scratchBefore =
      fill.scratch ? std::string_view(fill.scratch, strnlen(fill.scratch, kFillScratchSize - 1))
                   : std::string_view();
  std::string scratch(scratchBefore);
  TConverterEnv env{v,
                    fill.placement,
                    fill.currentRecord,
                    static_cast<const TExpConfigData&>(fill),
                    fill.record,
                    scratch,
                    fill.wantedType,
                    fill.wrapNext,
                    fill.keepSubRecord,
                    fill.keptRecord,
                    fill.authority,
                    fill.language,
                    fill.indOverride,
                    fill.text008,
                    fill.source040b};
  uint16_t result = fn(env);
  if (v != before) Store(value, kFillValueBufSize, v);
  if (fill.scratch && scratch != scratchBefore) Store(fill.scratch, kFillScratchSize, scratch);
  return result;
}

}  // namespace

#define QN_DEFINE_FILL_CONVERTER(name)                         \
  uint16_t name(CFillHun& fill, char* value) {                 \
    static const TConverterFn fn = FindConverter(#name);       \
    static const bool readsReference = ReadsReference(#name);  \
    return Run(fill, value, readsReference, fn);               \
  }
QN_FILL_CONVERTERS(QN_DEFINE_FILL_CONVERTER)
#undef QN_DEFINE_FILL_CONVERTER

}  // namespace qn::fillconv
