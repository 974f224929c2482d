// The process-wide log sink: level and channel filter, time stamp, start-up
// buffer, log file or standard error, echo of errors to standard error.
#include "client/log.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "client/exithooks.h"
#include "platform/critical_section.h"
#include "qncore/codeset.h"
#include "qncore/format.h"
#include "qncore/qnheap.h"

namespace qn {
namespace {

std::atomic<LogFunction> g_log_function{&LogWrite};
std::atomic<int> g_level{3};
std::atomic<int> g_saved_level{3};
std::atomic<uint32_t> g_mask{0xFFFFFFFFu};
std::atomic<uint32_t> g_log_flags{0};

// What the lock guards: where lines go and the lines that wait. It is held for
// one line's write, and a thread that finds it taken retries for a while before
// it sleeps: at a line per request a sleep and wake-up cost more than the write.
struct Output {
  port::CriticalSection lock;
  FILE* file = nullptr;  // null: standard error
  bool stream = false;   // the file is a pipe, a socket or a terminal
  std::string path;      // the file's, for the word on standard error
  std::wstring startup;  // lines written while the log is not ready
  bool ready = false;
  unsigned long lost = 0;  // lines not taken (by the file or standard error) since the last taken
};

Output& Out() {
  static Output* out = new Output;  // never destroyed: hooks and late threads may still log
  return *out;
}

void Put(FILE* f, const std::string& utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), f);
}

FILE* Stream(const Output& out) { return out.file ? out.file : stderr; }

