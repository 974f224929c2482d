// The TCP network driver: the one connection to the Quenrel server, a network
// thread that does all socket work, the send queue, the timers kept per packet,
// and the input and output byte buffers.
//
// Ownership: a packet given to SendPacket belongs to the driver, held by its
// keep timer (or, while a resend waits, by the resend timer), until its answer
// arrives, it is cancelled, a timer expires or the connection is lost; a
// packet reported refused is handed back to the owner. Every path that frees a
// packet takes it out of the send queue and drops the other timers that name
// it, and every loss of the connection ends every request in flight with a
// refusal or a reply time-out, so that no owner waits for ever. A send that
// fails leaves its packet with the caller and nothing of it in the driver.
// Packet ids are 16 bits and come round quickly, so an id still in use (its
// packet waits to leave, for its answer or for a resend) is not issued again;
// a packet that has left and wants no answer gives its id up, and its kept
// copy goes when the id comes round.
//
// The network thread polls the socket and an eventfd that other threads signal
// for send, connect, disconnect and stop requests; it asks for POLLOUT only
// while a connect is under way or after a send would have blocked. Timers
// read the settable tick (platform/tick.h). Error codes given to the owner are
// errno values; 87 is a protocol error.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include "client/handles.h"
#include "client/queue.h"
#include "cltnet/netdrv.h"
#include "cltnet/tcpframe.h"
#include "cltnet/tcptimers.h"
#include "platform/critical_section.h"
#include "platform/socket.h"

namespace qn {

// Default bound of the waits for a disconnect and, beyond the connect timer,
// for a connection (the network file's "ShutdownTimeout").
inline constexpr uint32_t kDefaultShutdownTimeout = 3000;

class CTcpNetDriver final : public INetworkDriver, private IFrameHandler {
 public:
  // Timer kinds: the high half of a timer key; the low half is the packet id.
  enum TimerKind : uint32_t {
    kTimerRefused = 1,   // the packet did not leave in time
    kTimerReply = 2,     // no answer came in time
    kTimerConnect = 4,   // no offer came in time (id 0)
    kTimerResend = 8,    // send the packet again
    kTimerKeep = 0x10,   // the packet is freed
    kTimerRetry = 0x20,  // read the input again (no memory for a packet before)
  };
  static constexpr uint32_t kConnectTimeout = 4000;
  static constexpr uint32_t kKeepTime = 34100;
  static constexpr uint32_t kResendDelay = 500;
  static constexpr uint32_t kRetryDelay = 500;
  // Packets framed and written in one pass of the network thread at most.
  static constexpr int kFramesPerPass = 16;
  static constexpr uint16_t kDefaultServerPort = 11345;
  // The input buffer holds at most this much; the socket is not read meanwhile.
  static constexpr size_t kInputCap = 2 * (kFrameHeaderSize + kMaxFrameLength);

  explicit CTcpNetDriver(uint32_t wait_limit_ms = kDefaultShutdownTimeout);

  int Init(INetworkDriverEvents* events, INetworkDriverInitData* init_data) override;
  int Terminate() override;
  int WaitConnect() override;
  int Disconnect() override;
  int IsConnected() override;
  void Close() override;
  uint8_t* AllocPacket(uint32_t payload_size, uint16_t address) override;
  uint8_t* ReallocPacket(uint8_t* packet, uint32_t payload_size) override;
  void FreePacket(uint8_t* packet) override;
  uint16_t SendPacket(uint8_t* packet, uint16_t flags, uint16_t address,
                      uint16_t answer_wanted) override;
  void CancelPacket(uint16_t packet_id) override;
  int IsCancelled(uint16_t packet_id) override;
  uint16_t NewPacketId(uint16_t address) override;
  void RunCallback(INetworkCallback* callback) override;
  _tevent_* WaitCommEvent(TManager* manager) override;
  int GetAddresses(sockaddr_in* server, sockaddr_in* client) override;
  void Nudge() override;

  // The session of the last offer (0xFFFF before the first).
  uint16_t session() const { return session_.load(); }

  // Test hooks, set before Init and left alone while the driver runs.
  // fail_step runs at each step of queueing a packet that allocates and may
  // raise std::bad_alloc there, as that step would when memory runs out;
  // freed sees every packet the driver frees, just before it goes.
  enum class QueueStep {
    kIndex,      // the packet is noted among the queued ones
    kKeepTimer,  // its keep timer is armed
    kPut,        // it is put into the send queue
  };
  struct TestHooks {
    std::function<void(QueueStep)> fail_step;
    std::function<void(const uint8_t*)> freed;
    std::function<void(uint16_t id, bool served)> resend;  // a resend request handled
  };
  void SetTestHooks(TestHooks hooks) { hooks_ = std::move(hooks); }

 private:
  virtual ~CTcpNetDriver();

  static uint32_t Key(uint32_t kind, uint16_t id) { return CTcpTimerTable::Key(kind, id); }

