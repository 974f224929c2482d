// The queues and the event holders, with real threads where waiting matters.
#include "client/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/log.h"
#include "qncore/exception.h"
#include "qncore/format.h"

namespace qn {
namespace {

using IntQueue = TQueue<int>;

// A timeout of 0 makes get a poll, and its last argument decides whether the entry leaves the
// queue or is only looked at.
TEST(TQueue, GetWithoutWaiting) {
  IntQueue q(false, false);
  // A non-null start value shows that a get on an empty queue clears the pointer instead of
  // leaving it alone.
  int* out = reinterpret_cast<int*>(1);
  EXPECT_EQ(q.get(out, 0, nullptr, true), IntQueue::kEmpty);
  EXPECT_EQ(out, nullptr);

  int a = 1;
  EXPECT_TRUE(q.put(&a));
  EXPECT_EQ(q.get(out, 0, nullptr, false), IntQueue::kTaken);  // only a look
  EXPECT_EQ(out, &a);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.wait(0), 0u);  // still signalled while the entry remains
  EXPECT_EQ(q.get(out, 0, nullptr, true), IntQueue::kTaken);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.wait(0), port::kWaitTimeout);  // reset once empty
}

TEST(TQueue, ResultsOfWaitingGets) {
  IntQueue q(false, false);
  int* out = nullptr;
  EXPECT_EQ(q.get(out, 10, nullptr, true), IntQueue::kTimedOut);

  // This event stays signalled through both waits below. The first finds the queue empty and
  // reports the event; the second finds both ready and must prefer the queue.
  CManualResetEvent second(true);
  EXPECT_EQ(q.get(out, port::kInfinite, second.handle(), true), IntQueue::kSecond);
  int a = 1;
  q.put(&a);
  EXPECT_EQ(q.get(out, port::kInfinite, second.handle(), true), IntQueue::kTaken);  // queue wins
  EXPECT_EQ(out, &a);

  // A null entry is the break marker. It counts towards the size, and a look leaves it queued just
  // as it leaves an item.
  q.put(nullptr);
  EXPECT_EQ(q.get(out, 0, nullptr, false), IntQueue::kBreak);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.get(out, 0, nullptr, true), IntQueue::kBreak);
  EXPECT_EQ(q.size(), 0u);

  q.close();  // no event left to wait for
  EXPECT_EQ(q.get(out, 10, nullptr, true), IntQueue::kFailed);
}

TEST(TQueue, BreakMarkerWakesAWaiter) {
  IntQueue q(false, false);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    int* out = nullptr;
    result = q.wait_get(out);
  });
  // The pause makes it likely that the waiter is already blocked. If it starts late the result is
  // the same, because the marker stays queued until it is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.put(nullptr);
  waiter.join();
  EXPECT_EQ(result, IntQueue::kBreak);
  EXPECT_EQ(q.size(), 0u);  // the marker was consumed
}

// One put can wake more than one waiter. Those that come too late get kEmpty and wait again, so
// kEmpty after a wait is no error.
TEST(TQueue, SeveralWaitersEachTakeOneItem) {
  IntQueue q(false, false);
  constexpr int kWaiters = 6;
  // Only the addresses are used, so the values are left unset.
  int items[kWaiters];
  std::mutex m;
  std::set<int*> got;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (;;) {
        int* out = nullptr;
        int r = q.wait_get(out);
        if (r == IntQueue::kEmpty) continue;  // another waiter was faster
        ASSERT_EQ(r, IntQueue::kTaken);
        std::lock_guard<std::mutex> hold(m);
        got.insert(out);
        return;
      }
    });
  }
  // There is one item for each waiter, so every thread can end. A lost item would leave a join
  // hanging, and an item handed out twice would make the set smaller than six.
  for (int i = 0; i < kWaiters; ++i) q.put(&items[i]);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(got.size(), static_cast<size_t>(kWaiters));
  EXPECT_EQ(q.size(), 0u);
}

TEST(TQueue, AWaiterWokenWithoutAnEntryFindsTheQueueEmpty) {
  IntQueue q(false, false);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    int* out = nullptr;
    result = q.get(out, port::kInfinite, nullptr, true);
  });
  // The signal lasts until the waiter's get consumes it, so a waiter that starts after set() sees
  // the same kEmpty.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.set();  // a wake-up whose entry another consumer has already taken
  waiter.join();
  EXPECT_EQ(result, IntQueue::kEmpty);
  int* out = nullptr;
  EXPECT_EQ(q.get(out, 5, nullptr, true), IntQueue::kTimedOut);  // the event was reset
}

