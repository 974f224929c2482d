// Fuzzes the record-reference parser: any text is either refused or parsed into
// a reference whose canonical text the input begins with (ignoring case).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parser reads up to the first NUL
  qn::Dref out{};
  if (!qn::ParseDref(text.c_str(), &out)) return 0;
  if (qn::dref_is_null(&out)) std::abort();
  std::string canonical = qn::DrefText(out);
  size_t n = std::min(canonical.size(), text.size());
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(canonical[i])) !=
        std::tolower(static_cast<unsigned char>(text[i])))
      std::abort();
  return 0;
}
