// The answer filter, the record hook and the record conversion of answers.
#include "client/evthook.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "client/context.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/eventwin.h"
#include "client/linmod.h"
#include "client/netaddr.h"
#include "client/objects.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "lab/lab_record.h"
#include "prog/dbcontext.h"
#include "qncore/failed_check.h"
#include "qncore/teventpool.h"

namespace qn {

namespace {

// Decides whether an answer event reaches its target and converts the records it carries.
// InitClientEvents hands both hooks to the event system. FilterAnswerEvent judges an event by
// cancelled packet ids and allowed addresses. RecordHook checks that conversion is on and that the
// thread's database context has a read hook; ConvertAnswerRecord then puts a converted packet into
// the event. An apRecord answer is converted in its handle, while ConvertQueryFields rebuilds an
// apQueryFields answer in two passes, converting first and writing after. The event holds its
// packet as a plain number in a4, so ownership is passed on by hand.
constexpr const char* kSourcePath = "client/evthook";
constexpr uint32_t kConversionFailedLine = 173;

// apQueryFields: code, a 32-bit value and the item count, then the items.
constexpr size_t kQfHeadSize = 8;
constexpr size_t kQfItemHeadSize = 62;
constexpr size_t kQfItemFlagsOff = 23;
// The length of the item's area fills the last two bytes of the head (60 + 2 = 62); the area
// follows directly.
constexpr size_t kQfItemAreaOff = 60;

bool IsManager(TObject* object) {
  return IsObjectValid(object) && object->kind == otManager;
}

uint8_t* EventPacket(const _tevent_* event) { return reinterpret_cast<uint8_t*>(event->a4); }

RecordReadHook CurrentReadHook() {
  DbContext* db = GetDbContext();
  return db ? db->read_hook : nullptr;
}

// Items whose flags word has 0x80 without 0x8000 carry records to convert.
bool ItemHoldsRecords(ByteView item_head) {
  // Flags 0x0080 give true and 0x8080 false: the second bit rules conversion out even when the
  // first is set.
  uint32_t flags = item_head.U32(kQfItemFlagsOff).value_or(0);
  return (flags & 0x80) && !(flags & 0x8000);
}

// The converted record of one entry: its bytes (header and body, no trailing text).
using RecordBytes = std::vector<uint8_t>;

// Converts one record (a copy of the entry's record) through the read hook.
RecordBytes ConvertOne(ByteView entry_record, RecordReadHook hook) {
  // The hook may change or replace its buffer, so it works on a packet of its own and the entry
  // stays as it was. For the same reason the result is read from handle.buffer, not from copy.
  uint8_t* copy = AllocPacket(entry_record.size(), kPacketNoAddress);
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, entry_record.data(), entry_record.size());
  LabHandle handle;
  if (!lr_attach(&handle, copy)) throw std::runtime_error("bad record in apQueryFields");
  hook(&handle);
  if (!handle.buffer) throw std::runtime_error("read hook lost the record");
  ByteView converted = rec_view(static_cast<const uint8_t*>(handle.buffer));
  size_t size = rec_text_off(handle.buffer);
  if (size > converted.size()) throw std::runtime_error("converted record past its buffer");
  return RecordBytes(converted.data(), converted.data() + size);
}

// One entry of an item's area: its length word (with itself) and its record.
struct Entry {
  size_t offset;
  uint16_t length;
};

std::vector<Entry> AreaEntries(ByteView area) {
  std::vector<Entry> entries;
  for (size_t at = 0; at < area.size();) {
    uint16_t length = area.U16(at).value_or(0);
    // The length counts its own two bytes, so less than 2 is malformed, and 0 would keep the loop
    // in place for ever. A lone last byte reads as 0 and fails here too. An area of 10 bytes with
    // lengths 6 and 4 gives entries at 0 and 6.
    if (length < 2 || !area.Contains(at, length)) throw std::runtime_error("bad apQueryFields entry");
    entries.push_back({at, length});
    at += length;
  }
  return entries;
}

struct NetPacketFree {
  void operator()(uint8_t* payload) const { NetFreePacket(payload); }
};

}  // namespace

