// The server bootstrap: configuration, YAZ's log, the server run and its stop.
//
// How the stop works on Linux. YAZ runs in threaded mode: its listener loop
// runs on the calling thread and every association on a thread YAZ creates.
// The listener loop ends only when its poll is interrupted by a signal after
// YAZ's own SIGTERM handler has set YAZ's termination flag; the association
// loops do not look at that flag, and statserv_sc_stop only marks the listener
// and frees control data the association threads still read. So:
//  - The console signals are blocked in every thread and taken by the console
//    control with sigwait, so YAZ's SIGTERM handler never receives one. While
//    the server starts, a guard thread watches for YAZ to install that handler,
//    puts it on a signal of our own (kWakeSignal) and gives SIGTERM its previous
//    action back.
//  - StopServer marks the stop: Init refuses new sessions, the waits of the
//    live sessions on the server end, and the guard thread sends kWakeSignal
//    to the listener thread until its loop has ended.
//  - Then, on the listener thread, every accepted association socket is shut
//    down, which ends each association's loop through YAZ's ordinary "closed
//    by client" path (Close handler included), and StartServer waits until no
//    session and no handler is left before it returns.
// YAZ keeps its listening socket after its loop has ended; the process runs the
// server once.
#include "dbclient/qnz3950/ztest.h"

#include <arpa/inet.h>
#include <errno.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <yaz/backend.h>
#include <yaz/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/cmdline.h"
#include "client/config.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/log.h"
#include "client/events.h"
#include "client/manager.h"
#include "client/runframe.h"
#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/ber_strings.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/dropped_requests.h"
#include "dbclient/qnz3950/init.h"
#include "dbclient/qnz3950/listener_threads.h"
#include "dbclient/qnz3950/oid_compare.h"
#include "dbclient/qnz3950/pipelined_requests.h"
#include "dbclient/qnz3950/request_bounds.h"
#include "dbclient/qnz3950/unread_answers.h"
#include "dbclient/qnz3950/yaz_log_levels.h"
#include "dbclient/qnz3950/yaz_log_sink.h"
#include "platform/program_path.h"
#include "qncore/codeset.h"
#include "qncore/console.h"

namespace qn {

namespace {

constexpr int kWakeSignal = SIGUSR2;
// YAZ's file lines: no time stamp (the mark comes first) and no buffering.
constexpr int kYazFileLevelBits = YLOG_NOTIME | YLOG_FLUSH;
// How long the end of a run waits for the associations to close.
constexpr std::chrono::milliseconds kCloseWait{10000};

// YAZ's log mask from "yaz_loglevel". YAZ's option parsing puts its own default
// mask back; its start hook, which runs after the parsing, sets this one again.
std::atomic<int> g_yaz_log_mask{YazLogMask(13) | kYazFileLevelBits};
void ApplyYazLogMask(statserv_options_block*) { yaz_log_init_level(g_yaz_log_mask.load()); }

std::mutex g_stop_lock;
uint32_t g_stop_flag = 0;  // guarded by g_stop_lock
std::atomic<bool> g_stop_requested{false};

bool HandlerOf(const struct sigaction& action, void (**handler)(int)) {
  if (action.sa_flags & SA_SIGINFO) return false;
  if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) return false;
  *handler = action.sa_handler;
  return true;
}

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction == b.sa_sigaction;
  return a.sa_handler == b.sa_handler;
}

