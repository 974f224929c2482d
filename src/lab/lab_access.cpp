// Typed setters and getters over a record buffer, and the copy of sub-records
// in both directions.
//
// A setter tests the field's type word first; then it finds or creates the
// field (or element) and compares before it writes. Room for an append is
// reserved before anything moves, so a failed growth leaves the record as it
// was. Bytes handed in that lie inside the record's own buffer are copied
// first, since growth may move the buffer.
#include <cstring>
#include <vector>

#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "lab/lab_layout.h"

namespace qn {
namespace {

// Whether p points into the record's packet (its header included).
bool InsideBuffer(const LabHandle* h, const void* p) {
  // Null handles, missing buffers and null pointers count as outside, so no copy is made for them.
  // The addresses are compared as integers because C++ leaves the order of pointers into unrelated
  // objects unspecified.
  if (!h || !h->buffer || !p) return false;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto payload = reinterpret_cast<uintptr_t>(h->buffer);
  return at >= payload - kPacketHeaderSize && at < payload + PacketCapacity(h->buffer);
}

// Keeps a private copy of caller bytes that lie inside the record itself.
class SafeBytes {
 public:
  // Bytes outside the record are only borrowed and must stay alive as long as this object. Bytes
  // inside it are copied here, so build the object before any call that can move or shift the
  // body.
  SafeBytes(const LabHandle* h, const void* p, size_t len) : p_(static_cast<const uint8_t*>(p)) {
    if (InsideBuffer(h, p)) {
      copy_.assign(p_, p_ + len);
      p_ = copy_.data();
    }
  }
  const uint8_t* data() const { return p_; }

