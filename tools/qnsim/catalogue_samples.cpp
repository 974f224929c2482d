// The sample records of the catalogue: invented records, each marked as such
// in a note, that show the shapes the data's real books do not have: a
// meeting as main and added entry, a corporate body with units, a host serial
// with an issue and an article, a dissertation, works without a collective
// title, multi-volume works of every shape, manufacture, accompanying
// material, a series within a series, subjects of every kind, and an
// electronic location. The persons, bodies and titles are made up too.
#include "common/intcode.h"
#include "qnsim/catalogue_build.h"

namespace qnsim {

void BuildSamples(CatalogueBuilder& cb) {
  const std::string kSampleNote = "Mintarekord: a példakatalógus kitalált rekordja.";
  int32_t entered = qn::date_to_day(2024, 3, 1);
  auto next_day = [&] { return entered += 3; };
  auto copies = [&](const std::string& barcode, const std::string& shelfmark,
                    std::initializer_list<const char*> branches) {
    std::vector<qn::Dref> out;
    int n = 0;
    for (const char* branch : branches)
      out.push_back(cb.Copy(barcode + std::to_string(++n), shelfmark, branch, false));
    return out;
  };

  const qn::Dref anna = cb.Person("Minta, Anna", "1950");  // a lone birth year
  const qn::Dref peter = cb.Person("Példa-Kovács, Péter", "1941-2010");  // a compound surname
  const qn::Dref pal = cb.Person("Próba, Pál", "1975");
  const qn::Dref town = cb.Place("Példaváros");
  const qn::Dref publisher = cb.Corporate("Példavárosi Kiadó", "Példaváros");
  const qn::Dref printer = cb.Corporate("Példavárosi Nyomda", "Példaváros");
  const qn::Dref faculty =
      cb.Corporate("Példavárosi Egyetem. Bölcsészettudományi Kar. Könyvtártudományi Tanszék",
                   "Példaváros");
  const qn::Dref library_body = cb.Corporate("Példa Városi Könyvtár (Példaváros)");
  const qn::Dref days = cb.Meeting("Példavárosi Könyvtári Napok", "3.", "2019", "Példaváros");
  const qn::Dref days_section =
      cb.Meeting("Példavárosi Könyvtári Napok. Gyermekkönyvtári szekció", "3.", "2019",
                 "Példaváros");
  // A series within a series. The sub-series has no ISSN of its own: the
  // export writes the series' fields after the main series' heading, so its
  // ISSN would land in the main series' 440.
  const qn::Dref town_series = cb.Series("Példaváros kiadványai", "2000-0014");
  const qn::Dref library_series = cb.Series("Példavárosi könyvtári füzetek", "", town_series);

  // A meeting's proceedings: the meeting as main entry, an added meeting, an
  // editor and a corporate body with their relators, parallel title, edition,
  // publication and manufacture, extent with accompanying material, a series
  // within a series, an ISBN with its qualifier, binding and price, notes of
  // each kind, subjects, languages and copies in all three branches.
  BibRecord proceedings;
  proceedings.number = 101;
  proceedings.entered = next_day();
  proceedings.title = "A példavárosi könyvtári napok előadásai";
  proceedings.remainder = {"a 3. konferencia anyaga",
                           "= Lectures of the Example Town Library Days"};
  proceedings.responsibility = {"szerk. Példa-Kovács Péter", "a Példa Városi Könyvtár közreadásában"};
  proceedings.edition = "2. jav. kiad.";
  proceedings.place = town;
  proceedings.publisher = publisher;
  proceedings.print_place = town;
  proceedings.printer = printer;
  proceedings.year = "2020";
  proceedings.extent = {"184 p."};
  proceedings.illustrations = "ill.";
  proceedings.size = "24 cm";
  proceedings.accompanying = "1 CD-ROM";
  proceedings.accompanying_size = "12 cm";
  proceedings.isbn = {"978-963-9990-61-6 (fűzött)"};
  proceedings.binding = 1;
  proceedings.price = "2500 Ft";
  proceedings.series = library_series;
  proceedings.series_number = "5";
  proceedings.notes = {kSampleNote, "Bibliogr.: p. 180-184.",
                       "Tartalom: Megnyitó ; Előadások ; Műhelybeszélgetés"};
  proceedings.authors = {days};
  proceedings.added = {{{peter}, {"szerk."}},
                       {{library_body, faculty}, {"közread."}},
                       {{days_section}, {"közread."}}};
  proceedings.language = "magyar angol";
  proceedings.udc = {"027.4(439-2Példaváros)(063)"};
  proceedings.udc_auxiliary = "(063)";
  proceedings.udc_auxiliary_note = "konferencia-kiadvány";
  proceedings.subjects = {cb.Term(kTypeTopic, "közkönyvtár"), cb.Place("Példaváros")};
  proceedings.copies = copies("900100000", "027 P 54",
                              {"Központi könyvtár", "Kertvárosi fiókkönyvtár", "Újtelepi fiókkönyvtár"});
  cb.Bib(proceedings);

  // A serial, an issue of it and an article in the issue, with subjects of
  // every kind and an electronic location.
  const qn::Dref serial = cb.Serial("Példavárosi Könyvtári Szemle", "2000-0006");
  const qn::Dref issue = cb.HostIssue(serial, "12", "3", "2020",
                                      copies("900200000", "KK FSZ 12", {"Központi könyvtár"}));
  BibRecord article;
  article.type = kTypeArticle;
  article.number = 1;
  article.entered = next_day();
  article.title = "Petőfi a gyermekkönyvtárban";
  article.remainder = {"egy olvasásnépszerűsítő program tapasztalatai"};
  article.responsibility = {"Minta Anna"};
  article.authors = {anna};
  article.host = issue;
  article.host_part = "p. 12-18.";
  article.year = "2020";
  article.notes = {kSampleNote, "Irodalom a 18. oldalon."};
  article.language = "magyar";
  article.subjects = {cb.Person("Petőfi, Sándor"), faculty, days,
                      cb.UniformTitle("János vitéz"), town, cb.Term(kTypeTopic, "gyermekkönyvtár")};
  article.keywords = {cb.Term(kTypeKeyword, "olvasásnépszerűsítés")};
  article.form_terms = {cb.Term(kTypeFormTerm, "tanulmány")};
  article.url = "https://konyvtar.example/szemle/2020/3/12";
  article.url_note = "Teljes szöveg";
  article.material = 10;  // electronic document
  cb.Bib(article);

  // A dissertation with the institution and its place.
  BibRecord thesis;
  thesis.type = kTypeDissertation;
  thesis.number = 1;
  thesis.entered = next_day();
  thesis.title = "Olvasási szokások Példavárosban";
  thesis.responsibility = {"Próba Pál"};
  thesis.authors = {pal};
  thesis.year = "2021";
  thesis.extent = {"212 fol."};
  thesis.size = "30 cm";
  thesis.dissertation = {"PhD-értekezés"};
  thesis.dissertation_body = faculty;
  thesis.dissertation_year = {"2021"};
  thesis.notes = {kSampleNote, "Hivatkozások: 198-212. fol.",
                  "Tart.: Bevezetés ; A felmérés ; Eredmények"};
  thesis.language = "magyar";
  thesis.subjects = {cb.Term(kTypeTopic, "olvasásszociológia")};
  thesis.copies = copies("900300000", "KK 028 P 91", {"Központi könyvtár"});
  cb.Bib(thesis);

  // A corporate body with units and a seat as the main entry.
  BibRecord report;
  report.number = 103;
  report.entered = next_day();
  report.title = "Jelentés a tanszék 2023. évi munkájáról";
  report.authors = {faculty};
  report.place = town;
  report.publisher = faculty;
  report.year = "2024";
  report.extent = {"36 p."};
  report.notes = {kSampleNote};
  report.language = "magyar";
  report.copies = copies("900500000", "KK 020 J 47", {"Központi könyvtár"});
  cb.Bib(report);

  // Two works without a collective title, by two authors.
  BibRecord pair;
  pair.number = 102;
  pair.entered = next_day();
  pair.works = {{"A példa meséje", {"mese"}, {"Minta Anna"}},
                {"A próba meséje", {}, {"Próba Pál"}}};
  pair.authors = {anna, pal};
  pair.place = town;
  pair.publisher = publisher;
  pair.year = "2022";
  pair.notes = {kSampleNote, "Részek: A példa meséje ; A próba meséje"};
  pair.language = "magyar";
  pair.copies = copies("900400000", "GYK M 64", {"Kertvárosi fiókkönyvtár", "Újtelepi fiókkönyvtár"});
  cb.Bib(pair);

  // Multi-volume works of the shapes the data lacks: volumes by authors of
  // their own under a common title, and works that have no title of their own
  // above the volumes (with an author, with volume authors, with neither).
  auto set = [&](uint32_t number, const std::string& title, std::vector<qn::Dref> authors,
                 std::vector<VolumePart> volumes) {
    BibRecord r;
    r.type = kTypeSet;
    r.number = number;
    r.entered = next_day();
    r.title = title;
    r.authors = std::move(authors);
    r.volumes = std::move(volumes);
    r.place = town;
    r.publisher = publisher;
    r.notes = {kSampleNote};
    r.language = "magyar";
    cb.Bib(r);
  };
  set(101, "Példavárosi antológia", {peter},
      {{"Versek", {}, {"Minta Anna válogatása"}, {anna}, {{{pal}, {"ill."}}}, ""},
       {"Novellák", {}, {}, {pal}, {}, ""}});
  set(102, "", {anna},
      {{"Példa regény", {"első rész"}, {"Minta Anna"}, {}, {}, ""},
       {"Példa regény", {"második rész"}, {"Minta Anna"}, {}, {}, ""}});
  set(103, "", {},
      {{"Példa verseskötet", {}, {}, {anna}, {}, ""}, {"Próba novellák", {}, {}, {pal}, {}, ""}});
  set(104, "", {},
      {{"Példavárosi évkönyv 2019", {}, {}, {}, {}, "Példavárosi évkönyv"},
       {"Példavárosi évkönyv 2020", {}, {}, {}, {}, "Példavárosi évkönyv"}});
}

}  // namespace qnsim
