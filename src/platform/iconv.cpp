// A thin owner of an iconv conversion descriptor.
#include "platform/iconv.h"

#include <cerrno>
#include <vector>

namespace qn::port {

Iconv::Iconv(const std::string& to_code, const std::string& from_code)
    : cd_(iconv_open(to_code.c_str(), from_code.c_str())) {}

Iconv::~Iconv() {
  if (ok()) iconv_close(cd_);
}

bool Iconv::Convert(std::string_view in, std::string& out, std::string_view replacement,
                    size_t in_unit) {
  if (!ok()) return false;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // start from the initial state
  char* src = const_cast<char*>(in.data());          // iconv does not write the input
  size_t src_left = in.size();
  std::vector<char> chunk(256 + 4 * in.size());
  for (;;) {
    char* dst = chunk.data();
    size_t dst_left = chunk.size();
    size_t r = iconv(cd_, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
    int err = errno;
    out.append(chunk.data(), chunk.size() - dst_left);
    if (r != static_cast<size_t>(-1)) {
      if (src_left == 0) {
        // Flush any shift state.
        dst = chunk.data();
        dst_left = chunk.size();
        iconv(cd_, nullptr, nullptr, &dst, &dst_left);
        out.append(chunk.data(), chunk.size() - dst_left);
        return true;
      }
      continue;
    }
    if (err == E2BIG) continue;
    if (err == EILSEQ && !replacement.empty() && src_left >= in_unit) {
      out.append(replacement);
      src += in_unit;
      src_left -= in_unit;
      if (src_left == 0) return true;
      continue;
    }
    return false;  // EILSEQ without replacement, EINVAL (truncated input)
  }
}

}  // namespace qn::port
