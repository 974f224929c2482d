// Temporary files on mkstemp.
#include "platform/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"

namespace qn::port {

// Create makes a unique file and hands its path and descriptor to a TempFile, which owns both. A
// move empties the source, so one object at a time cleans up. The destructor and move assignment
// go through Remove, which closes the descriptor and then unlinks the path; -1 and an empty path
// mark what is already released.
std::string TempFolder() {
  const std::optional<std::string> tmpdir = GetEnv("TMPDIR");
  return tmpdir && !tmpdir->empty() ? *tmpdir : std::string("/tmp");
}

std::optional<TempFile> TempFile::Create(const std::string& folder, std::string_view prefix) {
  std::string pattern = folder.empty() ? TempFolder() : folder;
  if (pattern.back() != '/') pattern += '/';
  pattern.append(prefix);
  pattern += "XXXXXX";
  // mkstemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());  // creates the file with mode 0600
  if (fd < 0) return std::nullopt;
  return TempFile(std::string(name.data()), fd);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  // Without this test a self-move would delete its own file.
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { Remove(); }

bool TempFile::Write(std::string_view bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

void TempFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::Remove() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace qn::port