// One run of YAZ's listener on the calling thread, with its guard thread.
class ListenerRun {
 public:
  ListenerRun() : listener_(pthread_self()) {
    sigaction(SIGTERM, nullptr, &saved_term_);
    guard_ = std::thread([this] { Guard(); });
  }
  ~ListenerRun() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    guard_.join();
    if (!captured_) TakeYazHandler();  // YAZ may have installed it without being seen
  }
  ListenerRun(const ListenerRun&) = delete;
  ListenerRun& operator=(const ListenerRun&) = delete;

  void Notify() { wake_.notify_all(); }

 private:
  // When YAZ has put its handler on SIGTERM: that handler goes to kWakeSignal
  // and SIGTERM gets its previous action back. True once done.
  bool TakeYazHandler() {
    struct sigaction current{};
    sigaction(SIGTERM, nullptr, &current);
    void (*yaz_handler)(int) = nullptr;
    if (SameAction(current, saved_term_) || !HandlerOf(current, &yaz_handler)) return false;
    struct sigaction wake{};
    wake.sa_handler = yaz_handler;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // the listener's poll must see EINTR
    sigaction(kWakeSignal, &wake, nullptr);
    sigaction(SIGTERM, &saved_term_, nullptr);
    captured_ = true;
    return true;
  }

  void Guard() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!done_) {
      if (!captured_) TakeYazHandler();
      if (captured_ && g_stop_requested.load()) {
        pthread_kill(listener_, kWakeSignal);
        wake_.wait_for(guard, std::chrono::milliseconds(5));
      } else if (!captured_) {
        wake_.wait_for(guard, std::chrono::milliseconds(1));
      } else {
        wake_.wait_for(guard, std::chrono::milliseconds(100));
      }
    }
  }

  pthread_t listener_;
  struct sigaction saved_term_{};
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  bool captured_ = false;
  std::thread guard_;
};

std::mutex g_run_lock;
ListenerRun* g_run = nullptr;  // guarded by g_run_lock

// The local address every accepted association socket of a listen address has.
struct ListenKey {
  int family = AF_UNSPEC;  // AF_INET (also INET6) or AF_UNIX
  uint16_t port = 0;
  std::string path;
};

bool ParseListenKey(const std::string& address, ListenKey* key) {
  std::string rest = address;
  const size_t colon = rest.find(':');
  std::string scheme = colon == std::string::npos ? "" : rest.substr(0, colon);
  if (scheme == "unix") {
    key->family = AF_UNIX;
    key->path = rest.substr(colon + 1);
    const size_t options = key->path.find(':');
    if (options != std::string::npos) key->path.resize(options);
    return !key->path.empty();
  }
  const size_t last = rest.rfind(':');
  if (last == std::string::npos) return false;
  std::string port = rest.substr(last + 1);
  while (!port.empty() && port.back() == '/') port.pop_back();
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (!port.empty() && end && *end == '\0') {
    key->port = static_cast<uint16_t>(number);
  } else {
    servent* service = getservbyname(port.c_str(), "tcp");
    if (!service) return false;
    key->port = ntohs(static_cast<uint16_t>(service->s_port));
  }
  key->family = AF_INET;
  return true;
}

bool IsAssociationSocket(int fd, const ListenKey& key) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int listening = 0;
  socklen_t size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) return false;
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return false;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) return false;
  if (key.family == AF_UNIX) {
    if (local.ss_family != AF_UNIX) return false;
    const auto* un = reinterpret_cast<const sockaddr_un*>(&local);
    return key.path == un->sun_path;
  }
  if (local.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port) == key.port;
  if (local.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port) == key.port;
  return false;
}

// Shuts down every accepted socket of the listen address (the descriptors stay
// YAZ's); returns how many.
int ShutdownAssociationSockets(const std::string& listen_address) {
  ListenKey key;
  if (!ParseListenKey(listen_address, &key)) return 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  std::vector<int> fds;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  int count = 0;
  for (int fd : fds) {
    if (IsAssociationSocket(fd, key) && shutdown(fd, SHUT_RDWR) == 0) ++count;
  }
  return count;
}

// The schemes YAZ knows at the start of a listen address.
constexpr const char* kSchemes[] = {"tcp:", "ssl:", "unix:", "http:", "https:"};

// The length of the scheme the address begins with; 0 for none.
size_t SchemeLength(const std::string& address) {
  for (const char* scheme : kSchemes) {
    if (address.compare(0, std::strlen(scheme), scheme) == 0) return std::strlen(scheme);
  }
  return 0;
}

