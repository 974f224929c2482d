// The record object: its field factory, construction from a record type or a
// record buffer, copying, comparison, and reading and writing record buffers.
#include "memrec/memrec.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "memrec/memrec_errors.h"
#include "memrec/tfield.h"

namespace qn {

namespace {

// How deep sub-records are being read on this thread. A record deeper than
// the record layer's structural check allows is refused, so that a hostile
// buffer cannot nest without end.
thread_local unsigned t_subrecord_depth = 0;

// Holds one level of sub-record nesting for its lifetime, so the count also drops when reading
// that level ends in an exception. Copying is deleted because a copy would lower the counter
// without having raised it.
class SubrecordDepth {
 public:
  SubrecordDepth() {
    // Thrown before the counter is raised: the destructor does not run for an object whose
    // constructor threw, so the count stays balanced.
    if (t_subrecord_depth >= kLabMaxSubrecDepth) throw bad_memrec_rectype();
    ++t_subrecord_depth;
  }
  ~SubrecordDepth() { --t_subrecord_depth; }
  SubrecordDepth(const SubrecordDepth&) = delete;
  SubrecordDepth& operator=(const SubrecordDepth&) = delete;
};

}  // namespace

MemRec::MemRec(uint8_t type) { SetRecType(type); }

// kind_ still has its initial kNoKind here, so Read accepts a record of whatever kind h holds and
// builds the fields from it.
MemRec::MemRec(const LabHandle& h) { Read(h); }

// Clones keep their modified flags. During construction the virtual call reaches MemRec's own
// CloneField even for a derived object, while the assignment operator does reach an override.
MemRec::MemRec(const MemRec& other) : kind_(other.kind_), dref_(other.dref_) {
  for (const auto& [n, entry] : other.fields_)
    fields_.emplace(n, Entry{entry.type, CloneField(n, *entry.field)});
}

MemRec& MemRec::operator=(const MemRec& other) {
  // Without this test the fields would be deleted before they could be cloned.
  if (this == &other) return *this;
  DeleteAllFields();
  kind_ = other.kind_;
  dref_ = other.dref_;
  for (const auto& [n, entry] : other.fields_)
    fields_.emplace(n, Entry{entry.type, CloneField(n, *entry.field)});
  return *this;
}

// Virtual calls made here reach MemRec's DeleteField; a derived class whose override must run has
// to empty the map in its own destructor.
MemRec::~MemRec() { DeleteAllFields(); }

bool MemRec::operator==(const MemRec& other) const {
  if (kind_ != other.kind_) return false;
  // With equal sizes, finding each number of this map in the other one proves that both hold the
  // same numbers, so no reverse pass is needed.
  if (fields_.size() != other.fields_.size()) return false;
  for (const auto& [n, entry] : fields_) {
    auto it = other.fields_.find(n);
    if (it == other.fields_.end()) return false;
    if (!entry.field->Equals(*it->second.field)) return false;
  }
  return true;
}

std::unique_ptr<IField> MemRec::CreateField(FldType w) {
  // These classes carry a table number or record type in the low byte, so only the high byte
  // selects them: 0x2103 gives a coded field that receives the whole word and finds its table from
  // it. All other words must match exactly below.
  switch (w >> 8) {
    case 0x22: return std::make_unique<TFieldAttr>(w);
    case 0x21: return std::make_unique<TFieldCoded>(w);
    case 0xD0: return std::make_unique<TFieldSubRec>(w);
    default: break;
  }
  switch (w) {
    case 0x0101: return std::make_unique<TFieldSByte>(w);
    case 0x0201: return std::make_unique<TFieldUByte>(w);
    case 0x0302: return std::make_unique<TFieldShort>(w);
    case 0x0402: return std::make_unique<TFieldUShort>(w);
    case 0x0504: return std::make_unique<TFieldLong>(w);
    case 0x0604: return std::make_unique<TFieldULong>(w);
    case 0x0704: return std::make_unique<TFieldFloat>(w);
    case 0x0904: return std::make_unique<TFieldDate>(w);
    case 0x0A06: return std::make_unique<TFieldDref>(w);
    case 0x4100: return std::make_unique<TFieldCStr>(w);
    case 0x4200: return std::make_unique<TFieldBinary>(w);
    case 0x8101: return std::make_unique<TFieldSByteArr>(w);
    case 0x8201: return std::make_unique<TFieldUByteArr>(w);
    case 0x8302: return std::make_unique<TFieldShortArr>(w);
    case 0x8402: return std::make_unique<TFieldUShortArr>(w);
    case 0x8504: return std::make_unique<TFieldLongArr>(w);
    case 0x8604: return std::make_unique<TFieldULongArr>(w);
    case 0x8704: return std::make_unique<TFieldFloatArr>(w);
    case 0x8904: return std::make_unique<TFieldDateArr>(w);
    case 0x8A06: return std::make_unique<TFieldDrefArr>(w);
    case 0xC100: return std::make_unique<TFieldCStrArr>(w);
    default: throw bad_field_type();
  }
}

void MemRec::DeleteField(std::unique_ptr<IField> field) { field.reset(); }

std::unique_ptr<IField> MemRec::CloneField(uint16_t, const IField& field) { return field.Clone(); }

void MemRec::SetRecType(uint8_t t) {
  dref_ = CDref(t);
  kind_ = db_type_kind(t);
  // The reference and kind have already changed at this point; only the fields are left alone.
  if (kind_ == kNoKind) return;
  DeleteAllFields();
  // The common schema goes in first, so a field number that the own kind declares again replaces
  // the common one.
  if (auto common = db_kind_desc(kCommonKind)) AddFields(*common);
  if (auto own = db_kind_desc(kind_)) AddFields(*own);
}

void MemRec::AddFields(const KindDesc& schema) {
  const size_t count = std::min<size_t>(schema.field_count, schema.field_types.size());
  for (size_t i = 0; i < count; ++i) {
    const FldType w = schema.field_types[i];
    // 0xFFFF marks a number inside the kind's range that has no field.
    if (w == kFtNone) continue;
    // Created before the old entry is touched, so a bad_field_type leaves an existing field of
    // that number in place.
    std::unique_ptr<IField> field = CreateField(w);
    // The position in the schema gives the number: with first_field 16, index 2 is field 18.
    // Skipped entries still use up their number.
    const auto n = static_cast<uint16_t>(schema.first_field + i);
    auto it = fields_.find(n);
    if (it != fields_.end()) {
      DeleteField(std::move(it->second.field));
      it->second = Entry{w, std::move(field)};
    } else {
      fields_.emplace(n, Entry{w, std::move(field)});
    }
  }
}

void MemRec::DeleteAllFields() {
  for (auto& [n, entry] : fields_) DeleteField(std::move(entry.field));
  fields_.clear();
}

void MemRec::ResetModified(uint16_t n) {
  if (n == 0) {
    for (auto& [number, entry] : fields_) entry.field->TakeModified();
    return;
  }
  if (IField* f = Field(n)) f->TakeModified();
}

// The map keeps ownership. The pointer survives Read into existing fields but dangles once
// SetRecType rebuilds them or DeleteAllFields runs.
IField* MemRec::Field(uint16_t n) {
  auto it = fields_.find(n);
  return it == fields_.end() ? nullptr : it->second.field.get();
}

const IField* MemRec::Field(uint16_t n) const {
  auto it = fields_.find(n);
  return it == fields_.end() ? nullptr : it->second.field.get();
}

void MemRec::Read(const LabHandle& h) {
  if (kind_ != kNoKind && lr_kind(&h) != kind_) throw bad_memrec_rectype();
  const uint8_t t = lr_type(&h);
  if (!fields_.empty()) {
    dref_ = CDref(t);
    kind_ = db_type_kind(t);
    ResetModified(0);
  } else {
    SetRecType(t);
    // Must follow SetRecType, which overwrites dref_ with a cleared reference.
    const std::optional<Dref> own = lr_dref(&h);
    dref_.Assign(own ? &*own : nullptr);
  }
  // The map decides what is read: a field absent from the record loses its value, and a record
  // field without an entry here is ignored.
  for (auto& [n, entry] : fields_) entry.field->Read(h, n);
}

bool MemRec::Write(LabHandle& h) const {
  // Released before the reference is checked, so h has lost its old record even when Get throws.
  lr_free(&h);
  // A record without a reference cannot be written; it is refused before a
  // record of type 0 is asked for.
  const Dref& d = dref_.Get();
  if (!lr_new_empty(&h, dref_.RecType()) || !h.buffer) return false;
  rec_set_dref(h.buffer, d);
  bool wrote = false;
  for (const auto& [n, entry] : fields_) {
    // The new record starts empty, so a field without a value needs no deletion.
    if (entry.field->Count() == 0) continue;
    entry.field->Write(h, n);
    wrote = true;
  }
  // A sub-record field relies on this result: it leaves out an element that returns false and
  // gives its occurrence number to the next one written.
  return wrote;
}

void MemRec::ReadSubRecord(const uint8_t* bytes, size_t len) {
  // Declared first so that it covers the nested Read below, where sub-record fields come back to
  // this method for their own elements.
  SubrecordDepth depth;
  // Checking len against the reduced limit keeps the sum with the header size within
  // kLabMaxBuffer.
  if (!bytes || len > kLabMaxBuffer - kLabHeaderSize) throw bad_memrec_rectype();
  uint8_t* rec = NewPacket(kLabHeaderSize + len);
  if (!rec) throw std::bad_alloc();
  MutableByteView v = rec_view(rec);
  v.PutU16(kLabCurrSizeOff, static_cast<uint16_t>(len));
  Dref d{};
  // The bytes have no header, so one is built with this object's own record type, which lets Read
  // treat them as an ordinary record.
  d.set_type(dref_.RecType());
  dref_clear(&d);
  rec_set_dref(rec, d);
  v.PutBytes(kLabHeaderSize, bytes, len);
  LabHandle sub;
  // The handle takes the buffer in every case; a sub-record that is not a
  // sound record body is refused.
  if (lr_attach(&sub, rec) != 1) throw bad_memrec_rectype();
  Read(sub);
}

}  // namespace qn