// Whether the descriptor takes a line now without waiting. A pipe that nobody
// reads (a pager left standing, a log reader that hangs or whose disk is full)
// would hold the writer, and with the lock every other thread that logs, the
// stop included; its lines are lost instead. A line is far below a pipe's
// atomic write size, so a pipe with room takes it whole. Files always take
// lines.
bool TakesLine(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

bool StderrTakesLine() { return TakesLine(STDERR_FILENO); }

// Whether the log file takes a line now: a file that is a pipe, a socket or a
// terminal only when it has room, as standard error.
bool FileTakesLine(const Output& out) { return !out.stream || TakesLine(fileno(out.file)); }

// The time stamp of a line, "[MM-DD hh:mm:ss] ". It changes once a second, and
// a busy program writes many lines within one: the last one made is kept for
// every thread (association threads often write one line each).
std::wstring TimeStamp() {
  struct Kept {
    port::CriticalSection lock;
    std::time_t second = -1;
    std::wstring stamp;
  };
  static Kept* kept = new Kept;  // never destroyed, as Out()
  const std::time_t now = std::time(nullptr);
  {
    std::lock_guard guard(kept->lock);
    if (now == kept->second) return kept->stamp;
  }
  std::tm tm{};
  localtime_r(&now, &tm);
  std::wstring made = FormatWStr(L"[%02d-%02d %02d:%02d:%02d] ", tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::lock_guard guard(kept->lock);
  kept->stamp = made;
  kept->second = now;
  return made;
}

void CloseFileLocked(Output& out) {
  if (!out.file) return;
  std::fclose(out.file);
  out.file = nullptr;
  out.stream = false;
  out.lost = 0;
}

// What goes before the first line the file takes after it lost some (a full
// file system, a file grown to its size limit): a line end, as the last write
// may have stopped within a line, and how many lines were lost. Standard error
// and a file that is a pipe lose whole lines only (a pipe nobody read).
std::string LostLinesNote(unsigned long lost, bool stamp, bool file, bool whole_lines) {
  std::wstring note = whole_lines ? L"" : L"\n";
  if (stamp) note += TimeStamp();
  note += file ? FormatWStr(L"A napló %lu sora elveszett: a naplófájl nem volt írható.\n", lost)
               : FormatWStr(L"A napló %lu sora elveszett: a szabványos hibakimenet nem vette át "
                            L"őket.\n",
                            lost);
  return WideToUtf8(note);
}

// After a write to the log file: a file that did not take its lines has lost
// them. The first loss of a spell is told on standard error (the log itself
// cannot say it); the count goes into the file before the next line it takes.
void FileWriteDoneLocked(Output& out, bool written, int error, unsigned long lines = 1) {
  if (written) {
    out.lost = 0;
    return;
  }
  std::clearerr(out.file);
  const bool first = out.lost == 0;
  out.lost += lines;
  if (!first || !StderrTakesLine()) return;
  std::fprintf(stderr, "A '%s' naplófájl nem írható (%s): a naplósorok elvesznek.\n",
               out.path.c_str(), std::strerror(error));
  std::fflush(stderr);
}

// Writes out the start-up buffer; the lock is held. Its lines count as lost
// when the file or standard error does not take them.
void FlushLocked(Output& out) {
  if (out.startup.empty()) return;
  std::string text = WideToUtf8(out.startup);
  const unsigned long lines = static_cast<unsigned long>(
      std::max<std::ptrdiff_t>(1, std::count(out.startup.begin(), out.startup.end(), L'\n')));
  out.startup.clear();
  if ((g_log_flags.load() & kLogOpenEcho) && out.file && StderrTakesLine()) {
    Put(stderr, text);
    std::fflush(stderr);
  }
  if (out.file) {
    bool written = false;
    int error = EAGAIN;
    if (FileTakesLine(out)) {
      errno = 0;
      Put(out.file, text);
      written = std::fflush(out.file) == 0 && !std::ferror(out.file);
      error = errno;
    }
    FileWriteDoneLocked(out, written, error, lines);
  } else if (StderrTakesLine()) {
    Put(stderr, text);
    std::fflush(stderr);
  } else {
    out.lost += lines;
  }
}

std::string ResolveLogPath(const char* path) {
  if (path[0] == '/') return path;
  std::string base = GetAppDataFolder();
  if (base.empty()) return path;
  return base + "/" + path;
}

// Creates the folders above the log file.
void CreateParentFolders(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  CreateDirectoryPath(path.substr(0, slash).c_str(), 0755);
}

// The log file is closed by the last exit hook: registered before any hook of
// a default-priority static initialiser.
struct CloseLogRegistration {
  CloseLogRegistration() { RegisterExitHook(&CloseLog); }
};
__attribute__((init_priority(200))) CloseLogRegistration g_close_log_registration;

}  // namespace

void LogWrite(uint32_t flags, const wchar_t* channel, const wchar_t* format, va_list args) {
  try {
    const int level = static_cast<int>(flags & kLogLevelMask);
    const int current = g_level.load(std::memory_order_relaxed);
    if (level >= 2 && (level > current || (flags & g_mask.load(std::memory_order_relaxed)) == 0))
      return;
    const uint32_t log_flags = g_log_flags.load(std::memory_order_relaxed);

    std::wstring line;
    if (!(log_flags & kLogOpenNoTime) && !(flags & kLogNoTime)) line = TimeStamp();
    if (current > 4 && !(flags & kLogNoChannel) && channel && channel[0])
      line += FormatWStr(L"%s: ", channel);
    line += FormatWStrV(format, args);
    if (line.size() > kLogMaxLine) {
      // A line that is cut keeps its line end, so that the next one starts a
      // line of its own rather than running on behind the cut.
      const bool ended = line.back() == L'\n';
      line.resize(kLogMaxLine);
      if (ended) line.back() = L'\n';
    }

    // Converted before the lock is taken: the lock is held for the write only.
    const std::string utf8 = WideToUtf8(line);
    Output& out = Out();
    std::lock_guard guard(out.lock);
    errno = 0;  // what a failed write of the file leaves
    if (out.ready && !out.file && !StderrTakesLine()) {
      ++out.lost;  // said, with the count, before the next line it takes
      return;
    }
    const bool takes = !out.ready || !out.file || FileTakesLine(out);
    if (!out.ready) {
      out.startup += line;
    } else if (takes) {
      if (out.lost != 0)
        Put(Stream(out), LostLinesNote(out.lost, !(log_flags & kLogOpenNoTime),
                                       out.file != nullptr, !out.file || out.stream));
      Put(Stream(out), utf8);
    }
    if (((log_flags & kLogOpenEcho) || (flags & kLogEcho)) && level <= 1 && out.file &&
        StderrTakesLine()) {
      Put(stderr, utf8);
      std::fflush(stderr);
    }
    bool written = false;
    int error = EAGAIN;
    if (takes) {
      written = std::fflush(Stream(out)) == 0 && !std::ferror(Stream(out));
      error = errno;
    }
    if (out.ready && out.file) FileWriteDoneLocked(out, written, error);
    if (out.ready && !out.file) out.lost = 0;
  } catch (...) {
    // A line that cannot be formatted or written is lost; logging never throws.
  }
}

std::wstring LogSafeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    const bool control = (code < 0x20 && c != L'\t') || (code >= 0x7F && code <= 0x9F);
    if (!control && c != L'\u2028' && c != L'\u2029') {
      out += c;
      continue;
    }
    wchar_t escape[8];
    std::swprintf(escape, std::size(escape), control ? L"\\x%02X" : L"\\u%04X", code);
    out += escape;
  }
  return out;
}

