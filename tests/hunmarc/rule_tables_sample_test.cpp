// The built-in rule tables over every record of the simulated server's sample
// catalogue, in both dialects and under the option words that reach the
// different tables: every build ends with a known code, every record built is
// sound ISO 2709 that YAZ's decoder reads, and Convert with the walk over
// linked and parent records ends.
#include <gtest/gtest.h>
#include <yaz/marcdisp.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/packet.h"
#include "common/dbdesc.h"
#include "common/dref.h"
#include "hunmarc/clientfill.h"
#include "hunmarc/engine.h"
#include "lab/lab_record.h"
#include "qnsim/catalogue.h"

namespace qn {
namespace {

// A conversion that reads its records from the catalogue.
class CatalogueFill : public CFillHun {
 public:
  CatalogueFill(TManager* manager, const qnsim::Catalogue& catalogue)
      : CFillHun(manager), catalogue_(catalogue) {}
  int ReadRecord(LabHandle* handle, const Dref* dref) override {
    lr_free(handle);
    ++reads;
    const qnsim::SimRecord* record = dref ? catalogue_.Find(*dref) : nullptr;
    if (!record) return 1;
    uint8_t* packet = NewPacket(record->buffer.size());
    if (!packet) return 1;
    PacketView(packet).PutBytes(0, record->buffer.data(), record->buffer.size());
    return lr_attach(handle, packet) ? 0 : 1;
  }
  void EmitRecord(LabHandle* r) override {
    std::string out;
    codes.push_back(BuildRecord(out, r->buffer));
    char id[32];
    emitted.insert(FormatDref(rec_dref(r->buffer).value_or(Dref{}), id, sizeof id));
  }
  int reads = 0;
  std::vector<int> codes;
  std::set<std::string> emitted;

 private:
  const qnsim::Catalogue& catalogue_;
};

// YAZ reads the record, and its leader length is the record's.
bool SoundIso2709(const std::string& text) {
  if (text.size() < 25 || text.back() != '\x1D') return false;
  if (std::stoul(text.substr(0, 5)) != text.size()) return false;
  yaz_marc_t mt = yaz_marc_create();
  const char* result = nullptr;
  size_t length = 0;
  const int r = yaz_marc_decode_buf(mt, text.data(), static_cast<int>(text.size()), &result,
                                    &length);
  yaz_marc_destroy(mt);
  return r > 0 && length > 0;
}

class RuleTablesSampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    // Records come from the catalogue; the manager is only the facade's own.
    manager_ = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    ASSERT_NE(manager_, nullptr);
    catalogue_ = qnsim::Catalogue::Sample();
    ASSERT_NE(catalogue_, nullptr);
    previous_ = CurrentDbDescriptor();
    SetCurrentDbDescriptor(std::make_shared<DbDescriptor>(catalogue_->descriptor()));
  }
  void TearDown() override {
    CloseObject(manager_);
    SetCurrentDbDescriptor(previous_);
  }

  TManager* manager_ = nullptr;
  std::shared_ptr<const qnsim::Catalogue> catalogue_;
  DbDescriptorPtr previous_;
};

TEST_F(RuleTablesSampleTest, EveryRecordBuildsSoundlyInBothDialectsUnderEveryOptionSet) {
  const uint32_t optionSets[] = {
      kGatewayConvertFlags,                                        // the gateway's
      kExpCopies | kExpOwnCopies | kExpForeignCopies | kExpSpecialCopies,
      kExpCopies | kExpOwnCopies | kExpForeignCopies | kExpCorvinaCopies,
      0,
  };
  std::map<uint32_t, int> built;  // records built, by option word
  size_t records = 0;
  for (unsigned type = 0; type < 256; ++type) {
    for (const Dref& ref : catalogue_->OfType(static_cast<uint8_t>(type))) {
      ++records;
      const qnsim::SimRecord* record = catalogue_->Find(ref);
      ASSERT_NE(record, nullptr);
      for (uint32_t options : optionSets) {
        for (uint32_t dialect : {0u, kExpMarc21}) {
          char id[32];
          SCOPED_TRACE(FormatDref(ref, id, sizeof id));
          CatalogueFill fill(manager_, *catalogue_);
          fill.SetOptions(2, options | dialect);
          LabHandle h;
          ASSERT_EQ(fill.ReadRecord(&h, &ref), 0);
          std::string out;
          const int code = fill.BuildRecord(out, h.buffer);
          EXPECT_TRUE(code == 0 || code == kFillNothing || code == kFillNoLeader)
              << "type " << type << " code " << code;
          if (code != 0) continue;
          ++built[options | dialect];
          EXPECT_TRUE(SoundIso2709(out)) << "type " << type << " options " << std::hex
                                         << (options | dialect);
        }
      }
    }
  }
  ASSERT_GT(records, 60u);
  // Every bibliographic record of the sample converts under the gateway's
  // options, in HunMARC and in MARC21.
  size_t bibliographic = 0;
  for (unsigned type = 0; type < 256; ++type)
    if (IS_HUNMARK(static_cast<int>(type)))
      bibliographic += catalogue_->OfType(static_cast<uint8_t>(type)).size();
  EXPECT_GE(static_cast<size_t>(built[kGatewayConvertFlags]), bibliographic);
  EXPECT_GE(static_cast<size_t>(built[kGatewayConvertFlags | kExpMarc21]), bibliographic);
}

TEST_F(RuleTablesSampleTest, ConvertWithEveryWalkEndsAndEmitsEachRecordOnce) {
  const uint32_t walk = kExpLinkedRecords | kExpParentRecords | kExpRereadY;
  size_t converts = 0, emits = 0;
  for (unsigned type = 0; type < 256; ++type) {
    for (const Dref& ref : catalogue_->OfType(static_cast<uint8_t>(type))) {
      for (uint32_t dialect : {0u, kExpMarc21}) {
        CatalogueFill fill(manager_, *catalogue_);
        fill.SetOptions(2, kGatewayConvertFlags | walk | dialect);
        EXPECT_EQ(fill.Convert(ref), 0);
        ++converts;
        emits += fill.codes.size();
        // Each record the walk reaches is emitted once.
        EXPECT_EQ(fill.codes.size(), fill.emitted.size()) << "type " << type;
        for (int code : fill.codes)
          EXPECT_TRUE(code == 0 || code == kFillNothing || code == kFillNoLeader) << code;
      }
    }
  }
  // The walk reached linked and parent records beside the ones asked for.
  EXPECT_GT(emits, converts);
}

}  // namespace
}  // namespace qn
