// The crash report on disk and the crash-reporter program: the crash folder,
// the report file (report text, backtrace, memory map) and the reporter's start.
// Every function here is async-signal-safe; paths are prepared at installation.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qncore/crash_internal.h"

extern char** environ;

namespace qn {
namespace crash_detail {

namespace {

// The reporters looked for beside the program, in this order. The first two
// take the crash folder and the process id; the others take the report file.
struct ReporterName {
  const char* name;
  bool folder_style;
};
constexpr ReporterName kReporters[] = {
    {"crshrprt", true},      {"dxm/crshrprt", true}, {"dxm/crashrep", false},
    {"dxm/crashrpt", false}, {"crashrep", false},    {"crashrpt", false},
};

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return WriteAll(fd, s, n);
}

void CopyFileInto(int out, const char* path) {
  static char buffer[4096];
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(out, buffer, static_cast<size_t>(n))) break;
  }
  close(in);
}

// A folder is usable when it is a real folder (not a link), ours, and private;
// a folder of ours with a wider mode is narrowed to 0700.
bool UsableFolder(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) return false;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    if (lstat(path, &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0) return false;
  return true;
}

bool ContainsBlank(const char* s) {
  for (; *s != '\0'; ++s)
    if (*s == ' ') return true;
  return false;
}

template <size_t N>
void AddQuotedWhenBlank(FixedText<N>& out, const char* s) {
  if (ContainsBlank(s)) {
    out.AddChar('"').Add(s).AddChar('"');
  } else {
    out.Add(s);
  }
}

}  // namespace

size_t CopyText(char* out, size_t size, const char* in) {
  if (size == 0) return 0;
  size_t n = 0;
  if (in != nullptr)
    for (; in[n] != '\0' && n + 1 < size; ++n) out[n] = in[n];
  out[n] = '\0';
  return n;
}

size_t CrashFolderAt(const LocalTime& now, char* buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  const CrashSettings& s = Settings();
  PathText folder;
  if (s.service_folder[0] != '\0') {
    folder.Add(s.service_folder);
  } else if (s.temp_folder[0] != '\0') {
    folder.Add(s.temp_folder)
        .Add("quenrel.")
        .Add(s.program)
        .AddChar('.')
        .AddDec(now.year, 4)
        .AddChar('.')
        .AddDec(now.month, 2)
        .AddChar('.')
        .AddDec(now.day, 2)
        .AddChar('.')
        .AddDec(static_cast<uint64_t>(getpid()))
        .AddChar('/');
  }
  if (folder.empty() || folder.truncated() || folder.size() + 1 > size) return 0;
  // Create or check the folder without its trailing '/'.
  PathText bare;
  bare.Add(folder.c_str());
  char* p = const_cast<char*>(bare.c_str());
  size_t len = bare.size();
  while (len > 1 && p[len - 1] == '/') p[--len] = '\0';
  if (!UsableFolder(p)) return 0;
  return CopyText(buffer, size, folder.c_str());
}

void DumpPathAt(const LocalTime& now, PathText& path) {
  const CrashSettings& s = Settings();
  char folder[kPathSize];
  CrashFolderAt(now, folder, sizeof folder);
  path.Clear();
  path.Add(folder)
      .Add("minidump_")
      .Add(s.program)
      .AddChar('_')
      .AddDec(kBuildNumber)
      .AddChar('_')
      .AddDec(s.instance)
      .AddChar('_')
      .AddDec(now.year, 4)
      .AddDec(now.month, 2)
      .AddDec(now.day, 2)
      .AddChar('_')
      .AddDec(now.hour, 2)
      .AddDec(now.minute, 2)
      .AddDec(now.second, 2)
      .AddChar('_')
      .Add(s.host_tag)
      .Add(".dmp");
}

bool WriteDumpFile(const char* path, const char* report_text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);  // a replaced file keeps its old mode otherwise
  bool ok = WriteText(fd, report_text);
  static void* frames[64];
  int count = backtrace(frames, 64);
  ok = ok && WriteText(fd, "\nBacktrace:\n");
  if (ok && count > 0) backtrace_symbols_fd(frames, count, fd);
  ok = ok && WriteText(fd, "\nMemory map:\n");
  if (ok) CopyFileInto(fd, "/proc/self/maps");
  if (close(fd) != 0) ok = false;
  return ok;
}

