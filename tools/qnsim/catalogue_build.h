// The builder of the sample catalogue's records (internal to the catalogue):
// one record at a time through the record layer, the authority and code
// records made once per name and linked by reference, bibliographic records
// from one plain description, and the index keys of each record. Texts are
// UTF-8 here and enter the records through the internal code's table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/dref.h"
#include "lab/lab_record.h"
#include "qnsim/catalogue.h"

namespace qnsim {

// UTF-8 text in the server's internal code.
std::string Int(std::string_view utf8);

// Builds one record (or sub-record) in a handle and its text form alongside.
class RecordBuilder {
 public:
  RecordBuilder(uint8_t type, uint32_t number);

  void Text(unsigned field, std::string_view utf8);
  void Texts(unsigned field, const std::vector<std::string>& utf8);
  void Ref(unsigned field, const qn::Dref& d);
  void Refs(unsigned field, const std::vector<qn::Dref>& refs);
  void Day(unsigned field, int32_t day);
  void Code(unsigned field, uint8_t value, const std::string& name_utf8);
  void Attrs(unsigned field, uint16_t bits, const std::string& names_utf8);
  // Stores sub as occurrence i of the sub-record field.
  void Sub(unsigned field, unsigned i, RecordBuilder& sub);

  bool ok() const { return ok_; }
  const qn::Dref& dref() const { return dref_; }
  SimRecord Finish();

 private:
  void Check(int result) {
    if (result == 0) ok_ = false;
  }
  std::wstring FieldName(unsigned field);
  void Line(unsigned field, std::string_view utf8);

  qn::LabHandle h_;
  qn::Dref dref_;
  uint8_t kind_;
  bool ok_ = false;
  std::wstring text_;
};

// An added entry (a sub-record of field 71 or of a volume's field 60): names
// of one kind of heading (persons, corporate bodies or meetings) sharing the
// relators.
struct AddedEntry {
  std::vector<qn::Dref> names;
  std::vector<std::string> relators;
};

// A volume of a multi-volume record (field 52).
struct VolumePart {
  std::string title;
  std::vector<std::string> remainder, responsibility;
  std::vector<qn::Dref> authors;  // the volume's own authors (its field 59)
  std::vector<AddedEntry> added;
  std::string uniform_title;
};

// A work of a record without a collective title (field 143).
struct WorkPart {
  std::string title;
  std::vector<std::string> remainder, responsibility;
};

// Everything a bibliographic record of the sample may carry; empty members
// leave their fields out.
struct BibRecord {
  uint8_t type = kTypeBook;
  uint32_t number = 0;
  int32_t entered = 0;  // day number of the entry; the last change is 30 days later
  std::string title;
  std::string title_prefix;                 // field 134: the common title of a volume
  std::vector<std::string> remainder;       // other title information, "= parallel title"
  std::vector<std::string> responsibility;  // the first, then further statements
  std::string edition, edition_rest;
  qn::Dref place{}, publisher{};           // publication
  qn::Dref print_place{}, printer{};       // manufacture
  std::string year;
  std::vector<std::string> extent;
  std::string illustrations, size;
  std::string accompanying, accompanying_size;
  std::vector<std::string> isbn;
  int binding = -1;  // code of field 66
  std::string price;
  qn::Dref series{};
  std::string series_number;
  std::vector<std::string> notes;
  std::vector<qn::Dref> authors;  // main entries, field 70
  std::vector<AddedEntry> added;  // field 71
  std::string language, original_language;  // language names
  std::string uniform_title;                // "Title (language)"
  std::vector<std::string> udc;
  std::string udc_auxiliary, udc_auxiliary_note;  // one auxiliary of the first UDC number explained
  std::vector<qn::Dref> subjects, keywords, form_terms;  // fields 74, 167, 168
  std::vector<qn::Dref> volume_records;  // field 87
  qn::Dref parent{};                     // field 89
  std::string volume_number;             // field 88
  std::vector<VolumePart> volumes;
  std::vector<WorkPart> works;
  std::vector<qn::Dref> copies;
  std::vector<std::string> issn;
  std::string host_part;  // field 109: where in the host the item is
  qn::Dref host{};
  std::vector<std::string> dissertation, dissertation_year;
  qn::Dref dissertation_body{};
  std::string url, url_note;
  int material = -1;  // code of field 54
};

class CatalogueBuilder {
 public:
  explicit CatalogueBuilder(Catalogue& c) : c_(c) {}
  bool ok() const { return ok_; }

  // The library record, its branches and address; call first.
  void Library();
  const qn::Dref& library() const { return library_; }
  qn::Dref Branch(const std::string& name);

  // Authority records, each made once per heading (the first call's details
  // stay).
  qn::Dref Place(const std::string& name);
  qn::Dref Person(const std::string& name, const std::string& dates = "");
  // A corporate body or meeting; the name may carry ". unit" parts and a
  // "(place)"; seat links a place record.
  qn::Dref Corporate(const std::string& name, const std::string& seat = "");
  qn::Dref Meeting(const std::string& name, const std::string& number,
                   const std::string& date, const std::string& place);
  qn::Dref Term(uint8_t type, const std::string& name);  // topics, keywords, form terms
  qn::Dref UniformTitle(const std::string& title);
  qn::Dref Series(const std::string& title, const std::string& issn = "",
                  const qn::Dref& parent = {});
  qn::Dref Serial(const std::string& title, const std::string& issn);
  qn::Dref HostIssue(const qn::Dref& serial, const std::string& volume,
                     const std::string& issue, const std::string& year,
                     const std::vector<qn::Dref>& copies);
  // A copy owned by the library's own branch and shelved in branch.
  qn::Dref Copy(const std::string& barcode, const std::string& shelfmark,
                const std::string& branch, bool reference_only);

  // The heading text of a record made above (UTF-8), empty when unknown.
  std::string NameOf(const qn::Dref& d) const;
  // The reference the next record of the type will get.
  qn::Dref Next(uint8_t type) const;

  // Builds, stores and indexes a bibliographic record.
  qn::Dref Bib(const BibRecord& b);

 private:
  void Store(RecordBuilder& b, const std::string& heading_utf8);
  void Key(uint16_t index, const std::string& utf8, const qn::Dref& d);
  void AddedField(RecordBuilder& rec, unsigned field, const std::vector<AddedEntry>& added);

  Catalogue& c_;
  bool ok_ = true;
  qn::Dref library_{};
  qn::Dref own_branch_{};
  std::map<std::string, qn::Dref> by_heading_;  // type letter + heading
  std::map<uint64_t, std::string> headings_;
  std::map<uint8_t, uint32_t> counts_;
};

// The 60 books of the catalogue data and the multi-volume works their volumes
// belong to.
void BuildBooks(CatalogueBuilder& b);
// The sample records that show what the data's books do not: meetings, a host
// serial with an article, a dissertation, works without a collective title,
// multi-volume works of every shape, manufacture, accompanying material,
// every kind of subject and an electronic location.
void BuildSamples(CatalogueBuilder& b);

}  // namespace qnsim
