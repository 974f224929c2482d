// Changing a record body's layout: growth of the buffer, opening and closing
// room inside it, inserting a field, deleting a field or one occurrence.
//
// The RecStr text always follows the body. Every change moves each region of
// body and text once, from the end when room opens and from the front when it
// closes, with one block move per region; sizes are computed in size_t and
// checked against the packet limit before anything moves.
#include <cstring>

#include "cltnet/packet.h"
#include "common/fld_type.h"
#include "lab/lab_layout.h"
#include "lab/lab_record.h"

namespace qn {
namespace {

// Moves count bytes inside the view from src to dst (the ranges may overlap).
bool MoveWithin(MutableByteView v, size_t dst, size_t src, size_t count) {
  if (!v.Contains(src, count) || !v.Contains(dst, count)) return false;
  // Most shifts are shorter than the region they move, so source and destination overlap and
  // memcpy would corrupt the data.
  if (count) std::memmove(v.data() + dst, v.data() + src, count);
  return true;
}

bool ZeroWithin(MutableByteView v, size_t at, size_t count) {
  if (!v.Contains(at, count)) return false;
  if (count) std::memset(v.data() + at, 0, count);
  return true;
}

// The bytes after the header that the handle may use: its capacity, never more
// than the packet holds.
MutableByteView Room(LabHandle* h) {
  MutableByteView all = rec_view(h->buffer);
  if (all.size() < kLabHeaderSize) return MutableByteView();
  size_t cap = all.size() - kLabHeaderSize;
  if (h->capacity < cap) cap = h->capacity;
  return MutableByteView(all.data() + kLabHeaderSize, cap);
}

// The packet size l_grow and lab_reserve ask for: the next multiple of 64 above
// header, body, text and need, but no more than the packet limit when that is
// enough.
size_t GrownSize(size_t used) {
  // The result exceeds the sum by 1 to 64 bytes: a sum of 100 gives 128, and a sum of exactly 128
  // gives 192. The cap below applies when this spare room alone crosses the limit; a sum that is
  // itself too large stays too large, and Resize refuses it.
  size_t s = ((used + kLabHeaderSize) & ~size_t{63}) + 64;
  if (s > kLabMaxBuffer && used + kLabHeaderSize <= kLabMaxBuffer) s = kLabMaxBuffer;
  return s;
}

// packet_size includes the header, while capacity excludes it. On failure the handle keeps its
// buffer pointer and capacity. On success the packet may have moved, so views and pointers into
// the old one must be taken again.
bool Resize(LabHandle* h, size_t packet_size) {
  uint8_t* moved = packet_size > kLabMaxBuffer ? nullptr : ReallocPacket(h->buffer, packet_size);
  if (!moved) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return false;
  }
  h->buffer = moved;
  h->capacity = static_cast<uint16_t>(packet_size - kLabHeaderSize);
  return true;
}

// The body from its offset table on.
MutableByteView TableOf(MutableByteView body) {
  if (body.size() < kLabTableOff) return MutableByteView();
  return MutableByteView(body.data() + kLabTableOff, body.size() - kLabTableOff);
}

void SetCurrSize(LabHandle* h, size_t size) {
  rec_view(h->buffer).PutU16(kLabCurrSizeOff, static_cast<uint16_t>(size));
}

}  // namespace

bool lab_reserve(LabHandle* h, size_t body_and_text) {
  if (!h || !h->buffer) return false;
  if (Room(h).size() >= body_and_text) return true;
  // The first test keeps the addition in the second from wrapping for a huge request.
  if (body_and_text > kLabMaxBuffer || body_and_text + kLabHeaderSize > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return false;
  }
  return Resize(h, GrownSize(body_and_text));
}

