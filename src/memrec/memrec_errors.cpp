// Readable class names for the errors of the typed record objects.
#include "memrec/memrec_errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace qn {

std::string ReadableTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace qn
