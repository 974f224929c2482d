// YAZ's log file as a pipe into the program's log.
#include "dbclient/qnz3950/yaz_log_sink.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaz/log.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/ztest.h"

namespace qn {

namespace {

// A line longer than this is handed on in pieces.
constexpr size_t kMaxLine = 4000;

void Forward(const std::string& line) {
  const std::string text = YazFileLineText(line);
  if (!text.empty()) YazLogHandler(0, text.c_str(), nullptr);
}

void ReadPipe(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      const size_t end = pending.find('\n', start);
      if (end == std::string::npos) break;
      Forward(pending.substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
    while (pending.size() > kMaxLine) {
      Forward(pending.substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  if (!pending.empty()) Forward(pending);
  ::close(fd);
}

bool OpenOnce() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    ServerLog(1, L"YAZ naplója nem irányítható a program naplójába: %S (%d)\n",
              std::strerror(error), error);
    yaz_log_init_file("/dev/null");
    return false;
  }
  // YAZ opens the file by name and may open it again: the write end stays open
  // for the whole run, under a name that reaches this process's pipe.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  const char mark[2] = {kYazFileLineMark, '\0'};
  yaz_log_init_prefix(mark);
  yaz_log_init_file(path.c_str());
  if (!yaz_log_file()) {
    ServerLog(1, L"YAZ naplója nem irányítható a program naplójába (%S)\n", path.c_str());
    ::close(fds[0]);
    ::close(fds[1]);
    yaz_log_init_file("/dev/null");
    return false;
  }
  // The reader lives as long as the process: YAZ keeps its end of the pipe.
  std::thread(&ReadPipe, fds[0]).detach();
  return true;
}

}  // namespace

std::string YazFileLineText(const std::string& line) {
  const size_t mark = line.find(std::string{kYazFileLineMark, ' '});
  if (mark == std::string::npos || mark > 64) return line;
  size_t at = mark + 2;
  while (at < line.size() && line[at] == '[') {
    const size_t close = line.find(']', at);
    if (close == std::string::npos) break;
    at = close + 1;
  }
  if (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

bool OpenYazLogSink() {
  static std::once_flag once;
  static bool opened = false;
  std::call_once(once, [] { opened = OpenOnce(); });
  return opened;
}

}  // namespace qn
