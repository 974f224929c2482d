// Folder functions on mkdir and stat.
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace qn::port {

// The parent must exist already, and a path that exists fails with EEXIST; the process's umask
// further limits the mode.
bool CreateFolder(const std::string& path, mode_t mode) { return mkdir(path.c_str(), mode) == 0; }

bool IsFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolderPath(const std::string& path, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  size_t end = 0;
  while (end < path.size()) {
    // Searching from end + 1 steps over a leading slash: "/a/b" is tried as "/a", then "/a/b".
    end = path.find('/', end + 1);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/' || IsFolder(prefix)) continue;
    if (mkdir(prefix.c_str(), mode) != 0) {
      if (errno == EEXIST && IsFolder(prefix)) continue;  // made meanwhile by someone else
      // Something other than a folder holds the name. Folders made for earlier prefixes stay in
      // place on failure.
      if (errno == EEXIST) errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

}  // namespace qn::port