LogFunction SetLogFunction(LogFunction function) { return g_log_function.exchange(function); }

bool LogLevelEnabled(uint32_t level) {
  return g_level.load(std::memory_order_relaxed) >= static_cast<int>(level & kLogLevelMask);
}

bool LogWriterEnabled(uint32_t flags) {
  return g_log_function.load(std::memory_order_relaxed) != nullptr && LogLevelEnabled(flags);
}

void LogChannelV(uint32_t channel_bit, const wchar_t* channel_name, uint32_t flags,
                 const wchar_t* format, va_list args) {
  LogFunction f = g_log_function.load(std::memory_order_relaxed);
  if (!f || !LogLevelEnabled(flags)) return;
  f((flags & kLogCallerBits) | channel_bit, channel_name, format, args);
}

void LogChannel(uint32_t channel_bit, const wchar_t* channel_name, uint32_t flags,
                const wchar_t* format, ...) {
  if (!LogWriterEnabled(flags)) return;
  va_list args;
  va_start(args, format);
  LogChannelV(channel_bit, channel_name, flags, format, args);
  va_end(args);
}

void OpenLog(int level, const char* path, uint32_t channel_mask, uint32_t log_flags) {
  if (level > 6) level = 6;
  g_level.store(level);
  g_saved_level.store(level);
  g_log_flags.store(log_flags);

  Output& out = Out();
  std::lock_guard guard(out.lock);
  if (log_flags & kLogOpenStderr) {
    CloseFileLocked(out);
  } else if (path && path[0] && std::strcmp(path, "stderr") != 0) {
    std::string full = ResolveLogPath(path);
    CreateParentFolders(full);
    // Append mode (O_APPEND): every write goes to the file's current end, so a
    // file that logrotate's copytruncate cuts to nothing while the program runs
    // simply starts again from its beginning. Opened without blocking: a named
    // pipe that nobody reads fails to open instead of holding the start, and a
    // pipe, socket or terminal (/dev/stdout under a supervisor's log reader)
    // that stops taking lines loses them as standard error does.
    FILE* f = nullptr;
    bool stream = false;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666);
    if (fd >= 0) {
      struct stat st {};
      stream = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
      f = ::fdopen(fd, "a");
      if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
      }
    }
    if (f) {
      CloseFileLocked(out);
      out.file = f;
      out.stream = stream;
      out.path = full;
      out.lost = 0;  // lines standard error lost are not the file's
    } else {
      int err = errno;
      std::fprintf(stderr,
                   "A '%s' log file megnyitása sikertelen, a program az stderr-re naplóz a "
                   "továbbiakban (%d).\n",
                   full.c_str(), err);
      std::fflush(stderr);
      CloseFileLocked(out);
    }
  }
  g_mask.store((channel_mask ? channel_mask : kLogDefaultChannels) | kLogChannelClient);
  if (!(log_flags & kLogOpenKeepBuffering)) out.ready = true;
  FlushLocked(out);
}

void FlushLog() {
  Output& out = Out();
  std::lock_guard guard(out.lock);
  FlushLocked(out);
}

void CloseLog() {
  Output& out = Out();
  std::lock_guard guard(out.lock);
  if (!out.file) return;
  std::fflush(out.file);
  struct stat st;
  if (::fstat(fileno(out.file), &st) == 0 && st.st_size > 0) std::fputc('\n', out.file);
  FlushLocked(out);
  CloseFileLocked(out);
}

int SetLogLevel(int level) {
  if (level == 0)
    level = g_saved_level.load();
  else if (level > 6)
    level = 6;
  g_level.store(level);
  return level;
}

int GetLogLevel() { return g_level.load(); }
uint32_t GetLogChannels() { return g_mask.load(); }

std::string GetAppDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // the base directory rules ignore relative values
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0]) {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir)
      home = pw.pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.local/share";
}

}  // namespace qn