bool lab_open(LabHandle* h, std::initializer_list<LabGap> gaps) {
  if (!h || !h->buffer) return false;
  const size_t size = rec_curr_size(h->buffer);
  const size_t text = rec_text_size(h->buffer);
  size_t total = 0;
  for (const LabGap& g : gaps) {
    // A gap at exactly the body end is allowed and opens between body and text.
    if (g.at > size) return false;
    total += g.size;
  }
  if (total > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return false;
  }
  if (!lab_reserve(h, size + text + total)) return false;
  // Taken after lab_reserve, which may have moved the buffer.
  MutableByteView room = Room(h);
  size_t end = size + text;
  size_t shift = total;
  // Going from the last gap back keeps each region from overwriting one not yet moved. With size
  // 10, text 4 and gaps {3,1}, {6,2}, bytes 6 to 13 move to 9 and bytes 7 and 8 are zeroed; then
  // bytes 3 to 5 move to 4 and byte 3 is zeroed. CurrSize becomes 13. Gaps at the same offset end
  // up in list order.
  for (auto it = gaps.end(); it != gaps.begin();) {
    --it;
    MoveWithin(room, it->at + shift, it->at, end - it->at);
    ZeroWithin(room, it->at + shift - it->size, it->size);
    end = it->at;
    shift -= it->size;
  }
  SetCurrSize(h, size + total);
  return true;
}

bool lab_close(LabHandle* h, std::initializer_list<LabGap> cuts) {
  // An empty list succeeds even without a handle or buffer; a list with cuts needs both.
  if (!h || !h->buffer || cuts.size() == 0) return cuts.size() == 0;
  const size_t size = rec_curr_size(h->buffer);
  const size_t text = rec_text_size(h->buffer);
  size_t prev_end = 0, total = 0;
  for (const LabGap& c : cuts) {
    // Comparing c.size with size first keeps size - c.size from wrapping. All cuts are checked
    // before the first move, so a refused list leaves the record unchanged.
    if (c.at < prev_end || c.size > size || c.at > size - c.size) return false;
    prev_end = c.at + c.size;
    total += c.size;
  }
  MutableByteView room = Room(h);
  // w is where the next kept region lands. With size 10, text 4 and cuts {2,1}, {5,3}, bytes 3 and
  // 4 move to 2, then bytes 8 to 13 move to 4, and CurrSize becomes 6.
  size_t w = cuts.begin()->at;
  for (auto it = cuts.begin(); it != cuts.end(); ++it) {
    const size_t src = it->at + it->size;
    const size_t next = (it + 1 != cuts.end()) ? (it + 1)->at : size + text;
    MoveWithin(room, w, src, next - src);
    w += next - src;
  }
  SetCurrSize(h, size - total);
  return true;
}

// --- Growth ---

int l_grow(LabHandle* h, size_t need) {
  if (!h || !h->buffer) return 0;
  const size_t size = rec_curr_size(h->buffer);
  const size_t text = rec_text_size(h->buffer);
  if (need > kLabMaxBuffer || size + text + need + kLabHeaderSize > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return 0;
  }
  // Unlike lab_reserve, this resizes whatever the present capacity is. The new packet covers need
  // as well, so lab_open finds its room without a second reallocation.
  if (!Resize(h, GrownSize(size + text + need))) return 0;
  return lab_open(h, {{size, need}}) ? 1 : 0;
}

int l_shift(LabHandle* h, unsigned n, unsigned off, int delta) {
  if (!h || !h->buffer) return 0;
  const int p = lg_index(h, n);
  bool ok;
  if (delta >= 0) {
    ok = lab_open(h, {{off, static_cast<size_t>(delta)}});
  } else {
    const size_t cut = static_cast<size_t>(-static_cast<long>(delta));
    // A negative delta removes the bytes just before off: off 20 with delta -4 closes 16 to 19.
    // Testing off >= cut first keeps the subtraction from wrapping.
    ok = off >= cut && lab_close(h, {{off - cut, cut}});
  }
  if (!ok) return 0;
  // The start of field n stays as it is and later table entries take delta. When n is absent the
  // bytes still move, but no entry is adjusted.
  if (p >= 0) {
    MutableByteView body = lab_body(h);
    auto l = LabLayout::Read(body);
    if (l) lab_shift_entries_after(body, *l, static_cast<unsigned>(p), delta);
  }
  return 1;
}

