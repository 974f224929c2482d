// The simulated server's sample catalogue: record buffers that the record
// layer reads back, the links between them, and query texts over it giving
// the hit counts of the catalogue data.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cstring>

#include "cltnet/packet.h"
#include "common/dbdesc_loader.h"
#include "common/intcode.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "qnsim/catalogue.h"
#include "qnsim/query.h"

namespace qnsim {
namespace {

std::string Int(const char* utf8) {
  std::string out;
  qn::utf8_to_int(utf8, out);
  return out;
}

// Puts a copy of a catalogue record into a handle, with the sample descriptor
// current, as a client would after the download.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cat_ = Catalogue::Sample();
    ASSERT_TRUE(cat_);
    previous_ = qn::CurrentDbDescriptor();
    qn::DbdescImage image;
    ASSERT_EQ(qn::LoadDbdescPE32Bytes(qn::ByteView(cat_->module().data(), cat_->module().size()),
                                      image),
              0u);
    qn::SetCurrentDbDescriptor(image.descriptor);
  }
  void TearDown() override { qn::SetCurrentDbDescriptor(previous_); }

  bool Attach(const qn::Dref& d, qn::LabHandle* h) {
    const SimRecord* r = cat_->Find(d);
    if (!r) return false;
    uint8_t* p = qn::AllocPacket(r->buffer.size(), 0xFFFF);
    if (!p) return false;
    std::memcpy(p, r->buffer.data(), r->buffer.size());
    return qn::lr_attach(h, p) == 1;
  }
  std::string Text(const qn::LabHandle& h, unsigned field) {
    const uint8_t* v = qn::lg_ptr(&h, field);
    return v ? reinterpret_cast<const char*>(v) : "";
  }
  size_t Hits(const std::string& query_utf8) {
    QueryResult r = RunQuery(*cat_, Int(query_utf8.c_str()));
    EXPECT_TRUE(r.ok) << query_utf8;
    return r.hits.size();
  }

  std::shared_ptr<const Catalogue> cat_;
  qn::DbDescriptorPtr previous_;
};

TEST_F(CatalogueTest, EveryRecordIsSoundAndBooksCarryTheirLinks) {
  DrefList books = cat_->OfType(kTypeBook);
  ASSERT_EQ(books.size(), 63u);  // the data's 60 and three sample books
  struct Count { uint8_t type; size_t records; };
  for (const Count& c : {Count{kTypeSet, 7}, Count{kTypePerson, 63}, Count{kTypeCorporate, 27},
                         Count{kTypeMeeting, 2}, Count{kTypePlace, 4}, Count{kTypeBranch, 3},
                         Count{kTypeSeries, 3}, Count{kTypeTopic, 90}, Count{kTypeCopy, 125},
                         Count{kTypeSerial, 1}, Count{kTypeHostIssue, 1}, Count{kTypeArticle, 1},
                         Count{kTypeDissertation, 1}})
    EXPECT_EQ(cat_->OfType(c.type).size(), c.records) << int(c.type);
  for (uint8_t type : {kTypeLibrary, kTypeSet, kTypeBook, kTypeUniformTitle, kTypeSeries,
                       kTypeCorporate, kTypePerson, kTypeTopic, kTypeSerial, kTypeHostIssue,
                       kTypeCopy, kTypePlace, kTypeBranch, kTypeMeeting, kTypeKeyword,
                       kTypeFormTerm, kTypeDissertation, kTypeArticle}) {
    for (const auto& d : cat_->OfType(type)) {
      SCOPED_TRACE(qn::DrefText(d));
      qn::LabHandle h;
      ASSERT_TRUE(Attach(d, &h));
      EXPECT_EQ(qn::lr_check_all(&h), 0);
      auto own = qn::lr_dref(&h);
      ASSERT_TRUE(own);
      EXPECT_TRUE(qn::dref_equal(&*own, &d));
      // Every record names itself in field 48, except those whose volumes or
      // works carry the titles.
      if (qn::lg_count(&h, 52) == 0 && qn::lg_count(&h, 143) == 0) {
        EXPECT_GT(qn::lg_count(&h, 48), 0u);
      }
    }
  }
  // Each bibliographic record's links name records of the right types: the
  // main entries, the names of the added-entry sub-records, the subjects, the
  // copies, the series, the parent work and the host item.
  const std::vector<uint8_t> names = {kTypePerson, kTypeCorporate, kTypeMeeting};
  const std::vector<uint8_t> subjects = {kTypePerson, kTypeCorporate, kTypeMeeting, kTypeUniformTitle,
                                         kTypePlace,  kTypeTopic,     kTypeKeyword, kTypeFormTerm};
  auto refs_of = [](const qn::LabHandle& h, unsigned field) {
    DrefList out;
    for (unsigned i = 0; i < qn::lg_count(&h, field); ++i) {
      qn::Dref ref;
      std::memcpy(ref.bytes, qn::lg_elem(&h, field, i), 6);
      out.push_back(ref);
    }
    return out;
  };
  size_t copies = 0;
  DrefList bib = Union(Union(books, cat_->OfType(kTypeSet)),
                       Union(cat_->OfType(kTypeArticle), cat_->OfType(kTypeDissertation)));
  for (const auto& d : bib) {
    SCOPED_TRACE(qn::DrefText(d));
    qn::LabHandle h;
    ASSERT_TRUE(Attach(d, &h));
    struct Link { unsigned field; std::vector<uint8_t> types; };
    for (const Link& l : {Link{70, names}, Link{74, subjects}, Link{167, subjects},
                          Link{168, subjects}, Link{90, {kTypeCopy}}, Link{87, {kTypeBook}},
                          Link{89, {kTypeSet}}, Link{116, {kTypeHostIssue}},
                          Link{122, {kTypeCorporate}}}) {
      for (const qn::Dref& ref : refs_of(h, l.field)) {
        EXPECT_NE(std::find(l.types.begin(), l.types.end(), ref.type()), l.types.end()) << l.field;
        EXPECT_TRUE(cat_->Find(ref)) << qn::DrefText(ref);
        copies += l.field == 90;
      }
    }
    for (unsigned i = 0; i < qn::lg_count(&h, 71); ++i) {
      qn::LabHandle added;
      ASSERT_EQ(qn::lg_subr(&h, 71, i, &added), 1);
      DrefList who = refs_of(added, 48);
      ASSERT_FALSE(who.empty());
      EXPECT_GT(qn::lg_count(&added, 49), 0u);  // a relator
      for (const qn::Dref& ref : who) {
        // One kind of heading per added entry, so the relators go to that one.
        EXPECT_EQ(ref.type(), who[0].type());
        EXPECT_NE(std::find(names.begin(), names.end(), ref.type()), names.end());
      }
    }
    if (qn::lg_count(&h, 68)) {
      qn::LabHandle series;
      ASSERT_EQ(qn::lg_subr(&h, 68, 0, &series), 1);
      DrefList s = refs_of(series, 48);
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].type(), kTypeSeries);
    }
  }
  EXPECT_EQ(copies, 124u);  // and one copy of the serial's issue
}

