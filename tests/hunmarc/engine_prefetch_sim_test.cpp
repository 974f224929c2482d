// The conversion's reads of linked records against the simulated server, in
// HunMARC and in MARC21: the records a record's tables follow are read ahead
// in batches, so that they reach the conversion without a wait of their own,
// while every record converts into the same bytes as with one read after
// another, and the server sees the same record reads plus at most the
// records read ahead and not used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/linmod.h"
#include "cltnet/netcore_test_util.h"
#include "cltnet/pcodes.h"
#include "hunmarc/clientfill.h"
#include "prog/dbcontext.h"
#include "qnsim/catalogue.h"
#include "support/association_thread.h"
#include "support/sim_session_fixture.h"

namespace qn {
namespace {

// The gateway's conversion object with nothing read ahead: one read, one wait.
class OneByOneFiller : public CClientFillHun {
 public:
  using CClientFillHun::CClientFillHun;
  void PrefetchRecords(std::span<const Dref>) override {}
};

class EnginePrefetchSimTest : public test::SimSessionTest {
 protected:
  void OnThread(const std::function<void()>& work) {
    test::RunOnAssociationThread(work, &context_, true, 20000);
  }

  // The references of the srReadRec requests the server saw from `from` on.
  std::multiset<std::string> ReadsSince(size_t from) {
    std::multiset<std::string> out;
    const std::vector<qnsim::SimPacket> sent = server_.packets();
    for (size_t i = from; i < sent.size(); ++i) {
      if (sent[i].code() != srReadRec || sent[i].payload.size() < 10) continue;
      Dref d{};
      std::memcpy(d.bytes, sent[i].payload.data() + 4, sizeof d.bytes);
      out.insert(DrefText(d));
    }
    return out;
  }

  DbContext context_;
};

TEST_F(EnginePrefetchSimTest, LinkedRecordsComeInBatchesAndConvertIntoTheSameBytes) {
  std::vector<Dref> records;
  for (int type = 0; type < 256; ++type)
    if (IS_HUNMARK(type))
      for (const Dref& d : catalogue_->OfType(static_cast<uint8_t>(type))) records.push_back(d);
  ASSERT_FALSE(records.empty());

  for (const uint32_t flags : {kGatewayConvertFlags, kGatewayConvertFlags | kExpMarc21Bits}) {
    SCOPED_TRACE(flags);
    size_t batched = 0, batched_records = 0, unused = 0;
    OnThread([&] {
      // The library identity is read once for the process: before the counting.
      { OneByOneFiller warm(manager_); }
      for (const Dref& d : records) {
        SCOPED_TRACE(DrefText(d));
        size_t mark = server_.packets().size();
        OneByOneFiller one_by_one(manager_);
        one_by_one.SetOptions(2, flags);
        ASSERT_EQ(RunConversionEngine(one_by_one, d), 0);
        const std::multiset<std::string> single_reads = ReadsSince(mark);

        mark = server_.packets().size();
        CClientFillHun ahead(manager_);
        ahead.SetOptions(2, flags);
        ASSERT_EQ(RunConversionEngine(ahead, d), 0);
        const std::multiset<std::string> batch_reads = ReadsSince(mark);

        EXPECT_FALSE(ahead.records().empty());
        EXPECT_EQ(ahead.records(), one_by_one.records());
        const CPrefetchedRecords::Counts& counts = ahead.PrefetchCounts();
        EXPECT_EQ(counts.kept, counts.taken + counts.dropped);
        // The same reads, and beside them only the records read ahead in vain.
        EXPECT_TRUE(std::includes(batch_reads.begin(), batch_reads.end(), single_reads.begin(),
                                  single_reads.end()));
        EXPECT_EQ(batch_reads.size(), single_reads.size() + counts.dropped);
        if (counts.taken >= 2) ++batched;
        batched_records += counts.taken;
        unused += counts.dropped;
      }
    });
    std::printf(
        "%zu of %zu conversions took linked records from batches, %zu records in all; "
        "%zu read ahead in vain\n",
        batched, records.size(), batched_records, unused);
    // Most of the sample's conversions follow two or more links of one table.
    EXPECT_GE(batched, records.size() / 2);
    EXPECT_GT(batched_records, 2 * records.size());
    EXPECT_LT(unused, batched_records / 10);
  }
}

}  // namespace
}  // namespace qn
