// The 60 books of the catalogue data as bibliographic records: authors as
// main entries, everyone else as added entries with their relators, subjects
// as topic records, publishers and places as linked records, series and the
// multi-volume works the volumes belong to, and the copies in the branches.
#include <map>

#include "common/intcode.h"
#include "qnsim/catalogue_build.h"
#include "qnsim/catalogue_data.h"

namespace qnsim {
namespace {

std::string LanguageName(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"hun", "magyar"}, {"eng", "angol"}, {"rus", "orosz"}, {"spa", "spanyol"},
      {"ita", "olasz"},  {"ger", "német"}, {"fre", "francia"}};
  auto it = names.find(code);
  return it == names.end() ? code : it->second;
}

// The relator written into an added entry for a role of the data.
std::string Relator(const std::string& role) {
  static const std::map<std::string, std::string> relators = {
      {"fordító", "ford."}, {"szerkesztő", "szerk."}, {"illusztrátor", "ill."},
      {"közreadó", "közread."}};
  auto it = relators.find(role);
  return it == relators.end() ? role : it->second;
}

// Parts of a text between separators ("a ; b" gives "a" and "b").
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t from = 0;
  for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

// The original title named by a note "Eredeti cím: X.", if any.
std::string OriginalTitle(const std::string& notes) {
  const std::string mark = "Eredeti cím: ";
  size_t at = notes.find(mark);
  if (at == std::string::npos) return {};
  size_t end = notes.find(". ", at);
  std::string title = notes.substr(at + mark.size(), end == std::string::npos
                                                         ? std::string::npos
                                                         : end - at - mark.size());
  if (!title.empty() && title.back() == '.') title.pop_back();
  return title;
}

// The multi-volume works, gathered from their volumes.
struct SetOf {
  BibRecord record;
  std::vector<std::pair<int, qn::Dref>> volumes;  // number, record
  std::vector<std::string> volume_titles;
  std::map<std::string, int> years;
};

}  // namespace

void BuildBooks(CatalogueBuilder& cb) {
  const CatalogueData& data = SampleCatalogueData();
  for (const auto& p : data.persons) cb.Person(p.name, p.dates);

  const int32_t first_entry = qn::date_to_day(2018, 1, 1);
  std::map<std::string, SetOf> sets;
  std::vector<std::string> set_order;
  for (const auto& book : data.books) {
    BibRecord b;
    b.type = kTypeBook;
    b.number = static_cast<uint32_t>(std::stoul(book.id.substr(1)));
    b.entered = first_entry + static_cast<int32_t>(b.number) * 17;
    b.title = book.title;
    if (!book.remainder.empty()) b.remainder = {book.remainder};
    b.responsibility = Split(book.responsibility, " ; ");
    b.edition = book.edition;
    b.place = book.publisher.place.empty() ? qn::Dref{} : cb.Place(book.publisher.place);
    b.publisher = cb.Corporate(book.publisher.name, book.publisher.place);
    if (book.year) b.year = std::to_string(book.year);
    if (!book.isbn.empty()) b.isbn = {book.isbn};
    if (!book.series.title.empty()) {
      b.series = cb.Series(book.series.title);
      b.series_number = book.series.number;
    }
    if (!book.notes.empty()) b.notes = {book.notes};
    // Authors (the role "szerző") are the main entries; the others are added
    // entries, one per role and kind of heading.
    std::map<std::pair<std::string, bool>, AddedEntry> added;
    std::vector<std::pair<std::string, bool>> added_order;
    auto add = [&](const qn::Dref& d, const std::string& role, bool corporate) {
      if (role == "szerző") {
        b.authors.push_back(d);
        return;
      }
      auto key = std::make_pair(role, corporate);
      if (!added.count(key)) added_order.push_back(key);
      AddedEntry& e = added[key];
      e.names.push_back(d);
      e.relators = {Relator(role)};
    };
    for (const auto& p : book.persons) add(cb.Person(p.name, p.dates), p.role, false);
    for (const auto& c : book.corporate) add(cb.Corporate(c.name), c.role, true);
    for (const auto& key : added_order) b.added.push_back(added[key]);
    b.language = LanguageName(book.language);
    if (!book.original_language.empty()) {
      b.original_language = LanguageName(book.original_language);
      std::string original = OriginalTitle(book.notes);
      if (!original.empty()) b.uniform_title = original + " (" + b.original_language + ")";
    }
    if (!book.udc.empty()) b.udc = {book.udc};
    for (const auto& s : book.subjects) b.subjects.push_back(cb.Term(kTypeTopic, s));
    for (const auto& cp : book.copies)
      b.copies.push_back(cb.Copy(cp.barcode, cp.shelfmark, cp.location,
                                 cp.status == "helyben olvasható"));

    SetOf* set = nullptr;
    if (!book.volume.number.empty()) {
      if (!sets.count(book.volume.set_title)) {
        set_order.push_back(book.volume.set_title);
        SetOf& s = sets[book.volume.set_title];
        s.record = b;  // the set shares the first volume's description
        s.record.copies.clear();
        s.record.isbn.clear();
        s.record.notes.clear();
        s.record.title = book.volume.set_title;
        s.record.title_prefix.clear();
      }
      set = &sets[book.volume.set_title];
      // The sets are numbered below in the order of first use.
      for (size_t i = 0; i < set_order.size(); ++i)
        if (set_order[i] == book.volume.set_title)
          b.parent = qn::Dref::Make(static_cast<uint32_t>(i + 1), kTypeSet);
      b.volume_number = book.volume.number;
      if (!book.volume.title.empty()) {
        b.title = book.volume.title;
        b.title_prefix = book.volume.set_title + ". " + book.volume.number;
      }
    }
    qn::Dref self = cb.Bib(b);
    if (set) {
      set->volumes.emplace_back(std::stoi(book.volume.number), self);
      set->volume_titles.push_back(book.volume.title.empty() ? book.volume.number + ". kötet"
                                                             : book.volume.title);
      ++set->years[b.year];
    }
  }

  // Each multi-volume work: the common record with its volumes as sub-records
  // and links to the volumes' own records.
  const int32_t set_entry = qn::date_to_day(2023, 6, 1);
  for (size_t i = 0; i < set_order.size(); ++i) {
    SetOf& s = sets[set_order[i]];
    BibRecord r = s.record;
    r.type = kTypeSet;
    r.number = static_cast<uint32_t>(i + 1);
    r.entered = set_entry + static_cast<int32_t>(i);
    r.parent = {};
    r.volume_number.clear();
    // The work's year only when every volume is known and all share it
    // (the data holds only the first volume of the two edited works).
    if (s.years.size() != 1 || s.volumes.size() < 2) r.year.clear();
    for (size_t v = 0; v < s.volumes.size(); ++v) {
      r.volume_records.push_back(s.volumes[v].second);
      VolumePart part;
      part.title = s.volume_titles[v];
      r.volumes.push_back(part);
    }
    cb.Bib(r);
  }
}

}  // namespace qnsim
