// The network core: the one network driver of the process, the communication
// thread that connects to the server and reconnects after failures, the
// driver's callbacks, the delivery of every answer to the object that holds
// its network address, the status reports to the core object
// (cmNetworkStatus), and the Net functions through which the rest of the
// system reaches the network.
//
// Status kinds reported to the core object (a1 kind, a2 code, a3 extra):
//   0 once after the driver's Init (code 0, or 3 when it failed)
//   1 a connection attempt failed and no reconnect was scheduled (status, errno)
//   2 connected
//   4 a network error (code 15, extra the driver's error code)
//   5 the connect ended with a final status 1 to 127; the thread ends (status, errno)
//   6 the driver is about to connect
//
// Threads: the communication thread (a manager without throw mode, exempt from
// AbortManagerObjects) alone calls the driver's Init, WaitConnect, Disconnect,
// RunCallback and WaitCommEvent, and runs the event system's timers each time
// its wait of at most 100 ms ends. The driver's network thread calls the
// callbacks; everything they do ends in posted events, never in a wait.
// Timing reads the settable tick (platform/tick.h).
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/log.h"
#include "cltnet/netdrv.h"

namespace qn {

namespace port {
class CriticalSection;
}

struct TManager;

// The writer of the network core's channel.
QN_LOG_WRITER(LogNetCore, kLogChannelClient, L"NETCORE")

// The optional packet filter (none in this system): wraps outgoing packets
// into an envelope and unwraps received ones.
class IPacketFilter {
 public:
  virtual uint8_t* Wrap(uint8_t* packet, uint16_t envelope_code) = 0;
  virtual uint8_t* Unwrap(uint8_t* packet) = 0;
  // 0 off, 1 unwrap received answers, 2 also unwrap refused packets and wrap
  // every outgoing packet.
  virtual int GetMode() = 0;

 protected:
  ~IPacketFilter() = default;
};

// Status kinds of cmNetworkStatus.
enum NetworkStatusKind : int {
  kNetStatusStarted = 0,
  kNetStatusConnectFailed = 1,
  kNetStatusConnected = 2,
  kNetStatusError = 4,
  kNetStatusFatal = 5,
  kNetStatusConnecting = 6,
};

// The time between connection attempts while the server is away.
inline constexpr uint32_t kReconnectDelay = 10000;
// The longest wait of the communication thread for its next event.
inline constexpr uint32_t kCommThreadWait = 100;
// The number of client transactions that may be open at a time.
inline constexpr size_t kTransactionSlots = 16;

class CClientNetworkDriver final : public INetworkDriverEvents {
 public:
  CClientNetworkDriver();
  ~CClientNetworkDriver();
  CClientNetworkDriver(const CClientNetworkDriver&) = delete;
  CClientNetworkDriver& operator=(const CClientNetworkDriver&) = delete;

  // The driver's callbacks.
  void OnPacketReceived(uint8_t* packet) override;
  void OnPacketRefused(uint8_t* packet, int flag) override;
  void OnReplyTimeout(uint16_t packet_id, uint16_t address, int flag) override;
  void OnNetworkError(int code) override;
  uint8_t* OnBeforeSend(uint8_t* packet) override;
  void OnDisconnected() override;
  bool PostToCommThread(INetworkCallback* callback) override;
  void OnBeforeConnect() override;
  void OnConnected() override;

  // Takes the driver and its start-up data and starts the communication
  // thread: 0; 3 when the thread exists already (nothing is taken); -32 when
  // it cannot be created (nothing is taken).
  int Network_Init(INetworkDriver* driver, INetworkDriverInitData* init_data);
  // Asks the communication thread to drop the connection and connect again;
  // true when the request was posted.
  bool Reconnect();
  // Stops the communication thread (ending a connect in progress), then
  // terminates the driver and releases the start-up data.
  void Shutdown();
  void ReleaseDriver();
  // Hands an answer (cmServiced) or a refused request (cmRefused) to the
  // object that holds the header's network address; frees it when there is
  // none or the post fails. A request given up with its connection (lost) is
  // no strict-mode error of its own.
  void DeliverPacket(uint8_t* packet, uint16_t command, bool lost = false);
  // Writes the packet's dump at log level 5 and above.
  void DumpPacket(const uint8_t* packet, const char* tag_latin2);
  // Posts cmNetworkStatus (kind, code, extra) to the core object; 1 when
  // posted. A failed post ends the process with -31, except in the exit phase.
  int NotifyCore(int kind, int code, int extra);

  // Client transactions (cltnet/clttrans.cpp): opens a transaction
  // (srTrBegin, the result is the transaction id), appends the packet to the
  // open transaction transaction_id, sends it merged (srTrEnd) or drops it
  // (srTrAbort); any other packet, or one whose transaction is not open, is
  // sent as it is. The packet id; 0 when nothing was sent or the step failed.
  // The packet is taken except when the driver is missing or not connected.
  // A failed step throws network_exception 132 on a throwing thread.
  uint16_t SendTr(uint8_t* payload, uint16_t flags, uint16_t address, uint16_t reply_wanted,
                  uint16_t transaction_id);