int StartReporterAt(const LocalTime& now, const char* dump_path, bool quiet, bool delete_after) {
  static char reporter[kPathSize];
  static char folder[kPathSize];
  static FixedText<24> pid_text;
  static FixedText<kPathSize + 64> arg_text;
  static FixedText<kPathSize * 2 + 256> msg;

  bool folder_style = false;
  bool found = FindCrashReporter(reporter, sizeof reporter, &folder_style);
  if (!found) {
    // Nothing beside the program: the start below fails with "not found".
    CopyText(reporter, sizeof reporter, Settings().reporter_folder);
    folder_style = false;
  }
  const char* argv[8];
  int argc = 0;
  argv[argc++] = reporter;
  arg_text.Clear();
  pid_text.Clear();
  pid_text.AddDec(static_cast<uint64_t>(getpid()));
  if (folder_style) {
    CrashFolderAt(now, folder, sizeof folder);
    arg_text.Add(" /dir ");
    AddQuotedWhenBlank(arg_text, folder);
    arg_text.Add(" /pid ").Add(pid_text.c_str()).AddChar(' ');
    argv[argc++] = "/dir";
    argv[argc++] = folder;
    argv[argc++] = "/pid";
    argv[argc++] = pid_text.c_str();
  } else if (dump_path == nullptr || dump_path[0] == '\0') {
    return 0;
  }
  if (quiet) {
    arg_text.Add(" /quiet ");
    argv[argc++] = "/quiet";
  }
  if (delete_after) {
    arg_text.Add(" /delete ");
    argv[argc++] = "/delete";
  }
  if (!folder_style) {
    AddQuotedWhenBlank(arg_text, dump_path);
    argv[argc++] = dump_path;
  }
  argv[argc] = nullptr;

  if (quiet) {
    msg.Clear();
    msg.Add("A hibajelentő indítása: \"").Add(reporter).Add("\"").Add(arg_text.c_str()).AddChar('\n');
    Message(msg.c_str(), false);
  }

  int error = 0;
  pid_t child = -1;
  int status_pipe[2];
  if (!found) {
    error = ENOENT;
  } else if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    error = errno;
  } else {
    // A plain clone without the C library's fork handlers, which may need
    // locks held by the crashed thread. The child tells an exec failure
    // through the pipe, which closes by itself when execve succeeds.
    child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (child == 0) {
      if (folder_style) {
        // A reporter that is not waited for is started from a further child
        // that ends at once, so that no zombie stays behind in a program that
        // goes on; the reporter is given the process id as an argument.
        pid_t grandchild = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (grandchild < 0) {
          int e = errno;
          ssize_t ignored = write(status_pipe[1], &e, sizeof e);
          (void)ignored;
        }
        if (grandchild != 0) _exit(grandchild < 0 ? 127 : 0);
      }
      // The child keeps standard input, output and error and nothing else.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const unsigned keep = static_cast<unsigned>(status_pipe[1]);
      if (keep > 3) syscall(SYS_close_range, 3u, keep - 1, 0u);
      syscall(SYS_close_range, keep + 1, ~0u, 0u);
      execve(reporter, const_cast<char* const*>(argv), environ);
      int e = errno != 0 ? errno : ENOEXEC;
      ssize_t ignored = write(status_pipe[1], &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
    if (child < 0) error = errno;
    close(status_pipe[1]);
    if (child > 0) {
      int e = 0;
      ssize_t n;
      while ((n = read(status_pipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
      }
      if (n == static_cast<ssize_t>(sizeof e) || folder_style) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
      if (n == static_cast<ssize_t>(sizeof e)) {
        error = e;
        child = -1;
      }
    }
    close(status_pipe[0]);
  }

  if (child < 0) {
    msg.Clear();
    msg.Add("A hibajelentő indítása sikertelen, a hiba kódja: ")
        .AddDec(static_cast<uint64_t>(error))
        .Add(".\n\nA hibajelentés az alábbi fájlban található:\n")
        .Add(dump_path != nullptr ? dump_path : "")
        .AddChar('\n');
    Message(msg.c_str(), !quiet);
    return 0;
  }
  if (!folder_style) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (quiet) {
      uint32_t code = 0;
      if (r == child) code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                               : 0x80u | static_cast<uint32_t>(WTERMSIG(status));
      msg.Clear();
      msg.Add("A hibajelentő kilépési kódja: 0x").AddHex(code, 8).AddChar('\n');
      Message(msg.c_str(), false);
    }
  }
  return 1;
}

LocalTime LocalNowFromClock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = static_cast<int64_t>(ts.tv_sec) + Settings().utc_offset_seconds;
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t sod = secs - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return LocalTime{static_cast<unsigned>(y),         static_cast<unsigned>(m),
                   static_cast<unsigned>(d),         static_cast<unsigned>(sod / 3600),
                   static_cast<unsigned>(sod / 60 % 60), static_cast<unsigned>(sod % 60)};
}

}  // namespace crash_detail

using namespace crash_detail;

bool FindCrashReporter(char* buffer, size_t size, bool* folder_style) {
  const CrashSettings& s = Settings();
  // Without the program's folder nothing is looked for (never the current folder).
  if (s.reporter_folder[0] != '/') {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  for (const ReporterName& r : kReporters) {
    PathText path;
    path.Add(s.reporter_folder).Add(r.name);
    struct stat st;
    if (!path.truncated() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      CopyText(buffer, size, path.c_str());
      if (folder_style != nullptr) *folder_style = r.folder_style;
      return true;
    }
  }
  if (size > 0) buffer[0] = '\0';
  return false;
}

}  // namespace qn
