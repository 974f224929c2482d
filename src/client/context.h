// The program context: the one `CClientContext` of the process, which carries
// the program's identity, its settings, the parsed command line and
// configuration, the verdicts of the start-up steps and the handles of the
// run's central objects; and the accessors of the calling thread's database
// context.
//
// The fields are written on the primary thread during start-up, before any
// other thread exists. The exceptions are atomic: the flags word (the network
// threads read it while the primary thread sets the exit-phase bit), the
// program manager and the requesting manager (set by compare-and-swap from
// null, read by the association threads); the logged-in state is an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/handles.h"
#include "common/dref.h"

namespace qn {

struct TObject;
struct TManager;
struct _tevent_;
struct DbContext;
class CClientContext;

// Bits of the context's flags word.
inline constexpr uint32_t kCtxLoaderFirstMode = 0x1;       // library records: first loading mode
inline constexpr uint32_t kCtxAutoReconnect = 0x40;        // reconnect while the server is away
inline constexpr uint32_t kCtxDirectLogin = 0x100;         // log in without reading the user's record
inline constexpr uint32_t kCtxEarlyProgram = 0x400;        // program manager created on cmInit
inline constexpr uint32_t kCtxOwnConsoleHandler = 0x800;   // the frame installs no console handler
inline constexpr uint32_t kCtxExitPhase = 0x1000;          // no reconnect; failed status report not fatal
inline constexpr uint32_t kCtxStrictServerErrors = 0x10000;
inline constexpr uint32_t kCtxBanner = 0x100000;           // print the start-up banner
inline constexpr uint32_t kCtxLibraryLoaded = 0x400000;    // set by the library-record loader

using StopCallback = void (*)(CClientContext*);
using CoreMessageHook = void (*)(TObject*, _tevent_*);
using ConfigMap = std::map<std::string, std::string>;

class CClientContext {
 public:
  CClientContext() = default;
  CClientContext(const CClientContext&) = delete;
  CClientContext& operator=(const CClientContext&) = delete;

  std::atomic<uint32_t> flags{0};
  // Base name of the network configuration file; becomes the file's full path
  // when the configuration files are read and that file exists.
  std::string network_config_name = "network";
  const char* descriptor_module_name = "dbdescs";
  // The program's short name, with "." and the configuration name appended
  // when one was given; names the configuration file.
  std::string program_name = "dbclient";
  int32_t program_result = 0;
  std::string login_user;  // the server's internal code
  std::string password;    // the server's internal code
  int32_t login_number = 0;
  TObject* core_object = nullptr;
  std::atomic<TManager*> program_manager{nullptr};
  // The program manager's thread function; none: _QuenrelMain.
  void (*manager_entry)(TManager*) = nullptr;
  int16_t core_address = -1;
  uint8_t command_line_error = 0;
  uint8_t help_requested = 0;
  uint32_t log_flags = 0;
  uint16_t build_number = 0;
  StopCallback stop_callback = nullptr;
  CoreMessageHook core_message_hook = nullptr;
  std::atomic<TManager*> requesting_manager{nullptr};
  ConfigMap config;   // lower-case key -> value
  ConfigMap options;  // lower-case option -> value; "" the required argument
  CDref user_dref;    // cleared reference of record type 255
  std::string instance_name;  // names the log file
  std::string display_name;
  CDoubleEventImpl logged_in;
  uint8_t* server_features = nullptr;  // the server's last feature answer (a packet)
  void* packet_filter = nullptr;       // none in this system

  // The flags word's bit operations, atomic against readers on other threads.
  uint32_t GetFlags() const { return flags.load(std::memory_order_acquire); }
  bool HasFlag(uint32_t bits) const { return (GetFlags() & bits) != 0; }
  void SetFlags(uint32_t bits) { flags.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(uint32_t bits) { flags.fetch_and(~bits, std::memory_order_acq_rel); }

  // Sets the manager when none is set yet; true when this call set it.
  bool SetProgramManagerOnce(TManager* manager) {
    TManager* none = nullptr;
    return program_manager.compare_exchange_strong(none, manager, std::memory_order_acq_rel);
  }
  bool SetRequestingManagerOnce(TManager* manager) {
    TManager* none = nullptr;
    return requesting_manager.compare_exchange_strong(none, manager, std::memory_order_acq_rel);
  }
};

// The process's one program context.
CClientContext& GetClientContext();

// The process's argument vector, stored by the program main before the
// command line is parsed; the configuration step logs it.
void SetProcessArguments(int argc, const char* const* argv);
std::vector<std::string> GetProcessArguments();

// The calling thread's database context (per-thread slot 2), or else the
// process-wide default.
DbContext* GetDbContext();
// Sets the calling thread's database context; null goes back to the default.
// The slot does not own the context.
void SetThreadDbContext(DbContext* context);
// Installs the process-wide default database context (ClientMain); the caller
// keeps ownership.
void SetDefaultDbContext(DbContext* context);

}  // namespace qn
