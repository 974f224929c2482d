// The network driver interface between the network core and a driver (the TCP
// driver is the one implementation), the owner's side that the driver reports
// to, and the start-up data through which a driver learns its settings.
//
// Packets are payload pointers (cltnet/packet.h). Every packet comes from the
// driver's AllocPacket and goes back to its FreePacket.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace qn {

struct TObject;
struct TManager;
struct _tevent_;

// Work that the owner posts to its communication thread; RunCallback runs it.
class INetworkCallback {
 public:
  virtual void Run() = 0;

 protected:
  ~INetworkCallback() = default;
};

// What a driver is started with.
class INetworkDriverInitData {
 public:
  virtual uint32_t GetFlags() = 0;           // the program context's flags word
  virtual TObject* GetCoreObject() = 0;      // receives the network status events
  virtual const char* GetDriverType() = 0;   // "tcp"
  virtual void Release() = 0;                // destroys the start-up data
  virtual void* GetPacketFilter() = 0;       // the optional packet filter, or null

 protected:
  ~INetworkDriverInitData() = default;
};

// The TCP driver's start-up data: "host[:port]" texts; the client's may be "any".
class ITcpDriverInitData : public INetworkDriverInitData {
 public:
  virtual const char* GetServerAddress() = 0;
  virtual const char* GetClientAddress() = 0;

 protected:
  ~ITcpDriverInitData() = default;
};

// The flag of OnPacketRefused and OnReplyTimeout.
inline constexpr int kNetTimerExpired = 1;
inline constexpr int kNetLostWithConnection = 2;

// The owner's side. Called on the driver's network thread, except OnBeforeSend,
// which runs on the sending thread. OnPacketRefused and OnReplyTimeout run with
// the driver's lock held and may call back into the driver.
class INetworkDriverEvents {
 public:
  // An answer packet; the owner owns it from now on.
  virtual void OnPacketReceived(uint8_t* packet) = 0;
  // A request that did not leave in time, or could not be sent before the
  // connection was lost; handed back to the owner, who frees it. The flag is
  // kNetTimerExpired, or kNetLostWithConnection when the driver gave the
  // request up with its connection (closed, or started afresh).
  virtual void OnPacketRefused(uint8_t* packet, int flag) = 0;
  // No answer came in time for the request (already freed by the driver), or
  // none can come any more: the flag as above.
  virtual void OnReplyTimeout(uint16_t packet_id, uint16_t address, int flag) = 0;
  // A socket error (an errno value), 87 for a protocol error, 0 after the
  // server closed the connection.
  virtual void OnNetworkError(int code) = 0;
  // The packet about to be queued; the owner may return another one (with the
  // same header) to send in its place, and then leaves the first alone: the
  // driver frees the first once the other one is queued, and frees the other
  // one when the send fails, the first then staying with the caller.
  virtual uint8_t* OnBeforeSend(uint8_t* packet) = 0;
  virtual void OnDisconnected() = 0;
  virtual bool PostToCommThread(INetworkCallback* callback) = 0;
  // The addresses are resolved; the socket is about to connect.
  virtual void OnBeforeConnect() = 0;
  // The connection is made (the server's offer is answered), on the network
  // thread before the connect's waiter learns of it: what the network thread
  // reports from now on is of this connection.
  virtual void OnConnected() {}

 protected:
  ~INetworkDriverEvents() = default;
};

// The driver, as the network core uses it.
class INetworkDriver {
 public:
  // 0; 3 when the driver's wake-up cannot be created; -32 when its network
  // thread cannot be started. Connects nothing yet.
  virtual int Init(INetworkDriverEvents* events, INetworkDriverInitData* init_data) = 0;
  // Stops the network thread and destroys the driver.
  virtual int Terminate() = 0;
  // Connects and waits for the server's offer: 0 connected; 3 the socket could
  // not be created, configured or bound; 14 a socket exists already; -30 no
  // connection came about. errno is set to the connect error.
  virtual int WaitConnect() = 0;
  // Sends the disconnect frame and waits until the socket is closed.
  virtual int Disconnect() = 0;
  virtual int IsConnected() = 0;
  // Ends a WaitConnect in progress when no connection exists.
  virtual void Close() = 0;
  virtual uint8_t* AllocPacket(uint32_t payload_size, uint16_t address) = 0;
  virtual uint8_t* ReallocPacket(uint8_t* packet, uint32_t payload_size) = 0;
  virtual void FreePacket(uint8_t* packet) = 0;
  // The packet id when the packet is queued: it is the driver's from then on.
  // 0 (or network_exception 130 on a throwing thread) when nothing was sent,
  // on every path, out of memory included: the packet is then still the
  // caller's to free, no queue or timer of the driver names it, and nothing
  // the send made (a replacement from OnBeforeSend among them) is left behind.
  virtual uint16_t SendPacket(uint8_t* packet, uint16_t flags, uint16_t address,
                              uint16_t answer_wanted) = 0;
  virtual void CancelPacket(uint16_t packet_id) = 0;
  virtual int IsCancelled(uint16_t packet_id) = 0;
  virtual uint16_t NewPacketId(uint16_t address) = 0;
  virtual void RunCallback(INetworkCallback* callback) = 0;
  // The communication thread's wait for its next event (at most 100 ms).
  virtual _tevent_* WaitCommEvent(TManager* manager) = 0;
  // The socket addresses of the last connection attempt; the protocol (3, TCP).
  virtual int GetAddresses(sockaddr_in* server, sockaddr_in* client) = 0;
  // A packet is about to be sent: a network thread that sleeps may wake now,
  // so that it is awake when the packet is queued. Only a hint; any thread.
  virtual void Nudge() {}

 protected:
  ~INetworkDriver() = default;
};

}  // namespace qn