// Why a listen address cannot be listened on, in the system's words: the
// address is resolved and bound once more (YAZ's own line may lack the reason).
std::string ListenFailureText(const std::string& address) {
  const size_t scheme = SchemeLength(address);
  if (address.compare(0, scheme, "unix:") == 0) {
    const std::string path = address.substr(scheme, address.find(':', scheme) - scheme);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path.size() >= sizeof un.sun_path) {
      close(fd);
      return std::strerror(ENAMETOOLONG);
    }
    std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
    const int error = errno;
    close(fd);
    if (bound == 0) unlink(path.c_str());
    return bound == 0 ? std::string() : std::strerror(error);
  }
  const std::string rest = address.substr(scheme);
  const size_t colon = rest.rfind(':');
  std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
  std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  while (!port.empty() && port.back() == '/') port.pop_back();
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int resolved =
      getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) return gai_strerror(resolved);
  std::string text;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      text = std::strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int bound = bind(fd, a->ai_addr, a->ai_addrlen);
    const int error = errno;
    close(fd);
    if (bound == 0) {
      text.clear();
      break;
    }
    text = std::strerror(error);
  }
  freeaddrinfo(found);
  return text;
}

std::atomic<bool> g_listen_failed{false};

}  // namespace

std::string MakeListenAddress(const std::string& value) {
  // "any:" and "@:" name every address only where the host part begins (at the
  // start, or after a scheme of YAZ's): a host name that merely contains them
  // stays as it is.
  const size_t host = SchemeLength(value);
  const bool has_scheme = host != 0;
  std::string address = value;
  if (value.compare(0, 5, "unix:") != 0) {  // a socket path is taken as it stands
    for (const char* every : {"any:", "@:"}) {
      if (address.compare(host, std::strlen(every), every) == 0) {
        address.replace(host, std::strlen(every), "0.0.0.0:");
        break;
      }
    }
  }
  return has_scheme ? address : "tcp:" + address;
}

std::string ListenPortProblem(const std::string& address) {
  const size_t scheme = SchemeLength(address);
  if (address.compare(0, scheme, "unix:") == 0) return std::string();  // a path, no port
  std::string rest = address.substr(scheme);
  rest.erase(std::min(rest.find('/'), rest.size()));  // an HTTP listener's path
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || rest.find(']', colon) != std::string::npos)
    return std::string();  // no port, or the colon is inside an IPv6 address
  const std::string port = rest.substr(colon + 1);
  // An empty port, or 0, lets the system choose one: the server would listen
  // where no client looks, and the log could not say where.
  if (port.empty()) return "the port after the colon is missing";
  if (port.find_first_not_of("0123456789") != std::string::npos)
    return std::string();  // a service name
  const int32_t number = ReadDecimalSaturating(port);
  if (number == 0) return "port " + port + " lets the system choose a port";
  if (number <= 65535) return std::string();
  return "port " + port + " is not a number from 1 to 65535";
}

int YazLogMask(int yaz_loglevel) {
  if (yaz_loglevel < 1) yaz_loglevel = 1;
  if (yaz_loglevel > 15) yaz_loglevel = 15;
  return yaz_loglevel + 16;
}

YazSettings ReadYazSettings(int block_max_record_size) {
  YazSettings settings;
  settings.idle_timeout_seconds = GetConfigIntClamped("z39maxidle", 5, 1, 60) * 60;
  settings.max_record_size_bytes =
      GetConfigIntClamped("z39maxrecordsize", block_max_record_size / 1024, 128, 1024) * 1024;
  return settings;
}

void YazLogHandler(int, const char* line, void*) {
  if (!line || std::strncmp(line, "Present OK", 10) == 0) return;
  ServerLog(0, L"yaz: %s\n", Latin2ToWStr(line).c_str());
}

bool WarnIfAuthenticationOpen(const CClientContext* context) {
  bool warned = false;
  if (AuthenticationSettingIsNoNumber(context)) {
    ServerLog(1, L"FIGYELEM: a \"z39auth\" értéke ('%s') nem szám: a Z39.50 hitelesítés "
                 L"bekapcsolva marad\n",
              ConsoleToWide(GetConfigString("z39auth", "", context)).c_str());
    warned = true;
  }
  if (AuthenticationSetting(context) != 1 ||
      !GetConfigString("z39user", "", context).empty())
    return warned;
  ServerLog(1, L"FIGYELEM: a \"z39user\" üres, a Z39.50 hitelesítés nyitott: üres "
               L"felhasználónévvel és jelszóval bárki beléphet\n");
  return true;
}

