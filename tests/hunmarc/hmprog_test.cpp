// The program facade without a server: the library identity texts from a
// library record, the progress text and its rate, the key walk that was never
// begun, and who closes the connection.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "client/manager.h"
#include "client/objects.h"
#include "common/dbdesc.h"
#include "hunmarc/hmprog.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "platform/tick.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue.h"

namespace qn {
namespace {

class HmProgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitObjects(nullptr, nullptr, 0, 0); }
  void SetUp() override {
    catalogue_ = qnsim::Catalogue::Sample();
    ASSERT_NE(catalogue_, nullptr);
    previous_ = CurrentDbDescriptor();
    SetCurrentDbDescriptor(std::make_shared<DbDescriptor>(catalogue_->descriptor()));
  }
  void TearDown() override { SetCurrentDbDescriptor(previous_); }

  std::shared_ptr<const qnsim::Catalogue> catalogue_;
  DbDescriptorPtr previous_;
};

TEST_F(HmProgTest, IdentityTextsFromTheLibraryRecord) {
  struct Case {
    std::optional<std::string> field32, field87;
    std::string text1, text2;
  };
  const Case cases[] = {
      {"00 12", "00 W", "12", "00 W"},  // leading zeros and blanks go from the first text only
      {"0 0 0", std::nullopt, "", ""},  // nothing but zeros and blanks
      {std::nullopt, "K1", "", "K1"},   // no field 32
      {"A0 1", "", "A0 1", ""},         // only the leading run is removed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text1 + "|" + c.text2);
    LabHandle h;
    ASSERT_EQ(lr_new_empty(&h, qnsim::kTypeLibrary), 1);
    if (c.field32) {
      ASSERT_GT(lm_cstr(&h, 32, Latin2ToInternal(*c.field32).c_str()), 0);
    }
    if (c.field87) {
      ASSERT_NE(lm_cstr(&h, 87, Latin2ToInternal(*c.field87).c_str()), 0);
    }
    std::string t1 = "stale", t2 = "stale";
    EXPECT_TRUE(CLibraryIdentity::FillFrom(h, t1, t2));
    EXPECT_EQ(t1, c.text1);
    EXPECT_EQ(t2, c.text2);
  }
  // Accented letters come out as ISO 8859-2.
  LabHandle h;
  ASSERT_EQ(lr_new_empty(&h, qnsim::kTypeLibrary), 1);
  ASSERT_GT(lm_cstr(&h, 87, Latin2ToInternal("\xC1rv\xED" "z").c_str()), 0);
  std::string t1, t2;
  CLibraryIdentity::FillFrom(h, t1, t2);
  EXPECT_EQ(t2, "\xC1rv\xED" "z");
}

TEST_F(HmProgTest, ProgressTextShowsTimeAndRate) {
  port::TestTick tick(5000);
  CHmProg prog(nullptr);
  std::string text;
  EXPECT_EQ(prog.ProgressText(text), "(0:00,   0 rek/mp) ");

  prog.TakeTime(0, 0, 0);
  tick.Advance(125000);  // 2 minutes 5 seconds
  prog.TakeTime(0, 0, 0);
  *prog.RecordCounter() = 2500;
  // 12501 hundredths (1 at the start): 2500 * 100 / 12501 = 19 records a second.
  EXPECT_EQ(prog.ProgressText(text), "(2:05,  19 rek/mp) ");
  // A counter set back below the rate's base moves the base down with it.
  *prog.RecordCounter() = 0;
  EXPECT_EQ(prog.ProgressText(text), "(2:05,   0 rek/mp) ");
  *prog.RecordCounter() = 12501;
  EXPECT_EQ(prog.ProgressText(text), "(2:05, 100 rek/mp) ");
}

TEST_F(HmProgTest, ConnectionIsClosedOnlyWhenOwned) {
  {
    CHmProg prog(nullptr);
    ASSERT_TRUE(prog.owns_connection());
    TManager* own = prog.GetConnection();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(IsObjectValid(own), 0u);
    prog.CloseConnection();
    EXPECT_EQ(prog.GetConnection(), nullptr);
    prog.CloseConnection();  // nothing more to close; the destructor neither
  }
  TManager* borrowed = CreateManager(0, kManagerNoThread, nullptr, nullptr);
  ASSERT_NE(borrowed, nullptr);
  {
    CHmProg prog(borrowed);
    EXPECT_FALSE(prog.owns_connection());
    prog.CloseConnection();
    EXPECT_EQ(prog.GetConnection(), borrowed);
    // No walk has begun: nothing to deliver, and nothing is asked.
    char buffer[kProgKeyTextSize] = {};
    Dref pos{};
    EXPECT_EQ(prog.NextKey(0, &pos, buffer, 0, 0), nullptr);
  }
  EXPECT_NE(IsObjectValid(borrowed), 0u);
  CloseObject(borrowed);
}

}  // namespace
}  // namespace qn
