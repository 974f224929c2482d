// YAZ's log file as a pipe into the program's log, and the sink's stop at the
// end of the process.
#include "dbclient/qnz3950/yaz_log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaz/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "client/exithooks.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/ztest.h"
#include "platform/socket.h"

namespace qn {

namespace {

// A line longer than this is handed on in pieces.
constexpr size_t kMaxLine = 4000;

// An owned file descriptor.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void Forward(const std::string& line) {
  const std::string text = YazFileLineText(line);
  if (!text.empty()) YazLogHandler(0, text.c_str(), nullptr);
}

// Hands on the complete lines at the start of `pending`, and an overlong
// unfinished one in pieces; what stays is the start of the next line.
void ForwardLines(std::string& pending) {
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

// The reader: hands on what arrives until every write end is closed or the
// stop is signalled. After the signal it reads the pipe until it is empty
// rather than to its end, so that a write end kept open elsewhere cannot hold
// the stop up; whatever was written before the stop is in the pipe by then.
void ReadPipe(int fd, int stop_fd) {
  std::string pending;
  char buffer[4096];
  bool draining = false;
  for (;;) {
    if (!draining) {
      pollfd waits[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (port::Poll(waits, -1) < 0) break;  // an interrupted poll returns 0
      if (waits[1].revents != 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) break;
        draining = true;
      } else if (waits[0].revents == 0) {
        continue;
      }
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, the pipe empty after the stop, or an error
    pending.append(buffer, static_cast<size_t>(n));
    ForwardLines(pending);
  }
  if (!pending.empty()) Forward(pending);
}

void LogOpenFailure(const char* cause, int error) {
  ServerLog(1, L"YAZ naplója nem irányítható a program naplójába: %S (%d)\n", cause, error);
}

// The pipe, its reader and the stop; one per process.
class Sink {
 public:
  bool Open() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == State::kIdle) state_ = OpenLocked() ? State::kRunning : State::kUnavailable;
    return state_ == State::kRunning;
  }

  void Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::kRunning) return;
    state_ = State::kStopped;
    MoveYazOffThePipeLocked();
    EndReader(stop_, reader_);
    // The read end stays open: a writer that kept the pipe may still write a
    // line, which must neither raise SIGPIPE in it nor be taken for the log.
  }

 private:
  enum class State { kIdle, kRunning, kStopped, kUnavailable };

  static void EndReader(port::WakeEvent& stop, std::thread& reader) {
    stop.Signal();
    // A stop on the reader's own thread (a process that ends while the
    // reader writes a line) cannot wait for itself.
    if (reader.get_id() == std::this_thread::get_id())
      reader.detach();
    else
      reader.join();
  }

  bool OpenLocked() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      const int error = errno;
      LogOpenFailure(std::strerror(error), error);
      yaz_log_init_file("/dev/null");
      return false;
    }
    OwnedFd read_end(fds[0]);
    OwnedFd write_end(fds[1]);
    const int stop_error = stop_.Open();
    if (stop_error != 0 || ::fstat(write_end.get(), &pipe_) != 0) {
      const int error = stop_error != 0 ? stop_error : errno;
      LogOpenFailure(std::strerror(error), error);
      yaz_log_init_file("/dev/null");
      return false;
    }
    std::thread reader;
    try {
      reader = std::thread(&ReadPipe, read_end.get(), stop_.fd());
    } catch (const std::system_error& e) {
      LogOpenFailure(e.what(), e.code().value());
      yaz_log_init_file("/dev/null");
      return false;
    }
    // YAZ opens the file by name and may open it again: the write end stays
    // open while the sink runs, under a name that reaches this process's pipe.
    const std::string path = "/proc/self/fd/" + std::to_string(write_end.get());
    const char mark[2] = {kYazFileLineMark, '\0'};
    yaz_log_init_prefix(mark);
    yaz_log_init_file(path.c_str());
    if (!yaz_log_file()) {
      ServerLog(1, L"YAZ naplója nem irányítható a program naplójába (%S)\n", path.c_str());
      yaz_log_init_file("/dev/null");
      EndReader(stop_, reader);
      return false;
    }
    read_end_ = std::move(read_end);
    write_end_ = std::move(write_end);
    reader_ = std::move(reader);
    // A process that ends through exit() without the exit hooks stops the
    // sink here, before the statics the reader's lines pass through are gone.
    std::atexit(&StopYazLogSink);
    return true;
  }

  // YAZ's file, and the name it opens the file by, become standard error
  // (where the program's own lines go once the log is closed; /dev/null when
  // there is none). The descriptors are replaced, not closed: YAZ's stream
  // stays valid for a thread that writes a line now, and the name cannot come
  // to stand for some other file opened later.
  void MoveYazOffThePipeLocked() {
    OwnedFd target(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!target.valid()) target = OwnedFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!target.valid()) {
      write_end_.Reset();
      return;
    }
    FILE* file = yaz_log_file();
    if (file && file != stderr) {
      const int fd = ::fileno(file);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == pipe_.st_dev &&
          st.st_ino == pipe_.st_ino)
        ::dup2(target.get(), fd);
    }
    if (::dup3(target.get(), write_end_.get(), O_CLOEXEC) < 0) write_end_.Reset();
  }

  std::mutex lock_;
  State state_ = State::kIdle;
  OwnedFd read_end_;
  OwnedFd write_end_;
  port::WakeEvent stop_;  // signalled once, to end the reader
  struct stat pipe_ {};
  std::thread reader_;
};

Sink& TheSink() {
  // Never destroyed: the stop at exit() may come after static destruction has
  // begun, and the pipe's read end must outlive every writer.
  static Sink* sink = new Sink;
  return *sink;
}

// The sink stops before the log closes: the log's exit hook is registered
// before the ordinary static initialisers (it runs last), this one among them.
struct StopRegistration {
  StopRegistration() { RegisterExitHook(&StopYazLogSink); }
};
StopRegistration g_stop_registration;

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

bool OpenYazLogSink() { return TheSink().Open(); }

void StopYazLogSink() { TheSink().Stop(); }

}  // namespace qn
