// The sample catalogue through the HunMARC export as the gateway runs it
// (record reads served from the catalogue in memory, the gateway's option
// word, UTF-8 output): every bibliographic record gives a record, and each
// shape the catalogue holds for the export's rule tables shows in the record
// made for it (headings and their added entries with relators, places and
// units, titles of volumes and works, publication and manufacture, series,
// host items, subjects of every kind, dissertations, holdings).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/packet.h"
#include "common/dbdesc.h"
#include "hunmarc/clientfill.h"
#include "lab/lab_record.h"
#include "prog/dbcontext.h"
#include "prog/lib2proc.h"
#include "qnsim/catalogue.h"

namespace qnsim {
namespace {

bool AttachCopy(const SimRecord& record, qn::LabHandle* handle) {
  uint8_t* packet = qn::NewPacket(record.buffer.size());
  if (!packet) return false;
  qn::PacketView(packet).PutBytes(0, record.buffer.data(), record.buffer.size());
  return qn::lr_attach(handle, packet) != 0;
}

// The gateway's conversion object, reading its records from the catalogue.
class CatalogueFiller : public qn::CClientFillHun {
 public:
  CatalogueFiller(qn::TManager* manager, const Catalogue& catalogue)
      : CClientFillHun(manager), catalogue_(catalogue) {}
  int ReadRecord(qn::LabHandle* handle, const qn::Dref* dref) override {
    if (!handle || !dref) return 1;
    qn::lr_free(handle);
    const SimRecord* record = catalogue_.Find(*dref);
    return record && AttachCopy(*record, handle) ? 0 : 1;
  }

