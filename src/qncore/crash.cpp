// The crash reporter's settings, installation, policy and fatal-signal handler.
// The report path (HandleException) is shared by the signal handler and the
// failed checks and calls only async-signal-safe functions; what it needs is
// prepared by InstallCrashHandler.
#include "qncore/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/program_path.h"
#include "platform/temp_file.h"
#include "qncore/crash_internal.h"
#include "qncore/failed_check.h"

namespace qn {
namespace crash_detail {

namespace {

CrashSettings g_settings;
std::atomic<uint32_t> g_flags{0};
bool g_reporter_folder_set = false;  // by SetCrashReporterFolder

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_previous_actions[kFatalSignalCount];
bool g_installed = false;

// One report at a time: the owner is the thread id of the thread making it.
std::atomic<long> g_owner{0};
std::atomic<bool> g_in_signal{false};
std::atomic<bool> g_replaying{false};
std::atomic<uint32_t> g_current_code{0};
std::atomic<bool> g_reraising{false};

// Log messages made inside a signal handler, replayed to the log at the end.
char g_pending[8192];
size_t g_pending_len = 0;

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

void WriteStderr(const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// UTF-8 to wide text into a fixed buffer (bytes that are not UTF-8 are taken
// as Latin-1); async-signal-safe.
void Utf8ToWide(const char* in, wchar_t* out, size_t size) {
  size_t o = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p != 0 && o + 1 < size) {
    uint32_t c = *p;
    int more = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c >= 0x80 && more == 0) {
      out[o++] = static_cast<wchar_t>(c);
      ++p;
      continue;
    }
    uint32_t v = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
    int i = 1;
    for (; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) break;
      v = (v << 6) | (p[i] & 0x3F);
    }
    if (i <= more) {
      out[o++] = static_cast<wchar_t>(c);
      ++p;
      continue;
    }
    out[o++] = static_cast<wchar_t>(v);
    p += more + 1;
  }
  out[o] = L'\0';
}

void WideToUtf8(const wchar_t* in, size_t max_chars, char* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; in[i] != L'\0' && i < max_chars; ++i) {
    uint32_t c = static_cast<uint32_t>(in[i]);
    char b[4];
    int n;
    if (c < 0x80) {
      b[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<char>(0xC0 | (c >> 6));
      b[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (c >> 12));
      b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (o + static_cast<size_t>(n) + 1 > size) break;
    for (int k = 0; k < n; ++k) out[o++] = b[k];
  }
  out[o] = '\0';
}

void LogText(const char* text) {
  static wchar_t wide[8192];
  Utf8ToWide(text, wide, sizeof wide / sizeof wide[0]);
  LogException(1, L"%s", wide);
}

// Replays the messages kept during a signal to the log. The log may lock or
// allocate, which a crashed process cannot promise to survive: an alarm ends
// the process if the log does not come back, and a fault in it is ignored.
void ReplayPendingToLog() {
  if (g_pending_len == 0 || g_settings.log.load() == nullptr) return;
  struct sigaction alarm_action {};
  alarm_action.sa_handler = [](int) { _exit(static_cast<int>(g_current_code.load() & 0xFF)); };
  sigemptyset(&alarm_action.sa_mask);
  sigaction(SIGALRM, &alarm_action, nullptr);
  sigset_t alarm_set;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_set, nullptr);
  alarm(2);
  g_replaying = true;
  for (size_t at = 0; at < g_pending_len;) {
    const char* text = g_pending + at;
    LogText(text);
    at += strlen(text) + 1;
  }
  g_replaying = false;
  alarm(0);
  g_pending_len = 0;
}

// The text of a report that could not be made, and the end of the process.
[[noreturn]] void ReportFailed(uint32_t new_code) {
  uint32_t original = g_current_code.load();
  if (!g_replaying) {
    FixedText<256> text;
    text.Add("\nCrash report failed with code 0x")
        .AddHex(new_code, 8)
        .Add("\nThe original crash code was 0x")
        .AddHex(original, 8)
        .Add("\n\n");
    WriteStderr(text.c_str());
  }
  _exit(static_cast<int>(original & 0xFF));
}

void AcquireReport(long tid) {
  // Another thread's report is finished before this one starts; a report that
  // does not end within seconds is not waited for longer.
  long expected = 0;
  for (int i = 0; i < 3000 && !g_owner.compare_exchange_strong(expected, tid); ++i) {
    expected = 0;
    struct timespec ts = {0, 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  g_owner = tid;
}

void ReleaseReport() { g_owner = 0; }

struct Exception {
  uint32_t code = 0;
  uintptr_t address = 0;
  bool failed_check = false;
  uint32_t kind = 0, module_code = 0, line = 0;
  const char* source_path = nullptr;
  bool access = false;  // an access violation with the accessed address
  bool write = false;
  uintptr_t accessed = 0;
};

// The report for an exception that reached the reporter. Returns true when
// execution is to continue (a failed check that is only logged or dumped);
// otherwise the caller ends the process.
bool HandleException(const Exception& e, bool in_signal) {
  static FixedText<4096> text;
  static PathText dump_path;
  static char reporter[kPathSize];
  const uint32_t flags = g_flags.load();
  const uint32_t code = e.code & ~0x10000000u;
  g_current_code = code;

  text.Clear();
  text.Add("Quenrel Exception (")
      .Add(g_settings.program)
      .Add(") ")
      .Add(kVersionText)
      .AddChar('.')
      .AddDec(kBuildNumber)
      .AddChar('\n')
      .Add(ExceptionName(code))
      .Add(" occured\n\nCode: 0x")
      .AddHex(code, 8)
      .Add(" address: 0x")
      .AddHex(e.address, 8)
      .AddChar('\n');

  bool forced_dump = false;
  if (e.failed_check) {
    text.Add("Additional information: 0x")
        .AddHex(e.kind, 8)
        .Add(" 0x")
        .AddHex(e.module_code, 8)
        .Add("\nFile: ")
        .Add(e.source_path != nullptr ? e.source_path : "")
        .Add(" Line: ")
        .AddInt(static_cast<int32_t>(e.line))
        .AddChar('\n');
    CheckOutcome outcome = ClassifyFailedCheck(e.kind, e.module_code, flags);
    // Before the reporter is installed there is no crash folder to write into:
    // a check to be dumped is only logged, a fatal one is shown and ends.
    if (!g_installed && outcome == CheckOutcome::DumpAndContinue) outcome = CheckOutcome::Continue;
    if (!g_installed && outcome == CheckOutcome::Crash) {
      Message(text.c_str(), true);
      return false;
    }
    switch (outcome) {
      case CheckOutcome::Continue: {
        static FixedText<4096 + 4> line;
        line.Clear();
        line.AddChar('\n').Add(text.c_str()).AddChar('\n');
        Message(line.c_str(), false);
        return true;
      }
      case CheckOutcome::DumpAndContinue:
        forced_dump = true;
        break;
      case CheckOutcome::Crash:
        break;
    }
  }
  if (code == kExceptionAccessViolation && e.access) {
    text.Add("Additional information: 0x")
        .AddHex(e.accessed, 8)
        .Add(" [")
        .Add(e.write ? "write" : "read")
        .Add("]\n");
  }

  bool folder_style = false;
  bool reporter_found = FindCrashReporter(reporter, sizeof reporter, &folder_style);
  const LocalTime now = LocalNow(in_signal);
  bool send = false;
  if ((flags & kCrashAlwaysDump) != 0 || forced_dump) {
    DumpPathAt(now, dump_path);
    bool written = !dump_path.truncated() && WriteDumpFile(dump_path.c_str(), text.c_str());
    if (written) {
      static FixedText<kPathSize + 64> msg;
      msg.Clear();
      msg.Add("Crash dump has been written to '").Add(dump_path.c_str()).Add("'\n");
      Message(msg.c_str(), false);
    }
    if ((written || forced_dump) && e.failed_check) {
      if (reporter_found && folder_style && (flags & kCrashNoReporter) == 0)
        StartReporterAt(now, "", (flags & kCrashConsoleMode) != 0, true);
      return true;
    }
    send = true;
  } else {
    if ((flags & kCrashConsoleMode) != 0) {
      static FixedText<4096 + 4> line;
      line.Clear();
      line.Add(text.c_str()).AddChar('\n');
      Message(line.c_str(), false);
    }
    send = true;
  }

  // Without console mode the text is shown: a box becomes a line on standard
  // error. Asking before sending (0x01) is not offered: no one can answer.
  if ((flags & kCrashConsoleMode) == 0) Message(text.c_str(), true);

  if (send && (flags & kCrashNoReporter) == 0) {
    DumpPathAt(now, dump_path);
    if (!dump_path.truncated() && WriteDumpFile(dump_path.c_str(), text.c_str())) {
      StartReporterAt(now, dump_path.c_str(), (flags & kCrashConsoleMode) != 0, true);
    } else if ((flags & kCrashConsoleMode) != 0) {
      Message("A hibakeresési információk írása sikertelen.\n", false);
    } else {
      Message("A hibakeresési információk írása sikertelen.", true);
    }
  }
  return false;
}

// The exception a fatal signal stands for.
Exception FromSignal(int sig, const siginfo_t* info, const void* context) {
  Exception e;
  uintptr_t pc = 0;
  uintptr_t sp = 0;
  bool write = false;
#if defined(__x86_64__)
  if (context != nullptr) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    write = (uc->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;  // page-fault error code: a write
  }
#else
  (void)context;
#endif
  const uintptr_t addr = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  const int si_code = info != nullptr ? info->si_code : 0;
  e.address = pc != 0 ? pc : addr;
  switch (sig) {
    case SIGSEGV:
      // A fault just below the stack pointer is the stack running out.
      if (sp != 0 && addr <= sp + 4096 && addr + 65536 >= sp) {
        e.code = kExceptionStackOverflow;
      } else {
        e.code = kExceptionAccessViolation;
        e.access = true;
        e.write = write;
        e.accessed = addr;
      }
      break;
    case SIGBUS:
      e.code = si_code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
      break;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTOVF: e.code = 0xC0000095u; break;
        case FPE_FLTDIV: e.code = 0xC000008Eu; break;
        case FPE_FLTOVF: e.code = 0xC0000091u; break;
        case FPE_FLTUND: e.code = 0xC0000093u; break;
        case FPE_FLTRES: e.code = 0xC000008Fu; break;
        case FPE_FLTINV: e.code = 0xC0000090u; break;
        case FPE_FLTSUB: e.code = 0xC000008Cu; break;
        default: e.code = 0xC0000094u; break;  // FPE_INTDIV and anything else
      }
      break;
    case SIGILL:
      e.code = si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? 0xC0000096u : 0xC000001Du;
      break;
    default:  // SIGABRT: the program declared it cannot go on
      e.code = kExceptionNoncontinuable;
      break;
  }
  return e;
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const long tid = CurrentThreadId();
  Exception e = FromSignal(sig, info, context);
  if (g_reraising) _exit(static_cast<int>(g_current_code.load() & 0xFF));
  if (g_owner.load() == tid) ReportFailed(e.code & ~0x10000000u);  // a fault while reporting
  AcquireReport(tid);
  g_in_signal = true;
  g_pending_len = 0;
  HandleException(e, true);
  ReplayPendingToLog();
  const uint32_t code = e.code & ~0x10000000u;
  if ((g_flags.load() & kCrashConsoleMode) != 0) _exit(static_cast<int>(code & 0xFF));
  // Otherwise the system's own handling of the signal ends the process. The
  // default action is set with the system call itself: a sanitizer runtime may
  // keep its own handler in place of the C library's SIG_DFL.
  g_reraising = true;
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
  } dfl = {SIG_DFL, 0, nullptr, 0};
  syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(static_cast<int>(code & 0xFF));
}

// The alternate signal stack of one thread, freed when the thread ends.
class AltStack {
 public:
  AltStack() {
    size_ = 64 * 1024;
    long min = sysconf(_SC_MINSIGSTKSZ);
    if (min > 0 && static_cast<size_t>(min) * 4 > size_) size_ = static_cast<size_t>(min) * 4;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = size_;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(p, size_);
      return;
    }
    memory_ = p;
  }
  ~AltStack() {
    if (memory_ == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(memory_, size_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

void SetFolderSetting(char* out, const char* folder) {
  PathText t;
  t.Add(folder);
  if (!t.empty() && t.c_str()[t.size() - 1] != '/') t.AddChar('/');
  CopyText(out, kPathSize, t.truncated() ? "" : t.c_str());
}

void PrepareFolders() {
  if (!g_reporter_folder_set) SetFolderSetting(g_settings.reporter_folder, port::ProgramFolder().c_str());
  SetFolderSetting(g_settings.temp_folder, port::TempFolder().c_str());
  // A service keeps its reports under the all-users profile. Without that
  // variable (usual on Linux) the reference stays unexpanded, and the dated
  // temporary folder is used as for any other program.
  g_settings.service_folder[0] = '\0';
  const std::optional<std::string> service = port::GetEnv("QN_SERVICE_NAME");
  const std::optional<std::string> all_users = port::GetEnv("ALLUSERSPROFILE");
  if (service && !service->empty() && all_users && !all_users->empty())
    SetFolderSetting(g_settings.service_folder, port::ExpandEnvironment("%ALLUSERSPROFILE%/" + *service).c_str());
  // The signal handler's clock needs the local time's offset from UTC.
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) g_settings.utc_offset_seconds = local.tm_gmtoff;
}

}  // namespace

CrashSettings& Settings() { return g_settings; }
std::atomic<uint32_t>& Flags() { return g_flags; }
bool InSignal() { return g_in_signal.load(); }

LocalTime LocalNow(bool in_signal) {
  if (in_signal) return LocalNowFromClock();
  const port::LocalTime t = port::GetLocalTime();
  return LocalTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

void Message(const char* text, bool box) {
  if (box) {
    // A message box becomes a line on standard error, captioned with the title.
    WriteStderr(g_settings.title);
    WriteStderr(": ");
    WriteStderr(text);
    WriteStderr("\n");
    return;
  }
  if (InSignal()) {
    WriteStderr(text);
    size_t n = strlen(text);
    if (g_pending_len + n + 1 <= sizeof g_pending) {
      memcpy(g_pending + g_pending_len, text, n + 1);
      g_pending_len += n + 1;
    }
    return;
  }
  LogText(text);
}

}  // namespace crash_detail

using namespace crash_detail;

int InstallCrashHandler(bool install, const wchar_t* title, const wchar_t* program_name, CrashLogSink log) {
  if (!install) {
    if (g_installed) {
      for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
      g_installed = false;
    }
    g_settings.log = nullptr;
    return 1;
  }
  if (title != nullptr) WideToUtf8(title, 128, g_settings.title, sizeof g_settings.title);
  if (program_name != nullptr) WideToUtf8(program_name, 64, g_settings.program, sizeof g_settings.program);
  g_settings.log = log;
  PrepareFolders();
  // The first backtrace loads the unwinder; later ones then need no allocation.
  void* frames[4];
  backtrace(frames, 4);
  InstallCrashStackForThread();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kFatalSignalCount; ++i)
    sigaction(kFatalSignals[i], &action, g_installed ? nullptr : &g_previous_actions[i]);
  g_installed = true;
  return 1;
}

uint32_t SetCrashFlags(uint32_t flags) { return g_flags.exchange(flags); }
uint32_t GetCrashFlags() { return g_flags.load(); }

int LogException(uint32_t flags, const wchar_t* format, ...) {
  CrashLogSink sink = g_settings.log.load();
  if (sink == nullptr || !LogLevelEnabled(flags & kLogLevelMask)) return 0;
  va_list args;
  va_start(args, format);
  sink((flags & kLogCallerBits) | kLogChannelClient, L"EXCEPTION", format, args);
  va_end(args);
  return 1;
}

void InstallCrashStackForThread() { thread_local AltStack stack; }

const char* ExceptionName(uint32_t code) {
  switch (code & ~0x10000000u) {
    case 0x454E51: return "QUENREL_RUNTIME_EXCEPTION";
    case 0x80000001: return "EXCEPTION_GUARD_PAGE";
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return "UNKNOWN_EXCEPTION";
  }
}

size_t GetCrashFolder(char* buffer, size_t size) { return CrashFolderAt(LocalNow(InSignal()), buffer, size); }

bool WriteCrashDump(char* path, size_t size, const char* report_text) {
  PathText p;
  DumpPathAt(LocalNow(InSignal()), p);
  CopyText(path, size, p.c_str());
  return !p.truncated() && WriteDumpFile(p.c_str(), report_text);
}

int StartCrashReporter(const char* dump_path, bool quiet, bool delete_after) {
  return StartReporterAt(LocalNow(InSignal()), dump_path, quiet, delete_after);
}

void SetCrashReporterFolder(const char* folder) {
  SetFolderSetting(g_settings.reporter_folder, folder != nullptr ? folder : "");
  g_reporter_folder_set = true;
}

void ReportFailedCheck(uint32_t kind, uint32_t module_code, uint32_t line, const char* source_path,
                       uintptr_t address) {
  Exception e;
  e.code = kFailedCheckCode;
  e.address = address;
  e.failed_check = true;
  e.kind = kind;
  e.module_code = module_code;
  e.line = line;
  e.source_path = source_path;
  const long tid = CurrentThreadId();
  if (g_owner.load() == tid) ReportFailed(kFailedCheckCode);  // raised while reporting
  AcquireReport(tid);
  const bool go_on = HandleException(e, false);
  ReleaseReport();
  if (go_on) return;
  _exit(static_cast<int>(kFailedCheckCode & 0xFF));
}

}  // namespace qn
