// Builds the sample catalogue: record buffers through the record layer, over
// the sample descriptor (published as the current descriptor only while the
// buffers are built), and the indexes the simulated server searches.
#include "qnsim/catalogue.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "common/dbdesc_loader.h"
#include "common/fld_type.h"
#include "common/intcode.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue_data.h"
#include "qnsim/module_data.h"

namespace qnsim {

uint64_t DrefOrder(const qn::Dref& d) {
  return (uint64_t(d.type()) << 40) | (uint64_t(d.number()) << 16) | d.sub();
}

namespace {

bool Before(const qn::Dref& a, const qn::Dref& b) { return DrefOrder(a) < DrefOrder(b); }

void InsertSorted(DrefList& list, const qn::Dref& d) {
  auto it = std::lower_bound(list.begin(), list.end(), d, Before);
  if (it == list.end() || DrefOrder(*it) != DrefOrder(d)) list.insert(it, d);
}

// A letter or digit of the internal code at text[i]; *width is 1 or 2 (an
// escaped unit).
bool WordUnit(std::string_view t, size_t i, size_t* width) {
  uint8_t b = static_cast<uint8_t>(t[i]);
  if (b == 0x03) {
    *width = i + 1 < t.size() ? 2 : 1;
    if (*width == 1) return false;
    uint8_t c = static_cast<uint8_t>(t[i + 1]);
    return (c >= 0x54 && c <= 0x5B) || (c >= 0x60 && c <= 0xA1) || (c >= 0xB0 && c <= 0xFA);
  }
  *width = 1;
  return (b >= 0x30 && b <= 0x39) || b >= 0x54;
}

}  // namespace

DrefList Union(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}
DrefList Intersect(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}
DrefList Subtract(const DrefList& a, const DrefList& b) {
  DrefList out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Before);
  return out;
}

std::string FoldInternal(std::string_view t) {
  std::string out(t);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == 0x03) {
      ++i;  // escaped units keep their bytes
    } else if (b >= 0x54) {
      out[i] = static_cast<char>(b & 0xFE);
    }
  }
  return out;
}

std::vector<std::string> KeyWords(std::string_view t) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < t.size();) {
    size_t w;
    if (WordUnit(t, i, &w)) {
      cur.append(t.substr(i, w));
    } else if (!cur.empty()) {
      words.push_back(FoldInternal(cur));
      cur.clear();
    }
    i += w;
  }
  if (!cur.empty()) words.push_back(FoldInternal(cur));
  return words;
}

std::string CompactKey(std::string_view t) {
  std::string out;
  for (const auto& w : KeyWords(t)) out += w;
  return out;
}

namespace {

std::string Int(std::string_view utf8) {
  std::string out;
  qn::utf8_to_int(utf8, out);
  return out;
}

// Builds one record in a handle and its text form alongside.
class RecordBuilder {
 public:
  RecordBuilder(uint8_t type, uint32_t number) : dref_(qn::Dref::Make(number, type, 1)) {
    ok_ = qn::lr_new_empty(&h_, type) != 0;
    if (ok_) qn::rec_set_dref(h_.buffer, dref_);
    kind_ = qn::db_type_kind(type);
    text_ = qn::Utf8ToWide(qn::DrefText(dref_)) + L"\n";
  }

