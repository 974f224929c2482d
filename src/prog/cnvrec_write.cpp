// The write conversion: in a copy of the record to send, folds the main fields
// back into the library's sub-record (and the shared layer's), rebuilds the
// per-library lists of type-203 records, folds the texts of type-61 records
// and flattens the reference trees of kinds '5' and '\\'.
#include <algorithm>
#include <vector>

#include "lab/lab_field.h"
#include "prog/cnvrec.h"
#include "prog/cnvrec_fields.h"

namespace qn {

using namespace cnv;

namespace {

// Gives the handle a copy of its buffer; the previous one goes to *original
// (or is freed).
bool TakeCopy(LabHandle* r, uint8_t** original) {
  uint8_t* copy = rec_copy(r->buffer);
  if (!copy) return false;
  uint8_t* old = r->buffer;
  r->buffer = copy;
  r->capacity = static_cast<uint16_t>(rec_curr_size(copy) + rec_text_size(copy));
  r->changed = 0;
  if (original)
    *original = old;
  else
    rec_free(old);
  return true;
}

// Field n of e becomes the single value (or only element) `bytes`.
bool PutOnly(LabHandle* e, unsigned n, const std::vector<uint8_t>& bytes) {
  const FldType t = lr_fld_type(e, n);
  if (ft_is_repeated(t)) return lm_varr(e, n, 0, bytes.size(), bytes.data()) != 0;
  if (ft_is_fixed(t)) return lm_fix_set(e, n, bytes.size(), bytes.data()) != 0;
  return lm_vbuff(e, n, bytes.size(), bytes.data()) != 0;
}

// Moves main field f of r into field `to` of n and deletes it from r. For a
// sub-record field, `odd_code` is the code of an element that cannot be
// stored (the next one: an element that cannot be read). 0 or a code.
int MoveRow(LabHandle* r, unsigned f, LabHandle* n, unsigned to, Value value, int odd_code) {
  if (!Has(r, f)) return 0;
  bool ok = true;
  switch (value) {
    case Value::Subrecs:
    case Value::KeyedSubrecs: {
      bool unreadable = false;
      if (!CopySubrecs(r, f, n, to, &unreadable)) {
        Fail(kCnvModuleCode, __LINE__);
        return unreadable ? odd_code + 1 : odd_code;
      }
      break;
    }
    case Value::Repeated:
      ok = CopyElements(r, f, n, to, 0);
      break;
    case Value::Single:
    case Value::Array:
      ok = CopyWhole(r, f, n, to);
      break;
    case Value::Key:
      return 0;
  }
  if (!ok) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvValueNotMoved;
  }
  ld_(r, f);
  return 0;
}

// Stores n keyed `key` as element pos of the holding field, or, when n holds
// nothing, removes the element that was found there.
bool StoreElement(LabHandle* r, unsigned holding, unsigned pos, bool found, LabHandle* n,
                  unsigned key_field, const std::optional<Dref>& key) {
  if (!HoldsFields(n)) {
    if (found) ld_nro(r, holding, pos);
    return true;
  }
  return key && lm_dref(n, key_field, &*key) != 0 && lm_subr(r, holding, pos, n) != 0;
}

// --- The library's own fold ---

int OwnFold(LabHandle* r, const LabHandle* library, unsigned type, unsigned holding) {
  const std::optional<Dref> key = lr_dref(library);
  unsigned pos = 0;
  const Lookup l = FindKeyed(r, holding, kKeyField, key, &pos, nullptr, false);
  if (l == Lookup::Unreadable) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvOwnUnreadable;
  }
  LabHandle n;
  if (!lr_new_empty(&n, kCnvElementType)) return kCnvOwnNotMade;
  const TypeRows* rows = RowsOfType(type);
  if (!rows) return 0;  // no per-library rows: nothing changes
  int odd_code = rows->code_base + 1;
  for (const MapRow& row : kLibFieldMap) {
    if (!(rows->rows & (1u << (row.element_field - kKeyField)))) continue;
    const bool subrecs = row.value == Value::Subrecs || row.value == Value::KeyedSubrecs;
    const unsigned f = row.main[rows->column];
    if (f != 0) {
      if (int rc = MoveRow(r, f, &n, row.element_field, row.value, odd_code)) return rc;
    }
    if (subrecs) odd_code += 2;
  }
  if (!StoreElement(r, holding, pos, l == Lookup::Found, &n, kKeyField, key)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvOwnNotStored;
  }
  return 0;
}

// --- The shared layer ---