// A satisfied wait clears an auto-reset event, so the get that takes a must signal again for b.
// Without that, the second get would time out with b still queued.
TEST(TQueue, AutoResetQueueKeepsSignallingWhileEntriesRemain) {
  IntQueue q(false, true);
  int a = 1, b = 2;
  q.put(&a);
  q.put(&b);
  int* out = nullptr;
  EXPECT_EQ(q.get(out, 10, nullptr, true), IntQueue::kTaken);
  EXPECT_EQ(q.get(out, 10, nullptr, true), IntQueue::kTaken);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(q.get(out, 10, nullptr, true), IntQueue::kTimedOut);
}

// Answers 3 (remove and stop) for the first item equal to the wanted value.
class Kill : public IntQueue::process_item {
 public:
  explicit Kill(int wanted) : wanted_(wanted) {}
  int operator()(int* item) override {
    // Counted before the comparison, so the removed item is included in the visits.
    ++visits;
    if (*item != wanted_) return 0;
    found = item;
    return kRemoveItem | kStopWalk;
  }
  int* found = nullptr;
  int visits = 0;

 private:
  int wanted_;
};

// Empties the queue by polling and writes each break marker as -1, so that one vector shows both
// items and markers in order. Items must therefore not hold -1 themselves.
std::vector<int> Drain(IntQueue& q) {
  std::vector<int> out;
  int* item = nullptr;
  for (;;) {
    int r = q.get(item, 0, nullptr, true);
    if (r == IntQueue::kEmpty) break;
    out.push_back(r == IntQueue::kBreak ? -1 : *item);
  }
  return out;
}

// The queue holds 1, marker, 2, marker, 3, 2. The walk passes 1, removes the first 2 and stops, so
// the later 2 stays. The two markers become one behind the kept items, giving 1, 3, 2, -1. Two
// visits, not three, show that markers are not handed to the visitor, which dereferences its
// argument.
TEST(TQueue, ProcessRemovesOneItemAndMergesMarkers) {
  IntQueue q(false, false);
  int v[] = {1, 2, 3, 2};
  q.put(&v[0]);
  q.put(nullptr);
  q.put(&v[1]);
  q.put(nullptr);
  q.put(&v[2]);
  q.put(&v[3]);
  Kill kill(2);
  q.process(kill);
  EXPECT_EQ(kill.found, &v[1]);
  EXPECT_EQ(kill.visits, 2);
  EXPECT_EQ(Drain(q), (std::vector<int>{1, 3, 2, -1}));
}

// The visitor throws at the first item. The error must end up in the log and not at the caller,
// and both entries must still be there in their old order.
TEST(TQueue, ProcessSwallowsAVisitorErrorAndKeepsTheEntries) {
  struct Thrower : IntQueue::process_item {
    int operator()(int*) override { throw std::runtime_error("visitor failed"); }
  } thrower;
  IntQueue q(false, false);
  int v[] = {1, 2};
  q.put(&v[0]);
  q.put(&v[1]);
  // The log function is a plain function pointer, so the lambda cannot capture and the text has to
  // be static. It is cleared because a static keeps its value if the test is repeated in one
  // process.
  static std::wstring logged;
  logged.clear();
  LogFunction old = SetLogFunction([](uint32_t flags, const wchar_t* channel, const wchar_t* format,
                                      va_list args) {
    logged = std::wstring(channel) + L"/" + std::to_wstring(flags & kLogLevelMask) + L": " +
             FormatWStrV(format, args);
  });
  EXPECT_NO_THROW(q.process(thrower));
  SetLogFunction(old);
  EXPECT_EQ(logged, L"EVENTS/1: TQueue::process: visitor failed\n");
  EXPECT_EQ(Drain(q), (std::vector<int>{1, 2}));
}

TEST(TQueue, TheLockIsReentrant) {
  // A visitor that asks the queue for its size re-enters the lock it runs under.
  struct Sizer : IntQueue::process_item {
    explicit Sizer(IntQueue& q) : q(q) {}
    int operator()(int*) override {
      seen = q.size();
      return 0;
    }
    IntQueue& q;
    // Starts at 99 so that the 0 checked below must have come from the visitor's own call.
    size_t seen = 99;
  };
  IntQueue q(false, false);
  int a = 1;
  q.put(&a);
  Sizer sizer(q);
  q.process(sizer);
  EXPECT_EQ(sizer.seen, 0u);  // the entries are in the working list meanwhile
  EXPECT_EQ(q.size(), 1u);
}

