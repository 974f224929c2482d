// The TCP network driver: sending, the timers, the network thread with its
// connecting, reading, framing and writing.
#include "cltnet/exttcp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "client/catch_ladder.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/log.h"
#include "cltnet/netcfg.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "platform/tick.h"
#include "qncore/codeset.h"
#include "qncore/errtext.h"

namespace qn {

QN_LOG_WRITER(LogNetwork, kLogChannelClient, L"NETWORK")

namespace {

constexpr const char* kSource = "cltnet/exttcp";
constexpr size_t kPiece = 1024;  // reads and writes go in pieces of at most this

// The catch ladder of the network thread writes on NETWORK.
void LogLadderLine(uint32_t flags, const wchar_t* line) { LogNetwork(flags, L"%s", line); }

bool ThrowMode() { return GetThreadSlot(kSlotThrow) != 0; }

std::wstring SystemText(int error) { return Latin2ToWStr(GetSystemErrorText(error)); }

// Takes one given packet out of the send queue, matched by its address so that
// another packet with the same id stays.
class CKillPacket : public TPacketQueue::process_item {
 public:
  explicit CKillPacket(uint8_t* packet) : packet_(packet) {}
  int operator()(uint8_t* item) override {
    if (item != packet_) return 0;
    found_ = true;
    return kRemoveItem | kStopWalk;
  }
  bool found() const { return found_; }