  // The network thread: the thread of a manager object.
  static void NetworkThreadEntry(TManager* manager);
  void NetworkThreadBody();
  void NetworkThread();
  void HandleRequests();
  int ConnectSocket();
  int HandleReadSocket();
  int HandleWriteSocket();
  int ProcessInput();
  void CloseSocket(bool report);
  // Wakes the network thread for new output. The network thread itself is
  // never woken: its loop looks at the output before it polls again, and a
  // wake-up of its own would cost a write, a read and a poll round each time.
  void SignalSend() {
    if (network_thread_id_.load(std::memory_order_relaxed) != std::this_thread::get_id())
      wake_.Signal();
  }
  bool HasOutput();

  // The next id of the counter (2, 4, ..., 65534, 2, ...; never 0).
  uint16_t DrawId();
  // Under the driver lock: whether the id is in use: drawn by a send in
  // progress, or the packet of a refused, reply, resend or retry timer, or a
  // kept packet still in the send queue.
  bool IdHeldLocked(uint16_t id);
  // Under the driver lock: the next id of the counter that is not in use,
  // taken out of the cancelled ring; 0 when every id is held.
  uint16_t IssueIdLocked();
  // Frees a packet that no table of the driver names any more.
  void Free(uint8_t* packet);
  void FailStep(QueueStep step) {
    if (hooks_.fail_step) hooks_.fail_step(step);
  }

  // Under the driver lock.
  void ForgetCancelled(uint16_t id);
  void ArmTimer(uint32_t kind, uint16_t id, uint8_t* packet, uint16_t argument, uint32_t delay);
  void DropTimers(uint16_t id, uint32_t kinds);
  uint8_t* TakeOwned(uint16_t id, bool* was_queued);
  bool RemoveFromQueue(uint8_t* packet);
  // Queues a packet; *wake tells whether the network thread must be woken
  // (by SignalSend, after the lock is released).
  bool QueuePacket(uint8_t* packet, uint16_t id, bool* wake);
  // CancelPacket's work; true when the network thread must be woken.
  bool CancelLocked(uint16_t id);
  bool WritePacketFrame(uint8_t* packet);
  // Frames the queued packets that want no answer, in queue order (on disconnecting).
  void FrameUnansweredQueued();
  void AbandonPackets(bool report);
  int CheckTimers();
  int OnTimer(uint32_t kind, uint16_t id, const TTimerEntry& entry);

  // Frames from the server.
  void OnOffer(uint16_t session, uint16_t magic) override;
  void OnNop() override;
  bool OnResend(uint16_t packet_id) override;
  PacketStep OnPacket(ByteView packet) override;
  void OnBadFrame(const TcpFrameHeader& header, ByteView packet) override;

  const uint32_t wait_limit_;
  INetworkDriverEvents* events_ = nullptr;
  ITcpDriverInitData* init_data_ = nullptr;
  std::atomic<uint32_t> id_counter_{0};
  port::TcpSocket socket_;
  port::WakeEvent wake_;
  TManager* network_thread_ = nullptr;
  std::atomic<std::thread::id> network_thread_id_{};  // while NetworkThread runs
  sockaddr_in server_address_{};
  sockaddr_in client_address_{};
  bool would_block_ = false;
  bool tcp_connecting_ = false;  // connect() under way: POLLOUT tells its end
  bool online_ = false;          // the network thread's view of the connected state
  bool peer_closed_ = false;
  bool hung_up_ = false;         // poll reported POLLHUP on the socket
  bool attempt_timed_out_ = false;  // the connect timer ended the attempt this round
  uint32_t pause_key_ = 0;       // the timer that holds up the reading of frames
  uint32_t last_scan_ = 0;
  // The network thread's: the server name and reason last logged as not
  // resolvable, so that each new failure is logged once, not at every attempt.
  std::string reported_lookup_failure_;
  CDoubleEventImpl connected_;
  CManualResetEvent connect_done_;
  std::atomic<int> connect_status_{0};
  std::atomic<int> connect_error_{0};
  port::CriticalSection lock_;
  CTcpTimerTable timers_;
  uint32_t ring_index_ = 0;
  uint16_t cancelled_[8] = {};
  CByteBuffer input_;
  CByteBuffer output_;
  TPacketQueue send_queue_{false};  // polled by the network thread: no event
  // The packets waiting in send_queue_ (driver lock): a packet that is not
  // there is known without a walk over the queue.
  std::unordered_set<const uint8_t*> queued_;
  // Ids drawn by sends whose timers do not name them yet (driver lock).
  std::bitset<0x10000> issuing_;
  std::atomic<bool> connect_request_{false};
  std::atomic<bool> disconnect_request_{false};
  std::atomic<bool> drop_request_{false};
  std::atomic<bool> sleeping_{false};  // the network thread sleeps in its poll
  std::atomic<uint16_t> session_{kNoSession};
  std::atomic<uint32_t> terminate_{0};
  TestHooks hooks_;
};

// A new driver; it lives until its Terminate.
CTcpNetDriver* CreateTcpNetDriver(uint32_t wait_limit_ms = kDefaultShutdownTimeout);

}  // namespace qn