TEST(TQueue, DestroyingAQueueLeavesTheEntriesToTheirOwners) {
  int a = 5;
  {
    // The scope ends with the entry still queued, so the destructor runs on a queue that is not
    // empty.
    IntQueue q(false, false);
    q.put(&a);
  }
  EXPECT_EQ(a, 5);  // a stack object: freeing it would fail under the sanitizers
}

// Packet 1 goes in front of packet 0, and the marker goes to the end. Packet 2, of priority 1,
// lands between 1 and 0; packet 3 goes behind packet 1, its equal, but ahead of 2. The packets
// leave as 1, 3, 2, 0 and then the marker.
TEST(TPriorityQueue, HigherPrioritiesLeaveFirstInArrivalOrder) {
  TPacketQueue q;
  std::vector<PacketPtr> packets;
  int prio[] = {0, 2, 1, 2};
  for (int i = 0; i < 4; ++i) {
    packets.emplace_back(AllocPacket(16, 0));
    // The priority is in the low two bits of the flags; the id only records the order of the puts,
    // so the result can be read back.
    SetPacketFlags(packets.back().get(), static_cast<uint16_t>(0x40 | prio[i]));
    SetPacketId(packets.back().get(), static_cast<uint16_t>(i));
  }
  q.put(packets[0].get());
  q.put(packets[1].get());
  q.put(nullptr);  // a break marker; packets queued after it still leave before it
  q.put(packets[2].get());
  q.put(packets[3].get());
  std::vector<int> ids;
  uint8_t* p = nullptr;
  int r;
  while ((r = q.get(p, 0, nullptr, true)) != TPacketQueue::kEmpty)
    ids.push_back(r == TPacketQueue::kBreak ? -1 : PacketId(p));
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 2, 0, -1}));
}

TEST(TPriorityQueue, ProcessResortsTheKeptPackets) {
  struct KeepAll : TQueue<uint8_t>::process_item {
    int operator()(uint8_t*) override { return 0; }
  } keep;
  TPacketQueue q;
  PacketPtr low(AllocPacket(16, 0)), high(AllocPacket(16, 0));
  SetPacketFlags(high.get(), 2);
  q.put(low.get());
  q.put(nullptr);
  q.put(high.get());
  // The kept packets and the marker are put back by process itself, so the priority order and the
  // marker's place at the end must both survive the walk.
  q.process(keep);
  uint8_t* p = nullptr;
  EXPECT_EQ(q.get(p, 0, nullptr, true), TPacketQueue::kTaken);
  EXPECT_EQ(p, high.get());
  EXPECT_EQ(q.get(p, 0, nullptr, true), TPacketQueue::kTaken);
  EXPECT_EQ(p, low.get());
  EXPECT_EQ(q.get(p, 0, nullptr, true), TPacketQueue::kBreak);
}

// A queue built without wake-ups orders and hands out its packets alike, and
// its event stays unsignalled.
TEST(TPriorityQueue, AQueueWithoutWakeupsKeepsItsEventUnsignalled) {
  TPacketQueue q(false);
  PacketPtr low(AllocPacket(16, 0)), high(AllocPacket(16, 0));
  SetPacketFlags(high.get(), 2);
  q.put(low.get());
  q.put(high.get());
  EXPECT_EQ(port::WaitAny({q.handle()}, 0), port::kWaitTimeout);
  uint8_t* p = nullptr;
  // A get without waiting must find the packet from the list alone, since the event gives no sign
  // of it.
  EXPECT_EQ(q.get(p, 0, nullptr, true), TPacketQueue::kTaken);
  EXPECT_EQ(p, high.get());
  EXPECT_EQ(q.size(), 1u);
  // Checked again because a packet remains after the take, which is when an ordinary queue stays
  // signalled.
  EXPECT_EQ(port::WaitAny({q.handle()}, 0), port::kWaitTimeout);
}

