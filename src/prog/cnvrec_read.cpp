// The read conversion: merges the current library's sub-record (and, in the
// shared-layer mode, the shared layer's) into a received record's main fields,
// and gives type-203 and type-61 records the library's view.
#include <algorithm>
#include <vector>

#include "lab/lab_field.h"
#include "prog/cnvrec.h"
#include "prog/cnvrec_fields.h"

namespace qn {

using namespace cnv;

namespace {

// The copies below set the record's changed word whenever a setter stored
// something.
void Touch(LabHandle* r, bool stored) {
  if (stored) r->changed = 1;
}

// --- Shared layer ---

// Merges the shared layer's element s into r by the shared-layer rules.
void MergeShared(LabHandle* r, const LabHandle* s, unsigned type) {
  bool copied = false;
  auto copy = [&](bool ok, unsigned field) {
    if (Has(s, field) && ok) copied = true;
  };
  bool unreadable = false;
  unsigned stored = 0;
  CopySubrecs(s, 55, r, SharedListField(type), &unreadable, &stored);
  if (unreadable) Fail(kCnvModuleCode, __LINE__);
  if (stored > 0) copied = true;
  copy(CopyWhole(s, 49, r, 47), 49);
  copy(CopyWhole(s, 50, r, 28), 50);
  copy(CopyWhole(s, 51, r, 50), 51);
  if (type == 45 || type == 156) copy(CopyWhole(s, 54, r, SharedRefField(type)), 54);
  copy(CopyElements(s, 59, r, 61, 0), 59);
  if (type == 45) copy(CopyWhole(s, 63, r, 106), 63);
  if (copied) {
    SetMark(r, true);
    r->changed = 0;
  }
}

// --- The library's own element ---

// Row 55: each keyed element of e's field takes the value 49 of the record's
// element with the same key and replaces it, or is appended.
void MergeKeyed(LabHandle* r, const LabHandle* e, unsigned from, unsigned to) {
  const unsigned count = lg_count(e, from);
  for (unsigned i = 0; i < count; ++i) {
    LabHandle item;
    if (!ReadElement(e, from, i, &item)) {
      Fail(kCnvModuleCode, __LINE__);
      continue;
    }
    unsigned pos = 0;
    LabHandle own;
    const Lookup l = FindKeyed(r, to, kKeyField, FieldDref(&item, kKeyField), &pos, &own, true);
    if (l == Lookup::Found) {
      // The record's own value 49 stays; an element without one has none.
      const bool kept = Has(&own, 49) ? CopyWhole(&own, 49, &item, 49) : ld_(&item, 49) != 0;
      if (!kept) continue;
    }
    Touch(r, lm_subr(r, to, pos, &item) != 0);
  }
}

// The type-45 rules for the rows that have them; false when the row has no
// special rule.
bool MergeType45Row(LabHandle* r, const LabHandle* e, unsigned row) {
  switch (row) {
    case 49:
      if (Has(r, 47)) {
        if (!Marked(r)) Fail(kCnvModuleCode, __LINE__);
      } else {
        Touch(r, CopyWhole(e, 49, r, 47));
      }
      return true;
    case 51:
      if (!Has(r, 50)) Touch(r, CopyWhole(e, 51, r, 50));
      return true;
    case 63:
      if (!Has(r, 106)) Touch(r, CopyWhole(e, 63, r, 106));
      return true;
    case 59:
      if (lg_count(r, 61) > 0) {
        // The record's own values stand; the library's must be among them.
        const auto own = Elements(r, 61);
        for (const auto& v : Elements(e, 59))
          if (std::find(own.begin(), own.end(), v) == own.end()) {
            Fail(kCnvModuleCode, __LINE__);
            break;
          }
      } else {
        Touch(r, CopyElements(e, 59, r, 61, 0));
      }
      return true;
    default:
      return false;
  }
}

void MergeOwn(LabHandle* r, const LabHandle* e, const TypeRows& rows, unsigned type) {
  for (const MapRow& row : kLibFieldMap) {
    if (!(rows.rows & (1u << (row.element_field - kKeyField)))) continue;
    const unsigned f = row.main[rows.column];
    if (f == 0 || !Has(e, row.element_field)) continue;  // a value e lacks leaves f alone
    if (type == 45 && MergeType45Row(r, e, row.element_field)) continue;
    switch (row.value) {
      case Value::Subrecs: {
        bool unreadable = false;
        unsigned stored = 0;
        CopySubrecs(e, row.element_field, r, f, &unreadable, &stored);
        if (unreadable) Fail(kCnvModuleCode, __LINE__);
        Touch(r, stored > 0);
        break;
      }
      case Value::KeyedSubrecs:
        MergeKeyed(r, e, row.element_field, f);
        break;
      case Value::Repeated:
        Touch(r, CopyElements(e, row.element_field, r, f, 0));
        break;
      case Value::Single:
      case Value::Array:
        Touch(r, CopyWhole(e, row.element_field, r, f));
        break;
      case Value::Key:
        break;
    }
  }
}

// --- Type 203 ---

void ListsRead(LabHandle* r, const LabHandle* library) {
  const std::optional<Dref> key = ListsKey(library);
  SetMark(r, true);
  for (unsigned f : {54u, 55u, 56u, 58u}) ld_(r, f);
  unsigned pos = 0;
  LabHandle e;
  if (FindKeyed(r, 59, kListKeyField, key, &pos, &e, true) != Lookup::Found) return;
  for (unsigned f : {54u, 55u, 56u}) CopyAny(&e, f, r, f);
}

}  // namespace

void cnvrec_read(LabHandle* r, const LabHandle* library) {
  if (!r || !r->buffer || !library || !library->buffer) return;
  const unsigned type = lr_type(r);
  const unsigned kind = lr_kind(r);
  const unsigned holding = HoldingField(type, kind);
  const bool multi = MultiLibrary();

  if (type == kCnvTextsType && (multi || DocumentKey())) TextsRead(r, library);
  if (!multi) return;
  if (type == kCnvListsType) {
    ListsRead(r, library);
    return;
  }
  if (kind != kCnvKindLibrary && type != 45 && type != 156 && type != 22) return;
  if (lg_count(r, holding) == 0) return;

  unsigned pos = 0;
  if (lg_int(library, kModeField) == kModeShared) {
    LabHandle shared;
    if (FindKeyed(r, holding, kKeyField, FieldDref(library, kSharedKeyField), &pos, &shared, true) !=
        Lookup::Found)
      return;
    MergeShared(r, &shared, type);
  }

  r->changed = 0;
  LabHandle own;
  if (FindKeyed(r, holding, kKeyField, lr_dref(library), &pos, &own, true) != Lookup::Found) return;
  if (const TypeRows* rows = RowsOfType(type)) MergeOwn(r, &own, *rows, type);
  if (r->changed) SetMark(r, true);
}

}  // namespace qn
