// Event commands: the name table and the printable form of a command.
#include "client/evcodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qn {
namespace {

// Checks the bracketed text FormatCommand makes for a command and the table of names behind it.
// This helper formats into a zeroed local buffer of 32 bytes, so size must not exceed 32.
std::string Format(uint16_t command, size_t size = 32) {
  char buf[32] = {};
  FormatCommand(command, buf, size);
  return buf;
}

// Some commands without a name are shown as an offset from cmuNull: 12798 - 8192 = 4606, although
// cmvNull at 12288 is nearer.
TEST(EventCodes, FormatTable) {
  struct Case {
    uint16_t command;
    const char* text;
  } cases[] = {
      {cmNothing, "[cmNothing]"},     {cmInit, "[cmInit]"},
      {8192, "[cmuNull]"},            {8193, "[cmuNull+1]"},
      {12288, "[cmvNull]"},           {12798, "[cmuNull+4606]"},
      {12799, "[cmvLastComm]"},       {12800, "[12800]"},
      {100, "[100]"},                 {65535, "[65535]"},
      {_cmSignal, "[_cmSignal]"},     {cmSignal, "[cmSignal]"},
      {cmMenu13, "[cmMenu13]"},       {cmBad, "[cmBad]"},
      {cmNetworkStatus, "[cmNetworkStatus]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.command), c.text) << c.command;
}

TEST(EventCodes, FormatIsCutToTheBuffer) {
  char buf[8];
  // The result counts the characters written without the closing zero: 7 of the 8 bytes.
  EXPECT_EQ(FormatCommand(cmNetworkStatus, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "[cmNetw");
  // With size 0 there is no room even for the closing zero.
  EXPECT_EQ(FormatCommand(cmInit, buf, 0), 0);
}

TEST(EventCodes, TableHoldsEachCommandOnce) {
  auto table = CommandTable();
  EXPECT_EQ(table.size(), 287u);
  // insert reports false in second for a value already present, which exposes a duplicate row.
  std::set<uint16_t> commands;
  std::set<std::string> names;
  for (const auto& row : table) {
    EXPECT_TRUE(commands.insert(row.command).second) << row.command;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
  EXPECT_NE(_cmSignal, cmSignal);
  // The numbered menu commands count down from cmMenu.
  EXPECT_EQ(cmMenu - cmMenu1, 1);
  EXPECT_EQ(cmMenu - cmMenu13, 13);
  EXPECT_STREQ(FindCommandName(3663), "cmStart");
  EXPECT_EQ(FindCommandName(86), nullptr);
}

}  // namespace
}  // namespace qn
