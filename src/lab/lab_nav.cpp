// Navigation in a record body: finding a field's list position, the offset and
// length of its value, its count and its occurrences, and whether a field
// number may exist in the record's kind. Every read goes through the body's
// checked view, so a malformed body gives "none", never a read outside it.
#include <algorithm>
#include <cstring>

#include "common/fld_type.h"
#include "lab/lab_layout.h"
#include "lab/lab_record.h"

namespace qn {

// --- Layout helpers ---

void lab_set_entry(MutableByteView body, unsigned j, uint16_t v) {
  body.PutU16(kLabTableOff + 2 * size_t{j}, v);
}

void lab_shift_entries_after(MutableByteView body, const LabLayout& l, unsigned p, int delta) {
  for (unsigned j = 0; j < l.k; ++j) {
    if (l.f + 1 + j <= p) continue;
    const uint16_t e = lab_entry(body, j);
    lab_set_entry(body, j, static_cast<uint16_t>(e + delta));
  }
}

std::optional<LabCount> lab_read_count(ByteView body, size_t off) {
  auto b = body.U8(off);
  if (!b) return std::nullopt;
  if (*b != 0) return LabCount{*b, 1};
  auto w = body.U16(off + 1);
  if (!w) return std::nullopt;
  return LabCount{*w, 3};
}

MutableByteView lab_body(const LabHandle* h) {
  return h ? rec_body(h->buffer) : MutableByteView();
}

// --- Positions and offsets ---

int lg_index(const LabHandle* h, unsigned n) {
  ByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  if (!l) return -1;
  for (unsigned p = 0; p < l->n; ++p) {
    auto fn = lab_field_at(body, *l, p);
    if (!fn) return -1;
    if (*fn == n) return static_cast<int>(p);
  }
  return -1;
}

uint16_t lg_off(const LabHandle* h, unsigned p) {
  if (!h || !h->kind) {
    lab_check_failed(0, kLabNoKindCode, __LINE__, "lab/lg_off");
    return kLabNone;
  }
  if (!h->buffer) {
    lab_check_failed(0, kLabNoBufferCode, __LINE__, "lab/lg_off");
    return kLabNone;
  }
  ByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  if (!l || p >= l->n) return kLabNone;
  if (p > l->f) return lab_entry(body, p - l->f - 1);
  const DbDescriptor* desc = nullptr;  // looked up for the first common field only
  size_t off = l->values;
  for (unsigned q = 0; q < p; ++q) {
    auto fn = lab_field_at(body, *l, q);
    if (!fn) return kLabNone;
    if (*fn >= 1 && *fn <= kLastCommonField && !desc) desc = CurrentDbDescriptorForCall();
    off += ft_elem_size(desc_fld_type_in(desc, h->kind.get(), *fn));
  }
  return off < kLabNone ? static_cast<uint16_t>(off) : kLabNone;
}

uint16_t lg_offn(const LabHandle* h, unsigned n) {
  const int p = lg_index(h, n);
  return p < 0 ? kLabNone : lg_off(h, static_cast<unsigned>(p));
}

uint8_t* lg_ptr(const LabHandle* h, unsigned n) {
  const uint16_t off = lg_offn(h, n);
  MutableByteView body = lab_body(h);
  if (off == kLabNone || off >= body.size()) return nullptr;
  return body.data() + off;
}

namespace {

// Where the value at list position p ends: the start of the next value or the
// body end, never before its start nor past the body.
size_t ValueEnd(const LabHandle* h, const LabLayout& l, unsigned p, size_t start) {
  size_t end = l.size;
  if (p + 1 < l.n) {
    const uint16_t next = lg_off(h, p + 1);
    if (next != kLabNone) end = next;
  }
  end = std::min(end, l.size);
  return std::max(end, start);
}

// The value of field n: its list position, offset, end and type word, and the
// body they lie in.
struct Value {
  unsigned p;
  size_t off;
  size_t end;
  FldType type;
  MutableByteView body;
};

// FindValue through the public lookups, each on its own: for the cases that
// report a failed check (no kind, no descriptor for a common field), so that
// they report exactly as those lookups do.
std::optional<Value> FindValueByLookups(const LabHandle* h, unsigned n) {
  const int p = lg_index(h, n);
  if (p < 0) return std::nullopt;
  MutableByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  const uint16_t off = lg_off(h, static_cast<unsigned>(p));
  if (!l || off == kLabNone || off > l->size) return std::nullopt;
  Value v{static_cast<unsigned>(p), off, 0, lr_fld_type(h, n), body};
  v.end = ValueEnd(h, *l, v.p, off);
  return v;
}

// The same result as FindValueByLookups, in one pass over the field list: the
// body and its layout are read once, the fixed values before the field are
// summed once for both its start and its end, and the descriptor is looked up
// once. Every read stays checked against the body.
std::optional<Value> FindValue(const LabHandle* h, unsigned n) {
  MutableByteView body = lab_body(h);
  const auto l = LabLayout::Read(body);
  if (!l) return std::nullopt;
  // The first position of n among the list bytes that lie inside the body (an
  // unreadable list position ends the search as "none", as in lg_index).
  const size_t readable =
      l->list < body.size() ? std::min<size_t>(l->n, body.size() - l->list) : 0;
  const uint8_t* list = body.data() + l->list;
  const void* hit = n <= 0xFF && readable ? std::memchr(list, static_cast<int>(n), readable) : nullptr;
  if (!hit) return std::nullopt;
  const unsigned p = static_cast<unsigned>(static_cast<const uint8_t*>(hit) - list);
  const KindDesc* kind = h->kind.get();
  if (!kind) return FindValueByLookups(h, n);

  // The descriptor is needed for the common fields: field n itself and the
  // fixed fields in front of it.
  const DbDescriptor* desc = nullptr;
  auto is_common = [](unsigned fn) { return fn >= 1 && fn <= kLastCommonField; };
  bool needs_desc = is_common(n);
  const unsigned fixed_before = p <= l->f ? p : 0;
  for (unsigned q = 0; q < fixed_before && !needs_desc; ++q)
    needs_desc = is_common(list[q]);  // q < p: inside the body
  if (needs_desc) {
    desc = CurrentDbDescriptorForCall();
    if (!desc) return FindValueByLookups(h, n);
  }

  // desc_fld_type_in's answer; the fields of the kind's own range inline.
  const FldType type = n > kLastCommonField ? kind->TypeAt(n) : desc_fld_type_in(desc, kind, n);
  size_t off;
  if (p > l->f) {
    off = lab_entry(body, p - l->f - 1);
  } else {
    off = l->values;
    for (unsigned q = 0; q < p; ++q)
      off += ft_elem_size(desc_fld_type_in(desc, kind, list[q]));
    if (off >= kLabNone) return std::nullopt;
  }
  if (off == kLabNone || off > l->size) return std::nullopt;

  // The end: the next value's start when it has one, else the body end.
  size_t end = l->size;
  if (p + 1 < l->n) {
    size_t next = kLabNone;
    if (p + 1 > l->f) {
      next = lab_entry(body, p - l->f);
    } else {
      next = off + ft_elem_size(type);
      if (next >= kLabNone) next = kLabNone;
    }
    if (next != kLabNone) end = next;
  }
  end = std::max(std::min(end, l->size), off);
  return Value{p, off, end, type, body};
}

}  // namespace

unsigned lg_count(const LabHandle* h, unsigned n) {
  if (!h || !h->buffer) return 0;
  if (n == 0) return 1;
  auto v = FindValue(h, n);
  if (!v) return 0;
  if (!ft_is_repeated(v->type)) return 1;
  auto c = lab_read_count(v->body.view().Sub(0, v->end).value_or(ByteView()), v->off);
  return c ? c->count : 0;
}

unsigned lg_len(const LabHandle* h, unsigned n) {
  auto v = FindValue(h, n);
  return v ? static_cast<unsigned>(v->end - v->off) : 0;
}

namespace {

// Element i of a repeated field: its offset and length inside the value.
struct Element {
  size_t off;
  size_t len;
};

std::optional<Element> FindElement(const Value& v, unsigned i, unsigned fixed_esize) {
  ByteView value = v.body.view().Sub(0, v.end).value_or(ByteView());
  auto c = lab_read_count(value, v.off);
  if (!c || i >= c->count) return std::nullopt;
  const size_t data = v.off + c->bytes;
  if (!ft_is_variable(v.type)) {
    const size_t off = data + size_t{i} * fixed_esize;
    if (off + fixed_esize > v.end) return std::nullopt;
    return Element{off, fixed_esize};
  }
  const size_t ds = data + 2 * (size_t{c->count} - 1);
  if (ds > v.end) return std::nullopt;
  const size_t start = i == 0 ? ds : ds + value.U16(data + 2 * (size_t{i} - 1)).value_or(0xFFFF);
  size_t end = v.end;
  if (i + 1 < c->count) end = ds + value.U16(data + 2 * size_t{i}).value_or(0xFFFF);
  if (start > v.end || end > v.end || end < start) return std::nullopt;
  return Element{start, end - start};
}

}  // namespace

uint16_t lg_felem(const LabHandle* h, unsigned n, unsigned i, unsigned esize) {
  auto v = FindValue(h, n);
  if (!v || !ft_is_repeated(v->type) || ft_is_variable(v->type)) return kLabNone;
  auto e = FindElement(*v, i, esize);
  return e ? static_cast<uint16_t>(e->off) : kLabNone;
}

uint16_t lg_velem(const LabHandle* h, unsigned n, unsigned i) {
  auto v = FindValue(h, n);
  if (!v || !ft_is_repeated(v->type) || !ft_is_variable(v->type)) return kLabNone;
  auto e = FindElement(*v, i, 0);
  return e ? static_cast<uint16_t>(e->off) : kLabNone;
}

uint8_t* lg_elemlen(const LabHandle* h, unsigned n, unsigned i, unsigned* len) {
  if (len) *len = 0;
  auto v = FindValue(h, n);
  if (!v) return nullptr;
  size_t off = v->off;
  size_t length = 0;
  if (!ft_is_repeated(v->type)) {
    if (i != 0) return nullptr;
    length = ft_is_variable(v->type) ? v->end - v->off : ft_elem_size(v->type);
    if (off + length > v->end) return nullptr;
  } else {
    auto e = FindElement(*v, i, ft_elem_size(v->type));
    if (!e) return nullptr;
    off = e->off;
    length = e->len;
  }
  const MutableByteView& body = v->body;
  if (!body.Contains(off, length) || off >= body.size()) return nullptr;
  if (len) *len = static_cast<unsigned>(length);
  return body.data() + off;
}

uint8_t* lg_elem(const LabHandle* h, unsigned n, unsigned i) {
  return lg_elemlen(h, n, i, nullptr);
}

unsigned lg_elen(const LabHandle* h, unsigned n, unsigned i) {
  unsigned len = 0;
  lg_elemlen(h, n, i, &len);
  return len;
}

bool l_fldok(const LabHandle* h, unsigned n) {
  if (!h || !h->kind) return false;
  return h->kind->HasField(n) || (n >= 3 && n <= 17);
}

bool l_fldok_type(unsigned type, unsigned n) {
  DbDescriptorPtr desc = CurrentDbDescriptor();
  const KindDesc* kd = desc ? desc->TypeKindDesc(type) : nullptr;
  if (!kd) return false;
  return kd->HasField(n) || (n >= 3 && n <= 17);
}

}  // namespace qn