// Random puts (priorities 0 to 2 and break markers), takes and walks against
// a model of the rule: an item goes in front of the first entry that is a
// marker or of lower priority.
TEST(TPriorityQueue, OrderMatchesTheRuleOverRandomPutsTakesAndWalks) {
  struct KeepAll : TQueue<uint8_t>::process_item {
    int operator()(uint8_t*) override { return 0; }
  } keep;
  std::vector<PacketPtr> packets;
  for (int i = 0; i < 64; ++i) {
    packets.emplace_back(AllocPacket(16, 0));
    // The priorities repeat as 0, 1, 2, 0 and so on: for i = 2, 14 % 3 is 2.
    SetPacketFlags(packets.back().get(), static_cast<uint16_t>(0x40 | (i * 7 % 3)));
    SetPacketId(packets.back().get(), static_cast<uint16_t>(i));
  }
  // The fixed seed gives the same sequence on each run, so a failure can be repeated from its
  // round and step. The low 16 bits of such a generator repeat quickly, so the next 15 are used.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 50; ++round) {
    TPacketQueue q;
    std::list<uint8_t*> model;
    // Equal priorities do not stop the search, so a new item goes behind its equals. For example,
    // priority 1 put into 2, 1, 0, marker lands between 1 and 0.
    auto model_put = [&](uint8_t* item) {
      if (!item) return model.push_back(nullptr);
      auto at = std::find_if(model.begin(), model.end(), [&](uint8_t* e) {
        return !e || (PacketFlags(e) & 3) < (PacketFlags(item) & 3);
      });
      model.insert(at, item);
    };
    for (int step = 0; step < 40; ++step) {
      // Six values in ten put a packet, one puts a marker, one walks and two take, so the queue
      // tends to grow during a round while early takes can still meet it empty.
      const unsigned what = next() % 10;
      if (what < 6) {
        // The same packet may be drawn again while it is still queued, so the queue has to accept
        // one pointer several times.
        uint8_t* item = packets[next() % packets.size()].get();
        q.put(item);
        model_put(item);
      } else if (what == 6) {
        q.put(nullptr);
        model_put(nullptr);
      } else if (what == 7) {
        q.process(keep);  // kept items go back in order, markers become one at the end
        std::list<uint8_t*> old;
        old.swap(model);
        bool marker = false;
        // Putting the items back by the same rule keeps their order, and the markers are only
        // noted: 2, 0, marker, marker becomes 2, 0, marker.
        for (uint8_t* e : old) e ? model_put(e) : void(marker = true);
        if (marker) model_put(nullptr);
      } else {
        uint8_t* p = nullptr;
        const int r = q.get(p, 0, nullptr, true);
        // An empty queue and a marker both leave p null, so the empty case is checked by its
        // result code. Otherwise the pointer comparison covers packets and markers alike.
        if (model.empty()) {
          ASSERT_EQ(r, TPacketQueue::kEmpty);
        } else {
          ASSERT_EQ(p, model.front()) << "round " << round << " step " << step;
          model.pop_front();
        }
      }
    }
    // What remains after the last step is compared too. The loop must end on kEmpty and not on a
    // null pointer, since a marker is also null.
    std::vector<uint8_t*> left;
    uint8_t* p = nullptr;
    while (q.get(p, 0, nullptr, true) != TPacketQueue::kEmpty) left.push_back(p);
    EXPECT_EQ(left, std::vector<uint8_t*>(model.begin(), model.end())) << "round " << round;
  }
}

// The set and reset states can each be waited for; at each check here one wait returns 0 and the
// other times out.
TEST(CDoubleEventImpl, StartsResetAndSwitchesBothWays) {
  CDoubleEventImpl state;
  EXPECT_EQ(state.wait_reset(0), 0u);
  EXPECT_EQ(state.wait_set(0), port::kWaitTimeout);
  EXPECT_FALSE(state.is_set());

  // 99 differs from the 0 of a successful wait, so the check below cannot pass on the start value.
  std::atomic<uint32_t> woke{99};
  std::thread waiter([&] { woke = state.wait_set(port::kInfinite); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  state.set();
  waiter.join();
  EXPECT_EQ(woke, 0u);
  // The waiter's wait did not use up the state, so a second wait for it succeeds as well.
  EXPECT_EQ(state.wait_set(0), 0u);
  EXPECT_EQ(state.wait_reset(0), port::kWaitTimeout);
  EXPECT_TRUE(state.is_set());
  state.reset();
  EXPECT_EQ(state.wait_reset(0), 0u);
  EXPECT_EQ(state.wait_set(0), port::kWaitTimeout);
  EXPECT_FALSE(state.is_set());
}

TEST(CEvent, AutoResetAndInvalidHandles) {
  CEvent ev(false, true);
  // The event is created signalled, so the first wait succeeds at once.
  EXPECT_EQ(ev.wait(0), 0u);
  EXPECT_EQ(ev.wait(0), port::kWaitTimeout);  // the satisfied wait reset it
  // After the close, wait and set throw; a waiting get on a closed queue reports kFailed instead.
  ev.close();
  EXPECT_FALSE(ev.is_valid());
  EXPECT_THROW(ev.wait(0), runtime_exception);
  EXPECT_THROW(ev.set(), runtime_exception);
}

}  // namespace
}  // namespace qn