 private:
  uint8_t* packet_;
  bool found_ = false;
};

}  // namespace

CTcpNetDriver* CreateTcpNetDriver(uint32_t wait_limit_ms) {
  return new (std::nothrow) CTcpNetDriver(wait_limit_ms);
}

CTcpNetDriver::CTcpNetDriver(uint32_t wait_limit_ms) : wait_limit_(wait_limit_ms) {}

CTcpNetDriver::~CTcpNetDriver() {
  port::CriticalSectionLock hold(lock_);
  AbandonPackets(false);
  timers_.Clear();
  input_.Release();
  output_.Release();
}

// ---------------------------------------------------------------------------
// Life of the driver

int CTcpNetDriver::Init(INetworkDriverEvents* events, INetworkDriverInitData* init_data) {
  events_ = events;
  init_data_ = dynamic_cast<ITcpDriverInitData*>(init_data);
  if (!init_data_ || wake_.Open() != 0) return 3;
  // Its own thread, a network address, the throw switch off.
  network_thread_ = CreateManager(0, 0, &CTcpNetDriver::NetworkThreadEntry, this);
  return network_thread_ ? 0 : -32;
}

int CTcpNetDriver::Terminate() {
  if (network_thread_) {
    LogNetwork(5, L"exttcp: Termination requested\n");
    uint32_t running = 0;
    terminate_.compare_exchange_strong(running, 1);
    wake_.Signal();
    JoinManagerThread(network_thread_);
    CloseObject(network_thread_);
    network_thread_ = nullptr;
  }
  LogNetwork(5, L"exttcp: Terminating\n");
  socket_.Close();
  delete this;
  return 0;
}

void CTcpNetDriver::NetworkThreadEntry(TManager* manager) {
  static_cast<CTcpNetDriver*>(manager->user_data)->NetworkThreadBody();
}

void CTcpNetDriver::NetworkThreadBody() {
  const int code = RunCatchLadder(&LogLadderLine, [this] { NetworkThread(); });
  if (code != 0) {
    LogNetwork(1, L"Nem kezelt kivétel: %s\n", Latin2ToWStr(GetExitCodeText(code)).c_str());
    // A thread that ends leaves no connection behind for a waiter to hang on,
    // and its owner learns of it as of a broken connection.
    CloseSocket(true);
    if (events_) events_->OnNetworkError(0);
    connect_status_ = -30;
    connect_error_ = ETIMEDOUT;
    connect_done_.set();
  }
}

// ---------------------------------------------------------------------------
// Connection requests of other threads

int CTcpNetDriver::WaitConnect() {
  connect_done_.reset();
  connect_request_ = true;
  wake_.Signal();
  if (connect_done_.wait(kConnectTimeout + wait_limit_) != 0) {
    // The network thread did not end the attempt in time: it is told to give
    // it up, and the caller sees a failed attempt.
    drop_request_ = true;
    wake_.Signal();
    errno = ETIMEDOUT;
    return -30;
  }
  errno = connect_error_.load();
  return connect_status_.load();
}

int CTcpNetDriver::Disconnect() {
  if (connected_.wait_set(0) == 0 && network_thread_) {
    disconnect_request_ = true;
    wake_.Signal();
    if (connected_.wait_reset(wait_limit_) != 0) {
      drop_request_ = true;
      wake_.Signal();
    }
  }
  return 0;
}

int CTcpNetDriver::IsConnected() { return connected_.is_set() ? 1 : 0; }

void CTcpNetDriver::Close() {
  if (IsConnected()) return;
  connect_status_ = -30;
  connect_error_ = ETIMEDOUT;
  connect_done_.set();
}

// ---------------------------------------------------------------------------
// Packets

uint8_t* CTcpNetDriver::AllocPacket(uint32_t payload_size, uint16_t address) {
  uint8_t* packet = qn::AllocPacket(payload_size, address);
  if (!packet && ThrowMode())
    throw network_exception(kNetErrNoPacket, nullptr, false, kSource, __LINE__, false);
  return packet;
}

uint8_t* CTcpNetDriver::ReallocPacket(uint8_t* packet, uint32_t payload_size) {
  uint8_t* moved = qn::ReallocPacket(packet, payload_size);
  if (!moved && ThrowMode())
    throw network_exception(kNetErrNoPacket, nullptr, false, kSource, __LINE__, false);
  return moved;
}

void CTcpNetDriver::FreePacket(uint8_t* packet) {
  if (!packet) return;
  // A received answer, not given back to SendPacket since: no table names it,
  // and its release takes no lock.
  if (PacketFromWire(packet)) {
    Free(packet);
    return;
  }
  {
    port::CriticalSectionLock hold(lock_);
    // A packet that the driver still holds is no longer named by its timers.
    // Only the timers of its own id can name it, and a packet waits in the
    // send queue only while its keep timer holds it, so the queue is searched
    // only then: releasing a received answer touches nothing but its id's keys.
    if (timers_.DropNaming(PacketId(packet), 0xFF, packet)) RemoveFromQueue(packet);
  }
  Free(packet);
}

uint16_t CTcpNetDriver::SendPacket(uint8_t* packet, uint16_t flags, uint16_t address,
                                   uint16_t answer_wanted) {
  auto fail = [] () -> uint16_t {
    if (ThrowMode())
      throw network_exception(kNetErrSendFailed, nullptr, false, kSource, __LINE__, false);
    return 0;
  };
  if (!packet) return fail();
  SetPacketFromWire(packet, false);  // the driver's own from now on
  const bool answer = answer_wanted != 0;
  flags = ReshapeSendFlags(flags, answer);
  if (address != 0 && address != kPacketNoAddress) {
    SetPacketAddress(packet, address);
  } else {
    const uint16_t own = PacketAddress(packet);
    if (own == 0 || own == kPacketNoAddress) return fail();
  }
  // The id is drawn now, before the owner sees the packet. It stays reserved
  // for this send until the send's timers name it or the send fails, so that
  // no other packet is given it meanwhile.
  uint16_t id;
  {
    port::CriticalSectionLock hold(lock_);
    id = IssueIdLocked();
    if (id) issuing_.set(id);
  }
  if (id == 0) return fail();
  PacketHeader header = ReadPacketHeader(packet);
  header.reserved = 0;
  header.flags = flags;
  header.session = session_.load();
  header.packet_id = id;
  WritePacketHeader(packet, header);

  // The owner may give another packet to send in its place (a packet filter's
  // envelope). The caller's packet stays as it is until that one is queued:
  // a send that fails frees the replacement and leaves the caller's packet
  // with the caller; a send that succeeds frees the caller's packet.
  uint8_t* sent = packet;
  if (events_) {
    try {
      if (uint8_t* replaced = events_->OnBeforeSend(packet)) sent = replaced;
    } catch (...) {
      port::CriticalSectionLock hold(lock_);
      issuing_.reset(id);
      throw;
    }
    SetPacketFromWire(sent, false);
  }
  bool wake = false;
  bool queued;
  {
    port::CriticalSectionLock hold(lock_);
    issuing_.reset(id);
    // Memory running out here fails the send as a refusal of the queue does,
    // and whatever this send armed goes again.
    uint32_t armed = 0;
    try {
      if (flags & kFlagAnswerWanted) {
        ArmTimer(kTimerRefused, id, sent, 0xFFFF, RefusedDelay(flags));
        armed |= kTimerRefused;
      }
      if (answer) {
        ArmTimer(kTimerReply, id, nullptr, PacketAddress(sent), ReplyDelay(flags));
        armed |= kTimerReply;
      }
      queued = QueuePacket(sent, id, &wake);
    } catch (const std::exception&) {
      queued = false;
    }
    if (!queued) DropTimers(id, armed);
  }
  if (!queued) {
    if (sent != packet) Free(sent);
    return fail();
  }
  if (sent != packet) Free(packet);  // replaced on the wire; named by no table
  if (wake) SignalSend();
  return id;
}

bool CTcpNetDriver::QueuePacket(uint8_t* packet, uint16_t id, bool* wake) {
  SetPacketQueueId(packet, id);
  // All or nothing: the steps that allocate go first, the put into the send
  // queue last, and a failure undoes what was done without allocating, so a
  // packet that was not queued is named by nothing of the driver's and one
  // that was is kept. The network thread frames only under the driver lock,
  // so the order inside it is not seen.
  //
  // The network thread is woken for the first packet of an empty queue only:
  // it frames queued packets until the queue is empty, so while one waits it
  // comes back for the rest without a wake-up each. The caller wakes it once
  // the driver lock is released: the wake-up is a system call that would
  // otherwise hold every other sender.
  const bool first = queued_.empty();
  bool indexed = false;
  try {
    FailStep(QueueStep::kIndex);
    indexed = queued_.insert(packet).second;
    FailStep(QueueStep::kKeepTimer);
    ArmTimer(kTimerKeep, id, packet, 0xFFFF, kKeepTime);
    FailStep(QueueStep::kPut);
    if (send_queue_.put(packet)) {
      *wake = first;
      return true;
    }
  } catch (const std::exception&) {
  }
  timers_.DropNaming(id, kTimerKeep, packet);
  if (indexed) queued_.erase(packet);
  return false;
}

void CTcpNetDriver::Free(uint8_t* packet) {
  if (!packet) return;
  if (hooks_.freed) hooks_.freed(packet);
  qn::FreePacket(packet);
}

uint16_t CTcpNetDriver::DrawId() {
  uint16_t id;
  do {
    id = static_cast<uint16_t>(id_counter_.fetch_add(2));
  } while (id == 0);
  return id;
}

bool CTcpNetDriver::IdHeldLocked(uint16_t id) {
  if (issuing_.test(id)) return true;
  for (uint32_t kind : {kTimerRefused, kTimerReply, kTimerResend, kTimerRetry})
    if (timers_.Contains(Key(kind, id))) return true;
  // Kept only: held while it waits in the queue, free once it has left.
  const TTimerEntry* keep = timers_.Find(Key(kTimerKeep, id));
  return keep && keep->packet && queued_.count(keep->packet) != 0;
}

uint16_t CTcpNetDriver::IssueIdLocked() {
  // An id still in use belongs to a packet that waits to leave, waits for its
  // answer or for its resend: given to another packet, the timers of the two
  // would replace and end each other, and an answer to one would free the
  // other. Such ids are passed over; every other id comes as the counter
  // gives it. A packet that has left and wants no answer is only kept in case
  // the server asks for it again: its id comes round (the new packet's keep
  // timer lets the old packet go), since a busy gateway sends more such
  // packets (a hit set's kill among them) in the keep time than there are
  // ids. One round of the counter passes every id once.
  for (uint32_t step = 0; step < 0x8000; ++step) {
    const uint16_t id = static_cast<uint16_t>(id_counter_.fetch_add(2));
    if (id == 0 || IdHeldLocked(id)) continue;
    ForgetCancelled(id);
    return id;
  }
  LogNetwork(1, L"exttcp: every packet id is in use\n");
  return 0;
}

void CTcpNetDriver::ForgetCancelled(uint16_t id) {
  for (uint16_t& slot : cancelled_) {
    if (slot == id) {
      slot = 0;
      break;
    }
  }
}

uint16_t CTcpNetDriver::NewPacketId(uint16_t) {
  port::CriticalSectionLock hold(lock_);
  if (const uint16_t id = IssueIdLocked()) return id;
  // Every id is held: an id that no packet of the driver's gets is still a
  // number, as the caller wants one.
  const uint16_t id = DrawId();
  ForgetCancelled(id);
  return id;
}

void CTcpNetDriver::CancelPacket(uint16_t id) {
  if (id == 0) return;
  bool wake = false;
  {
    port::CriticalSectionLock hold(lock_);
    wake = CancelLocked(id);
  }
  if (wake) SignalSend();
}

bool CTcpNetDriver::CancelLocked(uint16_t id) {
  bool known = false;
  for (uint16_t slot : cancelled_) known = known || slot == id;
  if (!known) {
    cancelled_[ring_index_] = id;
    ring_index_ = (ring_index_ + 1) % 8;
  }
  bool was_queued = false;
  uint8_t* kept = TakeOwned(id, &was_queued);
  DropTimers(id, 0xFF);
  Free(kept);
  // A packet that never left needs no word to the server; one that did (or is
  // no longer held) is cancelled there too.
  if (kept && was_queued) return false;

  const uint16_t kill_id = IssueIdLocked();
  if (kill_id == 0) return false;
  uint8_t* kill = qn::AllocPacket(4, kPacketNoAddress);
  if (!kill) return false;
  FillKillPacket(kill, id);
  PacketHeader header = ReadPacketHeader(kill);
  header.reserved = 0;
  header.queue_id = kill_id;
  header.packet_id = kill_id;
  header.session = session_.load();
  header.flags = kKillPacketFlags;
  header.address = kPacketNoAddress;
  WritePacketHeader(kill, header);
  bool wake = false;
  if (!QueuePacket(kill, kill_id, &wake)) Free(kill);
  return wake;
}

int CTcpNetDriver::IsCancelled(uint16_t id) {
  if (id == 0) return 0;
  port::CriticalSectionLock hold(lock_);
  for (uint16_t slot : cancelled_)
    if (slot == id) return 1;
  return 0;
}

void CTcpNetDriver::RunCallback(INetworkCallback* callback) {
  if (callback) callback->Run();
}

_tevent_* CTcpNetDriver::WaitCommEvent(TManager* manager) { return WaitEventEx(manager, 100); }

int CTcpNetDriver::GetAddresses(sockaddr_in* server, sockaddr_in* client) {
  port::CriticalSectionLock hold(lock_);
  if (server) *server = server_address_;
  if (client) *client = client_address_;
  return 3;
}

// ---------------------------------------------------------------------------
// Timers (driver lock held)

void CTcpNetDriver::ArmTimer(uint32_t kind, uint16_t id, uint8_t* packet, uint16_t argument,
                             uint32_t delay) {
  const uint32_t key = Key(kind, id);
  const TTimerEntry* old = timers_.Find(key);
  if (old && kind == kTimerKeep && old->packet && old->packet != packet) {
    // A kept packet that has left and whose id came round again: it goes, as
    // its keep time would (ids of packets still in use are not issued again).
    uint8_t* stale = old->packet;
    RemoveFromQueue(stale);
    timers_.Erase(key);
    Free(stale);
  }
  timers_.Arm(key, packet, argument, delay);
}

void CTcpNetDriver::DropTimers(uint16_t id, uint32_t kinds) {
  timers_.Drop(id, kinds);
}

uint8_t* CTcpNetDriver::TakeOwned(uint16_t id, bool* was_queued) {
  uint8_t* packet = nullptr;
  for (uint32_t kind : {kTimerKeep, kTimerResend}) {
    const TTimerEntry* entry = timers_.Find(Key(kind, id));
    if (!entry) continue;
    if (!packet) packet = entry->packet;
    timers_.Erase(Key(kind, id));
  }
  bool queued = packet && RemoveFromQueue(packet);
  if (was_queued) *was_queued = queued;
  return packet;
}

bool CTcpNetDriver::RemoveFromQueue(uint8_t* packet) {
  if (!queued_.erase(packet)) return false;  // framed already, or never queued
  CKillPacket finder(packet);
  send_queue_.process(finder);
  return finder.found();
}

void CTcpNetDriver::AbandonPackets(bool report) {
  struct Timeout {
    uint16_t id, address;
  };
  std::vector<uint8_t*> refused;
  std::vector<Timeout> timed_out;
  // Every timer but the connect timer goes; owned packets are freed unless
  // they go back to their owner as refused.
  CTcpTimerTable::Map all = timers_.TakeAll();
  auto connect = all.find(Key(kTimerConnect, 0));
  if (connect != all.end()) timers_.Insert(connect->first, connect->second);
  // Every queued packet's keep timer is among them: the queue is emptied at
  // once, rather than searched once for each of its packets.
  uint8_t* queued = nullptr;
  while (send_queue_.size() > 0) send_queue_.get(queued, 0, nullptr, true);
  queued_.clear();
  for (auto& [key, entry] : all) {
    const uint32_t kind = CTcpTimerTable::KindOf(key);
    const uint16_t id = CTcpTimerTable::IdOf(key);
    if (kind == kTimerKeep || kind == kTimerResend) {
      if (report && all.count(Key(kTimerRefused, id)))
        refused.push_back(entry.packet);
      else
        Free(entry.packet);
    } else if (kind == kTimerReply && report && !all.count(Key(kTimerRefused, id))) {
      timed_out.push_back({id, entry.argument});
    }
  }
  pause_key_ = 0;
  if (!report || !events_) {
    for (uint8_t* p : refused) Free(p);
    return;
  }
  for (uint8_t* p : refused) events_->OnPacketRefused(p, kNetLostWithConnection);
  for (const Timeout& t : timed_out) events_->OnReplyTimeout(t.id, t.address, kNetLostWithConnection);
}

int CTcpNetDriver::CheckTimers() {
  port::CriticalSectionLock hold(lock_);
  last_scan_ = port::TickCount();
  // Only the due timers are visited, in key order, through the deadline index.
  const auto due = timers_.Due();
  int error = 0;
  for (const auto& [key, serial] : due) {
    const TTimerEntry* found = timers_.Find(key);
    if (!found || found->serial != serial) continue;  // dropped or re-armed meanwhile
    const TTimerEntry entry = *found;
    timers_.Erase(key);
    int r = OnTimer(CTcpTimerTable::KindOf(key), CTcpTimerTable::IdOf(key), entry);
    if (r && !error) error = r;
  }
  return error;
}

int CTcpNetDriver::OnTimer(uint32_t kind, uint16_t id, const TTimerEntry& entry) {
  switch (kind) {
    case kTimerRefused: {
      // The packet goes back to its owner, out of the queue and no longer kept.
      uint8_t* packet = TakeOwned(id, nullptr);
      DropTimers(id, kTimerReply);
      if (packet && events_) events_->OnPacketRefused(packet, kNetTimerExpired);
      else Free(packet);
      return 0;
    }
    case kTimerReply:
      Free(TakeOwned(id, nullptr));
      DropTimers(id, kTimerRefused);
      if (events_) events_->OnReplyTimeout(id, entry.argument, kNetTimerExpired);
      return 0;
    case kTimerConnect: {
      LogNetwork(5, L"Connection timed out\n");
      // An attempt still open when its time is up (a server address that
      // never answers, or a peer that sends no offer) is reported as a
      // network error, as a refusal is, so that the log says why there is no
      // connection. A refused attempt has closed its socket already.
      // The waiter learns of the end only after the error is reported (at
      // the end of the loop's round), so that the error reaches the
      // communication thread before the failed attempt does.
      const bool still_open = socket_.is_open();
      connect_status_ = -30;
      connect_error_ = ETIMEDOUT;
      CloseSocket(true);
      attempt_timed_out_ = true;
      return still_open ? ETIMEDOUT : 0;
    }
    case kTimerResend: {
      if (pause_key_ == Key(kTimerResend, id)) pause_key_ = 0;
      const bool framed = WritePacketFrame(entry.packet);
      ArmTimer(kTimerKeep, id, entry.packet, 0xFFFF, kKeepTime);
      return framed ? 0 : ENOMEM;
    }
    case kTimerKeep:
      RemoveFromQueue(entry.packet);
      DropTimers(id, kTimerRefused | kTimerResend);
      Free(entry.packet);
      return 0;
    case kTimerRetry:
      if (pause_key_ == Key(kTimerRetry, id)) pause_key_ = 0;
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// The network thread

void CTcpNetDriver::HandleRequests() {
  if (drop_request_.exchange(false) && socket_.is_open()) CloseSocket(true);
  if (connect_request_.exchange(false)) {
    LogNetwork(5, L"exttcp: connecting to server\n");
    {
      port::CriticalSectionLock hold(lock_);
      AbandonPackets(true);
      timers_.Clear();
    }
    input_.Reset();
    output_.Reset();
    // An attempt under way (0) has no outcome yet: only a failure ends the wait
    // here. Writing the 0 would overwrite the outcome of a Close() that another
    // thread gave meanwhile, and the waiter would see a success.
    const int status = ConnectSocket();
    if (status != 0) {
      connect_status_ = status;
      connect_done_.set();
    }
  } else if (disconnect_request_.exchange(false)) {
    LogNetwork(5, L"exttcp: disconnecting from server\n");
    {
      port::CriticalSectionLock hold(lock_);
      // Requests that want no answer (the logout among them) still leave
      // before frame 15: dropping them would end the session without telling
      // the server. Their keep timers still own them and free them below.
      if (socket_.is_open() && online_) FrameUnansweredQueued();
      AbandonPackets(true);
      timers_.Clear();
    }
    if (events_) events_->OnDisconnected();
    if (socket_.is_open()) {
      if (!online_) {
        CloseSocket(true);
      } else {
        const uint16_t s = session_.load();
        if (!AppendFrame(output_, {kFrameDisconnect, s, kTcpDisconnectMagic, s})) {
          CloseSocket(true);
        } else {
          output_.Close();
          SignalSend();
        }
      }
    }
  }
}

int CTcpNetDriver::ConnectSocket() {
  if (socket_.is_open()) return 14;
  if (int e = socket_.Open()) {
    connect_error_ = e;
    LogNetwork(1, L"Cannot create socket: %s\n", SystemText(e).c_str());
    socket_.Close();
    return 3;
  }
  {
    sockaddr_in server{}, client{};
    const char* server_text = init_data_->GetServerAddress() ? init_data_->GetServerAddress() : "";
    std::string lookup_failure;
    ParseSockAddr(server_text, &server, kDefaultServerPort, &lookup_failure);
    ParseSockAddr(init_data_->GetClientAddress() ? init_data_->GetClientAddress() : "", &client, 0);
    // The connect to the unresolved name's placeholder address fails, and
    // says nothing of why: the name is logged, once for each new failure.
    const std::string report = lookup_failure.empty() ? "" : server_text + (": " + lookup_failure);
    if (report != reported_lookup_failure_ && !report.empty())
      LogNetwork(1, L"A Quenrel szerver címe nem oldható fel (%S)\n", report.c_str());
    reported_lookup_failure_ = report;
    port::CriticalSectionLock hold(lock_);
    server_address_ = server;
    client_address_ = client;
  }
  if (events_) events_->OnBeforeConnect();
  const char* step = "setsockopt";
  int e = socket_.SetNoDelay();
  if (!e) {
    step = "bind";
    e = socket_.Bind(client_address_);
  }
  if (e) {
    connect_error_ = e;
    LogNetwork(1, L"%S: %s\n", step, SystemText(e).c_str());
    socket_.Close();
    return 3;
  }
  {
    port::CriticalSectionLock hold(lock_);
    ArmTimer(kTimerConnect, 0, nullptr, 0xFFFF, kConnectTimeout);
  }
  peer_closed_ = false;
  would_block_ = false;
  e = socket_.Connect(server_address_);
  if (e != 0 && e != EINPROGRESS) {
    connect_error_ = e;
    LogNetwork(5, L"connect: %s\n", SystemText(e).c_str());
    {
      port::CriticalSectionLock hold(lock_);
      DropTimers(0, 0xFF);
    }
    socket_.Close();
    return -30;
  }
  tcp_connecting_ = e == EINPROGRESS;
  LogNetwork(5, L"Async connect in progress\n");
  return 0;
}

bool CTcpNetDriver::HasOutput() {
  if (!socket_.is_open() || !online_ || would_block_) return false;
  if (output_.Size() > 0) return true;
  return !output_.closed() && send_queue_.size() > 0;
}

void CTcpNetDriver::NetworkThread() {
  network_thread_id_.store(std::this_thread::get_id());
  last_scan_ = port::TickCount();
  // After each thing it had to do the thread keeps polling, without sleeping,
  // for this long: the answer to a packet it has just sent and the next packet
  // to send mostly come within it, and are then taken up without the wake-up
  // of a sleeping thread first. While it polls so, a sender's wake-up is a
  // flag the loop looks at, not a write to the wake descriptor. An idle driver
  // sleeps in poll as before, and so does a busy one while other work keeps
  // the processors busy (PollUntil then looks once).
  constexpr auto kSpin = std::chrono::microseconds(1000);
  auto spin_until = std::chrono::steady_clock::time_point::min();
  while (terminate_.load() == 0) {
    HandleRequests();

    int error = 0;
    bool timed_out = false, readable = false, attempt_failed = false;
    if (socket_.is_open()) {
      const bool busy = HasOutput();
      pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {socket_.fd(), 0, 0}};
      if (input_.Size() < kInputCap && !peer_closed_) fds[1].events |= POLLIN;
      if (tcp_connecting_ || would_block_) fds[1].events |= POLLOUT;
      // A hung-up socket that is neither read (the input is full) nor waited
      // on for writing stays out of the poll, so that the hang-up cannot spin
      // the loop; errors are still seen on every other socket.
      if (fds[1].events == 0 && hung_up_) fds[1].fd = -1;
      int r = 0;
      if (!busy && std::chrono::steady_clock::now() < spin_until)
        r = port::PollUntil(fds, spin_until, &wake_);
      if (r == 0 && busy) r = port::Poll(fds, 0);
      if (r == 0 && !busy) {
        sleeping_.store(true, std::memory_order_relaxed);
        r = port::Poll(fds, 100);
        sleeping_.store(false, std::memory_order_relaxed);
      }
      if (r > 0) spin_until = std::chrono::steady_clock::now() + kSpin;
      if (r < 0) error = errno;
      if (r == 0 && !busy) timed_out = true;
      if (fds[0].revents & POLLIN) wake_.Drain();
      const short ev = fds[1].revents;
      if (ev & POLLHUP) hung_up_ = true;
      if (r > 0 && ev) {
        if (ev & (POLLIN | POLLHUP)) readable = true;
        if (ev & POLLERR) {
          // The pending error of a failed connect or a broken connection.
          int e = socket_.TakeError();
          if (e) error = e;
          else readable = true;
          tcp_connecting_ = false;
        } else if (ev & POLLOUT) {
          if (tcp_connecting_) {
            tcp_connecting_ = false;
            if (int e = socket_.TakeError()) error = e;
          } else {
            would_block_ = false;
          }
        }
      }
    } else {
      pollfd fds[1] = {{wake_.fd(), POLLIN, 0}};
      if (port::Poll(fds, 100) == 0) timed_out = true;
      if (fds[0].revents & POLLIN) wake_.Drain();
    }

    if (!error) {
      if (timed_out || port::TickDiff(port::TickCount(), last_scan_) >= 100) error = CheckTimers();
      if (!error && readable && socket_.is_open()) {
        error = HandleReadSocket();
        if (error && !online_) {
          port::CriticalSectionLock hold(lock_);
          DropTimers(0, 0xFF);
          connect_status_ = -30;
          connect_error_ = error;
          attempt_failed = true;
        }
      } else if (!error && socket_.is_open()) {
        error = ProcessInput();
      }
      if (!error && HasOutput()) error = HandleWriteSocket();
    }
    if (error && events_) events_->OnNetworkError(error);
    const bool stopping = terminate_.load() != 0;
    if (attempt_failed || peer_closed_ || stopping || error) {
      if (!error && peer_closed_ && socket_.is_open() && events_) {
        events_->OnDisconnected();
        events_->OnNetworkError(0);
      }
      if (socket_.is_open()) CloseSocket(!stopping);
      peer_closed_ = false;
    }
    if (attempt_failed || attempt_timed_out_) connect_done_.set();
    attempt_timed_out_ = false;
  }
  input_.Reset();
  output_.Reset();
  network_thread_id_.store(std::thread::id());
  LogNetwork(5, L"NetworkThread exited\n");
}

int CTcpNetDriver::HandleReadSocket() {
  uint8_t piece[kPiece];
  while (input_.Size() < kInputCap) {
    const size_t want = std::min(kPiece, kInputCap - input_.Size());
    const ssize_t n = socket_.Receive(piece, want);
    if (n == 0) {
      peer_closed_ = true;
      input_.Close();
      break;
    }
    if (n < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) break;
      if (online_) LogNetwork(1, L"recv: %s\n", SystemText(e).c_str());
      return e;
    }
    if (!input_.Append(piece, static_cast<size_t>(n))) return ENOMEM;
    // A short read took all the socket had: what arrives later wakes the
    // (level-triggered) poll, so no further receive that would only fail.
    if (static_cast<size_t>(n) < want) break;
  }
  return ProcessInput();
}

int CTcpNetDriver::ProcessInput() {
  // pause_key_ is the network thread's own; the lock is taken only to ask the
  // timer table about a pause.
  if (pause_key_ != 0) {
    port::CriticalSectionLock hold(lock_);
    if (timers_.Contains(pause_key_)) return 0;
    pause_key_ = 0;
  }
  return ParseFrames(input_, *this);
}

int CTcpNetDriver::HandleWriteSocket() {
  if (!online_) {
    LogNetwork(5, L"exttcp: HandleWriteSocket called on disconnected socket.\n");
    return 0;
  }
  // Each round writes out what is buffered and then frames the next queued
  // packets, in queue order, as many as fit in one piece (at least one): a
  // packet is complete in the stream before the next one is framed, and a
  // packet of higher priority queued meanwhile still overtakes every packet
  // not yet framed. A pass frames at most kFramesPerPass packets, so that
  // requests, input and timers get their turn; a queue of many small packets
  // costs neither a poll nor a send per packet.
  int framed = 0;
  for (;;) {
    while (output_.Size() > 0) {
      const size_t n = std::min(kPiece, output_.Size());
      const ssize_t sent = socket_.Send(output_.data(), n);
      if (sent < 0) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) {
          would_block_ = true;
          break;
        }
        LogNetwork(1, L"send: %s\n", SystemText(e).c_str());
        output_.Consume(output_.Size());
        return e;
      }
      output_.Consume(static_cast<size_t>(sent));
    }
    if (output_.closed()) {
      // Disconnecting: nothing more is framed; the socket closes once frame 15 is out.
      if (output_.Size() == 0) CloseSocket(true);
      return 0;
    }
    if (would_block_ || framed >= kFramesPerPass) return 0;
    port::CriticalSectionLock hold(lock_);
    if (send_queue_.size() == 0) return 0;
    do {
      uint8_t* packet = nullptr;
      // Only looked at first: a packet that would overfill the piece waits
      // for the next round.
      switch (send_queue_.get(packet, 0, nullptr, false)) {
        case TPacketQueue::kTaken:
          break;
        case TPacketQueue::kEmpty:
        case TPacketQueue::kTimedOut:
        case TPacketQueue::kBreak:
          packet = nullptr;
          break;
        default:
          LogNetwork(1, L"exttcp: SendQueue.get() returned unknown result\n");
          return kProtocolError;
      }
      if (!packet) break;
      const size_t frame = kFrameHeaderSize + kPacketHeaderSize + PacketPayloadSize(packet);
      if (output_.Size() > 0 && output_.Size() + frame > kPiece) break;
      uint8_t* taken = nullptr;
      if (send_queue_.get(taken, 0, nullptr, true) != TPacketQueue::kTaken || taken != packet) {
        LogNetwork(1, L"exttcp: SendQueue.get() returned unknown result\n");
        return kProtocolError;
      }
      queued_.erase(packet);
      if (!WritePacketFrame(packet)) return ENOMEM;
      ++framed;
    } while (framed < kFramesPerPass && send_queue_.size() > 0);
    if (output_.Size() == 0) return 0;
  }
}