  void Text(unsigned field, std::string_view utf8) {
    if (utf8.empty()) return;
    std::string v = Int(utf8);
    Check(qn::lm_cstr(&h_, field, v.c_str()));
    Line(field, utf8);
  }
  void Texts(unsigned field, const std::vector<std::string>& utf8) {
    std::string joined;
    for (const auto& s : utf8) {
      if (s.empty()) continue;
      if (!joined.empty()) joined.push_back(char(qn::kStrArraySeparator));
      joined += Int(s);
      Line(field, s);
    }
    if (!joined.empty()) Check(qn::lm_cstra(&h_, field, joined.c_str()));
  }
  void Ref(unsigned field, const qn::Dref& d) {
    Check(qn::lm_dref(&h_, field, &d));
    Line(field, qn::DrefText(d));
  }
  void Refs(unsigned field, const DrefList& refs) {
    for (size_t i = 0; i < refs.size(); ++i) {
      Check(qn::lm_drefr(&h_, field, static_cast<unsigned>(i), &refs[i]));
      Line(field, qn::DrefText(refs[i]));
    }
  }
  void Day(unsigned field, int32_t day) {
    Check(qn::lm_long(&h_, field, static_cast<uint32_t>(day)));
    Line(field, qn::DayText(static_cast<uint32_t>(day)));
  }
  void Code(unsigned field, uint8_t value, const std::string& name_utf8) {
    Check(qn::lm_byte(&h_, field, value));
    Line(field, name_utf8);
  }
  void Attrs(unsigned field, uint16_t bits, const std::string& names_utf8) {
    Check(qn::lm_int_set(&h_, field, bits));
    Line(field, names_utf8);
  }
  void Sub(unsigned field, unsigned i, RecordBuilder& sub) {
    Check(qn::lm_subr(&h_, field, i, &sub.h_));
    std::wstring inner = sub.text_.substr(sub.text_.find(L'\n') + 1);
    for (size_t p = 0; (p = inner.find(L'\n', p)) != std::wstring::npos && p + 1 < inner.size();)
      inner.replace(p, 1, L"; "), p += 2;
    if (!inner.empty() && inner.back() == L'\n') inner.pop_back();
    text_ += FieldName(field) + L": " + inner + L"\n";
  }

  bool ok() const { return ok_; }
  SimRecord Finish() {
    SimRecord r;
    r.dref = dref_;
    if (ok_) {
      size_t size = qn::kLabHeaderSize + qn::rec_curr_size(h_.buffer);
      r.buffer.assign(h_.buffer, h_.buffer + size);
    }
    r.text_internal = qn::WStrToInternal(text_);
    return r;
  }

 private:
  void Check(int result) {
    if (result == 0) ok_ = false;
  }
  std::wstring FieldName(unsigned field) {
    auto name = qn::kind_fld_name(field <= qn::kLastCommonField ? qn::kCommonKind : kind_, field);
    return name ? qn::Latin2ToWStr(*name) : L"#" + std::to_wstring(field);
  }
  void Line(unsigned field, std::string_view utf8) {
    text_ += FieldName(field) + L": " + qn::Utf8ToWide(utf8) + L"\n";
  }

  qn::LabHandle h_;
  qn::Dref dref_;
  uint8_t kind_ = qn::kNoKind;
  bool ok_ = false;
  std::wstring text_;
};

std::string LanguageName(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"hun", "magyar"}, {"eng", "angol"}, {"rus", "orosz"}, {"spa", "spanyol"},
      {"ita", "olasz"},  {"ger", "német"}, {"fre", "francia"}};
  auto it = names.find(code);
  return it == names.end() ? code : it->second;
}

// Publishes the sample descriptor while the buffers are built and puts the
// previous one back afterwards.
class DescriptorScope {
 public:
  explicit DescriptorScope(qn::DbDescriptorPtr d) : previous_(qn::CurrentDbDescriptor()) {
    qn::SetCurrentDbDescriptor(std::move(d));
  }
  ~DescriptorScope() { qn::SetCurrentDbDescriptor(previous_); }

 private:
  qn::DbDescriptorPtr previous_;
};

std::mutex g_build_mu;  // the current descriptor is process-wide

}  // namespace

std::shared_ptr<const Catalogue> Catalogue::Sample() {
  static const std::shared_ptr<const Catalogue> sample =
      Build(Bytes(kSampleModule, kSampleModule + kSampleModuleSize));
  return sample;
}

std::shared_ptr<const Catalogue> Catalogue::Build(const Bytes& module) {
  std::shared_ptr<Catalogue> c(new Catalogue);
  c->module_ = module;
  qn::DbdescImage image;
  if (qn::LoadDbdescPE32Bytes(qn::ByteView(module.data(), module.size()), image) != 0 ||
      !image.descriptor)
    return nullptr;
  c->descriptor_ = image.descriptor;
  std::lock_guard lock(g_build_mu);
  DescriptorScope scope(c->descriptor_);
  if (!c->BuildRecords()) return nullptr;
  return c;
}

