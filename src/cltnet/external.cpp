// The network core: the communication thread, the driver's callbacks, answer
// delivery, status reports and the Net facade.
#include "cltnet/external.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/catch_ladder.h"
#include "client/context.h"
#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/events.h"
#include "client/log.h"
#include "client/manager.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "client/timers.h"
#include "cltnet/anstext.h"
#include "cltnet/exttcp.h"
#include "cltnet/netcfg.h"
#include "cltnet/packet.h"
#include "cltnet/pckdump.h"
#include "cltnet/pcodes.h"
#include "platform/critical_section.h"
#include "platform/tick.h"
#include "qncore/codeset.h"
#include "qncore/errtext.h"
#include "qncore/teventpool.h"

namespace qn {

namespace {

// Exit code of the process when a report or the first post of the
// communication thread cannot be made.
constexpr int kExitPostFailed = -31;

[[noreturn]] void EndProcess(int code) {
  LogNetCore(1, L"A folyamat kilép (%d)\n", code);
  std::exit(code);
}

uintptr_t Arg(int value) { return static_cast<uintptr_t>(static_cast<intptr_t>(value)); }
int IntArg(uintptr_t value) { return static_cast<int>(static_cast<intptr_t>(value)); }

// The standard catch ladder writes its lines on NETCORE.
void LadderLine(uint32_t flags, const wchar_t* line) { LogNetCore(flags, L"%s", line); }

// Server errors that make an answer a critical one in strict mode.
bool IsCriticalServerError(int16_t code) {
  switch (code) {
    case 207: case 210: case 218: case 214: case 109:
    case 211: case 212: case 213: case 215:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The instance
// ---------------------------------------------------------------------------

CClientNetworkDriver::CClientNetworkDriver() : lock_(std::make_unique<port::CriticalSection>()) {}

CClientNetworkDriver::~CClientNetworkDriver() {
  // Transactions still open when the process ends can no longer be sent.
  for (uint8_t*& slot : transactions_) {
    FreePacket(slot);
    slot = nullptr;
  }
}

CClientNetworkDriver& GetClientNetworkDriver() {
  static CClientNetworkDriver instance;
  return instance;
}

INetworkDriver* GetNetworkDriver() { return GetClientNetworkDriver().driver(); }

CClientNetworkDriver::DriverUse::DriverUse(CClientNetworkDriver& owner) : owner_(owner) {
  owner_.driver_users_.fetch_add(1);
  driver_ = owner_.driver_.load();
}

CClientNetworkDriver::DriverUse::~DriverUse() { owner_.driver_users_.fetch_sub(1); }

uint32_t CClientNetworkDriver::Flags() {
  INetworkDriverInitData* data = init_data_.load();
  return data ? data->GetFlags() : 0;
}

IPacketFilter* CClientNetworkDriver::Filter() {
  INetworkDriverInitData* data = init_data_.load();
  return data ? static_cast<IPacketFilter*>(data->GetPacketFilter()) : nullptr;
}

// ---------------------------------------------------------------------------
// Start and shutdown
// ---------------------------------------------------------------------------

int CClientNetworkDriver::Network_Init(INetworkDriver* driver, INetworkDriverInitData* init_data) {
  if (comm_thread_.load()) return 3;
  driver_.store(driver);
  init_data_.store(init_data);
  TManager* manager = CreateManager(0, 0x8000000, &CClientNetworkDriver::CommThreadEntry, this);
  if (!manager) {
    LogNetCore(1, L"Network_Init: cannot create manager thread\n");
    driver_.store(nullptr);
    init_data_.store(nullptr);
    return -32;
  }
  // The thread stores itself as well, before it starts the driver, so that
  // callbacks find it however the two threads are scheduled.
  TManager* none = nullptr;
  comm_thread_.compare_exchange_strong(none, manager);
  return 0;
}

void CClientNetworkDriver::Shutdown() {
  if (TManager* comm = comm_thread_.load()) {
    if (INetworkDriver* d = driver_.load()) d->Close();
    Message(comm, cmAbort);
    JoinManagerThread(comm);
    CloseObject(comm);
    comm_thread_.store(nullptr);
  }
  ReleaseDriver();
}

void CClientNetworkDriver::ReleaseDriver() {
  if (INetworkDriver* d = driver_.exchange(nullptr)) {
    // Facade calls that took the driver before it was cleared end first.
    while (driver_users_.load() != 0) std::this_thread::yield();
    d->Terminate();
  }
  if (INetworkDriverInitData* data = init_data_.exchange(nullptr)) data->Release();
}

bool CClientNetworkDriver::Reconnect() {
  TManager* comm = comm_thread_.load();
  return comm && PutMessage(comm, cmNetworkReconnect) == 1;
}

int NetStartDriver(INetworkDriverInitData* init_data, uint32_t wait_limit_ms) {
  INetworkDriver* driver = nullptr;
  auto* tcp = dynamic_cast<ITcpDriverInitData*>(init_data);
  if (tcp) {
    RunCatchLadder(LadderLine, [&] { driver = CreateTcpNetDriver(wait_limit_ms); });
  }
  const auto give_up = [&](int code) {
    if (driver) driver->Terminate();
    if (init_data) init_data->Release();
    return code;
  };
  if (!driver) {
    LogNetCore(1, L"A hálózat típusa érvénytelen!\n");
    return give_up(3);
  }
  LogNetCore(5, L"Hálózati driver: %S\n", init_data->GetDriverType());
  int result = 3;
  // An exception that escapes the start gives 3 (result keeps its value).
  const int ladder = RunCatchLadder(
      LadderLine, [&] { result = GetClientNetworkDriver().Network_Init(driver, init_data); });
  if (ladder != kLadderOk) result = 3;
  // Network_Init keeps the driver and the start-up data only when it succeeds.
  if (result != 0) return give_up(result);
  return 0;
}

void NetShutdown() { GetClientNetworkDriver().Shutdown(); }

// ---------------------------------------------------------------------------
// The communication thread
// ---------------------------------------------------------------------------

void CClientNetworkDriver::CommThreadEntry(TManager* manager) {
  auto* self = static_cast<CClientNetworkDriver*>(manager->user_data);
  RunCatchLadder(LadderLine, [&] { self->CommThread(manager); });
}

void CClientNetworkDriver::CommThread(TManager* manager) {
  SetManagerExempt(manager, true);
  TManager* none = nullptr;
  comm_thread_.compare_exchange_strong(none, manager);
  INetworkDriver* driver = driver_.load();

  int status = 0;
  if (!driver || driver->Init(this, init_data_.load()) != 0) status = 3;
  NotifyCore(kNetStatusStarted, status, 0);

  bool connected = false;
  bool reconnect_pending = false;
  uint32_t reconnect_deadline = port::TickCount();
  if (PutMessage(manager, cmNetworkConnect) != 1) EndProcess(kExitPostFailed);

  const auto schedule_reconnect = [&] {
    const uint32_t flags = Flags();
    if (reconnect_pending || !(flags & kCtxAutoReconnect) || (flags & kCtxExitPhase)) return;
    reconnect_pending = true;
    reconnect_deadline = port::TickCount() + kReconnectDelay;
  };

  bool running = status == 0;
  while (running) {
    _tevent_* event = driver->WaitCommEvent(manager);
    const intptr_t code = WaitCode(event);
    if (code == kWaitNoEvent) {
      LogNetCore(5, L"commthread:%p pe==NULL\n", static_cast<void*>(manager));
      break;
    }
    if (code > 0) {
      switch (event->command) {
        case cmNetworkConnect: {
          if (connected) break;
          reconnect_pending = false;
          status = driver->WaitConnect();
          const int error = errno;
          if (status == 0) {
            connected = true;
            NotifyCore(kNetStatusConnected, 0, 0);
          } else if (status >= 1 && status <= 127) {
            NotifyCore(kNetStatusFatal, status, error);
            running = false;
          } else {
            const uint32_t flags = Flags();
            if ((flags & kCtxAutoReconnect) && !(flags & kCtxExitPhase)) {
              reconnect_pending = true;
              reconnect_deadline = port::TickCount() + kReconnectDelay;
            } else {
              PutMessage(manager, _cmNetworkTimeOut, Arg(status), Arg(error));
            }
          }
          break;
        }
        case cmAbort:
          running = false;
          break;
        case cmNetworkReconnect:
          // As after an error: the delay counts from the request, not from
          // the end of the disconnection.
          schedule_reconnect();
          if (connected) {
            driver->Disconnect();
            connected = false;
          }
          break;
        case cmNetworkError:
          if (connected && static_cast<uint32_t>(event->a2) != connections_made_.load()) {
            // Reported before this connection was made: the refused requests
            // of the one before, when the attempt began. This one stands.
            LogNetCore(5, L"OnNetworkError(%d) of an earlier connection ignored\n",
                       IntArg(event->a1));
            break;
          }
          if (connected) {
            status = driver->Disconnect();
            connected = false;
          }
          // The reconnect's delay counts from the error, not from whenever
          // the core has been told of it.
          schedule_reconnect();
          NotifyCore(kNetStatusError, 15, IntArg(event->a1));
          break;
        case cmNetworkSendPacket:
          driver->RunCallback(reinterpret_cast<INetworkCallback*>(event->a1));
          break;
        case _cmNetworkTimeOut:
          NotifyCore(kNetStatusConnectFailed, IntArg(event->a1), IntArg(event->a2));
          break;
        default:
          LogNetCore(1, L"CommThread: Ismeretlen parancs [%04x]\n",
                     static_cast<unsigned>(event->command));
          status = 15;
          running = false;
          break;
      }
      if (!running) break;
    }
    // Each time the wait ends, whether by an event or by the time-out, the due
    // timers fire and a due reconnect is started, so that neither starves
    // while events keep coming.
    RunTimers();
    if (reconnect_pending && port::TickDiff(port::TickCount(), reconnect_deadline) >= 0) {
      // Cleared here, not only when the attempt runs: one attempt per deadline
      // even when the posted request takes longer than one wait to arrive.
      reconnect_pending = false;
      PutMessage(manager, cmNetworkConnect);
    }
  }

  if (driver) driver->Disconnect();
  LogNetCore(5, L"CommThread: terminating (status:%d, errno:%d)\n", status, errno);
}

int CClientNetworkDriver::NotifyCore(int kind, int code, int extra) {
  LogNetCore(5, L"NotifyCore: %d [%S] (%d)\n", kind, GetExitCodeText(code).c_str(), extra);
  INetworkDriverInitData* data = init_data_.load();
  TObject* core = data ? data->GetCoreObject() : nullptr;
  const int posted = PutMessage(core, cmNetworkStatus, Arg(kind), Arg(code), Arg(extra));
  if (posted >= 0) return posted;
  if (Flags() & kCtxExitPhase) return posted;
  LogNetCore(1, L"NotifyCore sikertelen: %S (%u)\n", GetExitCodeText(code).c_str(),
             static_cast<unsigned>(extra));
  EndProcess(kExitPostFailed);
}

// ---------------------------------------------------------------------------
// The driver's callbacks
// ---------------------------------------------------------------------------

void CClientNetworkDriver::OnPacketReceived(uint8_t* packet) { DeliverPacket(packet, cmServiced); }

// A request given up with its connection goes back to its owner, so that a
// wait for it ends, but in strict mode it is no error of its own: the loss of
// the connection has been reported already, and a refusal or time-out line
// would name a fault that did not happen.
void CClientNetworkDriver::OnPacketRefused(uint8_t* packet, int flag) {
  DeliverPacket(packet, cmRefused, flag == kNetLostWithConnection);
}

void CClientNetworkDriver::OnReplyTimeout(uint16_t packet_id, uint16_t address, int flag) {
  if ((Flags() & kCtxStrictServerErrors) && flag != kNetLostWithConnection) {
    LogNetCore(1, L"Quenrel szerver timeout hiba.\n");
    OnNetworkError(0);
  }
  if (!flag) return;
  if (TObject* object = GetObjectByAddress(address))
    PutMessage(object, cmTimeOut, address, packet_id, 0, 0, 0);
}

void CClientNetworkDriver::OnNetworkError(int code) {
  LogNetCore(5, L"OnNetworkError(%d)\n", code);
  if (TManager* comm = comm_thread_.load())
    PutMessage(comm, cmNetworkError, Arg(code), connections_made_.load());
}

uint8_t* CClientNetworkDriver::OnBeforeSend(uint8_t* packet) {
  DumpPacket(packet, "SEND");
  IPacketFilter* filter = Filter();
  if (filter && filter->GetMode() == 2) {
    // The envelope goes out in the packet's place. The packet itself is the
    // driver's to free once the envelope is queued; a send that fails frees
    // the envelope and leaves the packet with its sender.
    if (uint8_t* wrapped = filter->Wrap(packet, srEnvelope)) return wrapped;
  }
  return packet;
}

void CClientNetworkDriver::OnDisconnected() { AbortManagerObjects(2); }

bool CClientNetworkDriver::PostToCommThread(INetworkCallback* callback) {
  TManager* comm = comm_thread_.load();
  return comm && PutMessage(comm, cmNetworkSendPacket, reinterpret_cast<uintptr_t>(callback)) == 1;
}

void CClientNetworkDriver::OnBeforeConnect() { NotifyCore(kNetStatusConnecting, 0, 0); }

void CClientNetworkDriver::OnConnected() { connections_made_.fetch_add(1); }

// ---------------------------------------------------------------------------
// Delivery of answers
// ---------------------------------------------------------------------------

void CClientNetworkDriver::FreeUndelivered(uint8_t* packet) { NetFreePacket(packet); }

void CClientNetworkDriver::DeliverPacket(uint8_t* packet, uint16_t command, bool lost) {
  if (!packet) return;
  if (IPacketFilter* filter = Filter()) {
    const int mode = filter->GetMode();
    if ((command == cmServiced && mode != 0) || (command == cmRefused && mode == 2)) {
      if (uint8_t* unwrapped = filter->Unwrap(packet)) {
        NetFreePacket(packet);
        packet = unwrapped;
      }
    }
  }
  DumpPacket(packet, command == cmServiced ? "SERV" : "REFU");
  if (command == cmServiced) FixAnswerCodePage(packet);

  const PacketHeader header = ReadPacketHeader(packet);
  const ByteView payload(packet, std::min<size_t>(header.payload_size, PacketCapacity(packet)));
  const uint16_t code = payload.U16(0).value_or(0);
  TObject* object = GetObjectByAddress(header.address);

  if (Flags() & kCtxStrictServerErrors) {
    if (command == cmRefused) {
      if (!lost) {
        LogNetCore(1, L"Quenrel szerver refused hiba\n");
        OnNetworkError(0);
      }
    } else if (code == saError) {
      const auto error = payload.U16(4);
      if (error && IsCriticalServerError(static_cast<int16_t>(*error))) {
        LogNetCore(1, L"Quenrel szerver kritikus hiba: %S\n",
                   GetExecErrText(payload.data(), payload.size()).c_str());
        OnNetworkError(0);
      }
    }
  }

  if (object) {
    const int posted =
        PutMessage(object, command, code, kPacketHeaderSize + header.payload_size,
                   header.packet_id, reinterpret_cast<uintptr_t>(packet), 0);
    if (posted == 1) return;  // the receiver owns the packet now
    LogNetCore(5, L"Object 0x%p was unexceptedly destroyed.\n", static_cast<void*>(object));
  } else {
    LogNetCore(5, L"Address entry 0x%04x mismatch\n", static_cast<unsigned>(header.address));
  }
  FreeUndelivered(packet);
}

void CClientNetworkDriver::DumpPacket(const uint8_t* packet, const char* tag_latin2) {
  if (!LogLevelEnabled(5)) return;
  const uint32_t flags = LogLevelEnabled(6) ? 11 : 3;
  std::wstring text;
  if (!QuenrelDumpPacketEx(text, packet, tag_latin2, flags)) return;
  if (!text.empty() && text.back() == L'\n') text.pop_back();
  LogNetCore(5, L"%s\n", text.c_str());
}

// ---------------------------------------------------------------------------
// The facade
// ---------------------------------------------------------------------------

uint8_t* NetNewPacket(uint32_t payload_size) { return NetAllocPacket(payload_size, kNoNetAddress); }

uint8_t* NetAllocPacket(uint32_t payload_size, uint16_t address) {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  return d ? d->AllocPacket(payload_size, address) : nullptr;
}

uint8_t* NetReallocPacket(uint8_t* payload, uint32_t new_size) {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  return d ? d->ReallocPacket(payload, new_size) : nullptr;
}

int NetFreePacket(uint8_t* payload) {
  if (!payload) return 0;
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  // Without a driver (after the shutdown) no send queue can hold the packet,
  // and every packet comes from the packet allocator: it is freed there, so
  // that answers still held when the network stops are not lost.
  if (d) {
    d->FreePacket(payload);
  } else {
    FreePacket(payload);
  }
  return 0;
}

void NetNudge() {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  if (d) d->Nudge();
}

uint16_t NetSendPacket(uint8_t* payload, uint16_t flags, uint16_t address, uint16_t reply_wanted) {
  uint16_t id;
  {
    CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
    id = d ? d->SendPacket(payload, flags, address, reply_wanted) : 0;
  }
  // Answers are handed on by the primary thread: one that sleeps is woken
  // now, while the server works, rather than once the answer has come.
  if (id != 0 && reply_wanted != 0) NudgeEventWindow();
  return id;
}

uint16_t NetSendOwnPacket(uint8_t* payload, uint16_t flags, uint16_t address,
                          uint16_t reply_wanted) {
  uint16_t id = 0;
  try {
    id = NetSendPacket(payload, flags, address, reply_wanted);
  } catch (...) {
    NetFreePacket(payload);  // a packet that was not sent stays ours
    throw;
  }
  if (id == 0) NetFreePacket(payload);
  return id;
}

uint16_t NetSendMessage(uint16_t address, uint16_t reply_wanted, uint16_t w0, uint16_t w1,
                        uint16_t w2, uint16_t w3, uint16_t w4, uint16_t w5) {
  uint8_t* packet = NetAllocPacket(16, address);
  if (!packet) return 0;
  const uint16_t words[6] = {w0, w1, w2, w3, w4, w5};
  for (size_t i = 0; i < 6; ++i) StoreU16(packet + 2 * i, words[i]);
  return NetSendOwnPacket(packet, reply_wanted ? 0x1E11 : 0x1E01, address, reply_wanted);
}

void NetCancelPacket(uint16_t packet_id) {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  if (d) d->CancelPacket(packet_id);
}

bool NetIsCancelled(uint16_t packet_id) {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  return d && d->IsCancelled(packet_id) != 0;
}

bool NetIsConnected() {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  return d && d->IsConnected() != 0;
}

int NetGetAddresses(sockaddr_in* server, sockaddr_in* client) {
  CClientNetworkDriver::DriverUse d(GetClientNetworkDriver());
  return d ? d->GetAddresses(server, client) : 0;
}

int NetAddressText(char* buffer, size_t length) {
  if (buffer && length) buffer[0] = 0;
  sockaddr_in server{};
  sockaddr_in client{};
  const int protocol = NetGetAddresses(&server, &client);
  if (!protocol || !buffer || !length) return protocol;
  std::string server_text = SockAddrText(server, protocol);
  std::string client_text = SockAddrText(client, -1);
  if (server_text.size() > 255) server_text.resize(255);
  if (client_text.size() > 255) client_text.resize(255);
  const std::string text = server_text + "@" + client_text;
  const size_t n = std::min(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  buffer[length - 1] = 0;
  return protocol;
}

bool NetReconnect() { return GetClientNetworkDriver().Reconnect(); }

}  // namespace qn