void l_addoff(MutableByteView entries, unsigned count, unsigned index, int a, int b) {
  for (unsigned j = 0; j < count; ++j) {
    auto e = entries.U16(2 * size_t{j});
    if (!e) return;
    // Entries before index change by a, the others by a + b. A negative sum works through the
    // 16-bit cast.
    const int add = j < index ? a : a + b;
    entries.PutU16(2 * size_t{j}, static_cast<uint16_t>(*e + add));
  }
}

// --- Inserting a field ---

uint16_t l_newoff(LabHandle* h, unsigned n, size_t size, int fixed) {
  if (!l_fldok(h, n)) {
    lab_check_failed(1, kLabModuleCode, __LINE__, "lab/l_newoff");
    return kLabNone;
  }
  if (!h->buffer) return kLabNone;
  auto l = LabLayout::Read(lab_body(h));
  if (!l || l->n >= kLabMaxFields) return kLabNone;
  // Checked before lab_open adds up the gap sizes, where a huge size could wrap the total.
  if (size > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return kLabNone;
  }
  const size_t old_size = l->size;
  if (fixed) {
    // A new fixed field goes to the front of both the list and the values, so its offset needs no
    // summing. FldNum and FixNum both rise by one, which leaves the number of table entries as it
    // was; each entry moves by the list byte plus size.
    if (!lab_open(h, {{l->list, 1}, {l->values, size}})) return kLabNone;
    MutableByteView body = lab_body(h);
    body.PutU8(l->list, static_cast<uint8_t>(n));
    body.PutU8(kLabFldNumOff, static_cast<uint8_t>(l->n + 1));
    body.PutU8(kLabFixNumOff, static_cast<uint8_t>(l->f + 1));
    l_addoff(TableOf(body), l->k, 0, static_cast<int>(1 + size), 0);
    return static_cast<uint16_t>(l->values + 1);
  }
  // The first field after the fixed ones has no table entry, because lg_off finds its start by
  // summing the fixed sizes. A further one needs a 2-byte entry, opened at l->list, where the
  // table ends.
  const bool entry = l->f < l->n;
  const size_t e = entry ? 2 : 0;
  const bool ok = entry ? lab_open(h, {{l->list, 2}, {l->values, 1}, {old_size, size}})
                        : lab_open(h, {{l->values, 1}, {old_size, size}});
  if (!ok) return kLabNone;
  MutableByteView body = lab_body(h);
  const size_t new_size = body.size();
  // l still describes the old layout, so this shifts the old entries alone; the new entry is set
  // afterwards to its final offset.
  l_addoff(TableOf(body), l->k, 0, static_cast<int>(1 + e), 0);
  if (entry) lab_set_entry(body, l->k, static_cast<uint16_t>(new_size - size));
  body.PutU8(l->list + e + l->n, static_cast<uint8_t>(n));
  body.PutU8(kLabFldNumOff, static_cast<uint8_t>(l->n + 1));
  return static_cast<uint16_t>(new_size - size);
}

// --- Deleting ---