 private:
  const uint8_t* p_;
  std::vector<uint8_t> copy_;
};

bool Equal(ByteView body, size_t off, const uint8_t* bytes, size_t len) {
  // A range outside the body counts as unequal. The zero length test keeps memcmp from being
  // handed a null pointer.
  auto v = body.Sub(off, len);
  return v && (len == 0 || std::memcmp(v->data(), bytes, len) == 0);
}

int Fail(uint32_t number, uint32_t line, const char* module) {
  // The result is 0 so that a setter can report and leave in one statement; 0 is the failure value
  // of the setters here.
  lab_check_failed(number, kLabModuleCode, line, module);
  return 0;
}

size_t TextAndBody(const LabHandle* h) {
  return size_t{rec_curr_size(h->buffer)} + rec_text_size(h->buffer);
}

// Plain setters: find or create a fixed field of len bytes, compare, write.
int SetPlain(LabHandle* h, unsigned n, const uint8_t* bytes, size_t len) {
  // Returns 1 when the value was written, -1 when the stored bytes were already the same, and 0 on
  // failure. The type and length must have been tested by the caller.
  const int p = lg_index(h, n);
  if (p < 0) {
    const uint16_t off = l_newoff(h, n, len, 1);
    if (off == kLabNone) return 0;
    return lab_body(h).PutBytes(off, bytes, len) ? 1 : 0;
  }
  const uint16_t off = lg_off(h, static_cast<unsigned>(p));
  MutableByteView body = lab_body(h);
  if (off == kLabNone || !body.Contains(off, len)) return 0;
  if (Equal(body, off, bytes, len)) return -1;
  body.PutBytes(off, bytes, len);
  return 1;
}

// Occurrence setters of repeated fixed-size fields.
int SetOcc(LabHandle* h, unsigned n, unsigned i, const uint8_t* bytes, size_t len) {
  // An index at or past the count appends after the last element and leaves no gap: index 7 on a
  // field of three elements writes element 3.
  bool appended = false;
  const uint16_t off = lg_nro(h, n, i, static_cast<unsigned>(len), &appended);
  MutableByteView body = lab_body(h);
  if (off == kLabNone || !body.Contains(off, len)) return 0;
  // The bytes of a new element have no meaning yet. If they happened to equal the input, comparing
  // them would report "unchanged" for a record that has grown.
  if (!appended && Equal(body, off, bytes, len)) return -1;
  body.PutBytes(off, bytes, len);
  return 1;
}

bool PlainOfSize(FldType t, unsigned size) { return ft_is_fixed(t) && ft_elem_size(t) == size; }
bool RepeatedFixedOfSize(FldType t, unsigned size) {
  return t != kFtNone && ft_is_repeated(t) && !ft_is_variable(t) && ft_elem_size(t) == size;
}

bool DrefUsable(const Dref* d) { return d && d->type() != 0; }

void StoreCount(MutableByteView body, size_t off, unsigned bytes, unsigned count) {
  // In the three-byte form only the u16 is written. The leading 0 that marks this form must
  // already be there, as WidenCount leaves it.
  if (bytes == 1)
    body.PutU8(off, static_cast<uint8_t>(count));
  else
    body.PutU16(off + 1, static_cast<uint16_t>(count));
}

// Rewrites a one-byte count of 255 as 0 and u16 255 before a 256th element.
bool WidenCount(LabHandle* h, unsigned n, size_t off, LabCount& c) {
  // A count of 254 still grows to 255 in one byte; only at 255 are two more bytes needed.
  if (c.bytes != 1 || c.count < 255) return true;
  // Everything behind the count byte moves up by 2, so positions worked out earlier are stale.
  // Callers go on with the updated c.bytes; c.count still holds the old number, and the caller
  // stores the increment.
  if (!l_shift(h, n, static_cast<unsigned>(off + 1), 2)) return false;
  MutableByteView body = lab_body(h);
  body.PutU8(off, 0);
  body.PutU16(off + 1, static_cast<uint16_t>(c.count));
  c.bytes = 3;
  return true;
}

}  // namespace

// --- Plain setters ---

int lm_byte(LabHandle* h, unsigned n, uint8_t v) {
  if (!PlainOfSize(lr_fld_type(h, n), 1)) return Fail(2, __LINE__, "lab/lm_byte");
  return SetPlain(h, n, &v, 1);
}

int lm_int_set(LabHandle* h, unsigned n, uint16_t v) {
  if (!PlainOfSize(lr_fld_type(h, n), 2)) return Fail(17, __LINE__, "lab/lm_int");
  uint8_t b[2];
  StoreU16(b, v);
  return SetPlain(h, n, b, 2);
}

int lm_long(LabHandle* h, unsigned n, uint32_t v) {
  if (!PlainOfSize(lr_fld_type(h, n), 4)) return Fail(19, __LINE__, "lab/lm_long");
  uint8_t b[4];
  StoreU32(b, v);
  return SetPlain(h, n, b, 4);
}

int lm_dref(LabHandle* h, unsigned n, const Dref* d) {
  if (lr_fld_type(h, n) != kFtDref || !DrefUsable(d)) return Fail(6, __LINE__, "lab/lm_dref");
  return SetPlain(h, n, d->bytes, sizeof d->bytes);
}

int lm_fix_set(LabHandle* h, unsigned n, size_t len, const void* bytes) {
  const FldType t = lr_fld_type(h, n);
  if (!ft_is_fixed(t) || len != ft_elem_size(t) || !bytes) return Fail(16, __LINE__, "lab/lm_fixal");
  SafeBytes src(h, bytes, len);
  return SetPlain(h, n, src.data(), len);
}

int lm_vbuff(LabHandle* h, unsigned n, size_t len, const void* bytes) {
  const FldType t = lr_fld_type(h, n);
  // Any repeated or variable type is accepted, and the bytes are stored as the whole value. For a
  // repeated field they must therefore already hold the count and any offset table. Length 0
  // stores an empty value and does not delete the field.
  if (t == kFtNone || !(t & (kFtRepeated | kFtVariable)) || (len && !bytes))
    return Fail(23, __LINE__, "lab/lm_vbuff");
  // The limit is tested before the length takes part in the signed arithmetic below, and is
  // reported as a failed allocation.
  if (len > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return 0;
  }
  SafeBytes src(h, bytes, len);
  const int p = lg_index(h, n);
  if (p < 0) {
    const uint16_t off = l_newoff(h, n, len, 0);
    if (off == kLabNone) return 0;
    return lab_body(h).PutBytes(off, src.data(), len) ? 1 : 0;
  }
  const uint16_t off = lg_off(h, static_cast<unsigned>(p));
  const unsigned cur = lg_len(h, n);
  if (off == kLabNone) return 0;
  if (cur == len && Equal(lab_body(h), off, src.data(), len)) return -1;
  if (cur != len) {
    const long delta = static_cast<long>(len) - static_cast<long>(cur);
    // The shift starts at the end of the old value, so off stays valid. Going from 3 bytes to 5
    // moves what follows off + 3 up by 2; a shorter value gives a negative delta and closes the
    // gap.
    if (!l_shift(h, n, off + cur, static_cast<int>(delta))) return 0;
  }
  return lab_body(h).PutBytes(off, src.data(), len) ? 1 : 0;
}

int lm_cstr(LabHandle* h, unsigned n, const char* text) {
  if (lr_fld_type(h, n) != kFtCStr) return Fail(3, __LINE__, "lab/lm_cstr");
  // Null and empty text both delete the field, and the result is then that of the deletion. Other
  // text is stored with its terminator, so "abc" takes 4 bytes.
  if (!text || !*text) return ld_(h, n);
  return lm_vbuff(h, n, std::strlen(text) + 1, text);
}

// --- Occurrence setters ---

uint16_t lg_nro(LabHandle* h, unsigned n, unsigned i, unsigned esize, bool* appended) {
  bool dummy;
  bool& app = appended ? *appended : dummy;
  app = false;
  const int p = lg_index(h, n);
  if (p < 0) {
    // A missing field starts with a count byte and one element, whatever index was asked for. The
    // element's bytes are left for the caller to fill.
    const uint16_t off = l_newoff(h, n, 1 + size_t{esize}, 0);
    if (off == kLabNone) {
      lab_check_failed(0, kLabModuleCode, __LINE__, "lab/lg_nro");
      return kLabNone;
    }
    lab_body(h).PutU8(off, 1);
    app = true;
    return static_cast<uint16_t>(off + 1);
  }
  const uint16_t off = lg_off(h, static_cast<unsigned>(p));
  auto c = off == kLabNone ? std::nullopt : lab_read_count(lab_body(h), off);
  if (!c) return kLabNone;
  if (i < c->count) return lg_felem(h, n, i, esize);
  // Append one element after the last; room first, so that nothing half-moves.
  if (c->count >= 0xFFFF || !lab_reserve(h, TextAndBody(h) + 2 + esize)) {
    lab_check_failed(0, kLabModuleCode, __LINE__, "lab/lg_nro");
    return kLabNone;
  }
  LabCount cnt = *c;
  if (!WidenCount(h, n, off, cnt)) return kLabNone;
  // This must follow the widening. With off 10, 255 elements of 2 bytes and a widened count, the
  // end is 10 + 3 + 510 = 523, where it was 521 before.
  const size_t end = off + cnt.bytes + size_t{cnt.count} * esize;
  if (!l_shift(h, n, static_cast<unsigned>(end), static_cast<int>(esize))) {
    lab_check_failed(0, kLabModuleCode, __LINE__, "lab/lg_nro");
    return kLabNone;
  }
  // The count is raised only once the gap exists, so a failed shift never leaves a count that
  // covers a missing element.
  StoreCount(lab_body(h), off, cnt.bytes, cnt.count + 1);
  app = true;
  return static_cast<uint16_t>(end);
}

int lm_byter(LabHandle* h, unsigned n, unsigned i, uint8_t v) {
  if (!RepeatedFixedOfSize(lr_fld_type(h, n), 1)) return Fail(2, __LINE__, "lab/lm_byter");
  return SetOcc(h, n, i, &v, 1);
}

int lm_intr_set(LabHandle* h, unsigned n, unsigned i, uint16_t v) {
  if (!RepeatedFixedOfSize(lr_fld_type(h, n), 2)) return Fail(18, __LINE__, "lab/lm_intr");
  uint8_t b[2];
  StoreU16(b, v);
  return SetOcc(h, n, i, b, 2);
}

int lm_longr(LabHandle* h, unsigned n, unsigned i, uint32_t v) {
  if (!RepeatedFixedOfSize(lr_fld_type(h, n), 4)) return Fail(20, __LINE__, "lab/lm_longr");
  uint8_t b[4];
  StoreU32(b, v);
  return SetOcc(h, n, i, b, 4);
}

int lm_drefr(LabHandle* h, unsigned n, unsigned i, const Dref* d) {
  if (lr_fld_type(h, n) != kFtDrefArray || !DrefUsable(d)) return Fail(9, __LINE__, "lab/lm_drefr");
  return SetOcc(h, n, i, d->bytes, sizeof d->bytes);
}

int lm_varr(LabHandle* h, unsigned n, unsigned i, size_t len, const void* bytes) {
  const FldType t = lr_fld_type(h, n);
  if (t == kFtNone || !ft_is_repeated(t) || (len && !bytes)) return Fail(24, __LINE__, "lab/lm_varr");
  // Unlike the setters that take a private copy, this one refuses bytes from the record's own
  // buffer. A caller that wants to duplicate an element must copy it out first.
  if (len && InsideBuffer(h, bytes)) return Fail(32, __LINE__, "lab/lm_varr");
  const auto* src = static_cast<const uint8_t*>(bytes);
  if (!ft_is_variable(t)) {
    // Fixed-size elements: the bytes must be one element.
    if (len != ft_elem_size(t)) return Fail(24, __LINE__, "lab/lm_varr");
    return SetOcc(h, n, i, src, len);
  }
  if (len > kLabMaxBuffer) {
    lab_alloc_failed(__LINE__, "lab/l_grow");
    return 0;
  }
  const int p = lg_index(h, n);
  if (p < 0) {
    // A single element needs no offset table, since only the elements after the first have an
    // entry. One count byte and the data are enough.
    const uint16_t off = l_newoff(h, n, 1 + len, 0);
    if (off == kLabNone) return Fail(0, __LINE__, "lab/lm_varr");
    MutableByteView body = lab_body(h);
    body.PutU8(off, 1);
    body.PutBytes(off + 1, src, len);
    return 1;
  }
  const uint16_t off = lg_off(h, static_cast<unsigned>(p));
  auto c = off == kLabNone ? std::nullopt : lab_read_count(lab_body(h), off);
  if (!c) return 0;

  if (i < c->count) {
    const uint16_t eo = lg_velem(h, n, i);
    const unsigned el = lg_elen(h, n, i);
    if (eo == kLabNone) return 0;
    if (el == len && Equal(lab_body(h), eo, src, len)) return -1;
    if (el != len) {
      const long delta = static_cast<long>(len) - static_cast<long>(el);
      if (!l_shift(h, n, eo + el, static_cast<int>(delta))) return 0;
      // Element offsets after element i follow.
      MutableByteView body = lab_body(h);
      // Entry j holds the end of element j, counted from the start of the data, so entry i and the
      // later ones change. Lengths 3, 4, 2 give entries 3 and 7; growing element 0 to 5 bytes
      // makes them 5 and 9.
      for (unsigned j = i; j + 1 < c->count; ++j) {
        const size_t at = off + c->bytes + 2 * size_t{j};
        body.PutU16(at, static_cast<uint16_t>(*body.U16(at) + delta));
      }
    }
    return lab_body(h).PutBytes(eo, src, len) ? 1 : 0;
  }

  // Append a new last element: room for a wider count, one offset and the bytes.
  if (c->count >= 0xFFFF || !lab_reserve(h, TextAndBody(h) + 2 + 2 + len)) return 0;
  LabCount cnt = *c;
  const unsigned last = cnt.count - 1;
  // The last element is measured before anything moves, because the widening and the new table
  // entry both shift the data.
  const uint16_t last_off = lg_velem(h, n, last);
  const unsigned last_len = lg_elen(h, n, last);
  if (last_off == kLabNone) return 0;
  const size_t old_ds = off + cnt.bytes + 2 * size_t{last};
  // The old last element now needs an entry for its end. The value is relative to the data start,
  // so later shifts do not change it. A lone 3-byte element at off 10 has its data at 11 and gives
  // 11 - 11 + 3 = 3.
  const size_t new_entry = last_off - old_ds + last_len;
  if (!WidenCount(h, n, off, cnt)) return 0;
  // The table position is worked out again from cnt.bytes, which the widening may have changed
  // from 1 to 3.
  const size_t entry_at = off + cnt.bytes + 2 * size_t{last};
  if (!l_shift(h, n, static_cast<unsigned>(entry_at), 2)) return 0;
  lab_body(h).PutU16(entry_at, static_cast<uint16_t>(new_entry));
  const size_t ds = entry_at + 2;
  if (!l_shift(h, n, static_cast<unsigned>(ds + new_entry), static_cast<int>(len))) return 0;
  MutableByteView body = lab_body(h);
  body.PutBytes(ds + new_entry, src, len);
  // The count goes in last, after the table entry and the bytes it will cover.
  StoreCount(body, off, cnt.bytes, cnt.count + 1);
  return 1;
}

int lm_cstrr(LabHandle* h, unsigned n, unsigned i, const char* text) {
  if (lr_fld_type(h, n) != kFtStrArray) return Fail(5, __LINE__, "lab/lm_cstrr");
  // Null or empty text removes the occurrence, so no empty string is stored by this route.
  if (!text || !*text) return ld_nro(h, n, i);
  return lm_varr(h, n, i, std::strlen(text) + 1, text);
}

int lm_fixal_set(LabHandle* h, unsigned n, unsigned count, unsigned esize, const void* bytes) {
  const FldType t = lr_fld_type(h, n);
  const size_t data = size_t{count} * esize;
  if (t == kFtNone || !ft_is_repeated(t) || count > 0xFFFF || (data && !bytes))
    return Fail(16, __LINE__, "lab/lm_fixal");
  const unsigned cb = count < 256 ? 1 : 3;
  // Room for the new value before the old one goes, so that a failed growth
  // loses nothing: the body without the old value and its list byte, plus the
  // new value with a list byte and a table entry.
  if (count != 0) {
    if (data > kLabMaxBuffer) {
      lab_alloc_failed(__LINE__, "lab/l_grow");
      return 0;
    }
    const size_t old = lg_index(h, n) < 0 ? 0 : size_t{lg_len(h, n)} + 1;
    if (!lab_reserve(h, TextAndBody(h) - old + cb + data + 3)) return 0;
  }
  // The copy has to be taken before the deletion, which would otherwise move or overwrite source
  // bytes lying in this record.
  SafeBytes src(h, bytes, data);
  const int deleted = ld_(h, n);
  if (count == 0) return deleted;
  const uint16_t off = l_newoff(h, n, cb + data, 0);
  if (off == kLabNone) return 0;
  MutableByteView body = lab_body(h);
  // Up to 255 elements take a one-byte count. A count of 300 is written as 0 followed by the u16
  // 300.
  if (cb == 1) {
    body.PutU8(off, static_cast<uint8_t>(count));
  } else {
    body.PutU8(off, 0);
    body.PutU16(off + 1, static_cast<uint16_t>(count));
  }
  body.PutBytes(off + cb, src.data(), data);
  return 1;
}

int lm_cstra(LabHandle* h, unsigned n, const char* text) {
  if (lr_fld_type(h, n) != kFtStrArray) return Fail(4, __LINE__, "lab/lm_cstra");
  if (!text) return 0;
  if (!*text) return ld_(h, n);
  const size_t len = std::strlen(text);
  // Separators are single characters of the internal code: the second byte of
  // an escaped pair never counts.
  size_t count = 1;
  for (size_t k = 0; k < len; ++k) {
    const auto b = static_cast<uint8_t>(text[k]);
    if (b == 0x03) {
      ++k;
    } else if (b == kStrArraySeparator) {
      ++count;
    }
  }
  // This setter writes only the one-byte form of the count, hence the limit.
  if (count > 255) return Fail(4, __LINE__, "lab/lm_cstra");
  // The size is one count byte, an offset for each string but the last, and the text with its
  // terminator. Each separator turns into a terminator in place, so the text does not grow: two
  // strings in 4 characters need 1 + 2 + 5 = 8 bytes.
  const size_t need = 1 + 2 * (count - 1) + len + 1;
  SafeBytes src(h, text, len + 1);
  const int p = lg_index(h, n);
  uint16_t off;
  if (p < 0) {
    off = l_newoff(h, n, need, 0);
    if (off == kLabNone) return 0;
  } else {
    off = lg_off(h, static_cast<unsigned>(p));
    const unsigned cur = lg_len(h, n);
    if (off == kLabNone) return 0;
    if (cur != need) {
      const long delta = static_cast<long>(need) - static_cast<long>(cur);
      if (!l_shift(h, n, off + cur, static_cast<int>(delta))) return 0;
    }
  }
  MutableByteView body = lab_body(h);
  const size_t data = off + 1 + 2 * (count - 1);
  body.PutU8(off, static_cast<uint8_t>(count));
  body.PutBytes(data, src.data(), len + 1);
  unsigned entry = 0;
  for (size_t k = 0; k < len; ++k) {
    // The scan reads the private copy where there is one, because text may point into a body that
    // has just been shifted. It must skip escaped pairs exactly as the counting loop did, or the
    // entries would not match the count.
    const uint8_t b = src.data()[k];
    if (b == 0x03) {
      ++k;
    } else if (b == kStrArraySeparator) {
      body.PutU8(data + k, 0);
      // The entry is the end of the string including its terminator. A separator at position 1
      // gives 2, where the next string starts.
      body.PutU16(off + 1 + 2 * size_t{entry}, static_cast<uint16_t>(k + 1));
      ++entry;
    }
  }
  return 1;
}

// --- Sub-records ---

int lg_subr(const LabHandle* h, unsigned n, unsigned i, LabHandle* target) {
  const FldType t = lr_fld_type(h, n);
  if (!ft_is_subrec(t) || !target) return 0;
  unsigned len = 0;
  // elem points into the source's buffer, so it is copied before the target is rebuilt. The new
  // record takes its type from the field's type, since the element holds only a body.
  const uint8_t* elem = lg_elemlen(h, n, i, &len);
  if (!elem) return 0;
  std::vector<uint8_t> copy(elem, elem + len);  // the target may be the source handle
  if (!lr_new_checked(target, ft_subrec_type(t), len)) return 0;
  return lab_body(target).PutBytes(0, copy.data(), copy.size()) ? 1 : 0;
}

int lm_subr(LabHandle* h, unsigned n, unsigned i, LabHandle* source) {
  if (!source || !source->buffer) {
    lab_check_failed(0, kLabModuleCode, __LINE__, "lab/lm_subr");
    return 0;
  }
  ByteView body = lab_body(source);
  auto l = LabLayout::Read(body);
  // A source without fields, or whose layout can't be read, deletes the occurrence.
  if (!l || l->n == 0) return ld_nro(h, n, i);
  // This changes the source record itself, and the bit stays cleared even if the store below
  // fails.
  rec_set_bits(source->buffer, rec_bits(source->buffer) & ~kLabBitRecStr);
  return lm_varr(h, n, i, body.size(), body.data());
}

// --- Getters ---

namespace {

// Occurrence i of field n when its element size is `size`.
const uint8_t* Sized(const LabHandle* h, unsigned n, unsigned i, unsigned size) {
  // A getter of the wrong width gets null, and its caller then returns 0. A result of 0 can thus
  // mean a stored zero, a missing occurrence or a type of another size.
  if (ft_elem_size(lr_fld_type(h, n)) != size) return nullptr;
  unsigned len = 0;
  const uint8_t* p = lg_elemlen(h, n, i, &len);
  return p && len == size ? p : nullptr;
}

}  // namespace

uint8_t lg_byter(const LabHandle* h, unsigned n, unsigned i) {
  const uint8_t* p = Sized(h, n, i, 1);
  return p ? LoadU8(p) : 0;
}
uint16_t lg_uintr(const LabHandle* h, unsigned n, unsigned i) {
  const uint8_t* p = Sized(h, n, i, 2);
  return p ? LoadU16(p) : 0;
}
int16_t lg_intr(const LabHandle* h, unsigned n, unsigned i) {
  return static_cast<int16_t>(lg_uintr(h, n, i));
}
uint32_t lg_longr(const LabHandle* h, unsigned n, unsigned i) {
  const uint8_t* p = Sized(h, n, i, 4);
  return p ? LoadU32(p) : 0;
}

uint8_t lg_byte(const LabHandle* h, unsigned n) { return lg_byter(h, n, 0); }
uint16_t lg_uint(const LabHandle* h, unsigned n) {
  // Field 0 stands for the record's type, and 255 is the answer when there is no record.
  if (n == 0) return (h && h->buffer) ? rec_type(h->buffer) : 255;
  return lg_uintr(h, n, 0);
}
int16_t lg_int(const LabHandle* h, unsigned n) { return static_cast<int16_t>(lg_uint(h, n)); }
uint32_t lg_long(const LabHandle* h, unsigned n) { return lg_longr(h, n, 0); }

double lg_thousandths(const LabHandle* h, unsigned n) {
  if (lr_fld_type(h, n) != kFtThousandths) return 0;
  // The stored 32 bits are read as signed here: 4294965796 becomes -1500 and gives -1.5. The
  // unsigned getter below gives 4294965.796 for the same bits.
  return static_cast<int32_t>(lg_long(h, n)) / 1000.0;
}
double lg_uthousandths(const LabHandle* h, unsigned n) {
  if (lr_fld_type(h, n) != kFtThousandths) return 0;
  return lg_long(h, n) / 1000.0;
}

std::optional<std::string> lg_cstra(const LabHandle* h, unsigned n) {
  if (lr_fld_type(h, n) != kFtStrArray) return std::nullopt;
  const uint16_t off = lg_offn(h, n);
  const unsigned len = lg_len(h, n);
  if (off == kLabNone || len == 0) return std::nullopt;
  ByteView value = lab_body(h).view().Sub(off, len).value_or(ByteView());
  auto c = lab_read_count(value, 0);
  if (!c) return std::nullopt;
  // The text begins behind the count and the offset table. The terminators alone separate the
  // strings, so the offsets are not read.
  const size_t data = c->bytes + 2 * (size_t{c->count} - 1);
  if (data >= value.size()) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value.data()) + data, value.size() - data);
  // The final terminator goes first; otherwise the loop would turn it into a trailing separator.
  // The result has the form lm_cstra takes, and a lone empty string comes back as no value.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& ch : text)
    if (ch == '\0') ch = static_cast<char>(kStrArraySeparator);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace qn