int FilterAnswerEvent(_tevent_* event, int* killed, void* packet) {
  if (killed) *killed = 0;
  if (packet) {
    NetFreePacket(static_cast<uint8_t*>(packet));
    return 1;
  }
  if (!event || event->cls != kEventClass) return 1;
  switch (event->command) {
    case cmServiced:
    case cmRefused: {
      uint8_t* payload = EventPacket(event);
      bool manager = IsManager(event->target);
      if (event->command == cmServiced && manager) {
        ByteView view = PacketView(static_cast<const uint8_t*>(payload));
        if (view.U16(0).value_or(0) == kApLockMsg &&
            view.U16(4).value_or(0) == RECORD_REF_CHANGED) {
          if (killed) *killed = 1;
          return 0;
        }
      }
      // A manager's answers skip the cancellation check but still need an allowed address.
      bool cancelled = !manager && NetIsCancelled(PacketId(payload));
      if (killed) *killed = 1;
      return !cancelled && IsAddressAllowed(event->target, PacketAddress(payload)) ? 1 : 0;
    }
    case cmTimeOut: {
      // A timeout is judged without a packet: the id comes from a2 and the address from a1, and
      // *killed stays 0.
      uint16_t packet_id = static_cast<uint16_t>(event->a2);
      bool cancelled = !IsManager(event->target) && NetIsCancelled(packet_id);
      return !cancelled && IsAddressAllowed(event->target, static_cast<uint16_t>(event->a1)) ? 1 : 0;
    }
    default:
      return 1;
  }
}

bool ConversionEnabled(bool flag) {
  switch (GetEventMode()) {
    case 0: return flag;
    case 2: return true;
    default: return false;
  }
}

int RecordHook(TObject* /*object*/, _tevent_* event) {
  bool flag = GetDbContext() != nullptr && GetThreadSlot(kSlotRecordConvert) != 0;
  // Mode 2 turns conversion on even without a database context, so the read hook is tested
  // separately; without one the answer passes unchanged.
  if (ConversionEnabled(flag) && CurrentReadHook()) return ConvertAnswerRecord(event);
  return 1;
}

int ConvertAnswerRecord(_tevent_* event) {
  if (!event || event->cls != kEventClass || event->command != cmServiced) return 1;
  RecordReadHook hook = CurrentReadHook();
  uint8_t* packet = EventPacket(event);
  if (!hook || !packet) return 1;
  int result = 1;
  uint8_t* converted = nullptr;
  if (event->a1 == kApRecord) {
    LabHandle handle;
    bool attached = lr_attach(&handle, packet) != 0;  // a refused buffer is freed
    result = attached ? hook(&handle) : 0;
    // Whatever the hook did, the buffer the handle holds now is the answer's.
    converted = handle.release();
    if (!converted) {
      event->a4 = 0;
      event->a2 = 0;
      event->cls = 0;
      return 0;
    }
  } else if (event->a1 == kApQueryFields) {
    converted = ConvertQueryFields(packet);
    if (!converted) {
      // The old packet is gone: nothing may reach it through this event.
      event->a4 = 0;
      event->a2 = 0;
      event->cls = 0;
      RaiseFailedCheck(1, 0, kConversionFailedLine, kSourcePath);
      return 0;
    }
  }
  if (converted) {
    // The size in a2 counts the packet header as well as the payload, and must follow the new
    // packet, whose length may differ.
    event->a2 = kPacketHeaderSize + PacketPayloadSize(converted);
    event->a4 = reinterpret_cast<uintptr_t>(converted);
  }
  return result;
}