TEST_F(CatalogueTest, BookFieldsHoldTheCatalogueTextsInTheInternalCode) {
  qn::LabHandle h;
  ASSERT_TRUE(Attach(qn::Dref::Make(3, kTypeBook), &h));
  EXPECT_EQ(Text(h, 48), Int("Az ember tragédiája"));
  EXPECT_EQ(*qn::lg_cstra(&h, 49), Int("drámai költemény"));
  EXPECT_EQ(*qn::lg_cstra(&h, 53), Int("Madách Imre"));
  EXPECT_EQ(Text(h, 59), Int("1861"));
  EXPECT_EQ(Text(h, 72), Int("magyar"));
  EXPECT_EQ(*qn::lg_cstra(&h, 65), Int("978-963-9990-03-6"));
  EXPECT_EQ(qn::DayText(qn::lg_long(&h, 7)), "20180221");  // entry dates 17 days apart

  auto linked = [&](const qn::LabHandle& from, unsigned field, qn::LabHandle* to) {
    qn::Dref ref;
    const uint8_t* v = qn::lg_ptr(&from, field);
    if (!v) return false;
    std::memcpy(ref.bytes, v, 6);
    return Attach(ref, to);
  };
  // The publication sub-record links the place and the publisher, whose seat
  // links the same place.
  qn::LabHandle pub, body, town, seat;
  ASSERT_EQ(qn::lg_subr(&h, 57, 0, &pub), 1);
  ASSERT_TRUE(linked(pub, 48, &town));
  EXPECT_EQ(Text(town, 48), Int("Pest"));
  ASSERT_TRUE(linked(pub, 50, &body));
  EXPECT_EQ(Text(body, 48), Int("Emich Gusztáv"));
  ASSERT_TRUE(linked(body, 61, &seat));
  auto seat_ref = qn::lr_dref(&seat), town_ref = qn::lr_dref(&town);
  ASSERT_TRUE(seat_ref && town_ref);
  EXPECT_TRUE(qn::dref_equal(&*seat_ref, &*town_ref));

  // A translated book: the author as the main entry, the translator in an
  // added entry with the relator, the original language and title.
  qn::LabHandle zab, added, translator;
  ASSERT_TRUE(Attach(qn::Dref::Make(43, kTypeBook), &zab));
  EXPECT_EQ(qn::lg_count(&zab, 70), 1u);
  ASSERT_EQ(qn::lg_count(&zab, 71), 1u);
  ASSERT_EQ(qn::lg_subr(&zab, 71, 0, &added), 1);
  EXPECT_EQ(*qn::lg_cstra(&added, 49), Int("ford."));
  qn::Dref who;
  std::memcpy(who.bytes, qn::lg_elem(&added, 48, 0), 6);
  ASSERT_TRUE(Attach(who, &translator));
  EXPECT_EQ(Text(translator, 48), Int("Gyepes, Judit"));
  EXPECT_EQ(Text(zab, 139), Int("angol"));
  EXPECT_EQ(Text(zab, 110), Int("The Catcher in the Rye (angol)"));
  EXPECT_EQ(reinterpret_cast<const char*>(qn::lg_elem(&zab, 53, 1)), Int("ford. Gyepes Judit"));  // a further statement

  // A volume names its work and number; the work lists its volumes as
  // sub-records and links their records.
  qn::LabHandle nadas, set, vol;
  ASSERT_TRUE(Attach(qn::Dref::Make(40, kTypeBook), &nadas));
  EXPECT_EQ(Text(nadas, 48), Int("Az élet sója"));
  EXPECT_EQ(Text(nadas, 134), Int("Párhuzamos történetek. 2"));
  EXPECT_EQ(Text(nadas, 88), Int("2"));
  EXPECT_EQ(qn::lg_count(&nadas, 52), 0u);
  ASSERT_TRUE(linked(nadas, 89, &set));
  EXPECT_EQ(Text(set, 48), Int("Párhuzamos történetek"));
  EXPECT_EQ(qn::lg_count(&set, 87), 3u);
  ASSERT_EQ(qn::lg_subr(&set, 52, 1, &vol), 1);
  EXPECT_EQ(Text(vol, 48), Int("Az élet sója"));

  // A series book: the series statement links the series record and numbers
  // the book in it.
  qn::LabHandle potter, statement, series;
  ASSERT_TRUE(Attach(qn::Dref::Make(50, kTypeBook), &potter));
  ASSERT_EQ(qn::lg_subr(&potter, 68, 0, &statement), 1);
  EXPECT_EQ(Text(statement, 49), Int("2"));
  ASSERT_TRUE(linked(statement, 48, &series));
  EXPECT_EQ(Text(series, 48), Int("Harry Potter"));
}