namespace {

// The YAZ functions the program defines to keep one client from ending the
// process or filling its memory, each with the start-up warning for when YAZ's
// calls do not reach the program's.
struct YazDefinition {
  bool (*active)();
  const wchar_t* warning;
};

constexpr YazDefinition kYazDefinitions[] = {
    {&RequestBoundsActive,
     L"A kérések nem korlátozhatók (Scan mérete, Close oka, HTTP keretezés, "
     L"hibás kérés kiírása): a YAZ saját függvényeit hívja\n"},
    {&ConstructedStringDecodersActive,
     L"A szegmensekre bontott BER szövegeket a YAZ saját dekódolója olvassa, "
     L"amely végtelen rekurzióba esik rajtuk\n"},
    {&NullSafeOidCompareActive,
     L"Az objektumazonosítókat a YAZ saját oid_oidcmp-je hasonlítja össze, "
     L"amely a hiányzó azonosítón elszáll\n"},
    {&ListenerThreadGuardActive,
     L"Ha egy új Z39.50 kapcsolathoz nem indítható szál, a YAZ figyelője "
     L"leállítja a folyamatot: a YAZ a libc pthread_create-jét hívja\n"},
    {&PipelinedRequestBoundActive,
     L"A várakozó kéréseket a YAZ saját request_head-je adja: sok egyszerre küldött "
     L"kérés kimerítheti a kapcsolat szálának vermét\n"},
    {&UnreadAnswersBoundActive,
     L"A kéréseket a YAZ saját ir_read-je olvassa: a válaszait nem olvasó kliens "
     L"válaszai mind a memóriában várnak\n"},
    {&DroppedRequestReleaseActive,
     L"A YAZ által a sorából ejtett kérések nem szabadulnak fel: minden hibás kéréssel "
     L"lezárt kapcsolat memóriát hagy maga után\n"},
    {&YazModuleLevelsActive,
     L"A YAZ moduljainak naplószintjét a YAZ saját függvényei adják: a YAZ minden "
     L"kérésről naplósort készít akkor is, ha nem írja ki\n"},
};

}  // namespace

int ztest_main(TManager* manager, CClientContext* context) {
  bootstrap_services::MarkExempt(manager);
  const std::string listen = MakeListenAddress(GetConfigString("z39listen", "@:210", context));
  const std::string program = port::ProgramPath();
  std::vector<char> program_copy(program.begin(), program.end());
  program_copy.push_back('\0');
  std::vector<char> listen_copy(listen.begin(), listen.end());
  listen_copy.push_back('\0');

  // YAZ's file is a pipe into the log (YazLogHandler gets each line there);
  // its lines carry no time and are written at once.
  g_yaz_log_mask.store(YazLogMask(GetConfigIntClamped("yaz_loglevel", 13, 1, 15, context)) |
                       kYazFileLevelBits);
  yaz_log_init_level(g_yaz_log_mask.load());
  OpenYazLogSink();

  for (const YazDefinition& definition : kYazDefinitions)
    if (!definition.active()) ServerLog(1, definition.warning);
  WarnIfAuthenticationOpen(context);
  // The program's path and the listen address are in the console's code set.
  ServerLog(5, L"#### ztest_main start [%s] [%s]\n", ConsoleToWide(program).c_str(),
            ConsoleToWide(listen).c_str());
  char* argv[] = {program_copy.data(), listen_copy.data(), nullptr};
  const int result = StartServer(2, argv);
  ServerLog(5, L"#### ztest_main exited (%d)\n", result);
  // A server that could not listen ends the run as a failed start: the core
  // object takes the first end it is asked for, so this one comes before the
  // normal end that the program manager asks for when this returns.
  if (ServerFailedToListen()) {
    TObject* core = context ? context->core_object : nullptr;
    if (core) PutMessage(core, cmDelayedBreak, static_cast<uintptr_t>(kExitStartUp));
  }
  return result;
}

