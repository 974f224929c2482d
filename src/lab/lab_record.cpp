// Record buffers: creation, attachment of received buffers, release and copy,
// the header and reference accessors, and the failed-check helper of the lab
// modules.
#include "lab/lab_record.h"

#include <cstring>

#include "client/linmod.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "qncore/failed_check.h"

namespace qn {

// Takes a record buffer through its life. A new one is stamped with its type and a serial in
// lr_alloc; a received one must pass BufferFitsPacket, then lr_check, in lr_attach. Both end in a
// LabHandle, which owns the buffer and frees it through lr_free and rec_free. The accessors read
// through the packet's view and give a default such as 0 or 255 when the bytes are not there. The
// serial counter and the two error words are shared by all threads.
std::atomic<uint32_t> lab_error{0};
std::atomic<uint32_t> lab_check_detail{0};

namespace {
std::atomic<uint32_t> g_serial{0};

// The kind descriptor of a record type in one descriptor snapshot; the
// returned pointer keeps the snapshot alive.
std::shared_ptr<const KindDesc> KindOfType(const DbDescriptorPtr& desc, unsigned type) {
  if (!desc) return nullptr;
  const KindDesc* kd = desc->TypeKindDesc(type);
  if (!kd) return nullptr;
  // The aliasing constructor points at kd but shares ownership of desc, so kd is never deleted on
  // its own.
  return std::shared_ptr<const KindDesc>(desc, kd);
}
}  // namespace

void lab_check_failed(uint32_t number, uint32_t module_code, uint32_t line, const char* path) {
  // Stored before the raise, which may not return. A number of 0, as lr_attach passes, keeps the
  // previous error.
  if (number != 0) lab_error.store(number);
  RaiseFailedCheck(1, module_code, line, path);
}

void lab_alloc_failed(uint32_t line, const char* path) {
  if (GetThreadSlot(kSlotThrow) != 0)
    throw network_exception(kNetErrNoPacket, nullptr, false, path, static_cast<int>(line), false);
}

// --- LabHandle ---

LabHandle::~LabHandle() { lr_free(this); }

LabHandle::LabHandle(LabHandle&& o) noexcept
    : capacity(o.capacity), buffer(o.buffer), kind(std::move(o.kind)), changed(o.changed) {
  o.buffer = nullptr;
  o.capacity = 0;
  o.changed = 0;
}

LabHandle& LabHandle::operator=(LabHandle&& o) noexcept {
  // Without this test a self-move would free the very buffer it is about to keep.
  if (this != &o) {
    lr_free(this);
    capacity = o.capacity;
    buffer = o.buffer;
    kind = std::move(o.kind);
    changed = o.changed;
    o.buffer = nullptr;
    o.capacity = 0;
    o.changed = 0;
  }
  return *this;
}

uint8_t* LabHandle::release() {
  uint8_t* b = buffer;
  buffer = nullptr;
  changed = 0;
  return b;
}

// --- Creation ---

uint16_t lr_next_serial() {
  for (;;) {
    // The first call gives 1. After 0xFFFE the counter's low half is 0xFFFF, which dref_is_new
    // takes as the mark of an unstored record, so the loop draws again and gives 0.
    const uint16_t s = static_cast<uint16_t>(g_serial.fetch_add(1) + 1);
    if (s != 0xFFFF) return s;
  }
}

int lr_alloc(LabHandle* h, unsigned type, size_t room) {
  if (!h) return 0;
  const uint16_t serial = lr_next_serial();
  // Comparing room with the limit less 33 avoids overflow in the sum: 64967 is the largest room
  // and fills a packet of exactly 65000. It also keeps room within the 16 bits of CurrSize and
  // capacity.
  uint8_t* rec = room > kLabMaxBuffer - kLabHeaderSize - kLabEmptyBody
                     ? nullptr
                     : NewPacket(kLabHeaderSize + room + kLabEmptyBody);
  if (!rec) {
    lab_alloc_failed(__LINE__, "lab/lr_new");
    return 0;
  }
  // The packet comes zero-filled: header and the first body bytes are 0.
  MutableByteView v = rec_view(rec);
  v.PutU16(kLabCurrSizeOff, static_cast<uint16_t>(room));
  v.PutU16(kLabThNumOff, 0xFFFF);
  Dref d = Dref::Make(Dref::kNoNumber, static_cast<uint8_t>(type), serial);
  v.PutBytes(kLabDrefOff, d.bytes, sizeof d.bytes);
  // The old buffer goes only once the new one is complete, so a failed allocation leaves the
  // handle its record.
  lr_free(h);
  h->buffer = rec;
  h->capacity = static_cast<uint16_t>(room);
  h->changed = 0;
  return 1;
}

int lr_new_checked(LabHandle* h, unsigned type, size_t room) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  if (!desc || type > 255 || !desc->HasRecordType(type)) {
    lab_check_failed(0x1000 + type, kLabModuleCode, __LINE__, "lab/lr_new");
    return 0;
  }
  if (!h) return 0;
  h->kind = KindOfType(desc, type);
  return lr_alloc(h, type, room);
}

