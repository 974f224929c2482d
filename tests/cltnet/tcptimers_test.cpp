// The TCP driver's timer table on the settable tick: which timers are due and
// in which order, across the tick's wrap, and that dropping a packet's timers
// among many touches only the timers that name that packet; a long run of
// arming, re-arming and dropping against a plain model of the table.
#include "cltnet/tcptimers.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <vector>

#include "platform/tick.h"

namespace qn {
namespace {

using Key = CTcpTimerTable;

std::vector<uint32_t> DueKeys(CTcpTimerTable& table) {
  std::vector<uint32_t> keys;
  for (const auto& [key, serial] : table.Due()) keys.push_back(key);
  return keys;
}

TEST(TcpTimerTable, DueIsStrictlyEarlierAndInKeyOrderAcrossTheWrap) {
  struct Case {
    const char* name;
    uint32_t start;
  } cases[] = {{"plain", 1000}, {"across the wrap", 0xFFFFFF00u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port::TestTick tick(c.start);
    CTcpTimerTable table;
    // Armed out of key order: a keep timer first, the shortest delay last.
    table.Arm(Key::Key(0x10, 8), nullptr, 0xFFFF, 300);
    table.Arm(Key::Key(2, 6), nullptr, 0x81, 300);
    table.Arm(Key::Key(1, 4), nullptr, 0xFFFF, 200);
    table.Arm(Key::Key(8, 2), nullptr, 0xFFFF, 100);
    EXPECT_EQ(table.Find(Key::Key(1, 4))->deadline, c.start + 200);

    tick.Advance(100);  // due exactly now: not yet
    EXPECT_TRUE(DueKeys(table).empty());
    tick.Advance(1);
    EXPECT_EQ(DueKeys(table), (std::vector<uint32_t>{Key::Key(8, 2)}));
    tick.Advance(200);  // all due: collected by key, not by deadline
    EXPECT_EQ(DueKeys(table), (std::vector<uint32_t>{Key::Key(1, 4), Key::Key(2, 6),
                                                     Key::Key(8, 2), Key::Key(0x10, 8)}));
    EXPECT_EQ(table.size(), 4u);  // collecting removes nothing
  }
}

TEST(TcpTimerTable, RearmingReplacesTheEntryAndItsDeadline) {
  port::TestTick tick(5000);
  CTcpTimerTable table;
  const uint64_t first = table.Arm(Key::Key(1, 2), nullptr, 0xFFFF, 100).serial;
  tick.Advance(50);
  const uint64_t second = table.Arm(Key::Key(1, 2), nullptr, 0xFFFF, 100).serial;
  EXPECT_NE(first, second);
  EXPECT_EQ(table.size(), 1u);
  tick.Advance(60);  // past the first deadline, not the second
  EXPECT_TRUE(DueKeys(table).empty());
  tick.Advance(41);
  auto due = table.Due();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].second, second);
  EXPECT_TRUE(table.Erase(Key::Key(1, 2)));
  EXPECT_FALSE(table.Erase(Key::Key(1, 2)));
  tick.Advance(1000);
  EXPECT_TRUE(DueKeys(table).empty());
}

// Many packets with refused, reply and keep timers, as under load. Dropping the
// timers that name one packet leaves every other timer, the same id's reply
// timer (which names no packet) and a packet of the same id held elsewhere.
TEST(TcpTimerTable, DroppingAPacketsTimersAmongManyTouchesOnlyItsOwn) {
  port::TestTick tick(1);
  CTcpTimerTable table;
  constexpr int kPackets = 5000;
  std::vector<std::array<uint8_t, 32>> blocks(kPackets);
  auto id_of = [](int i) { return static_cast<uint16_t>(2 * (i + 1)); };
  for (int i = 0; i < kPackets; ++i) {
    uint8_t* p = blocks[i].data();
    table.Arm(Key::Key(1, id_of(i)), p, 0xFFFF, 16500);
    table.Arm(Key::Key(2, id_of(i)), nullptr, 0x81, 33550);
    table.Arm(Key::Key(0x10, id_of(i)), p, 0xFFFF, 34100);
  }
  const uint16_t id = id_of(1234);
  uint8_t stranger[32] = {};
  // Another block carrying the same id (a received answer) names nothing.
  EXPECT_FALSE(table.DropNaming(id, 0xFF, stranger));
  EXPECT_EQ(table.size(), 3u * kPackets);

  EXPECT_TRUE(table.DropNaming(id, 0xFF, blocks[1234].data()));
  EXPECT_EQ(table.size(), 3u * kPackets - 2);
  EXPECT_EQ(table.Find(Key::Key(1, id)), nullptr);
  EXPECT_EQ(table.Find(Key::Key(0x10, id)), nullptr);
  ASSERT_NE(table.Find(Key::Key(2, id)), nullptr);
  EXPECT_FALSE(table.DropNaming(id, 0xFF, blocks[1234].data()));

  // The index went with the entries: at the end every remaining timer is due
  // once, and the dropped ones never.
  tick.Advance(40000);
  const auto due = table.Due();
  EXPECT_EQ(due.size(), 3u * kPackets - 2);
  for (const auto& [key, serial] : due)
    EXPECT_FALSE(key == Key::Key(1, id) || key == Key::Key(0x10, id)) << std::hex << key;
}

TEST(TcpTimerTable, TakeAllAndInsertKeepDeadlines) {
  port::TestTick tick(100);
  CTcpTimerTable table;
  table.Arm(Key::Key(4, 0), nullptr, 0xFFFF, 4000);
  table.Arm(Key::Key(0x10, 2), nullptr, 0xFFFF, 34100);
  auto all = table.TakeAll();
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(DueKeys(table).empty());
  ASSERT_EQ(all.size(), 2u);
  const uint32_t connect = Key::Key(4, 0);
  table.Insert(connect, all.at(connect));
  tick.Advance(4000);
  EXPECT_TRUE(DueKeys(table).empty());
  tick.Advance(1);
  EXPECT_EQ(DueKeys(table), (std::vector<uint32_t>{connect}));
}


// A plain model: the timers by key with their deadline on a 64-bit line and
// their serial. The table must agree with it after every step, and its heap of
// deadlines must stay within twice the live timers however many are dropped.
TEST(TcpTimerTable, LongRunAgreesWithAPlainModelAndStaleSlotsStayBounded) {
  port::TestTick tick(0xFFFF0000u);  // the run crosses the tick's wrap
  CTcpTimerTable table;
  struct Timer {
    uint64_t due;
    uint64_t serial;
    uint8_t* packet;
  };
  std::map<uint32_t, Timer> model;
  uint64_t now = 0;
  std::mt19937 random(7);
  std::array<uint8_t, 4> packets{};
  const uint32_t kinds[] = {1, 2, 8, 0x10, 0x20};
  size_t most_slots = 0;
  for (int step = 0; step < 40000; ++step) {
    const uint16_t id = static_cast<uint16_t>(2 * (random() % 24));
    const uint32_t kind = kinds[random() % 5];
    const uint32_t key = Key::Key(kind, id);
    uint8_t* packet = &packets[random() % packets.size()];
    switch (random() % 8) {
      case 0:
      case 1:
      case 2: {  // arm or re-arm, with one of the driver's delays
        const uint32_t delays[] = {500, 550, 1100, 4000, 34100};
        const uint32_t delay = delays[random() % 5];
        const TTimerEntry& entry = table.Arm(key, packet, 0xFFFF, delay);
        model[key] = Timer{now + delay, entry.serial, packet};
        break;
      }
      case 3:
        EXPECT_EQ(table.Erase(key), model.erase(key) == 1);
        break;
      case 4: {
        const uint32_t mask = kind | kinds[random() % 5];
        table.Drop(id, mask);
        for (uint32_t k : kinds)
          if (mask & k) model.erase(Key::Key(k, id));
        break;
      }
      case 5: {
        bool expected = false;
        for (uint32_t k : kinds) {
          auto it = model.find(Key::Key(k, id));
          if (it != model.end() && it->second.packet == packet) {
            model.erase(it);
            expected = true;
          }
        }
        EXPECT_EQ(table.DropNaming(id, 0xFF, packet), expected);
        break;
      }
      case 6: {  // time passes; the due timers agree with the model's
        const uint32_t step_ms = static_cast<uint32_t>(random() % 400);
        tick.Advance(step_ms);
        now += step_ms;
        std::vector<std::pair<uint32_t, uint64_t>> expected;
        for (const auto& [k, t] : model)
          if (t.due < now) expected.emplace_back(k, t.serial);
        ASSERT_EQ(table.Due(), expected) << "step " << step;
        break;
      }
      default: {
        const TTimerEntry* found = table.Find(key);
        auto it = model.find(key);
        ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step;
        if (found) {
          EXPECT_EQ(found->serial, it->second.serial);
        }
        break;
      }
    }
    ASSERT_EQ(table.size(), model.size());
    ASSERT_LE(table.slots(), std::max<size_t>(64, 2 * table.size()) + 1) << "step " << step;
    most_slots = std::max(most_slots, table.slots());
  }
  EXPECT_GT(most_slots, 64u);  // the run did fill the heap beyond its floor
}

}  // namespace
}  // namespace qn
