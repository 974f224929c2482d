// The chunked list walk over a list server's chunks: whole lists, skip and
// wanted counts, empty, missing, malformed and non-advancing answers; the
// chunk reader's bounds; the list request payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/include/qnclient.h"
#include "client/linmod.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/exception.h"
#include "support/expkeys_chunks.h"

namespace qn {
namespace {

using test::ListServer;

ChunkPacket Own(uint8_t* p) { return ChunkPacket(p, FreePacket); }

struct ThrowSwitch {
  explicit ThrowSwitch(bool on) { SetThreadSlot(kSlotThrow, on ? 1 : 0, 0); }
  ~ThrowSwitch() { SetThreadSlot(kSlotThrow, 0, 0); }
};

// Walks the server's list and records the visited keys.
struct Walk {
  ListServer server;
  std::vector<std::string> visited;
  std::vector<std::string> starts;  // start key of each request ("" for none)

  bool Run(uint32_t skip, uint32_t wanted) {
    TExpKeysRequest r;
    r.IndexFile = 48;
    r.skip = skip;
    r.wanted = wanted;
    return WalkExpKeys(
        [this](const TExpKeysRequest& q) {
          starts.push_back(q.key ? q.key : "");
          return Own(test::ToPacket(server.Answer(q.key)));
        },
        [this](const ExpKeyItem& it) { visited.emplace_back(it.key); }, r);
  }
};

std::vector<std::string> Keys(size_t from, size_t to) {
  std::vector<std::string> out;
  for (const auto& it : test::NumberedItems(to)) out.push_back(it.key);
  return {out.begin() + from, out.end()};
}

TEST(ExpKeysWalk, SkipAndWantedOverAHundredItems) {
  struct Case {
    uint32_t skip, wanted;
    bool ended;
    size_t first, last;  // visited keys first .. last - 1
    int requests;
  };
  const Case cases[] = {
      {0, 0, true, 0, 100, 4},    // the whole list, chunk after chunk
      {0, 40, false, 0, 40, 2},   // 32, then 8 more after Index, no third request
      {0, 32, false, 0, 32, 1},   // wanted reached with the first chunk
      {10, 20, false, 10, 20, 1}, // skipped items count towards wanted
      {40, 0, true, 0, 0, 1},     // skip beyond the first chunk: nothing visited
      {0, 100, false, 0, 100, 4},  // wanted reached with the list's last item
      // Wanted reached inside the chunk that reaches the list's end: items
      // follow, so the list has not ended (a Scan's status depends on it).
      {0, 97, false, 0, 97, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skip << " wanted " << c.wanted);
    Walk w;
    w.server.items = test::NumberedItems(100);
    const bool ended = w.Run(c.skip, c.wanted);
    EXPECT_EQ(w.visited, Keys(c.first, c.last));
    EXPECT_EQ(w.server.requests, c.requests);
    EXPECT_EQ(ended, c.ended);
  }
}

TEST(ExpKeysWalk, FurtherChunksStartFromTheLastVisitedItem) {
  Walk w;
  w.server.items = test::NumberedItems(100);
  EXPECT_TRUE(w.Run(0, 0));
  EXPECT_EQ(w.starts, (std::vector<std::string>{"", "k031", "k062", "k093"}));
}

TEST(ExpKeysWalk, ShortAndEmptyLists) {
  Walk one;
  one.server.items = test::NumberedItems(5);
  EXPECT_TRUE(one.Run(0, 0));
  EXPECT_EQ(one.visited.size(), 5u);
  EXPECT_EQ(one.server.requests, 1);

  Walk none;
  EXPECT_TRUE(none.Run(0, 0));
  EXPECT_TRUE(none.visited.empty());
}

TEST(ExpKeysWalk, FailuresRaiseInThrowModeAndEndOtherwise) {
  const auto missing = [](const TExpKeysRequest&) { return Own(nullptr); };
  const auto malformed = [](const TExpKeysRequest&) {
    auto chunk = test::MakeExpKeysChunk(test::NumberedItems(3), 2, 0);
    chunk[71] = 0xF0;  // first item offset far outside
    chunk[72] = 0xFF;
    return Own(test::ToPacket(chunk));
  };
  // Answers every request with the same first chunk, never moving on.
  const auto stuck = [](const TExpKeysRequest&) {
    return Own(test::ToPacket(test::MakeExpKeysChunk(test::NumberedItems(32), 0, 0)));
  };
  // Answers the requests with two different chunks in turn, never reaching the end.
  const auto alternating = [](const TExpKeysRequest&) {
    static int turn = 0;
    std::vector<test::ListItem> items = test::NumberedItems(64);
    const auto first = items.begin() + ((turn++ % 2) ? 32 : 0);
    return Own(test::ToPacket(test::MakeExpKeysChunk({first, first + 32}, 0, 0)));
  };
  struct Case {
    const char* name;
    ExpKeySource source;
    int code;
  };
  const Case cases[] = {{"missing", missing, errNoMem},
                        {"malformed", malformed, errBadPacket},
                        {"stuck", stuck, errBadPacket},
                        {"alternating", alternating, errBadPacket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int visits = 0;
    const auto count = [&](const ExpKeyItem&) { ++visits; };
    {
      ThrowSwitch quiet(false);
      EXPECT_FALSE(WalkExpKeys(c.source, count, TExpKeysRequest{}));
    }
    ThrowSwitch loud(true);
    try {
      WalkExpKeys(c.source, count, TExpKeysRequest{});
      ADD_FAILURE() << "no exception";
    } catch (const quenrel_exception& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_LT(visits, 200);
  }
}

TEST(ExpKeysWalk, VisitorExceptionPassesThroughAndTheChunkIsFreed) {
  ListServer server;
  server.items = test::NumberedItems(10);
  EXPECT_THROW(WalkExpKeys(
                   [&](const TExpKeysRequest& q) {
                     return Own(test::ToPacket(server.Answer(q.key)));
                   },
                   [](const ExpKeyItem&) { throw std::runtime_error("visitor"); },
                   TExpKeysRequest{}),
               std::runtime_error);
}

TEST(ExpKeysChunk, ReaderStaysInsideThePayload) {
  auto items = test::NumberedItems(3);
  auto chunk = test::MakeExpKeysChunk(items, 2, 1);
  auto c = ReadExpKeys(ByteView(chunk.data(), chunk.size()));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->at_end());
  EXPECT_EQ(c->Index, 1);
  ASSERT_EQ(c->items.size(), 3u);
  EXPECT_EQ(c->items[2].key, "k002");
  EXPECT_EQ(c->items[2].count, 2u);
  EXPECT_EQ(c->items[2].dref.number(), 3u);
  // Every cut of the chunk short of its last byte is refused, never read past.
  for (size_t n = 0; n < chunk.size(); ++n)
    EXPECT_FALSE(ReadExpKeys(ByteView(chunk.data(), n))) << n;
  // A count larger than the offset table that follows.
  chunk[58] = 200;
  EXPECT_FALSE(ReadExpKeys(ByteView(chunk.data(), chunk.size())));
}

TEST(ExpKeysPayloads, Layouts) {
  const Dref d = Dref::Make(5, 49), k = Dref::Make(6, 50);
  auto p = MakeGetExpKeysPayload(48, 0, 32, &d, &k, "abc", 511, 1);
  ASSERT_EQ(p.size(), 23u + 4);
  ByteView v(p.data(), p.size());
  EXPECT_EQ(*v.U16(0), srGetExpKeys);
  EXPECT_EQ(*v.U16(2), 48);
  EXPECT_EQ(*v.U16(4), 0);
  EXPECT_EQ(*v.U16(6), 32);
  EXPECT_EQ(*v.U8(8), 1);
  EXPECT_EQ(*v.U16(9), 511);
  EXPECT_EQ(*v.U24(11), 5u);
  EXPECT_EQ(*v.U24(17), 6u);
  EXPECT_EQ(*v.CStr(23), "abc");
  auto bare = MakeGetExpKeysPayload(48, -1, 32, nullptr, nullptr, nullptr, 511, 0);
  EXPECT_EQ(bare.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(bare.begin() + 11, bare.end()), std::vector<uint8_t>(13, 0));
  EXPECT_EQ(*ByteView(bare.data(), bare.size()).U16(4), 0xFFFF);

  // The longest key fills a packet; a longer one makes no payload (the
  // driver would refuse the packet as out of memory).
  const std::string longest(kExpKeysMaxKeyBytes, 'k');
  EXPECT_EQ(kPacketMaxPayload,
            MakeGetExpKeysPayload(48, 0, 32, &d, &k, longest.c_str(), 511, 1).size());
  EXPECT_TRUE(
      MakeGetExpKeysPayload(48, 0, 32, &d, &k, (longest + "k").c_str(), 511, 1).empty());

  auto perc = MakeGetExpPercPayload(48, 0, 32, 50, 511, 1);
  ASSERT_EQ(perc.size(), 13u);
  EXPECT_EQ(*ByteView(perc.data(), 13).U16(9), 50);
  EXPECT_EQ(*ByteView(perc.data(), 13).U16(11), 511);

  const uint16_t nums[] = {7, 9};
  EXPECT_EQ(MakeThKillPayload(nums, 2), (std::vector<uint8_t>{2, 0, 2, 0, 7, 0, 9, 0}));
  EXPECT_TRUE(MakeThKillPayload(nums, 0).empty());
  EXPECT_EQ(MakeInfoPayload(srIdxInfo, 12), (std::vector<uint8_t>{6, 3, 12, 0}));
}

TEST(ThResult, ZeroIsNone) {
  TThResult r(0, 5);
  EXPECT_EQ(r.GetThNum(), 0xFFFF);
  EXPECT_EQ(r.ThSize, 5u);
  r.set(5, 0);
  TThResult copy;
  copy = r;
  const TThResult& self = copy;
  copy = self;  // assigning a set to itself keeps it
  EXPECT_EQ(copy.GetThNum(), 5);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// A list server that finds the start item by its record reference and sends
// After items from it (Index names it), the way the server answers a walk
// that goes on after a known item.
struct RefListServer {
  std::vector<test::ListItem> items = test::NumberedItems(100);
  int requests = 0;
  ChunkPacket Answer(const TExpKeysRequest& r) {
    ++requests;
    size_t from = 0;
    if (r.dref) {
      while (from < items.size() && std::memcmp(items[from].dref.bytes, r.dref->bytes, 6) != 0)
        ++from;
    }
    const size_t count = r.After ? r.After : 32;
    const size_t to = std::min(items.size(), from + count);
    std::vector<test::ListItem> part(items.begin() + std::min(from, items.size()),
                                     items.begin() + to);
    return Own(test::ToPacket(test::MakeExpKeysChunk(part, to == items.size() ? 2 : 0, 0)));
  }
};

// What a walk that keeps positions was told and visited, by record number.
// Not copied: its functions name its own lists.
struct PositionsSeen {
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // position, record number
  std::vector<uint32_t> visited;
  const ExpKeyPositionObserver observe = [this](uint32_t position, const ExpKeyItem& item) {
    seen.emplace_back(position, item.dref.number());
  };
  const ExpKeyVisitor visit = [this](const ExpKeyItem& item) {
    visited.push_back(item.dref.number());
  };
};

TEST(ExpKeysWalk, PositionsOfEveryReceivedItemAndAWalkThatGoesOnAfterAKnownOne) {
  RefListServer server;
  PositionsSeen walk;
  auto& [seen, visited, observe, visit] = walk;
  const ExpKeySource source = [&](const TExpKeysRequest& r) { return server.Answer(r); };

  // From the start: item n is record n at position n, also the items of a
  // chunk beyond the wanted count.
  TExpKeysRequest request;
  request.wanted = 40;
  EXPECT_FALSE(WalkExpKeysWithPositions(source, visit, request, nullptr, observe, nullptr));
  EXPECT_EQ(2, server.requests);
  ASSERT_FALSE(seen.empty());
  for (const auto& [position, number] : seen) EXPECT_EQ(position, number);
  EXPECT_EQ(63u, seen.back().first);  // the second chunk: items 32 to 63
  EXPECT_EQ(40u, visited.size());

  // On after the known item at 63: its chunk is read after Index.
  ExpKeyResume resume;
  resume.position = 63;
  resume.dref = server.items[62].dref;
  resume.drefk = server.items[62].drefk;
  resume.key = server.items[62].key;
  seen.clear();
  visited.clear();
  server.requests = 0;
  bool found = false;
  request.wanted = 5;
  request.After = 33;
  EXPECT_FALSE(WalkExpKeysWithPositions(source, visit, request, &resume, observe, &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(1, server.requests);
  EXPECT_EQ((std::vector<uint32_t>{64, 65, 66, 67, 68}), visited);
  for (const auto& [position, number] : seen) EXPECT_EQ(position, number);
  EXPECT_EQ(95u, seen.back().first);

  // A list that does not hold the known item where the chunk says: nothing
  // is visited, and the caller is told.
  resume.key = "other";
  visited.clear();
  EXPECT_FALSE(WalkExpKeysWithPositions(source, visit, request, &resume, observe, &found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(visited.empty());
}

// A server whose further chunks do not show that they go on from the item they
// were asked from: the walk of a hit set, which keeps every item's position,
// ends there with an error rather than take other items for the ones after it.
// A chunk without the asked item (Index past its items) cannot show it, even
// when its items are the ones after it.
TEST(ExpKeysWalk, AFurtherChunkThatDoesNotGoOnFromTheAskedItemEndsAWalkThatKeepsPositions) {
  enum class Answer { kShifted, kFirstAgain, kAskedItemAgainIndexPast, kAfterItIndexPast, kHonest };
  const struct {
    Answer answer;
    bool goes_on;
  } cases[] = {
      {Answer::kShifted, false},
      {Answer::kFirstAgain, false},
      {Answer::kAskedItemAgainIndexPast, false},
      {Answer::kAfterItIndexPast, false},
      {Answer::kHonest, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    const std::vector<test::ListItem> items = test::NumberedItems(100);
    const ExpKeySource source = [&](const TExpKeysRequest& r) {
      size_t from = 0;
      uint16_t index = 0;
      if (r.dref) {
        while (from < items.size() && std::memcmp(items[from].dref.bytes, r.dref->bytes, 6) != 0)
          ++from;
        switch (c.answer) {
          case Answer::kShifted: from += 5; break;
          case Answer::kFirstAgain: from = 0; break;
          case Answer::kAskedItemAgainIndexPast: index = 0xFFFF; break;
          case Answer::kAfterItIndexPast: from += 1; index = 0xFFFF; break;
          case Answer::kHonest: break;
        }
      }
      const size_t to = std::min(items.size(), from + 32);
      std::vector<test::ListItem> part(items.begin() + from, items.begin() + to);
      return Own(test::ToPacket(test::MakeExpKeysChunk(part, to == items.size() ? 2 : 0, index)));
    };
    PositionsSeen walk;
    auto& [seen, visited, observe, visit] = walk;
    TExpKeysRequest request;
    request.wanted = 40;
    EXPECT_FALSE(WalkExpKeysWithPositions(source, visit, request, nullptr, observe, nullptr));
    for (const auto& [position, number] : seen) EXPECT_EQ(position, number);
    if (c.goes_on) {
      ASSERT_EQ(40u, visited.size());
      EXPECT_EQ(40u, visited.back());
      EXPECT_EQ(63u, seen.back().first);  // the second chunk: items 32 to 63
    } else {
      EXPECT_EQ(32u, visited.size());  // the first chunk only
      EXPECT_EQ(32u, seen.back().first);
    }
  }
}

}  // namespace
}  // namespace qn