int ld_(LabHandle* h, unsigned n) {
  const int pi = lg_index(h, n);
  if (pi < 0) return -1;
  const unsigned p = static_cast<unsigned>(pi);
  MutableByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  const uint16_t off = lg_off(h, p);
  if (!l || off == kLabNone || off > l->size) return -1;
  const bool last = p + 1 == l->n;
  size_t end = l->size;
  if (!last) {
    const uint16_t next = lg_off(h, p + 1);
    if (next == kLabNone || next < off || next > l->size) return -1;
    end = next;
  }
  const size_t len = end - off;
  const size_t table_len = last ? 0 : len;  // what the later table entries lose
  const bool fixed_area = p < l->f;
  const bool drop_entry = !fixed_area && l->k > 0;
  // Deleting the first variable field drops entry 0, which belonged to its successor: that field
  // becomes first and its start is summed instead. Any other variable field drops its own entry.
  const unsigned e = drop_entry ? (p == l->f ? 0 : p - l->f - 1) : 0;
  const unsigned hdr = drop_entry ? 3 : 1;

  // Entries first, while they are still where they were.
  for (unsigned j = 0; j < l->k; ++j) {
    const uint16_t v = lab_entry(body, j);
    // Entries before the dropped one lose just the 3 header bytes, later ones the value length
    // too. With f = 1, n = 5 and a 6-byte value at p = 3, e is 1: entry 0 loses 3 and entry 2
    // loses 9.
    const bool before = drop_entry && j < e;
    lab_set_entry(body, j, static_cast<uint16_t>(v - hdr - (before ? 0 : table_len)));
  }
  const bool ok = drop_entry ? lab_close(h, {{kLabTableOff + 2 * size_t{e}, 2},
                                             {l->list + p, 1},
                                             {off, len}})
                             : lab_close(h, {{l->list + p, 1}, {off, len}});
  if (!ok) return -1;
  body = lab_body(h);
  body.PutU8(kLabFldNumOff, static_cast<uint8_t>(l->n - 1));
  if (fixed_area) body.PutU8(kLabFixNumOff, static_cast<uint8_t>(l->f - 1));
  return 1;
}

int ld_nro(LabHandle* h, unsigned n, unsigned i) {
  const int pi = lg_index(h, n);
  if (pi < 0) return -1;
  const unsigned p = static_cast<unsigned>(pi);
  const FldType type = lr_fld_type(h, n);
  if (!ft_is_repeated(type)) return i == 0 ? ld_(h, n) : -1;

  MutableByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  const uint16_t off = lg_off(h, p);
  if (!l || off == kLabNone) return -1;
  auto c = lab_read_count(body, off);
  if (!c || i >= c->count) return -1;
  // A repeated field with a count of 0 fails lr_check, so removing its last element removes the
  // field.
  if (c->count == 1) return ld_(h, n);

  const size_t data = off + c->bytes;
  size_t removed = 0;
  bool ok;
  if (ft_is_variable(type)) {
    // Offset and length are both read before the loop below changes the element offsets they are
    // derived from.
    const uint16_t eoff = lg_velem(h, n, i);
    const unsigned elen = lg_elen(h, n, i);
    if (eoff == kLabNone) return -1;
    // Element offsets after element i lose its length; entry i-1 (0 for i = 0) goes.
    for (unsigned j = i; j + 1 < c->count; ++j) {
      // Offsets count from the start of the element data, so losing a table entry does not alter
      // them. Lengths 4, 5, 6 store 4 and 9; deleting element 1 turns 9 into 4 and drops entry 0,
      // leaving 4. Deleting element 0 instead leaves 5.
      const size_t at = data + 2 * size_t{j};
      body.PutU16(at, static_cast<uint16_t>(*body.U16(at) - elen));
    }
    const size_t entry_at = data + 2 * size_t{i == 0 ? 0 : i - 1};
    removed = 2 + size_t{elen};
    ok = lab_close(h, {{entry_at, 2}, {eoff, elen}});
  } else {
    const unsigned es = ft_elem_size(type);
    const uint16_t eoff = lg_felem(h, n, i, es);
    if (eoff == kLabNone) return -1;
    removed = es;
    ok = lab_close(h, {{eoff, es}});
  }
  if (!ok) return -1;
  body = lab_body(h);
  // The count keeps its stored width, so 256 falling to 255 stays in the 3-byte form, which
  // lab_read_count also accepts. In the 1-byte form the count is at least 2 here, so the new value
  // cannot be the 0 that marks the long form.
  if (c->bytes == 1)
    body.PutU8(off, static_cast<uint8_t>(c->count - 1));
  else
    body.PutU16(off + 1, static_cast<uint16_t>(c->count - 1));
  // l is still valid for this because the field counts, and with them the table and list
  // positions, have not changed.
  lab_shift_entries_after(body, *l, p, -static_cast<int>(removed));
  return 1;
}

}  // namespace qn
