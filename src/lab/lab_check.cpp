// The structural check of a record: every value lies where the layout says,
// inside the body and in order, fits its type, and every count, element offset
// and string end is sound. A record that passes can be read by every lab
// function without any access leaving its body. lr_check_all follows the
// sub-records, to a bounded depth.
#include "lab/lab_field.h"
#include "lab/lab_layout.h"

namespace qn {
namespace {

int Bad(uint32_t detail) {
  lab_check_detail.store(detail);
  return kLabCheckFailed;
}

// Checks the value of one list position, [start, end) in the body.
uint32_t CheckValue(ByteView body, FldType type, size_t start, size_t end) {
  ByteView value = body.Sub(start, end - start).value_or(ByteView());
  if (ft_is_repeated(type)) {
    auto c = lab_read_count(value, 0);
    if (!c || c->count == 0) return 7;
    const size_t data = c->bytes;
    if (!ft_is_variable(type)) {
      const size_t need = size_t{c->count} * ft_elem_size(type);
      if (data > value.size() || need > value.size() - data) return 8;
      return 0;
    }
    const size_t table = 2 * (size_t{c->count} - 1);
    if (data > value.size() || table > value.size() - data) return 9;
    const size_t ds = data + table;
    size_t prev = 0;
    for (unsigned j = 0; j + 1 < c->count; ++j) {
      const size_t e = *value.U16(data + 2 * size_t{j});
      if (e < prev || e > value.size() - ds) return 9;
      if (type == kFtStrArray && (e == 0 || *value.U8(ds + e - 1) != 0)) return 9;
      prev = e;
    }
    if (type == kFtStrArray && (value.size() == ds || *value.U8(value.size() - 1) != 0)) return 10;
    return 0;
  }
  if (type == kFtCStr && (value.empty() || *value.U8(value.size() - 1) != 0)) return 10;
  return 0;
}

}  // namespace

int lr_check(const LabHandle* h) {
  lab_check_detail.store(0);
  const DbDescriptor* desc = CurrentDbDescriptorForCall();  // valid for this call
  const unsigned type = lr_type(h);
  if (!desc || !h || !h->buffer || !desc->HasRecordType(type)) return Bad(1);
  ByteView body = lab_body(h);
  if (body.size() < rec_curr_size(h->buffer)) return Bad(3);  // body cut by the packet
  auto l = LabLayout::Read(body);
  if (!l) return Bad(3);
  if (l->n < l->f) return Bad(2);
  if (l->n == 0) return 0;
  if (l->values > l->size) return Bad(3);

  const KindDesc* own = desc->TypeKindDesc(type);
  const KindDesc* common = desc->KindDescOf(kCommonKind);

  // Start of each position, then each value against its type.
  size_t m = l->values;
  size_t prev = l->values;
  for (unsigned p = 0; p < l->n; ++p) {
    const unsigned fn = *lab_field_at(body, *l, p);
    const KindDesc* kd = fn <= kLastCommonField ? common : own;
    const bool have_field = kd && kd->HasField(fn);
    // desc_fld_type_in's answer; a field of the kind's own range inline.
    const FldType t = !have_field               ? kFtNone
                      : fn > kLastCommonField ? own->TypeAt(fn)
                                              : desc_fld_type_in(desc, own ? own : kd, fn);

    size_t start;
    if (p <= l->f)
      start = m;  // a fixed value, or the first variable-area value right after them
    else
      start = lab_entry(body, p - l->f - 1);
    if (start > l->size || start < prev) return Bad(3);
    // A value starting at the body end is sound only as an empty last value
    // whose type allows no bytes (raw bytes): lm_vbuff stores one, and deleting
    // the field behind an empty value leaves it last. It reads nothing outside.
    if (start == l->size &&
        (p + 1 < l->n || p < l->f || !have_field || ft_is_fixed(t) ||
         CheckValue(body, t, start, start) != 0))
      return Bad(3);
    prev = start;
    if (!have_field) return Bad(4);
    const bool fixed = ft_is_fixed(t);
    if (fixed && p >= l->f) return Bad(5);
    if (!fixed && p < l->f) return Bad(6);

    size_t end;
    if (p < l->f) {
      end = start + ft_elem_size(t);
      m = end;
      if (end > l->size) return Bad(3);
    } else if (p + 1 < l->n) {
      end = lab_entry(body, p - l->f);  // the next position's table entry
      if (end > l->size || end < start) return Bad(3);
    } else {
      end = l->size;
    }
    if (uint32_t d = CheckValue(body, t, start, end)) return Bad(d);
  }
  return 0;
}

namespace {

int CheckAll(const LabHandle* h, unsigned depth) {
  if (const int r = lr_check(h)) return r;
  ByteView body = lab_body(h);
  auto l = LabLayout::Read(body);
  for (unsigned p = l->f; p < l->n; ++p) {
    const unsigned fn = *lab_field_at(body, *l, p);
    const FldType t = lr_fld_type(h, fn);
    if (!ft_is_subrec(t)) continue;
    const unsigned count = lg_count(h, fn);
    if (count == 0) return kLabCheckFailed;
    if (depth >= kLabMaxSubrecDepth) return Bad(kLabDetailTooDeep);
    for (unsigned i = 0; i < count; ++i) {
      LabHandle sub;
      if (!lg_subr(h, fn, i, &sub)) return kLabSubrecCopyFailed;
      if (const int r = CheckAll(&sub, depth + 1)) return r;
    }
  }
  return 0;
}

}  // namespace

int lr_check_all(const LabHandle* h) { return CheckAll(h, 0); }

}  // namespace qn