uint8_t* ConvertQueryFields(uint8_t* packet) {
  // Takes ownership at once, so every return and throw frees the old packet. The views in `in` and
  // `list` point into it, so it must live until the copying below is done.
  std::unique_ptr<uint8_t, NetPacketFree> old(packet);
  try {
    RecordReadHook hook = CurrentReadHook();
    if (!hook) throw std::runtime_error("no read hook");
    ByteView in = PacketView(static_cast<const uint8_t*>(packet));
    in = in.Sub(0, std::min<size_t>(in.size(), PacketPayloadSize(packet))).value_or(ByteView());
    uint16_t items = in.U16(6).value_or(0);
    if (!in.Contains(0, kQfHeadSize)) throw std::runtime_error("short apQueryFields");

    // First pass: convert every record and size the new payload exactly.
    struct Item {
      ByteView head;
      ByteView area;
      bool convert;
      std::vector<Entry> entries;
    };
    std::vector<Item> list;
    // The converted records of all items in one flat list, in entry order; items that are not
    // converted add nothing.
    std::vector<RecordBytes> records;
    size_t size = kQfHeadSize;
    size_t at = kQfHeadSize;
    for (uint16_t i = 0; i < items; ++i) {
      auto head = in.Sub(at, kQfItemHeadSize);
      if (!head) throw std::runtime_error("short apQueryFields item");
      uint16_t area_length = head->U16(kQfItemAreaOff).value_or(0);
      auto area = in.Sub(at + kQfItemHeadSize, area_length);
      if (!area) throw std::runtime_error("apQueryFields area past the payload");
      Item item{*head, *area, ItemHoldsRecords(*head), AreaEntries(*area)};
      size += kQfItemHeadSize;
      for (const Entry& e : item.entries) {
        if (item.convert) {
          records.push_back(ConvertOne(area->Sub(e.offset + 2, e.length - 2).value(), hook));
          // The length word has 16 bits and counts itself, so a converted record can have at most
          // 65533 bytes.
          if (records.back().size() + 2 > 0xFFFF) throw std::runtime_error("converted record too long");
          size += records.back().size() + 2;
        } else {
          size += e.length;
        }
      }
      // An item at 8 with an area of 10 bytes puts the next one at 8 + 62 + 10 = 80.
      at += kQfItemHeadSize + area_length;
      list.push_back(std::move(item));
    }
    size = std::max<size_t>(size, kQfHeadSize);
    uint8_t* out = AllocPacket(size, kPacketNoAddress);
    if (!out) return nullptr;
    // Frees the new packet if a later step throws.
    PacketPtr fresh(out);
    PacketHeader header = ReadPacketHeader(packet);
    header.payload_size = static_cast<uint16_t>(PacketCapacity(out));
    WritePacketHeader(out, header);
    MutableByteView w = PacketView(out);
    // The item count in these 8 bytes stays right, since conversion changes lengths but not the
    // number of items.
    w.PutBytes(0, in.data(), kQfHeadSize);
    size_t pos = kQfHeadSize;
    // Runs on across items and must advance in the first pass's order, or entries would get each
    // other's records.
    size_t next_record = 0;
    for (const Item& item : list) {
      size_t head_at = pos;
      w.PutBytes(pos, item.head.data(), kQfItemHeadSize);
      pos += kQfItemHeadSize;
      size_t area_length = 0;
      for (const Entry& e : item.entries) {
        if (item.convert) {
          const RecordBytes& r = records[next_record++];
          w.PutU16(pos, static_cast<uint16_t>(r.size() + 2));
          w.PutBytes(pos + 2, r.data(), r.size());
          pos += r.size() + 2;
          area_length += r.size() + 2;
        } else {
          w.PutBytes(pos, item.area.data() + e.offset, e.length);
          pos += e.length;
          area_length += e.length;
        }
      }
      if (area_length > 0xFFFF) throw std::runtime_error("apQueryFields area too long");
      // The copied head still has the old area length; it is overwritten once the new one is
      // known.
      w.PutU16(head_at + kQfItemAreaOff, static_cast<uint16_t>(area_length));
    }
    return fresh.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {
void ReleaseExceptionPacket(uint8_t* payload) { FilterAnswerEvent(nullptr, nullptr, payload); }
}  // namespace

int InitClientEvents() {
  SetEventNameHooks(&PacketName, &ObjectTypeName);
  SetNetworkExceptionPacketRelease(&ReleaseExceptionPacket);
  return InitEvents(nullptr, nullptr, &RecordHook, &FilterAnswerEvent);
}

}  // namespace qn
