// The simulated server's sample catalogue as plain data (UTF-8 texts): 60
// Hungarian books with their persons, corporate bodies, publishers, places,
// series, volumes and copies, and the one library. catalogue_data.cpp is
// generated from data/catalogue.json by data/make_catalogue_data.py.
#pragma once

#include <string>
#include <vector>

namespace qnsim {

struct CatPerson {
  std::string name;   // "Family, Given"
  std::string dates;  // life dates, may be empty
  std::string role;   // relator in a book ("szerző", "fordító", ...); empty in the authority list
};

struct CatCorporate {
  std::string name;
  std::string role;
};

struct CatPublisher {
  std::string name;
  std::string place;
};

struct CatSeries {
  std::string title;
  std::string number;
};

struct CatVolume {
  std::string set_title;
  std::string number;
  std::string title;  // may be empty
};

struct CatCopy {
  std::string barcode;
  std::string shelfmark;
  std::string location;  // the branch's name
  std::string status;    // "kölcsönözhető" or "helyben olvasható"
};

struct CatBook {
  std::string id;  // the book's record reference text ("b1" ... "b60")
  std::string title;
  std::string remainder;
  std::string responsibility;
  std::vector<CatPerson> persons;
  std::vector<CatCorporate> corporate;
  CatPublisher publisher;
  int year = 0;  // 0: not known
  std::string isbn;
  std::string language;           // MARC code
  std::string original_language;  // MARC code, may be empty
  std::string udc;
  std::vector<std::string> subjects;
  std::string notes;
  std::string edition;
  CatSeries series;
  CatVolume volume;
  std::vector<CatCopy> copies;
};

struct CatLibrary {
  std::string name;
  std::string code;
  std::string address;
};

struct CatalogueData {
  CatLibrary library;
  std::vector<CatPerson> persons;  // the person authority list
  std::vector<CatBook> books;
};

const CatalogueData& SampleCatalogueData();

}  // namespace qnsim
