// Chunked key and record lists: reading an apExpKeys chunk within its payload,
// the walk over chunks, and the payloads of the list and hit-set requests.
#include <set>
#include <string_view>

#include "client/include/qnclient.h"
#include "client/linmod.h"
#include "client/log.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/exception.h"
#include "stdmod/linerr.h"

namespace qn {
namespace {

QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")

// The start values of a request, held by the walk itself so that they do not
// point into a chunk that has been freed.
struct StartValues {
  Dref dref{};
  Dref drefk{};
  std::string key;
  bool operator==(const StartValues& o) const {
    return dref_equal(&dref, &o.dref) && dref_equal(&drefk, &o.drefk) && key == o.key;
  }
  // The start as one byte string, for the set of starts a walk has asked from.
  std::string Bytes() const {
    std::string out(reinterpret_cast<const char*>(dref.bytes), 6);
    out.append(reinterpret_cast<const char*>(drefk.bytes), 6);
    return out + key;
  }
};

}  // namespace

std::optional<ExpKeyChunk> ReadExpKeys(ByteView p) {
  const auto index_file = p.U16(2);
  const auto key_num = p.U32(52);
  const auto pos = p.U16(56);
  const auto num = p.U16(58);
  const auto index = p.U16(60);
  const auto from = p.U16(62);
  const auto to = p.U16(64);
  const auto tot = p.U32(66);
  const auto dupl = p.U8(70);
  if (!index_file || !key_num || !pos || !num || !index || !from || !to || !tot || !dupl)
    return std::nullopt;
  ExpKeyChunk c;
  c.IndexFile = *index_file;
  c.KeyNum = *key_num;
  c.Pos = *pos;
  c.Index = *index;
  c.FromPerc = *from;
  c.ToPerc = *to;
  c.TotKeyNum = *tot;
  c.Dupl = *dupl;
  if (!p.Contains(kExpKeysHeaderSize, size_t{*num} * 2)) return std::nullopt;
  c.items.reserve(*num);
  for (size_t i = 0; i < *num; ++i) {
    const size_t off = *p.U16(kExpKeysHeaderSize + 2 * i);
    ExpKeyItem item;
    const auto count = p.U32(off);
    const auto key = p.CStr(off + kExpKeyItemKeyOff);
    if (!count || !key || !p.Copy(off + 4, item.dref.bytes, 6) ||
        !p.Copy(off + 10, item.drefk.bytes, 6))
      return std::nullopt;
    item.count = *count;
    item.key = *key;
    item.raw = p.data() + off;
    c.items.push_back(item);
  }
  return c;
}

namespace {

// Whether the item is the one of the start values (a known position's or a walk's own).
template <class Start>
bool SameItem(const ExpKeyItem& item, const Start& start) {
  return dref_equal(&item.dref, &start.dref) && dref_equal(&item.drefk, &start.drefk) &&
         item.key == start.key;
}

// Whether a further chunk, asked for from the item `from`, shows that it goes on
// from it: the item at its Index is that item (an empty chunk ends the list). A
// walk that keeps positions counts on it; a chunk without the item (an Index
// past its items) cannot tell where its items lie, and any other would move
// every position after it.
bool GoesOnFrom(const ExpKeyChunk& chunk, const StartValues& from) {
  if (chunk.items.empty()) return true;
  return chunk.Index < chunk.items.size() && SameItem(chunk.items[chunk.Index], from);
}

// Reports every item of a chunk whose first item is at position `base`.
void Observe(const ExpKeyPositionObserver& observer, const ExpKeyChunk& chunk, int64_t base) {
  if (!observer) return;
  for (size_t i = 0; i < chunk.items.size(); ++i) {
    const int64_t position = base + static_cast<int64_t>(i);
    if (position >= 1 && position <= 0xFFFFFFFFll)
      observer(static_cast<uint32_t>(position), chunk.items[i]);
  }
}

}  // namespace

bool WalkExpKeys(const ExpKeySource& source, const ExpKeyVisitor& visitor,
                 TExpKeysRequest request) {
  return WalkExpKeysWithPositions(source, visitor, request, nullptr, {}, nullptr);
}

bool WalkExpKeysWithPositions(const ExpKeySource& source, const ExpKeyVisitor& visitor,
                              TExpKeysRequest request, const ExpKeyResume* resume,
                              const ExpKeyPositionObserver& observer, bool* start_found) {
  // A failure of the walk: the error in throw mode, false otherwise.
  const auto fail = [](int code, int value, int line) {
    if (ThrowModeOn()) throw quenrel_exception(code, value, "client/include/qnclient", line, false);
    return false;
  };
  if (start_found) *start_found = true;
  if (resume) {
    request.dref = &resume->dref;
    request.drefk = &resume->drefk;
    request.key = resume->key.c_str();
  }

  ChunkPacket chunk = source(request);
  if (!chunk) return fail(errNoMem, 0, __LINE__);
  std::optional<ExpKeyChunk> parsed = ReadExpKeys(AnswerView(chunk.get()));
  if (!parsed) {
    LogQnClient(1, L"ForEachExpKey: hibás apExpKeys válasz\n");
    return fail(errBadPacket, apExpKeys, __LINE__);
  }

  StartValues previous;
  if (request.dref) previous.dref = *request.dref;
  if (request.drefk) previous.drefk = *request.drefk;
  if (request.key) previous.key = request.key;
  StartValues next;
  // Every start asked from so far: a server that answers a later request with
  // items it already sent (the same chunk again, or chunks in turn) would make
  // the walk go round for ever.
  std::set<std::string> starts{previous.Bytes()};

  const uint32_t wanted = request.wanted ? request.wanted : 0xFFFFFFFFu;
  uint32_t last = 0xFFFF;
  // The list position of the chunk's first item.
  int64_t base = 1;
  if (resume) {
    // The chunk must name the item the walk goes on after; a list that is not
    // the one the position was read from is not walked by position.
    if (parsed->Index >= parsed->items.size() || !SameItem(parsed->items[parsed->Index], *resume)) {
      LogQnClient(5, L"ForEachExpKey: a folytatás kezdő eleme (%u.) nem található\n",
                  resume->position);
      if (start_found) *start_found = false;
      return false;
    }
    last = parsed->Index;
    base = static_cast<int64_t>(resume->position) - parsed->Index;
  }
  Observe(observer, *parsed, base);
  uint32_t passed = 0;
  while (passed < wanted) {
    const ExpKeyItem* visited = nullptr;
    size_t visited_index = 0;
    size_t position = (last + 1) & 0xFFFF;
    for (; position < parsed->items.size() && passed < wanted; ++position, ++passed) {
      if (request.skip > 0) {
        --request.skip;
      } else {
        visitor(parsed->items[position]);
        visited = &parsed->items[position];
        visited_index = position;
      }
    }
    // The count reached comes first: a chunk that reaches the list's end may
    // still hold items after the last one passed, so the list goes on.
    if (passed >= wanted) break;
    if (!visited || parsed->at_end()) return true;

    const int64_t visited_position = base + static_cast<int64_t>(visited_index);
    next.dref = visited->dref;
    next.drefk = visited->drefk;
    next.key.assign(visited->key);
    if (!starts.insert(next.Bytes()).second) {
      LogQnClient(1, L"ForEachExpKey: a lista nem halad tovább (%u. elem)\n", passed);
      return fail(errBadPacket, apExpKeys, __LINE__);
    }
    previous = next;
    request.dref = &previous.dref;
    request.drefk = &previous.drefk;
    request.key = previous.key.c_str();

    chunk = source(request);
    if (!chunk) return fail(errNoMem, 0, __LINE__);
    parsed = ReadExpKeys(AnswerView(chunk.get()));
    if (!parsed) {
      LogQnClient(1, L"ForEachExpKey: hibás apExpKeys válasz\n");
      return fail(errBadPacket, apExpKeys, __LINE__);
    }
    if (observer && !GoesOnFrom(*parsed, previous)) {
      LogQnClient(1, L"ForEachExpKey: a lista folytatása nem a kért elemtől indul (%u. elem)\n",
                  passed);
      return fail(errBadPacket, apExpKeys, __LINE__);
    }
    last = parsed->Index;
    base = visited_position - parsed->Index;
    Observe(observer, *parsed, base);
  }
  return false;
}

std::vector<uint8_t> MakeThKillPayload(const uint16_t* numbers, size_t count) {
  if (count == 0 || !numbers || 4 + 2 * count > kPacketMaxPayload) return {};
  ByteWriter w;
  w.U16(srThKill);
  w.U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) w.U16(numbers[i]);
  return w.Take();
}