  // The driver in use, or null. The pointer is valid while the caller holds a
  // DriverUse, or on the communication thread.
  INetworkDriver* driver() const { return driver_.load(); }
  TManager* comm_thread() const { return comm_thread_.load(); }
  INetworkDriverInitData* init_data() const { return init_data_.load(); }
  // The lock of the transaction slots and the slots themselves (the payloads
  // of open transactions, or null).
  port::CriticalSection& lock() { return *lock_; }
  std::array<uint8_t*, kTransactionSlots>& transactions() { return transactions_; }

  // Holds the driver while a facade call uses it: ReleaseDriver waits until
  // no call is in progress before it terminates the driver.
  class DriverUse {
   public:
    explicit DriverUse(CClientNetworkDriver& owner);
    ~DriverUse();
    DriverUse(const DriverUse&) = delete;
    DriverUse& operator=(const DriverUse&) = delete;
    INetworkDriver* get() const { return driver_; }
    INetworkDriver* operator->() const { return driver_; }
    explicit operator bool() const { return driver_ != nullptr; }

   private:
    CClientNetworkDriver& owner_;
    INetworkDriver* driver_;
  };

 private:
  static void CommThreadEntry(TManager* manager);
  void CommThread(TManager* manager);
  uint32_t Flags();
  IPacketFilter* Filter();
  void FreeUndelivered(uint8_t* packet);

  std::atomic<TManager*> comm_thread_{nullptr};
  std::atomic<INetworkDriver*> driver_{nullptr};
  std::atomic<INetworkDriverInitData*> init_data_{nullptr};
  std::atomic<int> driver_users_{0};
  // Counts the connections made, on the network thread as each is made; a
  // network error carries the count of the moment it was reported, so that one
  // reported before a connection was made (while its attempt ran) is not taken
  // for an error of that connection.
  std::atomic<uint32_t> connections_made_{0};
  std::unique_ptr<port::CriticalSection> lock_;
  std::array<uint8_t*, kTransactionSlots> transactions_{};
};

// The process's network core, created on first use.
CClientNetworkDriver& GetClientNetworkDriver();
// The driver in use, or null before the start and after the shutdown.
INetworkDriver* GetNetworkDriver();

// The facade. Without a driver each gives a neutral result (null, 0, false),
// except NetFreePacket, which still frees the packet.
uint8_t* NetNewPacket(uint32_t payload_size);
uint8_t* NetAllocPacket(uint32_t payload_size, uint16_t address);
uint8_t* NetReallocPacket(uint8_t* payload, uint32_t new_size);
int NetFreePacket(uint8_t* payload);
// The packet id, the packet being the driver's from then on; 0 when nothing
// was sent, on every path: the packet is then still the caller's to free. A
// sent packet that wants an answer wakes the primary thread when it sleeps.
uint16_t NetSendPacket(uint8_t* payload, uint16_t flags, uint16_t address, uint16_t reply_wanted);
// NetSendPacket for a packet that its caller made for this send: a packet that
// was not sent (0, or the exception of a throwing thread) is freed here.
uint16_t NetSendOwnPacket(uint8_t* payload, uint16_t flags, uint16_t address,
                          uint16_t reply_wanted);
// A request is about to be sent: the driver's network thread, when it sleeps,
// wakes now rather than at the send (see INetworkDriver::Nudge).
void NetNudge();
// SendTr of the process's network core (cltnet/clttrans.cpp).
uint16_t NetSendTrPacket(uint8_t* payload, uint16_t flags, uint16_t address, uint16_t reply_wanted,
                         uint16_t transaction_id);
// Sends a 16-byte payload holding the six words (flags 0x1E11 when a reply is
// wanted, else 0x1E01); the packet id, 0 when nothing was sent.
uint16_t NetSendMessage(uint16_t address, uint16_t reply_wanted, uint16_t w0, uint16_t w1,
                        uint16_t w2, uint16_t w3, uint16_t w4, uint16_t w5);
void NetCancelPacket(uint16_t packet_id);
bool NetIsCancelled(uint16_t packet_id);
bool NetIsConnected();
// The socket addresses of the last connection attempt; the protocol (3, TCP).
int NetGetAddresses(sockaddr_in* server, sockaddr_in* client);
// "server/protocol@client" into the buffer, cut and always terminated at its
// last byte; the protocol.
int NetAddressText(char* buffer, size_t length);
bool NetReconnect();
// Starts the TCP driver with the start-up data, which the network core owns
// from now on (it is released at once when the start fails): 0 started; 3 no
// TCP start-up data, no driver, the network runs already, or an exception;
// -32 the communication thread cannot be created. wait_limit_ms bounds the
// driver's waits for connect and disconnect ("ShutdownTimeout").
int NetStartDriver(INetworkDriverInitData* init_data, uint32_t wait_limit_ms = 3000);
void NetShutdown();

}  // namespace qn
