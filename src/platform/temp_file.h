// Temporary files: made with mkstemp (mode 0600) and removed when their owner goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qn::port {

// The system's folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TempFolder();

// A temporary file, open for reading and writing, removed from its folder on destruction.
class TempFile {
 public:
  // Makes "<folder>/<prefix>XXXXXX"; an empty folder means TempFolder().
  // Empty (errno set) when the file cannot be made.
  static std::optional<TempFile> Create(const std::string& folder = {},
                                        std::string_view prefix = "qn");
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }          // -1 after Close()
  bool Write(std::string_view bytes);     // appends all of the bytes at the file position
  void Close();                           // closes the descriptor; the file stays until destruction

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void Remove();

  std::string path_;
  int fd_ = -1;
};

}  // namespace qn::port
