// The per-library texts of type-61 records: the texts 192, 189 and 190 of the
// record are one library's view of fields 51, 50 and 49 of the elements of
// field 194 (type 228, keyed by field 48).
#include "client/context.h"
#include "lab/lab_field.h"
#include "prog/cnvrec.h"
#include "prog/cnvrec_fields.h"
#include "prog/dbcontext.h"

namespace qn::cnv {

namespace {

constexpr unsigned kTextElements = 194;

struct TextPair {
  unsigned main;
  unsigned element;
};
constexpr TextPair kTexts[] = {{192, 51}, {189, 50}, {190, 49}};

constexpr uint8_t kLibraryRecordType = 40;
constexpr unsigned kOwnerField = 146;

bool Usable(const std::optional<Dref>& d) { return d && !dref_is_null(&*d); }

// The owner key: the library record's field 146 when a document key is set;
// else the context's copy of the library reference when its library record is
// of type 40, else the reference of the context's second record.
std::optional<Dref> OwnerKey(const LabHandle* library) {
  if (DocumentKey()) return FieldDref(library, kOwnerField);
  const DbContext* db = GetDbContext();
  if (!db) return std::nullopt;
  if (lr_type(&db->library) == kLibraryRecordType) return db->library_dref;
  return db->owner_record ? lr_dref(db->owner_record) : std::nullopt;
}

}  // namespace

std::optional<Dref> TextsLibraryKey(const LabHandle* library) {
  std::optional<Dref> key;
  if (const Dref* doc = DocumentKey())
    key = *doc;
  else
    key = lr_dref(library);
  return Usable(key) ? key : std::nullopt;
}

bool TextsFold(LabHandle* record, const Dref& key) {
  unsigned pos = 0;
  LabHandle element;
  if (FindKeyed(record, kTextElements, kKeyField, key, &pos, &element, true) != Lookup::Found) {
    if (!lr_new_empty(&element, kCnvTextElemType) || lm_dref(&element, kKeyField, &key) == 0)
      return false;
  }
  for (const auto& t : kTexts)
    if (cnvdoc_copy_text(record, t.main, &element, t.element) == 0) return false;
  if (lm_subr(record, kTextElements, pos, &element) == 0) return false;
  for (const auto& t : kTexts) ld_(record, t.main);
  return true;
}

void TextsRead(LabHandle* record, const LabHandle* library) {
  const auto p = TextsLibraryKey(library);
  const auto q = OwnerKey(library);
  if (!p || !Usable(q)) return;
  unsigned pos = 0;
  // Texts that no owner element holds yet are the owner's: keep them there
  // before the library's view replaces them. When they cannot be kept, the
  // record stays as it came.
  if (FindKeyed(record, kTextElements, kKeyField, q, &pos, nullptr, true) != Lookup::Found &&
      !TextsFold(record, *q))
    return;
  for (const auto& t : kTexts) ld_(record, t.main);
  LabHandle element;
  if (FindKeyed(record, kTextElements, kKeyField, p, &pos, &element, true) != Lookup::Found) return;
  for (const auto& t : kTexts) cnvdoc_copy_text(&element, t.element, record, t.main);
}

}  // namespace qn::cnv
