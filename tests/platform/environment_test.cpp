// Environment variables, their expansion in text, and local time.
#include "platform/environment.h"
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qn::port {
namespace {

TEST(Environment, SetReadAndRemove) {
  EXPECT_TRUE(SetEnv("QN_TEST_VALUE", "a b"));
  EXPECT_EQ(GetEnv("QN_TEST_VALUE"), "a b");
  EXPECT_TRUE(SetEnv("QN_TEST_VALUE", ""));
  EXPECT_EQ(GetEnv("QN_TEST_VALUE"), "");  // set but empty is not "not set"
  EXPECT_TRUE(UnsetEnv("QN_TEST_VALUE"));
  EXPECT_FALSE(GetEnv("QN_TEST_VALUE"));
  EXPECT_FALSE(SetEnv("BAD=NAME", "x"));
}

TEST(Environment, ExpansionOfReferences) {
  SetEnv("QN_HOME", "/srv/qn");
  SetEnv("QN_SVC", "z3950");
  UnsetEnv("QN_UNSET");
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%QN_HOME%\\crash", "/srv/qn\\crash"},
      {"%QN_HOME%/%QN_SVC%", "/srv/qn/z3950"},
      {"$QN_HOME/log_$QN_SVC.txt", "/srv/qn/log_z3950.txt"},
      {"%QN_UNSET%%QN_SVC%", "%QN_UNSET%z3950"},  // kept whole, the scan goes on after it
      {"$QN_UNSET/x", "$QN_UNSET/x"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"$1 and $ and $", "$1 and $ and $"},
      {"trailing %QN_HOME", "trailing %QN_HOME"},
      {"$QN_HOMEX", "$QN_HOMEX"},  // names run to the last name character
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironment(c.text), c.expanded) << c.text;
}

TEST(LocalTime, BrokenDownInTheLocalZone) {
  const auto old_tz = GetEnv("TZ");
  SetEnv("TZ", "UTC0");
  tzset();
  const LocalTime utc = ToLocalTime(1798761598);  // 2026-12-31 23:59:58 UTC
  EXPECT_EQ(utc.year, 2026u);
  EXPECT_EQ(utc.month, 12u);
  EXPECT_EQ(utc.day, 31u);
  EXPECT_EQ(utc.hour, 23u);
  EXPECT_EQ(utc.minute, 59u);
  EXPECT_EQ(utc.second, 58u);

  SetEnv("TZ", "CET-1");
  tzset();
  const LocalTime cet = ToLocalTime(1798761598);  // an hour later: the next year
  EXPECT_EQ(cet.year, 2027u);
  EXPECT_EQ(cet.month, 1u);
  EXPECT_EQ(cet.day, 1u);
  EXPECT_EQ(cet.hour, 0u);

  const LocalTime now = GetLocalTime();
  EXPECT_GE(now.year, 2024u);
  EXPECT_GE(now.month, 1u);
  EXPECT_LE(now.month, 12u);
  if (old_tz) SetEnv("TZ", *old_tz); else UnsetEnv("TZ");
  tzset();
}

}  // namespace
}  // namespace qn::port