// Type 45: field 61 keeps only the values that the library's own element
// lists in its field 59, and always its last value.
bool KeepListedValues(LabHandle* r, const LabHandle* own) {
  const auto listed = Elements(own, 59);
  const auto values = Elements(r, 61);
  for (size_t i = values.size(); i-- > 1;) {
    const size_t j = i - 1;
    if (std::find(listed.begin(), listed.end(), values[j]) == listed.end() && ld_nro(r, 61, j) != 1)
      return false;
  }
  return true;
}

int SharedType45(LabHandle* r, const LabHandle* library, unsigned holding, LabHandle* n) {
  LabHandle own;
  unsigned pos = 0;
  const Lookup l = FindKeyed(r, holding, kKeyField, lr_dref(library), &pos, &own, false);
  if (l == Lookup::Unreadable || (l == Lookup::Missing && !lr_new_empty(&own, kCnvElementType))) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedOwnUnreadable;
  }
  auto moved = [&](unsigned from, unsigned to, bool remove) {
    if (!Has(r, from)) return true;
    const bool ok = CopyAny(r, from, n, to);
    if (ok && remove) ld_(r, from);
    return ok;
  };
  const bool drop28 = !Has(&own, 50) && Has(r, 61);
  if (!moved(47, 49, true) || !moved(106, 63, true) || !moved(28, 50, drop28) ||
      !moved(50, 51, false) || !moved(61, 59, false)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedValueNotMoved;
  }
  if (!KeepListedValues(r, &own)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedListNotKept;
  }
  return 0;
}

int SharedFold(LabHandle* r, const LabHandle* library, unsigned type, unsigned holding) {
  const std::optional<Dref> key = FieldDref(library, kSharedKeyField);
  unsigned pos = 0;
  const Lookup l = FindKeyed(r, holding, kKeyField, key, &pos, nullptr, false);
  if (l == Lookup::Unreadable) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedUnreadable;
  }
  LabHandle n;
  if (!lr_new_empty(&n, kCnvElementType)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedNotMade;
  }

  // Each element of the shared list goes into the shared element without its
  // field 50; the record keeps it without field 49 and with only the first
  // value of its field 50, or loses it when it has none.
  const unsigned list = SharedListField(type);
  unsigned stored = 0;
  for (unsigned j = 0; j < lg_count(r, list);) {
    LabHandle e;
    if (!ReadElement(r, list, j, &e)) {
      Fail(kCnvModuleCode, __LINE__);
      return kCnvSharedItemUnreadable;
    }
    std::optional<std::vector<uint8_t>> first;
    unsigned len = 0;
    if (const uint8_t* p = lg_elemlen(&e, 50, 0, &len)) {
      first.emplace(p, p + len);
      ld_(&e, 50);
    }
    if (lm_subr(&n, 55, stored++, &e) == 0) {
      Fail(kCnvModuleCode, __LINE__);
      return kCnvSharedItemNotStored;
    }
    if (!first) {
      if (ld_nro(r, list, j) != 1) {
        Fail(kCnvModuleCode, __LINE__);
        return kCnvSharedItemNotKept;
      }
      continue;
    }
    ld_(&e, 49);
    if (!PutOnly(&e, 50, *first) || lm_subr(r, list, j, &e) == 0) {
      Fail(kCnvModuleCode, __LINE__);
      return kCnvSharedItemNotKept;
    }
    ++j;
  }

  if (type == 45 || type == 156) {
    const unsigned ref = SharedRefField(type);
    if (Has(r, ref)) {
      if (!CopyWhole(r, ref, &n, 54)) {
        Fail(kCnvModuleCode, __LINE__);
        return kCnvSharedRefNotMoved;
      }
      ld_(r, ref);
    }
  }
  if (type == 45) {
    if (int rc = SharedType45(r, library, holding, &n)) return rc;
  }
  if (!StoreElement(r, holding, pos, l == Lookup::Found, &n, kKeyField, key)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvSharedNotStored;
  }
  return 0;
}

// --- Type 203 ---

constexpr unsigned kListElements = 59;
constexpr unsigned kListFields[] = {54, 55, 56};
constexpr unsigned kTotalsOf54 = 58;