int lr_new_empty(LabHandle* h, unsigned type) {
  if (!lr_new_checked(h, type, 34)) return 0;
  // lr_alloc set CurrSize to 34; lowering it to 3 leaves 31 bytes of capacity for fields. The
  // zeroed body already reads as one with no fields.
  rec_view(h->buffer).PutU16(kLabCurrSizeOff, kLabEmptyBody);
  return 1;
}

int lr_new_tight(LabHandle* h, unsigned type) { return lr_alloc(h, type, kLabEmptyBody); }

// --- Attachment and release ---

namespace {

// Why a received buffer cannot be attached; 0 when it can. Every size is
// measured against the packet that holds the buffer.
bool BufferFitsPacket(const uint8_t* rec) {
  const size_t cap = PacketCapacity(rec);
  if (cap < kLabHeaderSize + kLabEmptyBody) return false;
  const size_t body_end = kLabHeaderSize + size_t{rec_curr_size(rec)};
  // With CurrSize 100 the body ends at 130, so a packet of 129 bytes is refused.
  if (rec_curr_size(rec) < kLabEmptyBody || body_end > cap) return false;
  if (rec_bits(rec) & kLabBitRecStr) {
    if (!PacketView(rec).CStr(body_end)) return false;
  }
  return true;
}

}  // namespace

int lr_attach(LabHandle* h, uint8_t* buffer) {
  if (!h) {
    rec_free(buffer);
    return 0;
  }
  // The held buffer is freed first, so the caller must not pass in the one this handle already
  // holds.
  lr_free(h);
  h->kind = nullptr;
  h->capacity = 0;
  if (!buffer) return 0;

  bool ok = BufferFitsPacket(buffer);
  if (ok) {
    // Installed before the verdict because lr_check works on the handle, with its buffer, kind and
    // capacity set.
    h->buffer = buffer;
    h->kind = KindOfType(CurrentDbDescriptorShared(), rec_type(buffer));
    h->capacity = static_cast<uint16_t>(rec_curr_size(buffer) + rec_text_size(buffer));
    h->changed = 0;
    ok = lr_check(h) == 0;
  }
  if (!ok) {
    // Cleared before the raise, so that an exception cannot leave the handle owning a freed
    // buffer.
    h->buffer = nullptr;
    h->capacity = 0;
    h->changed = 0;
    rec_free(buffer);
    lab_check_failed(0, kLabNoBufferCode, __LINE__, "lab/lr_attach");
    return 0;
  }
  return 1;
}

void lr_free(LabHandle* h) {
  if (!h) return;
  rec_free(h->buffer);
  h->buffer = nullptr;
  h->changed = 0;
}

void rec_free(uint8_t* rec) { FreePacket(rec); }

