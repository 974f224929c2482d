// The program's path and folder.
#include "platform/program_path.h"

#include <unistd.h>

#include <mutex>
#include <vector>

namespace qn::port {

namespace {
std::mutex g_mutex;
std::string g_test_path;  // guarded by g_mutex

// The link's text; a link that does not fit 64 KiB counts as unreadable.
std::string ReadSelfExe() {
  constexpr size_t kMaxLinkSize = 64 * 1024;
  for (size_t size = 256; size <= kMaxLinkSize; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

std::string ProgramPath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_test_path.empty()) return g_test_path;
  }
  return ReadSelfExe();
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SetProgramPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_test_path = path;
}

}  // namespace qn::port