void Catalogue::AddKey(uint16_t index, std::string_view text_internal, const qn::Dref& d) {
  auto it = indexes_.find(index);
  if (it == indexes_.end()) return;
  Index& idx = it->second;
  if (idx.style == KeyStyle::kCompact) {
    std::string key = CompactKey(text_internal);
    if (!key.empty()) InsertSorted(idx.keys[key], d);
    return;
  }
  for (const auto& w : KeyWords(text_internal)) InsertSorted(idx.keys[w], d);
}

bool Catalogue::BuildRecords() {
  const qn::DbDescriptor& desc = *descriptor_;
  for (unsigned i = 0; i < desc.index_count; ++i) {
    unsigned number = desc.first_index + i;
    const char* name = desc.IndexName(number);
    const qn::IndexRow* row = desc.Index(number);
    if (!name || !*name || !row) continue;
    Index idx;
    idx.number = static_cast<uint16_t>(number);
    idx.name = name;
    idx.key_type = row->key_type;
    idx.style = (number == kIdxIsbn || number == kIdxKvt || number == kIdxBevitel ||
                 number == kIdxUtolsomod || number == kIdxDref || row->key_type != 0x4100)
                    ? KeyStyle::kCompact
                    : KeyStyle::kWords;
    indexes_[idx.number] = std::move(idx);
  }

  const CatalogueData& data = SampleCatalogueData();
  bool ok = true;
  auto store = [&](RecordBuilder& b) {
    ok = ok && b.ok();
    SimRecord r = b.Finish();
    records_[DrefOrder(r.dref)] = std::move(r);
  };

  // Places, branches and the library first: the others refer to them.
  std::map<std::string, qn::Dref> places, corporates, persons, branches;
  auto place = [&](const std::string& name) {
    auto it = places.find(name);
    if (it != places.end()) return it->second;
    qn::Dref d = qn::Dref::Make(static_cast<uint32_t>(places.size() + 1), kTypePlace);
    RecordBuilder b(kTypePlace, d.number());
    b.Text(48, name);
    store(b);
    return places[name] = d;
  };
  const qn::Dref library = qn::Dref::Make(1, kTypeLibrary);
  auto branch = [&](const std::string& name) {
    auto it = branches.find(name);
    if (it != branches.end()) return it->second;
    qn::Dref d = qn::Dref::Make(static_cast<uint32_t>(branches.size() + 1), kTypeBranch);
    RecordBuilder b(kTypeBranch, d.number());
    b.Text(48, name);
    b.Text(49, "F" + std::to_string(d.number()));
    store(b);
    return branches[name] = d;
  };
  {
    const CatLibrary& lib = data.library;
    std::string town = lib.address.substr(0, lib.address.find(','));
    std::string street = lib.address.find(", ") == std::string::npos
                             ? std::string()
                             : lib.address.substr(lib.address.find(", ") + 2);
    place(town);
    qn::Dref own = branch("Központi könyvtár");
    RecordBuilder b(kTypeLibrary, library.number());
    b.Text(32, lib.code);  // the identifiers the export writes into field 040
    b.Text(48, lib.name);
    b.Text(49, lib.code);
    RecordBuilder address(22, 1);
    address.Texts(47, {street});
    address.Text(48, town);
    b.Sub(50, 0, address);
    b.Text(87, lib.code);
    b.Ref(146, own);
    store(b);
    AddKey(kIdxKvt, Int(lib.code), library);
  }
  auto corporate = [&](const std::string& name, const std::string& seat) {
    auto it = corporates.find(name);
    if (it != corporates.end()) return it->second;
    qn::Dref d = qn::Dref::Make(static_cast<uint32_t>(corporates.size() + 1), kTypeCorporate);
    RecordBuilder b(kTypeCorporate, d.number());
    b.Text(48, name);
    if (!seat.empty()) b.Ref(61, place(seat));
    store(b);
    return corporates[name] = d;
  };
  auto person = [&](const std::string& name, const std::string& dates) {
    auto it = persons.find(name);
    if (it != persons.end()) return it->second;
    qn::Dref d = qn::Dref::Make(static_cast<uint32_t>(persons.size() + 1), kTypePerson);
    RecordBuilder b(kTypePerson, d.number());
    b.Text(48, name);
    b.Text(52, dates);
    store(b);
    return persons[name] = d;
  };
  for (const auto& p : data.persons) person(p.name, p.dates);

  uint32_t copy_number = 0;
  const int32_t first_entry = qn::date_to_day(2018, 1, 1);
  for (const auto& book : data.books) {
    uint32_t number = static_cast<uint32_t>(std::stoul(book.id.substr(1)));
    qn::Dref self = qn::Dref::Make(number, kTypeBook);
    // Responsibility: the authors (persons and bodies with the role "szerző")
    // are the main entries, everyone else an added entry.
    DrefList main_refs, added_refs;
    std::vector<std::string> person_names, corporate_names;
    for (const auto& p : book.persons) {
      qn::Dref d = person(p.name, p.dates);
      (p.role == "szerző" ? main_refs : added_refs).push_back(d);
      person_names.push_back(p.name);
    }
    for (const auto& c : book.corporate) {
      qn::Dref d = corporate(c.name, "");
      (c.role == "szerző" ? main_refs : added_refs).push_back(d);
      corporate_names.push_back(c.name);
    }
    qn::Dref publisher = corporate(book.publisher.name, book.publisher.place);

    DrefList copies;
    for (const auto& cp : book.copies) {
      qn::Dref d = qn::Dref::Make(++copy_number, kTypeCopy);
      RecordBuilder b(kTypeCopy, d.number());
      b.Text(48, cp.barcode);
      b.Ref(50, branch(cp.location));
      b.Text(51, cp.shelfmark);
      bool reference = cp.status == "helyben olvasható";
      b.Code(56, reference ? 2 : 0, reference ? "olvasoterem" : "szabadpolc");
      b.Attrs(66, reference ? 0x8 : 0x1, reference ? "kézikönyvtári" : "kolcsonozheto");
      b.Ref(92, library);
      store(b);
      copies.push_back(d);
    }

    RecordBuilder b(kTypeBook, number);
    int32_t entered = first_entry + static_cast<int32_t>(number) * 17;
    b.Day(7, entered);
    b.Text(10, data.library.code);
    b.Texts(14, book.subjects);
    b.Day(15, entered + 30);
    b.Text(48, book.title);
    b.Texts(49, {book.remainder});
    if (!book.volume.number.empty()) {
      RecordBuilder vol(91, 1);
      vol.Text(48, book.volume.title);
      vol.Text(59, book.volume.number);
      b.Sub(52, 0, vol);
    }
    b.Text(53, book.responsibility);
    b.Text(55, book.edition);
    {
      RecordBuilder pub(78, 1);
      pub.Text(48, book.publisher.place);
      pub.Ref(50, publisher);
      b.Sub(57, 0, pub);
    }
    if (book.year) b.Text(59, std::to_string(book.year));
    b.Texts(65, {book.isbn});
    if (!book.series.title.empty())
      b.Text(68, book.series.title + (book.series.number.empty() ? "" : " ; " + book.series.number));
    b.Texts(69, {book.notes});
    b.Refs(70, main_refs);
    b.Refs(71, added_refs);
    b.Text(72, LanguageName(book.language));
    b.Texts(73, {book.udc});
    b.Refs(90, copies);
    if (!book.original_language.empty()) b.Text(139, LanguageName(book.original_language));
    store(b);

    // The server's indexes over the book.
    std::vector<std::string> titles = {book.title, book.remainder, book.volume.title};
    for (const auto& t : titles) AddKey(kIdxCim, Int(t), self);
    for (const auto& n : person_names) {
      AddKey(kIdxAlkoto, Int(n), self);
      AddKey(kIdxAlkotonev, Int(n), self);
    }
    for (const auto& n : corporate_names) {
      AddKey(kIdxAlkoto, Int(n), self);
      AddKey(kIdxTestuletnev, Int(n), self);
    }
    for (const auto& s : book.subjects) AddKey(kIdxTema, Int(s), self);
    AddKey(kIdxSorozat, Int(book.series.title), self);
    AddKey(kIdxIsbn, Int(book.isbn), self);
    AddKey(kIdxBevitel, qn::DayText(static_cast<uint32_t>(entered)), self);
    AddKey(kIdxUtolsomod, qn::DayText(static_cast<uint32_t>(entered + 30)), self);
    AddKey(kIdxDref, qn::DrefText(self), self);
    std::vector<std::string> words = titles;
    words.insert(words.end(), person_names.begin(), person_names.end());
    words.insert(words.end(), corporate_names.begin(), corporate_names.end());
    words.insert(words.end(), book.subjects.begin(), book.subjects.end());
    words.push_back(book.publisher.name);
    words.push_back(book.publisher.place);
    words.push_back(book.series.title);
    if (book.year) words.push_back(std::to_string(book.year));
    for (const auto& w : words) AddKey(kIdxSzavak, Int(w), self);
  }
  return ok;
}