int StartServer(int argc, char** argv) {
  statserv_options_block* block = statserv_getcontrol();
  const YazSettings settings = ReadYazSettings(block->maxrecordsize);
  block->idle_timeout = settings.idle_timeout_seconds;
  block->maxrecordsize = settings.max_record_size_bytes;
  SetRequestSizeLimit(settings.max_record_size_bytes);
  block->dynamic = 0;
  block->threads = 1;
  block->background = 0;
  block->bend_start = &ApplyYazLogMask;
  statserv_setcontrol(block);

  const std::string listen = argc > 1 && argv[1] ? argv[1] : "";
  AssociationRegistry& registry = AssociationRegistry::Get();
  int result = 0;
  {
    ListenerRun run;
    {
      std::lock_guard<std::mutex> guard(g_run_lock);
      g_run = &run;
    }
    if (const std::string problem = ListenPortProblem(listen); !problem.empty()) {
      g_listen_failed.store(true);
      ServerLog(kLogEcho | 1, L"A Z39.50 szerver nem tud figyelni a '%s' címen: %S\n",
                ConsoleToWide(listen).c_str(), problem.c_str());
      result = 1;
    } else if (!g_stop_requested.load()) {
      result = statserv_main(argc, argv, &BendInit, &BendClose);
      // YAZ's server main returns at once, with a non-zero result, when it
      // cannot listen: the run then ends with the start-up failure code.
      if (result != 0 && !g_stop_requested.load()) {
        g_listen_failed.store(true);
        std::string cause = ListenFailureText(listen);
        if (cause.empty()) cause = "YAZ: " + std::to_string(result);
        ServerLog(kLogEcho | 1, L"A Z39.50 szerver nem tud figyelni a '%s' címen: %S\n",
                  ConsoleToWide(listen).c_str(), cause.c_str());
      }
    }
    std::lock_guard<std::mutex> guard(g_run_lock);
    g_run = nullptr;
  }
  // The listener has ended: close every association and wait for its handlers.
  registry.BeginStop();
  const int sockets = ShutdownAssociationSockets(listen);
  if (sockets > 0) ServerLog(5, L"Z39.50 kapcsolatok lezárása (%d)\n", sockets);
  if (!registry.WaitIdle(kCloseWait)) {
    ServerLog(1, L"A Z39.50 kapcsolatok nem zárultak le időben (%u munkamenet, %d kérés)\n",
              static_cast<unsigned>(registry.SessionCount()), registry.HandlersInFlight());
  }
  return result;
}

bool ServerFailedToListen() { return g_listen_failed.load(); }

void StopServer() {
  {
    std::lock_guard<std::mutex> guard(g_stop_lock);
    if (g_stop_flag != 0) return;
    g_stop_flag = 1;
  }
  AssociationRegistry::Get().BeginStop();
  g_stop_requested.store(true);
  std::lock_guard<std::mutex> guard(g_run_lock);
  if (g_run) g_run->Notify();
}

void ResetServerStopForTest() {
  g_listen_failed.store(false);
  std::lock_guard<std::mutex> guard(g_stop_lock);
  g_stop_flag = 0;
  g_stop_requested.store(false);
  AssociationRegistry::Get().Restart();
}

bool ServerCtrlHandler(port::ConsoleEvent event) {
  switch (event) {
    case port::ConsoleEvent::CtrlC:
    case port::ConsoleEvent::CtrlBreak:
    case port::ConsoleEvent::Close:
    case port::ConsoleEvent::Shutdown:
      break;
    default:
      return false;
  }
  if (!GetClientContext().program_manager.load()) {
    // The first moments of the run: the core object ends it. The stop is also
    // marked, so that a server that starts after this never runs (the core
    // object may be about to create the program manager, or may have made it
    // already without the signal reaching it).
    StopServer();
    return bootstrap_services::PostSignalToCore();
  }
  ServerLog(0, L"A kilépési folyamat elkezdődött (%u).\n", static_cast<unsigned>(event));
  StopServer();
  return true;
}

void AppStopCallback(CClientContext*) { StopServer(); }

void AppNoopCallback(TObject*, _tevent_*) {}

namespace bootstrap_services {

void MarkExempt(TManager* manager) {
  if (manager) SetManagerExempt(manager, true);
}

bool PostSignalToCore() {
  TObject* core = GetCurrentCoreObject();
  return core && PutMessage(core, cmSignal, 2) == 1;
}

}  // namespace bootstrap_services

}  // namespace qn
