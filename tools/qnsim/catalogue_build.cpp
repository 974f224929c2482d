// The sample catalogue's record builder: record buffers through the record
// layer, authority records made once per heading, bibliographic records from
// their plain description, and the index keys of every bibliographic record.
#include "qnsim/catalogue_build.h"

#include "common/dbdesc.h"
#include "common/fld_type.h"
#include "common/intcode.h"
#include "lab/lab_field.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue_data.h"

namespace qnsim {

// Whatever the converter writes is returned and its own result is not checked. An empty input
// comes back empty if nothing is written.
std::string Int(std::string_view utf8) {
  std::string out;
  qn::utf8_to_int(utf8, out);
  return out;
}

// ok_ starts from the handle's creation and can only turn false afterwards, so one failed write
// marks the whole record. kind_ is kept for looking up field names. The text form opens with a
// line holding the reference, and Sub relies on that line being there when it cuts it off.
RecordBuilder::RecordBuilder(uint8_t type, uint32_t number)
    : dref_(qn::Dref::Make(number, type, 1)), kind_(qn::db_type_kind(type)) {
  ok_ = qn::lr_new_empty(&h_, type) != 0;
  // The reference goes into the buffer only when the handle was created.
  if (ok_) qn::rec_set_dref(h_.buffer, dref_);
  text_ = qn::Utf8ToWide(qn::DrefText(dref_)) + L"\n";
}

// An empty value leaves the field out of both the buffer and the text form, so callers can pass
// optional members without testing them first. The same rule holds in Texts.
void RecordBuilder::Text(unsigned field, std::string_view utf8) {
  if (utf8.empty()) return;
  std::string v = Int(utf8);
  Check(qn::lm_cstr(&h_, field, v.c_str()));
  Line(field, utf8);
}

// The strings become one separated value stored by a single call, while the text form gets one
// line per string. For example {"a", "", "b"} is stored as a, separator, b and gives two lines.
void RecordBuilder::Texts(unsigned field, const std::vector<std::string>& utf8) {
  std::string joined;
  for (const auto& s : utf8) {
    if (s.empty()) continue;
    // The separator is added only when something is already joined, so skipped empty strings leave
    // no empty element behind.
    if (!joined.empty()) joined.push_back(char(qn::kStrArraySeparator));
    joined += Int(s);
    Line(field, s);
  }
  if (!joined.empty()) Check(qn::lm_cstra(&h_, field, joined.c_str()));
}

// Number 0 stands for "no reference", which is what a default Dref{} means throughout the builder.
// The field is then left out.
void RecordBuilder::Ref(unsigned field, const qn::Dref& d) {
  if (d.number() == 0) return;
  Check(qn::lm_dref(&h_, field, &d));
  Line(field, qn::DrefText(d));
}

// The position in the list is the occurrence number in the field. Unlike Ref, nothing is skipped
// here, so callers must pass only references of real records.
void RecordBuilder::Refs(unsigned field, const std::vector<qn::Dref>& refs) {
  for (size_t i = 0; i < refs.size(); ++i) {
    Check(qn::lm_drefr(&h_, field, static_cast<unsigned>(i), &refs[i]));
    Line(field, qn::DrefText(refs[i]));
  }
}

// There is no "unset" day: 0 is written like any other value. The buffer holds the day number and
// the text form its readable date.
void RecordBuilder::Day(unsigned field, int32_t day) {
  Check(qn::lm_long(&h_, field, static_cast<uint32_t>(day)));
  Line(field, qn::DayText(static_cast<uint32_t>(day)));
}

// The buffer gets only the byte and the text form only the name, so the caller must keep the two
// in step. Value 0 is a real code and is written; callers that have no code must not call this.
void RecordBuilder::Code(unsigned field, uint8_t value, const std::string& name_utf8) {
  Check(qn::lm_byte(&h_, field, value));
  Line(field, name_utf8);
}

// As with Code, bits and names are independent arguments: the bits go to the buffer, the names
// only to the text form.
void RecordBuilder::Attrs(unsigned field, uint16_t bits, const std::string& names_utf8) {
  Check(qn::lm_int_set(&h_, field, bits));
  Line(field, names_utf8);
}

// Fill sub completely before this call, nested sub-records included, because its text is copied
// here and later lines would not reach the parent. A sub-record that failed is not stored and
// makes the parent fail too.
void RecordBuilder::Sub(unsigned field, unsigned i, RecordBuilder& sub) {
  Check(sub.ok_ ? qn::lm_subr(&h_, field, i, &sub.h_) : 0);
  // Drops the sub-record's first line, its own reference, so that only its fields appear in the
  // parent's text.
  std::wstring inner = sub.text_.substr(sub.text_.find(L'\n') + 1);
  // Joins the sub-record's lines into one: "A: x\nB: y\n" becomes "A: x; B: y\n". The size test
  // stops at the final line end, which is removed afterwards, and p moves past the two inserted
  // characters.
  for (size_t p = 0; (p = inner.find(L'\n', p)) != std::wstring::npos && p + 1 < inner.size();)
    inner.replace(p, 1, L"; "), p += 2;
  if (!inner.empty() && inner.back() == L'\n') inner.pop_back();
  text_ += FieldName(field) + L": " + inner + L"\n";
}

// Copies the header and the used part of the body out of the handle, so the result does not depend
// on the builder's lifetime. After a failure the buffer stays empty, but the reference and the
// text are still returned.
SimRecord RecordBuilder::Finish() {
  SimRecord r;
  r.dref = dref_;
  if (ok_) {
    size_t size = qn::kLabHeaderSize + qn::rec_curr_size(h_.buffer);
    r.buffer.assign(h_.buffer, h_.buffer + size);
  }
  r.text_internal = qn::WStrToInternal(text_);
  return r;
}

// Field numbers up to kLastCommonField are looked up in the common kind, higher ones in the
// record's own kind. A field without a name appears as its number, such as "#48".
std::wstring RecordBuilder::FieldName(unsigned field) {
  auto name = qn::kind_fld_name(field <= qn::kLastCommonField ? qn::kCommonKind : kind_, field);
  return name ? qn::Latin2ToWStr(*name) : L"#" + std::to_wstring(field);
}

void RecordBuilder::Line(unsigned field, std::string_view utf8) {
  text_ += FieldName(field) + L": " + qn::Utf8ToWide(utf8) + L"\n";
}

// ---- Authority, code and linked records ----

qn::Dref CatalogueBuilder::Next(uint8_t type) const {
  // counts_ holds the highest number stored per type, so a type's first record gets 1. Nothing is
  // reserved: two calls without a Store between them return the same reference.
  auto it = counts_.find(type);
  return qn::Dref::Make((it == counts_.end() ? 0 : it->second) + 1, type);
}

// A failed record is still stored, and the failure shows only in ok(), which stays false from then
// on. A second record with the same reference replaces the first.
void CatalogueBuilder::Store(RecordBuilder& b, const std::string& heading_utf8) {
  ok_ = ok_ && b.ok();
  SimRecord r = b.Finish();
  uint32_t& count = counts_[r.dref.type()];
  // Keeps the maximum because bibliographic records bring their own numbers, in any order. After
  // numbers 7 and then 3, the next one given out is 8.
  if (r.dref.number() > count) count = r.dref.number();
  if (!heading_utf8.empty()) headings_[DrefOrder(r.dref)] = heading_utf8;
  c_.records_[DrefOrder(r.dref)] = std::move(r);
}

std::string CatalogueBuilder::NameOf(const qn::Dref& d) const {
  auto it = headings_.find(DrefOrder(d));
  return it == headings_.end() ? std::string() : it->second;
}

// Ignoring empty texts lets callers pass the result of NameOf directly, even for an unset
// reference.
void CatalogueBuilder::Key(uint16_t index, const std::string& utf8, const qn::Dref& d) {
  if (!utf8.empty()) c_.AddKey(index, Int(utf8), d);
}

// The prefix "u" keeps branch names apart from other headings in by_heading_, whose keys start
// with the record type as a character.
qn::Dref CatalogueBuilder::Branch(const std::string& name) {
  std::string key = "u" + name;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(kTypeBranch);
  RecordBuilder b(kTypeBranch, d.number());
  b.Text(48, name);
  // The branch code comes from the record number, so the first branch made is "F1".
  b.Text(49, "F" + std::to_string(d.number()));
  Store(b, name);
  return by_heading_[key] = d;
}

// Sets own_branch_ and library_, which Copy writes into each copy. Copies made earlier would lack
// both links, since Ref drops unset references.
void CatalogueBuilder::Library() {
  const CatLibrary& lib = SampleCatalogueData().library;
  // "Town, Main street 5" gives the town "Town" and the street "Main street 5". Without a comma
  // the whole address is the town and the street stays empty, so its field is left out.
  std::string town = lib.address.substr(0, lib.address.find(','));
  std::string street = lib.address.find(", ") == std::string::npos
                           ? std::string()
                           : lib.address.substr(lib.address.find(", ") + 2);
  Place(town);
  own_branch_ = Branch("Központi könyvtár");
  library_ = qn::Dref::Make(1, kTypeLibrary);
  RecordBuilder b(kTypeLibrary, library_.number());
  b.Text(32, lib.code);  // the identifiers the export writes into field 040
  b.Text(48, lib.name);
  b.Text(49, lib.code);
  RecordBuilder address(kSubAddress, 1);
  address.Texts(47, {street});
  address.Text(48, town);
  b.Sub(50, 0, address);
  b.Text(87, lib.code);
  b.Ref(146, own_branch_);  // the branch that owns the library's copies
  Store(b, lib.name);
  Key(kIdxKvt, lib.code, library_);
}

qn::Dref CatalogueBuilder::Place(const std::string& name) {
  return Term(kTypePlace, name);
}

// The type is part of the key, so the same word can be both a topic and a keyword, as two records.
// Names are compared byte for byte. No index keys are made here: Bib adds them for the records
// that link the term.
qn::Dref CatalogueBuilder::Term(uint8_t type, const std::string& name) {
  std::string key = char(type) + name;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(type);
  RecordBuilder b(type, d.number());
  b.Text(48, name);
  Store(b, name);
  return by_heading_[key] = d;
}

// The name alone identifies the person, so two people with the same name but different dates share
// one record.
qn::Dref CatalogueBuilder::Person(const std::string& name, const std::string& dates) {
  std::string key = char(kTypePerson) + name;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(kTypePerson);
  RecordBuilder b(kTypePerson, d.number());
  b.Text(48, name);  // "Family, Given": the export splits it after the comma
  b.Text(52, dates);
  Store(b, name);
  return by_heading_[key] = d;
}

// A body first made without a seat keeps no seat link, even if a later call names one.
qn::Dref CatalogueBuilder::Corporate(const std::string& name, const std::string& seat) {
  std::string key = char(kTypeCorporate) + name;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref seat_ref = seat.empty() ? qn::Dref{} : Place(seat);
  qn::Dref d = Next(kTypeCorporate);
  RecordBuilder b(kTypeCorporate, d.number());
  b.Text(48, name);
  b.Ref(61, seat_ref);
  Store(b, name);
  return by_heading_[key] = d;
}

// Only the name is the key: a later meeting of the same name but another number or date returns
// the first record.
qn::Dref CatalogueBuilder::Meeting(const std::string& name, const std::string& number,
                                   const std::string& date, const std::string& place) {
  std::string key = char(kTypeMeeting) + name;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref place_ref = place.empty() ? qn::Dref{} : Place(place);
  qn::Dref d = Next(kTypeMeeting);
  RecordBuilder b(kTypeMeeting, d.number());
  b.Text(48, name);
  b.Text(52, date);
  b.Text(53, number);
  b.Ref(61, place_ref);
  Store(b, name);
  return by_heading_[key] = d;
}

qn::Dref CatalogueBuilder::UniformTitle(const std::string& title) {
  std::string key = char(kTypeUniformTitle) + title;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(kTypeUniformTitle);
  RecordBuilder b(kTypeUniformTitle, d.number());
  b.Text(48, title);
  b.Text(50, title);
  Store(b, title);
  return by_heading_[key] = d;
}

qn::Dref CatalogueBuilder::Series(const std::string& title, const std::string& issn,
                                  const qn::Dref& parent) {
  std::string key = char(kTypeSeries) + title;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(kTypeSeries);
  RecordBuilder b(kTypeSeries, d.number());
  b.Text(48, title);
  b.Text(52, issn);
  b.Ref(60, parent);
  Store(b, title);
  return by_heading_[key] = d;
}

// Serials do not pass through Bib, so their index keys are added here, once, when the record is
// first made. The fixed dates keep the catalogue the same on each build.
qn::Dref CatalogueBuilder::Serial(const std::string& title, const std::string& issn) {
  std::string key = char(kTypeSerial) + title;
  if (auto it = by_heading_.find(key); it != by_heading_.end()) return it->second;
  qn::Dref d = Next(kTypeSerial);
  RecordBuilder b(kTypeSerial, d.number());
  b.Day(7, qn::date_to_day(2024, 1, 2));
  b.Day(15, qn::date_to_day(2024, 2, 1));
  b.Text(48, title);
  b.Texts(105, {issn});
  b.Text(72, "magyar");
  Store(b, title);
  Key(kIdxCim, title, d);
  Key(kIdxSzavak, title, d);
  Key(kIdxIssn, issn, d);
  Key(kIdxDref, qn::DrefText(d), d);
  return by_heading_[key] = d;
}

qn::Dref CatalogueBuilder::HostIssue(const qn::Dref& serial, const std::string& volume,
                                     const std::string& issue, const std::string& year,
                                     const std::vector<qn::Dref>& copies) {
  // Issues are not looked up by heading: each call makes a new record.
  qn::Dref d = Next(kTypeHostIssue);
  RecordBuilder b(kTypeHostIssue, d.number());
  b.Ref(48, serial);
  b.Texts(50, {issue});
  b.Texts(52, {year});
  b.Refs(53, copies);
  b.Text(57, year);
  b.Texts(60, {volume});
  // The serial must already be stored, as its title is taken from there. The heading reads like
  // "Title 2024/3".
  Store(b, NameOf(serial) + " " + year + "/" + issue);
  return d;
}

qn::Dref CatalogueBuilder::Copy(const std::string& barcode, const std::string& shelfmark,
                                const std::string& branch, bool reference_only) {
  // Each call makes a new copy, even for a barcode used before.
  qn::Dref d = Next(kTypeCopy);
  RecordBuilder b(kTypeCopy, d.number());
  b.Text(48, barcode);
  b.Ref(50, Branch(branch));
  b.Text(51, shelfmark);
  char inventory[16];
  // Copy 12 gets "L000012". The buffer also holds the longest 32-bit number: the letter, ten
  // digits and the closing null.
  std::snprintf(inventory, sizeof inventory, "L%06u", static_cast<unsigned>(d.number()));
  b.Text(54, inventory);
  // One flag drives both codes, so location and lending status cannot disagree.
  b.Code(56, reference_only ? 2 : 0, reference_only ? "olvasoterem" : "szabadpolc");
  b.Code(66, reference_only ? 1 : 0, reference_only ? "helyben olvasható" : "kölcsönözhető");
  b.Ref(89, own_branch_);
  b.Ref(92, library_);
  Store(b, barcode);
  return d;
}

// ---- Bibliographic records ----

void CatalogueBuilder::AddedField(RecordBuilder& rec, unsigned field,
                                  const std::vector<AddedEntry>& added) {
  // Sub-records are numbered from 1, while their occurrences in the field count from 0.
  for (size_t i = 0; i < added.size(); ++i) {
    RecordBuilder sub(kSubAddedEntry, static_cast<uint32_t>(i + 1));
    sub.Refs(48, added[i].names);
    sub.Texts(49, added[i].relators);
    rec.Sub(field, static_cast<unsigned>(i), sub);
  }
}

// The caller chooses type and number. Linked records must be made first, because the index keys
// below take their names from the stored headings.
qn::Dref CatalogueBuilder::Bib(const BibRecord& in) {
  RecordBuilder b(in.type, in.number);
  const qn::Dref self = b.dref();
  b.Day(7, in.entered);
  b.Text(10, SampleCatalogueData().library.code);
  // The 30 days are repeated for the last-change key near the end; change both together, or
  // searches by date will not agree with the record.
  b.Day(15, in.entered + 30);
  b.Text(48, in.title);
  b.Texts(49, in.remainder);
  for (size_t i = 0; i < in.volumes.size(); ++i) {
    const VolumePart& v = in.volumes[i];
    RecordBuilder vol(kSubVolume, static_cast<uint32_t>(i + 1));
    vol.Text(48, v.title);
    vol.Texts(49, v.remainder);
    vol.Texts(50, v.responsibility);
    vol.Text(52, v.uniform_title);
    vol.Refs(59, v.authors);
    // The volume's added entries go in before the volume itself is stored in the record, as Sub
    // requires.
    AddedField(vol, 60, v.added);
    b.Sub(52, static_cast<unsigned>(i), vol);
  }
  b.Texts(53, in.responsibility);
  // -1 means no code, while 0 is a valid one, hence the test for not negative.
  if (in.material >= 0) b.Code(54, static_cast<uint8_t>(in.material), "material");
  b.Text(55, in.edition);
  b.Text(56, in.edition_rest);
  // The sub-record is made when either link is set, and Ref leaves out the missing one. With
  // neither, no empty sub-record is written.
  if (in.place.number() || in.publisher.number()) {
    RecordBuilder pub(kSubPublication, 1);
    pub.Ref(48, in.place);
    pub.Ref(50, in.publisher);
    b.Sub(57, 0, pub);
  }
  if (in.print_place.number() || in.printer.number()) {
    RecordBuilder man(kSubManufacture, 1);
    man.Ref(48, in.print_place);
    man.Ref(50, in.printer);
    b.Sub(58, 0, man);
  }
  b.Text(59, in.year);
  b.Texts(60, in.extent);
  b.Text(62, in.illustrations);
  // The accompanying text decides: a size given alone is not written.
  if (!in.accompanying.empty()) {
    RecordBuilder acc(kSubAccompanying, 1);
    acc.Text(50, in.accompanying_size);
    acc.Text(51, in.accompanying);
    b.Sub(63, 0, acc);
  }
  b.Text(64, in.size);
  b.Texts(65, in.isbn);
  if (in.binding >= 0) b.Code(66, static_cast<uint8_t>(in.binding), "binding");
  b.Text(67, in.price);
  if (in.series.number()) {
    RecordBuilder ser(kSubSeriesStatement, 1);
    ser.Ref(48, in.series);
    ser.Text(49, in.series_number);
    b.Sub(68, 0, ser);
  }
  b.Texts(69, in.notes);
  b.Refs(70, in.authors);
  AddedField(b, 71, in.added);
  b.Text(72, in.language);
  for (size_t i = 0; i < in.udc.size(); ++i) {
    RecordBuilder udc(kSubUdc, static_cast<uint32_t>(i + 1));
    udc.Text(48, in.udc[i]);
    // Only the first UDC number can carry the auxiliary, and only when its note is given; an
    // auxiliary without a note is dropped.
    if (i == 0 && !in.udc_auxiliary_note.empty()) {
      RecordBuilder aux(kSubUdcAuxiliary, 1);
      aux.Text(48, in.udc_auxiliary);
      aux.Text(56, in.udc_auxiliary_note);
      udc.Sub(49, 0, aux);
    }
    b.Sub(73, static_cast<unsigned>(i), udc);
  }
  b.Refs(74, in.subjects);
  b.Refs(87, in.volume_records);
  b.Text(88, in.volume_number);
  b.Ref(89, in.parent);
  b.Refs(90, in.copies);
  b.Texts(105, in.issn);
  b.Text(109, in.host_part);
  b.Text(110, in.uniform_title);
  b.Ref(116, in.host);
  b.Texts(121, in.dissertation);
  b.Ref(122, in.dissertation_body);
  b.Texts(124, in.dissertation_year);
  b.Text(139, in.original_language);
  for (size_t i = 0; i < in.works.size(); ++i) {
    const WorkPart& w = in.works[i];
    RecordBuilder part(kSubPart, static_cast<uint32_t>(i + 1));
    part.Text(48, w.title);
    part.Texts(49, w.remainder);
    part.Texts(50, w.responsibility);
    b.Sub(143, static_cast<unsigned>(i), part);
  }
  // A note without a URL is not written.
  if (!in.url.empty()) {
    RecordBuilder el(kSubElectronic, 1);
    el.Text(48, in.url_note);
    el.Text(49, in.url);
    b.Sub(154, 0, el);
  }
  b.Text(134, in.title_prefix);
  b.Refs(167, in.keywords);
  b.Refs(168, in.form_terms);
  Store(b, in.title);

  // The server's indexes over the record.
  std::vector<std::string> titles = {in.title, in.title_prefix};
  titles.insert(titles.end(), in.remainder.begin(), in.remainder.end());
  for (const auto& v : in.volumes) titles.push_back(v.title);
  for (const auto& w : in.works) titles.push_back(w.title);
  // The titles start the general word list, and names, subjects, publisher, place, series and year
  // join it below. Notes and responsibility statements get no keys.
  std::vector<std::string> words = titles;
  for (const auto& t : titles) Key(kIdxCim, t, self);
  // Each name is keyed twice, in the index of all creators and in the one for its kind. Whatever
  // is neither person nor corporate body goes to the meeting index.
  auto name = [&](const qn::Dref& d) {
    std::string n = NameOf(d);
    Key(kIdxAlkoto, n, self);
    Key(d.type() == kTypePerson      ? kIdxAlkotonev
        : d.type() == kTypeCorporate ? kIdxTestuletnev
                                     : kIdxRendezvenynev,
        n, self);
    words.push_back(n);
  };
  for (const auto& d : in.authors) name(d);
  for (const auto& a : in.added)
    for (const auto& d : a.names) name(d);
  // Names that belong to a single volume lead to the whole record, since volumes here are
  // sub-records without keys of their own.
  for (const auto& v : in.volumes) {
    for (const auto& d : v.authors) name(d);
    for (const auto& a : v.added)
      for (const auto& d : a.names) name(d);
  }
  // Topics, keywords and form terms share one subject index.
  for (const auto* list : {&in.subjects, &in.keywords, &in.form_terms})
    for (const auto& d : *list) {
      Key(kIdxTema, NameOf(d), self);
      words.push_back(NameOf(d));
    }
  Key(kIdxSorozat, NameOf(in.series), self);
  // Only the part before the first space is the key, so "9630000000 (fűzött)" is found as
  // "9630000000"; the record keeps the full text. Without a space the whole value is used.
  for (const auto& i : in.isbn) Key(kIdxIsbn, i.substr(0, i.find(' ')), self);
  for (const auto& i : in.issn) Key(kIdxIssn, i, self);
  Key(kIdxBevitel, qn::DayText(static_cast<uint32_t>(in.entered)), self);
  Key(kIdxUtolsomod, qn::DayText(static_cast<uint32_t>(in.entered + 30)), self);
  Key(kIdxDref, qn::DrefText(self), self);
  words.push_back(NameOf(in.publisher));
  words.push_back(NameOf(in.place));
  words.push_back(NameOf(in.series));
  words.push_back(in.year);
  for (const auto& w : words) Key(kIdxSzavak, w, self);
  return self;
}

}  // namespace qnsim
