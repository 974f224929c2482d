// The simulated server's generated large hit set (`--big-set N`): a query
// that asks for it gets a hit set of N distinct references, its key list
// starts at any of them, and each reads as a record carrying its own
// reference; without the option the word is an ordinary search term.
#include <gtest/gtest.h>

#include <cstring>

#include "lab/lab_record.h"
#include "qnsim/big_set.h"
#include "qnsim/catalogue.h"
#include "qnsim/protocol.h"
#include "qnsim/session.h"
#include "support/qnsim_client.h"
#include "support/qnsim_requests.h"

namespace qnsim {
namespace {

using qnsim_test::ExpKeysRequest;
using qnsim_test::Get16;
using qnsim_test::Get32;
using qnsim_test::QueryRequest;
using qnsim_test::RawSimClient;
using qnsim_test::ReadRequest;

constexpr size_t kRecords = 500;

TEST(QnsimBigSet, AQueryForItGetsNDistinctReadableReferences) {
  auto catalogue = Catalogue::Sample();
  ASSERT_TRUE(catalogue);
  auto big = BigSet::Make(*catalogue, kRecords);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->hits().size(), kRecords);
  for (size_t i = 1; i < kRecords; ++i)
    ASSERT_LT(DrefOrder(big->hits()[i - 1]), DrefOrder(big->hits()[i])) << i;
  EXPECT_EQ(catalogue->Find(big->hits().front()), nullptr);  // none is a sample record

  SimServer sim;
  Session::Options options;
  options.big_set = big;
  Session session(sim, catalogue, options);
  ASSERT_TRUE(sim.Listen());
  RawSimClient c(sim.port());
  ASSERT_TRUE(c.connected());

  for (const char* where : {"CIM=\"bigset\"", "SZAVAK=\"BigSet\""}) {
    SCOPED_TRACE(where);
    auto a = c.Ask(QueryRequest(std::string("KERESS hunmarc REKORDOKAT AHOL ") + where));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->code(), kApThNew);
    EXPECT_EQ(Get32(a->payload, 4), kRecords);
    const uint16_t hit_set = Get16(a->payload, 2);

    // The list from item 300 on starts at that reference.
    const qn::Dref start = big->hits()[300];
    auto keys = c.Ask(ExpKeysRequest(hit_set, start.bytes));
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->code(), kApExpKeys);
    EXPECT_EQ(Get32(keys->payload, 52), kRecords);
    const size_t item = Get16(keys->payload, 71 + 2 * Get16(keys->payload, 60));
    EXPECT_EQ(std::memcmp(&keys->payload[item + 4], start.bytes, 6), 0);
  }

  // A generated reference reads as a record that names it.
  const qn::Dref d = big->hits()[kRecords - 1];
  auto rec = c.Ask(ReadRequest(d));
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->code(), kApRecord);
  // The answer's payload is a plain buffer (no packet around it): the
  // record header's reference is read from its bytes.
  ASSERT_GE(rec->payload.size(), qn::kLabDrefOff + sizeof d.bytes);
  qn::Dref named;
  std::memcpy(named.bytes, &rec->payload[qn::kLabDrefOff], sizeof named.bytes);
  EXPECT_EQ(DrefOrder(named), DrefOrder(d));
  EXPECT_EQ(session.stats().expkeys_requests, 2);

  // References next to the generated ones are no records.
  const struct {
    const char* what;
    qn::Dref d;
  } strangers[] = {
      {"one past the last", qn::Dref::Make(BigSet::kFirstNumber + kRecords, kTypeBook, 1)},
      {"one before the first", qn::Dref::Make(BigSet::kFirstNumber - 1, kTypeBook, 1)},
      {"another type", qn::Dref::Make(BigSet::kFirstNumber, kTypePerson, 1)},
      {"another sub-number", qn::Dref::Make(BigSet::kFirstNumber, kTypeBook, 2)},
  };
  for (const auto& s : strangers) {
    SCOPED_TRACE(s.what);
    EXPECT_FALSE(big->Find(s.d));
    auto none = c.Ask(ReadRequest(s.d));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->code(), kSaError);
    EXPECT_EQ(Get16(none->payload, 4), kErrInvRecNum);
  }
}

TEST(QnsimBigSet, WithoutTheOptionTheWordIsAnOrdinaryTerm) {
  auto catalogue = Catalogue::Sample();
  ASSERT_TRUE(catalogue);
  SimServer sim;
  Session session(sim, catalogue);
  ASSERT_TRUE(sim.Listen());
  RawSimClient c(sim.port());
  auto a = c.Ask(QueryRequest("KERESS hunmarc REKORDOKAT AHOL CIM=\"bigset\""));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->code(), kSaError);
}

}  // namespace
}  // namespace qnsim
