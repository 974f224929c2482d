// Console output on write(2).
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace qn::port {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted before any byte was taken, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return false;
    }
    // If 4 of 10 bytes were accepted, the next round starts at the fifth.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteStdout(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }
bool WriteStderr(std::string_view bytes) { return WriteAll(STDERR_FILENO, bytes); }

}  // namespace qn::port