TEST_F(CatalogueTest, TheLibraryRecordAndTheCopies) {
  DrefList libs = cat_->OfType(kTypeLibrary);
  ASSERT_EQ(libs.size(), 1u);
  qn::LabHandle lib;
  ASSERT_TRUE(Attach(libs[0], &lib));
  EXPECT_EQ(Text(lib, 48), Int("Példa Városi Könyvtár"));
  EXPECT_EQ(Text(lib, 49), Int("PVK"));
  EXPECT_EQ(Text(lib, 32), Int("PVK"));  // the identifiers of field 040
  EXPECT_EQ(Text(lib, 87), Int("PVK"));
  qn::LabHandle address;
  ASSERT_EQ(qn::lg_subr(&lib, 50, 0, &address), 1);
  EXPECT_EQ(Text(address, 48), Int("Példaváros"));

  qn::LabHandle copy;
  ASSERT_TRUE(Attach(qn::Dref::Make(1, kTypeCopy), &copy));
  EXPECT_EQ(Text(copy, 48), Int("100100000001"));
  EXPECT_EQ(qn::lg_byte(&copy, 56), 2);     // "helyben olvasható": the reading room
  EXPECT_EQ(qn::lg_byte(&copy, 66), 1);     // and not for loan
  qn::Dref owner;
  std::memcpy(owner.bytes, qn::lg_ptr(&copy, 92), 6);
  EXPECT_TRUE(qn::dref_equal(&owner, &libs[0]));

  // Every copy is the library's own and owned by the branch the library
  // record names (the export keeps exactly those), wherever it is shelved.
  qn::Dref own;
  std::memcpy(own.bytes, qn::lg_ptr(&lib, 146), 6);
  std::set<uint32_t> shelved_in;
  for (const auto& d : cat_->OfType(kTypeCopy)) {
    SCOPED_TRACE(qn::DrefText(d));
    qn::LabHandle c;
    ASSERT_TRUE(Attach(d, &c));
    qn::Dref library, owning, branch;
    std::memcpy(library.bytes, qn::lg_ptr(&c, 92), 6);
    std::memcpy(owning.bytes, qn::lg_ptr(&c, 89), 6);
    std::memcpy(branch.bytes, qn::lg_ptr(&c, 50), 6);
    EXPECT_TRUE(qn::dref_equal(&library, &libs[0]));
    EXPECT_TRUE(qn::dref_equal(&owning, &own));
    EXPECT_FALSE(Text(c, 51).empty());  // a call number
    shelved_in.insert(branch.number());
  }
  EXPECT_EQ(shelved_in.size(), 3u);
}