void CTcpNetDriver::FrameUnansweredQueued() {
  std::vector<uint8_t*> waiting;
  uint8_t* packet = nullptr;
  while (send_queue_.size() > 0 && send_queue_.get(packet, 0, nullptr, true) == TPacketQueue::kTaken) {
    queued_.erase(packet);
    waiting.push_back(packet);
  }
  for (uint8_t* p : waiting) {
    if (PacketFlags(p) & kFlagAnswerWanted) continue;  // reported as refused with the rest
    if (!WritePacketFrame(p)) break;
  }
}

bool CTcpNetDriver::WritePacketFrame(uint8_t* packet) {
  const uint16_t id = PacketId(packet);
  size_t size = PacketPayloadSize(packet);
  if (size > PacketCapacity(packet)) size = PacketCapacity(packet);
  const uint16_t length = static_cast<uint16_t>(kPacketHeaderSize + size);
  DropTimers(id, kTimerRefused | kTimerResend);
  // Room for the whole frame first, so that nothing half-written stays behind.
  if (!output_.Reserve(kFrameHeaderSize + length)) return false;
  AppendFrame(output_, {kFramePacket, session_.load(), id, length});
  output_.Append(packet - kPacketHeaderSize, length);
  SignalSend();
  return true;
}

void CTcpNetDriver::CloseSocket(bool report) {
  const bool had_socket = socket_.is_open();
  socket_.Close();
  tcp_connecting_ = false;
  would_block_ = false;
  hung_up_ = false;
  online_ = false;
  input_.Reset();
  output_.Reset();
  connected_.reset();
  if (had_socket) {
    port::CriticalSectionLock hold(lock_);
    AbandonPackets(report);
  }
}

