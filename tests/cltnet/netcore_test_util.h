// Helpers of the network-core tests: start-up data, a recording object that
// stands for the core object and for the owners of requests, and turns of the
// primary loop until something has happened.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/evcodes.h"
#include "client/eventwin.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "qncore/teventpool.h"

namespace qn::test {

// One event as a recording object received it.
struct Seen {
  int who;  // the recorder's number
  uint16_t command;
  uintptr_t a1, a2, a3, a4, a5;
  uint32_t tick;  // the (test) tick when the handler ran
  std::vector<uint8_t> payload;  // answers: a copy of the payload

  int kind() const { return static_cast<int>(static_cast<intptr_t>(a1)); }
  int code() const { return static_cast<int>(static_cast<intptr_t>(a2)); }
  int extra() const { return static_cast<int>(static_cast<intptr_t>(a3)); }
};

// Objects whose handler records every event, in one sequence for all of them,
// and frees the packets of the answers they take.
class Recorder {
 public:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<Seen>& All() {
    static std::vector<Seen> all;
    return all;
  }
  static std::vector<Seen> Snapshot() {
    std::lock_guard guard(Lock());
    return All();
  }
  static void Clear() {
    std::lock_guard guard(Lock());
    All().clear();
  }

  explicit Recorder(int who) : who_(who) {
    object_ = CreateObject(0, nullptr, &Recorder::Handler, nullptr, sizeof(Holder), otObj);
    reinterpret_cast<Holder*>(object_)->who = who;
  }
  ~Recorder() {
    if (address_ != kNoNetAddress) CheckOutServer(object_, address_);
    CloseObject(object_);
  }
  TObject* object() const { return object_; }
  uint16_t TakeAddress() { return address_ = CheckIntoServer(object_); }
  void GiveBackAddress() {
    CheckOutServer(object_, address_);
    address_ = kNoNetAddress;
  }

  // This recorder's events with the command.
  std::vector<Seen> Events(uint16_t command) const {
    std::vector<Seen> out;
    for (const Seen& s : Snapshot())
      if (s.who == who_ && s.command == command) out.push_back(s);
    return out;
  }
  // The status kinds received, in order.
  std::vector<int> Kinds() const {
    std::vector<int> out;
    for (const Seen& s : Events(cmNetworkStatus)) out.push_back(s.kind());
    return out;
  }
  int CountKind(int kind) const {
    int n = 0;
    for (int k : Kinds()) n += k == kind;
    return n;
  }

 private:
  struct Holder : TObject {
    int who;
  };
  static int Handler(TObject* object, _tevent_* event) {
    Seen s{static_cast<Holder*>(object)->who, event->command, event->a1, event->a2, event->a3,
           event->a4, event->a5, port::TickCount(), {}};
    if ((event->command == cmServiced || event->command == cmRefused) && event->a4) {
      auto* packet = reinterpret_cast<uint8_t*>(event->a4);
      const ByteView view = PacketView(static_cast<const uint8_t*>(packet));
      s.payload.assign(view.data(), view.data() + view.size());
      NetFreePacket(packet);
    }
    std::lock_guard guard(Lock());
    All().push_back(std::move(s));
    return 1;
  }

  int who_;
  TObject* object_ = nullptr;
  uint16_t address_ = kNoNetAddress;
};

// The dispatch filter in the role of the event hooks' answer filter: lets
// every event pass and frees the packets it is asked to free.
inline int FreeingFilter(_tevent_* event, int* killed, void* packet) {
  if (!event) {
    NetFreePacket(static_cast<uint8_t*>(packet));
    return 1;
  }
  *killed = (event->command == cmRefused || event->command == cmServiced) ? 1 : 0;
  return 1;
}

// Start-up data for the TCP driver; Release only marks it, the test owns it.
class TestInitData : public ITcpDriverInitData {
 public:
  TestInitData(uint32_t flags, TObject* core, std::string server, std::string client = "any")
      : flags_(flags), core_(core), server_(std::move(server)), client_(std::move(client)) {}
  virtual ~TestInitData() = default;
  uint32_t GetFlags() override { return flags_; }
  TObject* GetCoreObject() override { return core_; }
  const char* GetDriverType() override { return "tcp"; }
  void Release() override { ++released; }
  void* GetPacketFilter() override { return nullptr; }
  const char* GetServerAddress() override { return server_.c_str(); }
  const char* GetClientAddress() override { return client_.c_str(); }

  int released = 0;

 private:
  uint32_t flags_;
  TObject* core_;
  std::string server_, client_;
};

// Runs the primary loop for about `milliseconds`.
inline void Pump(uint32_t milliseconds) {
  static port::ManualResetEvent never;
  ExecuteMessageLoopFor(&never, milliseconds);
}

// Runs the primary loop until pred() holds; false when `milliseconds` of real
// time passed first.
inline bool PumpUntil(const std::function<bool()>& pred, int milliseconds = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump(5);
  }
  return true;
}

}  // namespace qn::test
