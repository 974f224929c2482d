// Names of packet codes, server error codes and object kinds.
#include "cltnet/pcodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qn {
namespace {

TEST(PacketCodes, NamesAtTheEdgesOfTheGroups) {
  // The cases sit on both sides of the group limits. A "+n" name counts from the group's last code
  // with a name of its own: 0x0315 is srIdx+1 and 0x0318 is srIdx+4, both from 0x0314. With the
  // top bit set, an unknown code is reported as an answer and not as a request.
  struct Case { uint16_t code; const char* name; };
  const Case cases[] = {
      {0x0000, "rp0Th"},          {0x0018, "srTh+2"},
      {0x0019, "INVALID RequestPacket"}, {0x0500, "INVALID RequestPacket"},
      {0x7FFF, "INVALID RequestPacket"}, {0x0200, "srNewRec"},
      {0x8200, "apRecord"},       {0x8FF0, "saError"},
      {0x8FF1, "saNoMem"},        {0x8FF2, "INVALID AnswerPacket"},
      {0x8407, "apPrt+2"},        {0x8408, "INVALID AnswerPacket"},
      {0x0110, "srKillPck"},      {0x0104, "srLogIn"},
      {0x8110, "apWinModule"},    {0x8307, "apExpKeys"},
      {0x030E, "srGetExpKeys"},   {0x0315, "srIdx+1"},
      {0x0318, "srIdx+4"},        {0x8209, "apDat+1"},
      {0x0127, "srSys+2"},        {0x811C, "apSys+2"},
  };
  for (const auto& c : cases) EXPECT_STREQ(PacketName(c.code), c.name) << std::hex << c.code;
  EXPECT_EQ(srKillPck, 0x0110);
  EXPECT_EQ(apOk, 0x8202);
  EXPECT_EQ(apQCompileError, 0x8116);
  EXPECT_EQ(srGetExpKeys, 0x030E);
}

TEST(PacketCodes, EveryNamedCodeHasItsOwnName) {
  // Walking all codes: every valid code is named, and no two codes share a name
  // except the fallbacks.
  std::set<std::string> seen;
  // The counter is wider than the code because a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    std::string name = PacketName(static_cast<uint16_t>(code));
    ASSERT_FALSE(name.empty());
    if (name.rfind("INVALID", 0) == 0) continue;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  // One term for each run of valid codes, 187 in all; the first 25 are 0x0000 to 0x0018. A code
  // added to a run needs its term raised here.
  EXPECT_EQ(seen.size(), 25u + 40 + 18 + 25 + 7 + 7 + 29 + 13 + 13 + 8 + 2);
}

TEST(PacketCodes, ErrorNames) {
  struct Case { uint16_t code; const char* name; };
  // Each gap in the numbering is tried next to its neighbours, such as 73 between 72 and 74, so a
  // table shifted by one entry would show.
  const Case cases[] = {
      {0, "errNothing"},      {72, "FILE_CLOSED"},   {73, "ERROR_UNKNOWN"},
      {74, "NO_LOCK_MEM"},    {83, "KEY_NOT_FOUND"}, {109, "errDbDescLoad"},
      {160, "RECORD_REF_CHANGED"}, {161, "ERROR_UNKNOWN"}, {200, "ERROR_UNKNOWN"},
      {201, "errNoMem"},      {221, "errInvalidParameter"}, {222, "ERROR_UNKNOWN"},
      {0xFFFF, "ERROR_UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorName(c.code), c.name) << c.code;
}

TEST(PacketCodes, ObjectKinds) {
  EXPECT_STREQ(ObjectTypeName(4135), "otManager");
  EXPECT_STREQ(ObjectTypeName(4120), "otObj");
  EXPECT_STREQ(ObjectTypeName(4121), "<unknown>");
  // The lookup by name ignores case but needs the whole name, and 0 means not found.
  EXPECT_EQ(ObjectTypeByName("OTMANAGER"), 4135u);
  EXPECT_EQ(ObjectTypeByName("otText"), 4098u);
  EXPECT_EQ(ObjectTypeByName(""), 0u);
  EXPECT_EQ(ObjectTypeByName("otManagerX"), 0u);
}

}  // namespace
}  // namespace qn