std::vector<uint8_t> MakeInfoPayload(uint16_t code, uint16_t number) {
  ByteWriter w;
  w.U16(code);
  w.U16(number);
  return w.Take();
}

std::vector<uint8_t> MakeGetExpKeysPayload(uint16_t index_file, int16_t before, int16_t after,
                                           const Dref* dref, const Dref* drefk, const char* key,
                                           uint16_t forma_lista, uint8_t dupl) {
  if (key && std::string_view(key).size() > kExpKeysMaxKeyBytes) return {};
  ByteWriter w;
  w.U16(srGetExpKeys);
  w.U16(index_file);
  w.U16(static_cast<uint16_t>(before));
  w.U16(static_cast<uint16_t>(after));
  w.U8(dupl);
  w.U16(forma_lista);
  if (dref) w.Bytes(dref->bytes, 6); else w.Zeros(6);
  if (drefk) w.Bytes(drefk->bytes, 6); else w.Zeros(6);
  if (key) w.CStr(key); else w.U8(0);
  return w.Take();
}

std::vector<uint8_t> MakeGetExpPercPayload(uint16_t index_file, int16_t before, int16_t after,
                                           int16_t percent, uint16_t forma_lista, uint8_t dupl) {
  ByteWriter w;
  w.U16(srGetExpPerc);
  w.U16(index_file);
  w.U16(static_cast<uint16_t>(before));
  w.U16(static_cast<uint16_t>(after));
  w.U8(dupl);
  w.U16(static_cast<uint16_t>(percent));
  w.U16(forma_lista);
  return w.Take();
}

}  // namespace qn