const SimRecord* Catalogue::Find(const qn::Dref& d) const {
  auto it = records_.find(DrefOrder(d));
  return it == records_.end() ? nullptr : &it->second;
}

DrefList Catalogue::OfType(uint8_t type) const {
  DrefList out;
  for (const auto& [order, r] : records_)
    if (r.dref.type() == type) out.push_back(r.dref);
  return out;
}

const Catalogue::Index* Catalogue::FindIndex(uint16_t number) const {
  auto it = indexes_.find(number);
  return it == indexes_.end() ? nullptr : &it->second;
}

std::optional<uint16_t> Catalogue::IndexByName(std::string_view name) const {
  for (const auto& [number, idx] : indexes_) {
    if (idx.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(idx.name[i])) ==
             std::toupper(static_cast<unsigned char>(name[i]));
    if (same) return number;
  }
  return std::nullopt;
}

namespace {

// Records of every key of the index that satisfies pred.
template <typename Pred>
DrefList Collect(const Catalogue::Index& idx, Pred pred) {
  DrefList out;
  for (const auto& [key, refs] : idx.keys)
    if (pred(key)) out = Union(out, refs);
  return out;
}

DrefList MatchKey(const Catalogue::Index& idx, const std::string& key, bool left, bool right) {
  if (!left && !right) {
    auto it = idx.keys.find(key);
    return it == idx.keys.end() ? DrefList() : it->second;
  }
  return Collect(idx, [&](const std::string& k) {
    if (left && right) return k.find(key) != std::string::npos;
    if (right) return k.compare(0, key.size(), key) == 0;
    return k.size() >= key.size() && k.compare(k.size() - key.size(), key.size(), key) == 0;
  });
}

}  // namespace

DrefList Catalogue::Match(uint16_t index, const SearchTerm& term) const {
  const Index* idx = FindIndex(index);
  if (!idx) return {};
  if (term.range) {
    std::string low = CompactKey(term.low_internal), high = CompactKey(term.high_internal);
    return Collect(*idx, [&](const std::string& k) {
      return (low.empty() || k >= low) && (high.empty() || k <= high);
    });
  }
  std::vector<std::string> words;
  if (idx->style == KeyStyle::kCompact) {
    std::string key = CompactKey(term.text_internal);
    if (!key.empty()) words.push_back(key);
  } else {
    words = KeyWords(term.text_internal);
  }
  if (words.empty())  // an empty truncated term stands for every key
    return (term.left_truncation || term.right_truncation)
               ? Collect(*idx, [](const std::string&) { return true; })
               : DrefList();
  DrefList out;
  for (size_t i = 0; i < words.size(); ++i) {
    bool left = term.left_truncation && i == 0;
    bool right = term.right_truncation && i + 1 == words.size();
    DrefList hits = MatchKey(*idx, words[i], left, right);
    out = i == 0 ? hits : Intersect(out, hits);
    if (out.empty()) break;
  }
  return out;
}

}  // namespace qnsim