// ---------------------------------------------------------------------------
// Frames from the server (network thread)

void CTcpNetDriver::OnOffer(uint16_t session, uint16_t magic) {
  {
    port::CriticalSectionLock hold(lock_);
    DropTimers(0, 0xFF);
  }
  LogNetwork(5, L"tcp: offered:%u magic:%04x\n", static_cast<unsigned>(session),
             static_cast<unsigned>(magic));
  if (magic != TCP_MAGIC_NOARRIVED)
    LogNetwork(5, L"exttcp: TCP_MAGIC_NOARRIVED should be set on server\n");
  session_ = session;
  AppendFrame(output_, {kFrameOfferAnswer, session, magic, session});
  online_ = true;
  if (events_) events_->OnConnected();
  connected_.set();
  connect_status_ = 0;
  connect_error_ = 0;
  connect_done_.set();
  SignalSend();
}

void CTcpNetDriver::OnNop() { SignalSend(); }

// Wakes the network thread only when it sleeps: one that polls anyway or is
// at work comes to the packet without a wake-up.
void CTcpNetDriver::Nudge() {
  if (sleeping_.load(std::memory_order_relaxed)) SignalSend();
}

bool CTcpNetDriver::OnResend(uint16_t id) {
  bool served = false;
  {
    port::CriticalSectionLock hold(lock_);
    const TTimerEntry* kept = timers_.Find(Key(kTimerKeep, id));
    uint8_t* packet = kept ? kept->packet : nullptr;
    // A packet still waiting in the queue goes out anyway.
    if (packet && !queued_.count(packet)) {
      timers_.Erase(Key(kTimerKeep, id));
      ArmTimer(kTimerResend, id, packet, 0xFFFF, kResendDelay);
      pause_key_ = Key(kTimerResend, id);
      served = true;
    }
  }
  if (hooks_.resend) hooks_.resend(id, served);
  return served;
}