int ListsWrite(LabHandle* r, const LabHandle* library) {
  const std::optional<Dref> key = ListsKey(library);
  unsigned pos = 0;
  const Lookup l = FindKeyed(r, kListElements, kListKeyField, key, &pos, nullptr, false);
  if (l == Lookup::Unreadable) return kCnvListsUnreadable;
  LabHandle n;
  if (!lr_new_empty(&n, kCnvListType)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvListsNotMade;
  }
  for (unsigned f : kListFields) {
    if (!Has(r, f)) continue;
    if (!CopyAny(r, f, &n, f)) return kCnvListsNotMoved;
    ld_(r, f);
  }
  if (!StoreElement(r, kListElements, pos, l == Lookup::Found, &n, kListKeyField, key)) {
    Fail(kCnvModuleCode, __LINE__);
    return kCnvListsNotStored;
  }
  // The totals are rebuilt from every library's lists (the record's own
  // field 58 goes first, so that nothing is counted twice).
  ld_(r, kTotalsOf54);
  const unsigned count = lg_count(r, kListElements);
  for (unsigned i = 0; i < count; ++i) {
    LabHandle e;
    if (!ReadElement(r, kListElements, i, &e)) return kCnvListsUnreadable;
    if (!CopyElements(&e, 54, r, kTotalsOf54, lg_count(r, kTotalsOf54)) ||
        !CopyElements(&e, 55, r, 55, lg_count(r, 55)) || !CopyElements(&e, 56, r, 56, lg_count(r, 56))) {
      Fail(kCnvModuleCode, __LINE__);
      return kCnvListsNotStored;
    }
  }
  SetMark(r, false);
  return 0;
}

// --- Reference trees ---

enum class Walk { Done, Ended, NotStored };

// Appends the references of field 49 of every element of `field` in src to
// field z of r, each element followed by its field-50 elements, depth first.
Walk Flatten(LabHandle* r, const LabHandle* src, unsigned field, unsigned z, unsigned depth) {
  for (unsigned i = 0; i < lg_count(src, field); ++i) {
    LabHandle e;
    // Deeper than a sent record may nest, the tree counts as unreadable.
    if (depth > kLabMaxSubrecDepth || !ReadElement(src, field, i, &e)) {
      Fail(kCnvHookModuleCode, __LINE__);
      return Walk::Ended;
    }
    if (!CopyElements(&e, 49, r, z, lg_count(r, z))) {
      Fail(kCnvHookModuleCode, __LINE__);
      return Walk::NotStored;
    }
    if (Walk w = Flatten(r, &e, 50, z, depth + 1); w != Walk::Done) return w;
  }
  return Walk::Done;
}

int TreeWrite(LabHandle* r, unsigned tree, unsigned z) {
  // An unreadable element ends the walk; what it appended stays.
  if (Flatten(r, r, tree, z, 1) == Walk::NotStored) return kCnvValueNotMoved;
  ld_(r, tree);
  return 0;
}

}  // namespace

int cnvrec_write(LabHandle* r, const LabHandle* library, uint8_t** original) {
  if (original) *original = nullptr;
  if (!r || !r->buffer || !library || !library->buffer) return kCnvNothing;
  const unsigned type = lr_type(r);
  const unsigned kind = lr_kind(r);
  const unsigned holding = HoldingField(type, kind);
  const bool multi = MultiLibrary();

  auto copy = [&] {
    if (TakeCopy(r, original)) return true;
    Fail(kCnvHookModuleCode, __LINE__);
    return false;
  };

  if (type == kCnvTextsType && (multi || DocumentKey())) {
    const auto key = TextsLibraryKey(library);
    if (!key) return kCnvNothing;
    if (!copy()) return kCnvNoCopy;
    if (!TextsFold(r, *key)) {
      Fail(kCnvModuleCode, __LINE__);
      return kCnvValueNotMoved;
    }
    return 0;
  }
  if (!multi) return kCnvNothing;

  if (type == kCnvListsType) {
    if (!copy()) return kCnvNoCopy;
    return ListsWrite(r, library);
  }
  if (kind == kCnvKindLibrary || type == 45 || type == 156 || type == 22) {
    if (!Marked(r) && !cnvrec_has_lib_fields(r)) return kCnvNothing;
    if (!copy()) return kCnvNoCopy;
    int rc = 0;
    if (lg_int(library, kModeField) == kModeShared) rc = SharedFold(r, library, type, holding);
    if (rc == 0) rc = OwnFold(r, library, type, holding);
    if (rc == 0) SetMark(r, false);
    return rc;
  }
  if (kind == kCnvKindTree5 || kind == kCnvKindTreeBackslash) {
    const unsigned tree = kind == kCnvKindTree5 ? 180 : 68;
    const unsigned z = kind == kCnvKindTree5 ? 90 : 53;
    if (!Has(r, tree)) return kCnvNothing;
    if (!copy()) return kCnvNoCopy;
    return TreeWrite(r, tree, z);
  }
  return kCnvNothing;
}

}  // namespace qn