TEST_F(CatalogueTest, QueriesGiveTheCatalogueCounts) {
  const std::string k = "KERESS hunmarc REKORDOKAT AHOL ";
  struct Case { std::string query; size_t hits; };
  const Case cases[] = {
      {k + "ALKOTO=\"Nádas\"", 5},                        // four books and their work
      {k + "ALKOTO=\"szabó\"", 3},                       // letter case does not count
      {k + "CIM=\"BÁNK\"", 1},
      {k + "CIM=\"harry?\"", 3},                          // right truncation
      {k + "CIM=\"magyar?\"", 9},                         // and two multi-volume works
      {k + "CIM=\"?tragédiája\"", 1},                     // left truncation
      {k + "CIM=\"kamra?\"", 0},                          // accents count: "kamrája"
      {k + "SZAVAK=\"1990--1999\"", 6},                   // a year range
      {k + "TEMA=\"regény\"", 38},
      {k + "TEMA=\"magyar irodalom\"", 42},               // all words of a term
      {k + "(ALKOTO=\"Rowling\" ES CIM=\"kamr?\")", 1},
      {k + "(CIM=\"harry\" DE NEM CIM=\"fogoly\")", 2},
      {k + "(ALKOTO=\"Esterházy\" VAGY ALKOTO=\"Kertész\")", 4},
      {k + "((TEMA=\"regény\" VAGY TEMA=\"dráma\") DE NEM SZAVAK=\"magvető\")", 27},
      {k + "(SZAVAK=\"hajo\" VAGY TEMA=\"hajo\" VAGY ALKOTO=\"hajo?\")", 0},
      {k + "ISBN=\"978-963-9990-40-1\"", 1},
      {k + "BEVITEL=\"20180101--20181231\"", 21},          // books 1 to 21 entered in 2018
      {"(dref=b12)", 1},
      {"((dref=b12) VAGY (dref=b13))", 2},
      {"(dref=b99)", 0},
      {k + std::string(200, '(') + "CIM=\"toldi\"" + std::string(200, ')'), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Hits(c.query), c.hits) << c.query;
}

TEST_F(CatalogueTest, QueryErrorsNameTheErrorAndItsPlace) {
  struct Case { std::string query; uint16_t error; uint16_t position; };
  const std::string deep = std::string(201, '(') + "CIM=\"x\"" + std::string(201, ')');
  const Case cases[] = {
      {deep, 116, 201},  // nesting is bounded
      {"KERESS hunmarc REKORDOKAT AHOL NINCS=\"x\"", 118, 31},
      {"KERESS hunmarc REKORDOKAT AHOL CIM=\"x", 116, 36},
      {"KERESS hunmarc REKORDOKAT AHOL (CIM=\"x\"", 116, 39},
      {"KERESS hunmarc REKORDOKAT AHOL CIM=\"x\" ES", 116, 41},
      {"KERESS hunmarc AHOL CIM=\"x\"", 116, 19},
      {"(dref=)", 116, 6},
      {"KERESS hunmarc REKORDOKAT AHOL &2001", 116, 32},  // no hit sets without a connection
  };
  for (const auto& c : cases) {
    QueryResult r = RunQuery(*cat_, Int(c.query.c_str()));
    EXPECT_FALSE(r.ok) << c.query;
    EXPECT_EQ(r.error, c.error) << c.query;
    EXPECT_EQ(r.position, c.position) << c.query;
    EXPECT_EQ(r.column, c.position + 1) << c.query;
    EXPECT_FALSE(r.message.empty());
  }
}

bool SameRefs(const DrefList& a, const DrefList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const qn::Dref& x, const qn::Dref& y) {
    return std::memcmp(x.bytes, y.bytes, sizeof x.bytes) == 0;
  });
}

TEST_F(CatalogueTest, HitSetReferencesReadTheConnectionsSets) {
  const DrefList two = cat_->OfType(kTypeBook);
  const DrefList first(two.begin(), two.begin() + 2);
  auto lookup = [&](uint16_t number) -> const DrefList* { return number == 2001 ? &first : nullptr; };
  QueryResult r = RunQuery(*cat_, Int("KERESS hunmarc REKORDOKAT AHOL &2001"), lookup);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(SameRefs(first, r.hits));
  r = RunQuery(*cat_, Int("(&2001 DE NEM (dref=b1))"), lookup);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(SameRefs(DrefList{two[1]}, r.hits));
  for (const char* unknown : {"&2002", "&", "&99999999"}) {
    r = RunQuery(*cat_, Int(unknown), lookup);
    EXPECT_FALSE(r.ok) << unknown;
    EXPECT_EQ(116, r.error) << unknown;
    EXPECT_EQ(1, r.position) << unknown;
  }
}

}  // namespace
}  // namespace qnsim