uint8_t* rec_copy(const uint8_t* rec) {
  if (!rec || !BufferFitsPacket(rec)) return nullptr;
  const size_t text = rec_text_size(rec);
  // Spare room behind the text is not copied: CurrSize 40 with the text "abc" gives 30 + 40 + 4 =
  // 74 bytes.
  const size_t size = rec_text_off(rec) + text;
  uint8_t* copy = NewPacket(size);
  if (!copy) {
    lab_alloc_failed(__LINE__, "lab/rec_copy");
    return nullptr;
  }
  rec_view(copy).PutBytes(0, rec, size);
  if (text == 1) rec_set_bits(copy, rec_bits(copy) & ~kLabBitRecStr);
  return copy;
}

// --- Accessors ---

MutableByteView rec_view(uint8_t* rec) { return PacketView(rec); }
ByteView rec_view(const uint8_t* rec) { return PacketView(rec); }

uint16_t rec_curr_size(const uint8_t* rec) { return rec_view(rec).U16(kLabCurrSizeOff).value_or(0); }
uint16_t rec_bits(const uint8_t* rec) { return rec_view(rec).U16(kLabBitsOff).value_or(0); }
void rec_set_bits(uint8_t* rec, uint16_t bits) { rec_view(rec).PutU16(kLabBitsOff, bits); }

ByteView rec_body(const uint8_t* rec) {
  ByteView v = rec_view(rec);
  if (v.size() < kLabHeaderSize) return ByteView();
  const size_t avail = v.size() - kLabHeaderSize;
  // The header lies inside the view (checked above): CurrSize loads directly.
  static_assert(kLabCurrSizeOff + 2 <= kLabHeaderSize);
  const size_t size = LoadU16(v.data() + kLabCurrSizeOff);
  // A CurrSize of 100 with 50 bytes behind the header gives a 50-byte view.
  return ByteView(v.data() + kLabHeaderSize, size < avail ? size : avail);
}

MutableByteView rec_body(uint8_t* rec) {
  ByteView b = rec_body(static_cast<const uint8_t*>(rec));
  return MutableByteView(const_cast<uint8_t*>(b.data()), b.size());
}

size_t rec_text_off(const uint8_t* rec) { return kLabHeaderSize + rec_curr_size(rec); }

size_t rec_text_size(const uint8_t* rec) {
  if (!(rec_bits(rec) & kLabBitRecStr)) return 0;
  auto text = rec_view(rec).CStr(rec_text_off(rec));
  // Counting the NUL keeps an empty text (1) apart from no text (0).
  return text ? text->size() + 1 : 0;
}

std::optional<Dref> rec_dref(const uint8_t* rec) {
  Dref d;
  if (!rec_view(rec).Copy(kLabDrefOff, d.bytes, sizeof d.bytes)) return std::nullopt;
  return d;
}

void rec_set_dref(uint8_t* rec, const Dref& d) {
  rec_view(rec).PutBytes(kLabDrefOff, d.bytes, sizeof d.bytes);
}

uint8_t rec_type(const uint8_t* rec) { return rec_view(rec).U8(kLabTypeOff).value_or(255); }
// Byte 9 lies inside the Dref at 6 to 11, so this changes the stored reference, and rec_set_dref
// likewise replaces the type.
void rec_set_type(uint8_t* rec, uint8_t type) { rec_view(rec).PutU8(kLabTypeOff, type); }
uint8_t rec_kind(const uint8_t* rec) { return rec ? db_type_kind(rec_type(rec)) : kNoKind; }

std::optional<Dref> lr_dref(const LabHandle* h) {
  return h ? rec_dref(h->buffer) : std::nullopt;
}
uint8_t lr_type(const LabHandle* h) { return h ? rec_type(h->buffer) : 255; }
uint8_t lr_kind(const LabHandle* h) { return h ? db_type_kind(lr_type(h)) : kNoKind; }

uint8_t dref_type(const Dref* d) { return d ? d->type() : 255; }
void dref_set_type(Dref* d, uint8_t type) {
  if (d) d->set_type(type);
}
uint8_t dref_kind(const Dref* d) { return d ? db_type_kind(d->type()) : kNoKind; }
bool dref_is_new(const Dref* d) { return d && d->sub() == 0xFFFF; }

}  // namespace qn
