// The simulated server's sample catalogue: record buffers that the record
// layer reads back, the links between them, and query texts over it giving
// the hit counts of the catalogue data.
#include <gtest/gtest.h>

#include <algorithm>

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
  ASSERT_EQ(books.size(), 60u);
  EXPECT_EQ(cat_->OfType(kTypePerson).size(), 60u);
  EXPECT_EQ(cat_->OfType(kTypeCorporate).size(), 23u);
  EXPECT_EQ(cat_->OfType(kTypePlace).size(), 4u);
  EXPECT_EQ(cat_->OfType(kTypeBranch).size(), 3u);
  for (uint8_t type : {kTypeLibrary, kTypeBook, kTypeCorporate, kTypePerson, kTypeCopy,
                       kTypePlace, kTypeBranch}) {
    for (const auto& d : cat_->OfType(type)) {
      SCOPED_TRACE(qn::DrefText(d));
      qn::LabHandle h;
      ASSERT_TRUE(Attach(d, &h));
      EXPECT_EQ(qn::lr_check_all(&h), 0);
      auto own = qn::lr_dref(&h);
      ASSERT_TRUE(own);
      EXPECT_TRUE(qn::dref_equal(&*own, &d));
      EXPECT_FALSE(Text(h, 48).empty());  // every kind names its record in field 48
    }
  }
  // Each book's authors, added entries and copies are records of the right type.
  size_t copies = 0;
  for (const auto& d : books) {
    qn::LabHandle h;
    ASSERT_TRUE(Attach(d, &h));
    struct Link { unsigned field; std::vector<uint8_t> types; };
    for (const Link& l : {Link{70, {kTypePerson, kTypeCorporate}}, Link{71, {kTypePerson, kTypeCorporate}},
                          Link{90, {kTypeCopy}}}) {
      for (unsigned i = 0; i < qn::lg_count(&h, l.field); ++i) {
        qn::Dref ref;
        std::memcpy(ref.bytes, qn::lg_elem(&h, l.field, i), 6);
        EXPECT_NE(std::find(l.types.begin(), l.types.end(), ref.type()), l.types.end());
        EXPECT_TRUE(cat_->Find(ref)) << qn::DrefText(ref);
        copies += l.field == 90;
      }
    }
  }
  EXPECT_EQ(copies, 117u);
}

TEST_F(CatalogueTest, BookFieldsHoldTheCatalogueTextsInTheInternalCode) {
  qn::LabHandle h;
  ASSERT_TRUE(Attach(qn::Dref::Make(3, kTypeBook), &h));
  EXPECT_EQ(Text(h, 48), Int("Az ember tragédiája"));
  EXPECT_EQ(*qn::lg_cstra(&h, 49), Int("drámai költemény"));
  EXPECT_EQ(Text(h, 53), Int("Madách Imre"));
  EXPECT_EQ(Text(h, 59), Int("1861"));
  EXPECT_EQ(Text(h, 72), Int("magyar"));
  EXPECT_EQ(*qn::lg_cstra(&h, 65), Int("978-963-9990-03-6"));
  EXPECT_EQ(qn::DayText(qn::lg_long(&h, 7)), "20180221");  // entry dates 17 days apart

  // The publication sub-record names the place and links the publisher, whose
  // seat links the place record.
  qn::LabHandle pub;
  ASSERT_EQ(qn::lg_subr(&h, 57, 0, &pub), 1);
  EXPECT_EQ(Text(pub, 48), Int("Pest"));
  qn::Dref publisher;
  std::memcpy(publisher.bytes, qn::lg_ptr(&pub, 50), 6);
  qn::LabHandle body;
  ASSERT_TRUE(Attach(publisher, &body));
  EXPECT_EQ(Text(body, 48), Int("Emich Gusztáv"));
  qn::Dref seat;
  std::memcpy(seat.bytes, qn::lg_ptr(&body, 61), 6);
  qn::LabHandle town;
  ASSERT_TRUE(Attach(seat, &town));
  EXPECT_EQ(Text(town, 48), Int("Pest"));

  // Translator as an added entry, the original language, a volume sub-record.
  qn::LabHandle zab, vol, nadas;
  ASSERT_TRUE(Attach(qn::Dref::Make(43, kTypeBook), &zab));
  EXPECT_EQ(qn::lg_count(&zab, 70), 1u);
  EXPECT_EQ(qn::lg_count(&zab, 71), 1u);
  EXPECT_EQ(Text(zab, 139), Int("angol"));
  ASSERT_TRUE(Attach(qn::Dref::Make(40, kTypeBook), &nadas));
  ASSERT_EQ(qn::lg_subr(&nadas, 52, 0, &vol), 1);
  EXPECT_EQ(Text(vol, 48), Int("Az élet sója"));
  EXPECT_EQ(Text(vol, 59), Int("2"));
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
  EXPECT_EQ(qn::lg_uint(&copy, 66), 0x8u);  // and not for loan
  qn::Dref owner;
  std::memcpy(owner.bytes, qn::lg_ptr(&copy, 92), 6);
  EXPECT_TRUE(qn::dref_equal(&owner, &libs[0]));
}

TEST_F(CatalogueTest, QueriesGiveTheCatalogueCounts) {
  const std::string k = "KERESS hunmarc REKORDOKAT AHOL ";
  struct Case { std::string query; size_t hits; };
  const Case cases[] = {
      {k + "ALKOTO=\"Nádas\"", 4},
      {k + "ALKOTO=\"szabó\"", 3},                       // letter case does not count
      {k + "CIM=\"BÁNK\"", 1},
      {k + "CIM=\"harry?\"", 3},                          // right truncation
      {k + "CIM=\"magyar?\"", 7},
      {k + "CIM=\"?tragédiája\"", 1},                     // left truncation
      {k + "CIM=\"kamra?\"", 0},                          // accents count: "kamrája"
      {k + "SZAVAK=\"1990--1999\"", 6},                   // a year range
      {k + "TEMA=\"regény\"", 37},
      {k + "TEMA=\"magyar irodalom\"", 41},               // all words of a term
      {k + "(ALKOTO=\"Rowling\" ES CIM=\"kamr?\")", 1},
      {k + "(CIM=\"harry\" DE NEM CIM=\"fogoly\")", 2},
      {k + "(ALKOTO=\"Esterházy\" VAGY ALKOTO=\"Kertész\")", 4},
      {k + "((TEMA=\"regény\" VAGY TEMA=\"dráma\") DE NEM SZAVAK=\"magvető\")", 26},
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