IFrameHandler::PacketStep CTcpNetDriver::OnPacket(ByteView bytes) {
  const size_t payload_size = bytes.size() - kPacketHeaderSize;
  uint8_t* packet = qn::AllocPacket(payload_size, kPacketNoAddress);
  if (!packet) {
    port::CriticalSectionLock hold(lock_);
    const uint16_t id = *bytes.U16(kPacketIdOff);
    ArmTimer(kTimerRetry, id, nullptr, 0xFFFF, kRetryDelay);
    pause_key_ = Key(kTimerRetry, id);
    return PacketStep::kRetryLater;
  }
  std::memcpy(packet - kPacketHeaderSize, bytes.data(), bytes.size());
  SetPacketFromWire(packet, true);
  const uint16_t id = PacketId(packet);
  const uint16_t address = PacketAddress(packet);
  const bool work_status = bytes.U16(kPacketHeaderSize) == apWorkSt;  // the answer's code
  uint8_t* request = nullptr;
  {
    port::CriticalSectionLock hold(lock_);
    const TTimerEntry* reply = timers_.Find(Key(kTimerReply, id));
    if (reply && reply->argument != address) {
      // Not this request's answer: the server answers to the address the
      // request came from. The request waits on for its own answer or its
      // time-out; taken for it, this one would have ended its timers and
      // gone to another holder, and the request would wait without end.
      LogNetwork(1, L"A QN szerver válasza (id:0x%04x) a 0x%04x címre szól, a kérés a 0x%04x "
                    L"címről ment: eldobva\n",
                 static_cast<unsigned>(id), static_cast<unsigned>(address),
                 static_cast<unsigned>(reply->argument));
      Free(packet);
      return PacketStep::kTaken;
    }
    const uint32_t reply_delay = reply ? reply->delay : 0;
    request = TakeOwned(id, nullptr);
    DropTimers(id, 0xFF);
    // Work in progress: the answer itself is still to come, and the request
    // waits for it as long again as it waited for this one. (Memory running
    // out leaves the wait without its limit, as before.)
    if (work_status && reply_delay != 0) {
      try {
        ArmTimer(kTimerReply, id, nullptr, address, reply_delay);
      } catch (const std::exception&) {
      }
    }
  }
  Free(request);  // the answered request, no longer in any table
  if (events_) events_->OnPacketReceived(packet);
  else Free(packet);
  SignalSend();
  return PacketStep::kTaken;
}

void CTcpNetDriver::OnBadFrame(const TcpFrameHeader& header, ByteView packet) {
  if (header.command != kFrameAnswer) {
    LogNetwork(1, L"Invalid TCP command [%04x]\n", static_cast<unsigned>(header.command));
  } else if (packet.empty()) {
    LogNetwork(1, L"Invalid TCP frame length [%u]\n", static_cast<unsigned>(header.c));
  } else {
    LogNetwork(1, L"Invalid TCP packet size [%u/%u]\n",
               static_cast<unsigned>(*packet.U16(kPacketPayloadSizeOff)),
               static_cast<unsigned>(header.c));
  }
}

}  // namespace qn