 private:
  const Catalogue& catalogue_;
};

// One field of an ISO 2709 record: tag, indicators and subfields (code, text).
struct Field {
  std::string tag, indicators;
  std::vector<std::pair<char, std::string>> subfields;
};

std::vector<Field> Fields(const std::string& iso) {
  std::vector<Field> out;
  if (iso.size() < 24) return out;
  const size_t base = std::stoul(iso.substr(12, 5));
  for (size_t at = 24; at + 12 <= iso.size() && iso[at] != '\x1e'; at += 12) {
    Field f;
    f.tag = iso.substr(at, 3);
    const size_t length = std::stoul(iso.substr(at + 3, 4));
    const size_t start = base + std::stoul(iso.substr(at + 7, 5));
    if (start + length > iso.size()) break;
    std::string data = iso.substr(start, length);
    if (!data.empty() && data.back() == '\x1e') data.pop_back();
    if (f.tag < "010") {
      f.subfields.push_back({0, data});
    } else if (data.size() >= 2) {
      f.indicators = data.substr(0, 2);
      for (size_t p = data.find('\x1f'); p != std::string::npos && p + 1 < data.size();) {
        size_t next = data.find('\x1f', p + 1);
        f.subfields.push_back({data[p + 1], data.substr(p + 2, next == std::string::npos
                                                                   ? std::string::npos
                                                                   : next - p - 2)});
        p = next;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

class CatalogueExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    catalogue_ = Catalogue::Sample().get();
    ASSERT_NE(catalogue_, nullptr);
    previous_ = new qn::DbDescriptorPtr(qn::CurrentDbDescriptor());
    qn::SetCurrentDbDescriptor(std::make_shared<qn::DbDescriptor>(catalogue_->descriptor()));
    qn::InitObjects(nullptr, nullptr, 0, 0);
    qn::DbContext* context = qn::DefaultDbContext();
    qn::SetDefaultDbContext(context);
    const DrefList libraries = catalogue_->OfType(kTypeLibrary);
    ASSERT_EQ(libraries.size(), 1u);
    ASSERT_TRUE(AttachCopy(*catalogue_->Find(libraries[0]), &context->library));
    context->library_loaded.store(true, std::memory_order_release);
    manager_ = qn::CreateManager(0, qn::kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager_, nullptr);
    for (int type = 0; type < 256; ++type) {
      if (!qn::IS_HUNMARK(type)) continue;
      for (const qn::Dref& d : catalogue_->OfType(static_cast<uint8_t>(type))) {
        CatalogueFiller filler(manager_, *catalogue_);
        filler.SetOptions(4, qn::kGatewayConvertFlags);  // UTF-8
        const int result = qn::RunConversionEngine(filler, d);
        records_[qn::DrefText(d)] =
            result == 0 && !filler.records().empty() ? filler.records().front() : std::string();
      }
    }
  }
  static void TearDownTestSuite() {
    if (manager_) qn::CloseObject(manager_);
    if (previous_) qn::SetCurrentDbDescriptor(*previous_);
    delete previous_;
  }

  static const Catalogue* catalogue_;
  static qn::DbDescriptorPtr* previous_;
  static qn::TManager* manager_;
  static std::map<std::string, std::string> records_;  // by reference text
};

const Catalogue* CatalogueExportTest::catalogue_ = nullptr;
qn::DbDescriptorPtr* CatalogueExportTest::previous_ = nullptr;
qn::TManager* CatalogueExportTest::manager_ = nullptr;
std::map<std::string, std::string> CatalogueExportTest::records_;

TEST_F(CatalogueExportTest, EveryBibliographicRecordGivesARecord) {
  EXPECT_EQ(records_.size(), 60u + 3 + 7 + 1 + 1 + 1);  // books, sets, serial, article, thesis
  for (const auto& [ref, iso] : records_) {
    SCOPED_TRACE(ref);
    EXPECT_FALSE(iso.empty());
    const std::vector<Field> fields = Fields(iso);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.front().tag, "001");
    EXPECT_EQ(fields.front().subfields.at(0).second, ref);
  }
}

TEST_F(CatalogueExportTest, EachShapeOfTheCatalogueShowsInItsRecord) {
  // Reference, tag, subfield code and the subfield's text: the shape the
  // catalogue holds for a rule table, and what that table writes from it.
  struct Case { const char* ref; const char* tag; char code; const char* text; };
  const Case cases[] = {
      // Main entries: a person (name split after the comma), a corporate
      // body with its units and seat, a meeting with its number, date and place.
      {"b1", "100", 'j', "József"},
      {"b103", "110", 'a', "Példavárosi Egyetem"},
      {"b103", "110", 'b', "Könyvtártudományi Tanszék"},
      {"b103", "110", 'c', "Példaváros"},
      {"b60", "110", 'a', "Magyar Tudományos Akadémia"},
      {"b101", "111", 'a', "Példavárosi Könyvtári Napok"},
      {"b101", "111", 'c', "Példaváros"},
      {"b101", "111", 'n', "3."},
      // Added entries with relators: persons, corporate bodies (place in the
      // name or linked), meetings with units; several authors.
      {"b43", "700", '4', "ford."},
      {"b52", "700", 'a', "Shepard,"},
      {"b101", "710", 'a', "Példa Városi Könyvtár"},
      {"b101", "710", 'c', "Példaváros"},
      {"b101", "711", 'b', "Gyermekkönyvtári szekció"},
      {"b101", "711", '4', "közread."},
      {"b102", "700", 'a', "Próba,"},
      // Titles: non-filing article, other title information, statements of
      // responsibility, original title, works without a collective title,
      // a volume under its work's title.
      {"b102", "245", 'a', "A példa meséje"},
      {"b102", "741", 'a', "A próba meséje"},
      {"b101", "245", 'b', "= Lectures of the Example Town Library Days"},
      {"b43", "245", 'e', "ford. Gyepes Judit"},
      {"b43", "240", 'a', "The Catcher in the Rye"},
      {"b40", "245", 'a', "Párhuzamos történetek. 2. Az élet sója"},
      {"b40", "787", 'w', "a1"},
      // Multi-volume works of every shape: volumes as added titles, a title
      // and a main entry taken from the first volume, a uniform title.
      {"a1", "740", 'a', "Szabadulás"},
      {"a2", "700", 'a', "Bárczi,"},
      {"a101", "740", 'a', "Novellák"},
      {"a101", "700", '4', "ill."},
      {"a102", "245", 'a', "Példa regény"},
      {"a102", "740", 'b', "második rész"},
      {"a103", "100", 'a', "Minta,"},
      {"a103", "700", 'a', "Próba,"},
      {"a104", "130", 'a', "Példavárosi évkönyv"},
      // Edition, publication and manufacture, extent with accompanying
      // material, series within a series, ISBN with its qualifier, notes.
      {"b60", "250", 'a', "12. kiad."},
      {"b101", "260", 'b', "Példavárosi Kiadó"},
      {"b101", "260", 'e', "Példaváros"},
      {"b101", "260", 'f', "Példavárosi Nyomda"},
      {"b101", "300", 'e', "1 CD-ROM"},
      {"b101", "300", 'c', "24 cm"},
      {"b49", "440", 'a', "Harry Potter"},
      {"b49", "440", 'v', "1"},
      {"b101", "440", 'a', "Példaváros kiadványai"},
      {"b101", "020", 'i', "fűzött"},
      {"b101", "504", 'a', "Bibliogr.: p. 180-184."},
      {"b101", "505", 'a', "Tartalom: Megnyitó ; Előadások ; Műhelybeszélgetés"},
      {"b1", "500", 'a', "Első kiadás."},
      {"ed1", "504", 'a', "Irodalom a 18. oldalon."},
      {"dd1", "504", 'a', "Hivatkozások: 198-212. fol."},
      {"dd1", "505", 'a', "Tart.: Bevezetés ; A felmérés ; Eredmények"},
      {"b102", "505", 'a', "Részek: A példa meséje ; A próba meséje"},
      {"b43", "041", 'h', "eng"},
      {"b1", "080", 'a', "894.511-2"},
      {"b101", "680", 'a', "konferencia-kiadvány"},  // a UDC auxiliary explained
      // Subjects of every kind.
      {"ed1", "600", 'a', "Petőfi,"},
      {"ed1", "610", 'c', "Példaváros"},
      {"ed1", "611", 'a', "Példavárosi Könyvtári Napok"},
      {"ed1", "630", 'a', "János vitéz"},
      {"ed1", "651", 'a', "Példaváros"},
      {"ed1", "653", 'a', "olvasásnépszerűsítés"},
      {"ed1", "654", 'a', "tanulmány"},
      {"b1", "653", 'a', "dráma"},
      // The article's host item, an electronic location, a dissertation.
      {"ed1", "773", 't', "Példavárosi Könyvtári Szemle"},
      {"ed1", "773", 'x', "2000-0006"},
      {"ed1", "856", 'u', "https://konyvtar.example/szemle/2020/3/12"},
      {"dd1", "502", 'a', nullptr},
      // Holdings: the library's own copies in every branch, with call numbers.
      {"b60", "852", 'm', "811.511.141 M 87"},
      {"b60", "876", 'p', "100100000117"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.tag + " $" + c.code);
    auto it = records_.find(c.ref);
    ASSERT_NE(it, records_.end());
    bool found = false;
    for (const Field& f : Fields(it->second))
      for (const auto& [code, text] : f.subfields)
        found = found || (f.tag == c.tag && code == c.code && (!c.text || text == c.text));
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace qnsim
