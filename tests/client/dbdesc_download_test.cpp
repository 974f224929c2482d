// The descriptor download: 32-bit chunks joined and loaded through a temporary
// file, every chunk read within its payload, and 16-bit part pairs relocated
// and merged.
#include "client/dbdesc_download.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/dbdesc_loader.h"
#include "platform/temp_file.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

using Step = DbdescDownload::Step;

// Feeds hand-built packets to a DbdescDownload and checks the step it answers, its error text, the
// current descriptor and the files left in the temporary folder. The 32-bit tests cut a sample
// module from disk into chunks, with TMPDIR pointed at a private folder. The 16-bit tests need no
// module file: they lay out a data segment and its relocation table in memory. A loaded descriptor
// is reached through CurrentDbDescriptor(), not through the download, so each group of tests has
// to unload what it loaded.
const std::string kSampleModule =
    std::string(QNZ_SOURCE_DIR) + "/tests/fixtures/dbdesc/qnsample.dxm";

// A file that cannot be opened gives an empty vector rather than an error; the size check in SetUp
// catches that.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One apWinModule chunk; declared_size stands in the Size field.
std::vector<uint8_t> Chunk(uint16_t num, uint16_t sum_num, uint32_t sum_size,
                           const uint8_t* data, uint16_t size, int declared_size = -1) {
  std::vector<uint8_t> p(kWinModuleHeadSize + size, 0);
  StoreU16(p.data(), kApWinModule);
  StoreU16(p.data() + 2, num);
  StoreU16(p.data() + 4, sum_num);
  // The default of -1 puts the true size in the field. Passing 200 with 100 bytes of data makes a
  // header that claims more than the vector holds.
  StoreU16(p.data() + 6, declared_size < 0 ? size : static_cast<uint16_t>(declared_size));
  StoreU32(p.data() + 8, sum_size);
  std::memcpy(p.data() + 16, "dbdescs", 7);
  if (size) std::memcpy(p.data() + kWinModuleHeadSize, data, size);
  return p;
}

// The view borrows the vector's bytes. In OnWinModule(View(Chunk(...))) the temporary vector lives
// until the whole call expression ends, so the view holds for that one call.
ByteView View(const std::vector<uint8_t>& v) { return ByteView(v.data(), v.size()); }

// The files in the temporary folder whose names begin with "dbdesc".
std::set<std::string> DbdescTempFiles(const std::string& folder) {
  std::set<std::string> names;
  // A folder that cannot be opened gives an empty set, the same answer as a folder without such
  // files.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "dbdesc", 6) == 0) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Gives each test a TMPDIR of its own and puts the old one back, so that a file found there comes
// from the running test.
class DbdescDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = port::TempFile::Create({}, "dldir");
    ASSERT_TRUE(dir);
    // The temporary file lends its unique path; the suffix keeps the folder's name apart from the
    // file itself.
    folder_ = dir->path() + ".d";
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    // The text is copied because a later setenv may invalidate the pointer getenv returned.
    // had_tmpdir_ tells an unset variable from an empty one.
    old_tmpdir_ = old ? old : "";
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", folder_.c_str(), 1);
    module_ = ReadFile(kSampleModule);
    // Stops here when the sample is missing. The tests also read fixed runs of 100 bytes from the
    // module's start and need it to be that long.
    ASSERT_GT(module_.size(), 1000u);
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // rmdir takes away only an empty folder, so this counts on the download having removed its
    // file.
    rmdir(folder_.c_str());
    // Needed for tests that end with a descriptor still loaded.
    UnloadDbdesc();
  }
  // Feeds the module in chunks of `piece` bytes; the step of the last chunk.
  Step Feed(DbdescDownload& dl, size_t piece) {
    // Rounds up, so a partial last piece gets its own chunk: 2500 bytes in pieces of 1000 give
    // (2500 + 999) / 1000 = 3. piece must not be 0.
    uint16_t count = static_cast<uint16_t>((module_.size() + piece - 1) / piece);
    Step step = Step::kFailed;
    for (uint16_t i = 0; i < count; ++i) {
      size_t off = i * piece;
      // The last chunk takes what is left: at offset 2000 of 2500 that is min(1000, 500) = 500.
      // Chunk sizes are 16-bit, so a piece, even one that is the whole module, must not exceed
      // 65535.
      uint16_t n = static_cast<uint16_t>(std::min(piece, module_.size() - off));
      step = dl.OnWinModule(View(Chunk(i, count, module_.size(), module_.data() + off, n)));
      // A step other than kWaiting before the last chunk ends the feeding, so the caller sees that
      // step and not a later one.
      if (i + 1 < count && step != Step::kWaiting) return step;
    }
    return step;
  }

  std::string folder_, old_tmpdir_;
  bool had_tmpdir_ = false;
  std::vector<uint8_t> module_;
};

TEST_F(DbdescDownloadTest, ChunksJoinIntoTheLoadedDescriptorAndTheFileGoes) {
  for (size_t piece : {size_t(60000), size_t(1000), size_t(0)}) {
    if (piece == 0) piece = module_.size();  // a module of one chunk
    DbdescDownload dl;
    dl.Start("dbdescs");
    EXPECT_EQ(dl.module_kind(), 's');
    EXPECT_EQ(Feed(dl, piece), Step::kLoaded) << piece << ": " << dl.error();
    DbDescriptorPtr d = CurrentDbDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "QNSAMPLE");
    EXPECT_TRUE(DbdescTempFiles(folder_).empty()) << "the temporary file is removed";
    // d still points to the descriptor here: Clear takes it out of use even while a caller holds
    // it.
    dl.Clear();
    EXPECT_EQ(CurrentDbDescriptor(), nullptr);
  }
}

TEST_F(DbdescDownloadTest, AModuleTheLoaderRefusesFailsAndLeavesNoFile) {
  std::vector<uint8_t> junk(100, 0x41);
  DbdescDownload dl;
  dl.Start("dbdescs");
  // One chunk of 100 bytes with 100 announced passes the chunk checks, so the refusal comes from
  // the loader, as the error text shows.
  EXPECT_EQ(dl.OnWinModule(View(Chunk(0, 1, 100, junk.data(), 100))), Step::kFailed);
  EXPECT_EQ(dl.error(), "cannot load dbaseinfo");
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
  EXPECT_TRUE(DbdescTempFiles(folder_).empty());
}

// Each row breaks one rule, and the chunks before its last must still be accepted. In the third
// row 100 + 100 = 200 bytes overrun the announced 150. In the tail row the same 200 bytes fall
// short of 300, which cannot be known until the last chunk has come.
TEST_F(DbdescDownloadTest, MalformedChunksFailTheDownload) {
  const uint8_t* m = module_.data();
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> chunks;  // the last one fails
    const char* error;
  } cases[] = {
      {"second chunk first", {Chunk(1, 2, 200, m, 100)}, "DbDescWaiting != ap->Num"},
      {"same chunk twice", {Chunk(0, 3, 300, m, 100), Chunk(0, 3, 300, m, 100)},
       "DbDescWaiting != ap->Num"},
      {"data past the announced size", {Chunk(0, 2, 150, m, 100), Chunk(1, 2, 150, m, 100)},
       "bad module data"},
      {"size field past the payload", {Chunk(0, 2, 300, m, 100, 200)}, "bad module data"},
      {"no chunks announced", {Chunk(0, 0, 100, m, 100)}, "bad module data"},
      {"total size beyond the cap", {Chunk(0, 2, kMaxDbdescModuleSize + 1, m, 100)},
       "bad module data"},
      {"last chunk leaves a tail unwritten", {Chunk(0, 2, 300, m, 100), Chunk(1, 2, 300, m, 100)},
       "incomplete module data"},
      {"truncated head", {std::vector<uint8_t>(10, 0)}, "bad module data"},
  };
  for (const Case& c : cases) {
    // A new download for each row, so that no failure or chunk number carries over.
    DbdescDownload dl;
    dl.Start("dbdescs");
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      Step s = dl.OnWinModule(View(c.chunks[i]));
      if (i + 1 < c.chunks.size()) {
        ASSERT_EQ(s, Step::kWaiting) << c.what;
      } else {
        EXPECT_EQ(s, Step::kFailed) << c.what;
        EXPECT_EQ(dl.error(), c.error) << c.what;
      }
    }
    EXPECT_EQ(CurrentDbDescriptor(), nullptr) << c.what;
    EXPECT_TRUE(DbdescTempFiles(folder_).empty()) << c.what;
  }
}

TEST_F(DbdescDownloadTest, DataThatEndsExactlyAtTheTotalIsAccepted) {
  DbdescDownload dl;
  dl.Start("dbdescs");
  // An odd size leaves the extra byte to the second chunk: 2001 bytes split into 1000 and 1001.
  // That chunk then ends exactly at the total, the limit that the row with data past the announced
  // size oversteps.
  size_t half = module_.size() / 2;
  ASSERT_EQ(dl.OnWinModule(View(Chunk(0, 2, module_.size(), module_.data(), half))),
            Step::kWaiting);
  EXPECT_EQ(dl.OnWinModule(View(Chunk(1, 2, module_.size(), module_.data() + half,
                                      module_.size() - half))),
            Step::kLoaded);
}

TEST_F(DbdescDownloadTest, AFolderThatCannotTakeTheFileFailsWithThePathAndSize) {
  // The subfolder is never made, so creating a file in it fails even for root, whom missing write
  // permission would not stop.
  setenv("TMPDIR", (folder_ + "/missing").c_str(), 1);
  DbdescDownload dl;
  dl.Start("dbdescs");
  // Feed returns the first step that is not kWaiting, so the test does not depend on which chunk
  // makes the download open its file.
  EXPECT_EQ(Feed(dl, 60000), Step::kFailed);
  EXPECT_NE(dl.error().find(folder_ + "/missing"), std::string::npos) << dl.error();
  EXPECT_NE(dl.error().find(" size:" + std::to_string(module_.size())), std::string::npos);
}

// --- 16-bit module parts ---

// A 16-bit module pair whose descriptor has the given name, counts and a type
// name table; the u16 at data offset 16 leads to the cell of the descriptor.
struct Pair {
  // Both start with a 4-byte head. In body the data segment follows, so data offset n is at body
  // offset 4 + n; in table the 16-bit relocation entries follow.
  std::vector<uint8_t> body, table;
};

// The segment is zero-filled, which ends every string and leaves unset pointers null. The fixed
// places set limits: the name must fit in 10 bytes, and with an attribute table at most 12 types
// fit, since their 8-byte names start at 0x280 and the table at 0x2E0.
Pair MakePair(const char* name, uint8_t types, uint8_t kinds, bool with_type_names,
              bool attr_table, const char* attr_value = "a\x8f") {
  std::vector<uint8_t> data(0x300, 0);
  // Collects the offset of each 32-bit pointer written below; the relocation table is made from
  // it.
  std::vector<uint16_t> cells;
  // Data offset 16 holds 0x44: the descriptor's offset is in the cell at 0x40.
  StoreU16(data.data() + 16, 0x44);
  // The low half, 0x80, is where the descriptor is laid out.
  StoreU32(data.data() + 0x40, 0x7777'0080);
  // Goes in first, so its entry is always at table offset 4, which the tests of broken pairs
  // overwrite.
  cells.push_back(0x40);
  uint8_t* d = data.data() + 0x80;
  std::memcpy(d, name, std::strlen(name));
  StoreU16(d + 10, 134);
  d[14] = types;
  // Types are numbered from 10 here, so TypeName(11) is the second name, "t1".
  d[15] = 10;
  d[21] = kinds;
  d[22] = 1;
  if (with_type_names) {
    StoreU32(d + 49, 0x200);
    cells.push_back(0x80 + 49);
    for (uint8_t i = 0; i < types; ++i) {
      // For i = 1 the pointer at 0x204 leads to 0x288, which holds "t1".
      StoreU32(data.data() + 0x200 + 4 * i, 0x280 + 8 * i);
      cells.push_back(0x200 + 4 * i);
      data[0x280 + 8 * i] = 't';
      data[0x280 + 8 * i + 1] = static_cast<uint8_t>('0' + i);
    }
  }
  d[25] = 1;  // one attribute table, carried or not
  d[26] = 1;
  // Without this the pointer at 101 stays null although one table is counted: the missing table
  // that a merge can fill.
  if (attr_table) {
    StoreU32(d + 101, 0x2E0);  // one table pointer
    cells.push_back(0x80 + 101);
    StoreU32(data.data() + 0x2E0, 0x2E8);  // its list: one string, then null
    cells.push_back(0x2E0);
    StoreU32(data.data() + 0x2E8, 0x2F0);
    cells.push_back(0x2E8);
    std::memcpy(data.data() + 0x2F0, attr_value, std::strlen(attr_value));
  }
  Pair p;
  p.body.assign(4, 0);
  StoreU16(p.body.data(), kApModBody);
  p.body.insert(p.body.end(), data.begin(), data.end());
  p.table.assign(4 + 2 * cells.size(), 0);
  StoreU16(p.table.data(), kApModTbl);
  StoreU16(p.table.data() + 2, static_cast<uint16_t>(cells.size()));
  // An entry names the second 16-bit word of its pointer, so the cell at 0x40 is listed as 0x42.
  for (size_t i = 0; i < cells.size(); ++i)
    StoreU16(p.table.data() + 4 + 2 * i, static_cast<uint16_t>(cells[i] + 2));
  return p;
}

TEST(DbdescDownload16, ADbdescsPairAsksForTheSecondModuleAndBothMerge) {
  Pair first = MakePair("FIRST", 3, 5, true, false);
  Pair second = MakePair("SECOND", 2, 4, true, true);
  DbdescDownload dl;
  dl.Start("dbdescs");
  EXPECT_EQ(dl.OnModulePart(View(first.table)), Step::kWaiting);  // either order
  EXPECT_EQ(dl.OnModulePart(View(first.body)), Step::kAskSecondModule);
  // The first pair is only kept until the second arrives; nothing is loaded yet.
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
  EXPECT_EQ(dl.OnModulePart(View(second.body)), Step::kWaiting);
  ASSERT_EQ(dl.OnModulePart(View(second.table)), Step::kLoaded) << dl.error();
  DbDescriptorPtr d = CurrentDbDescriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "FIRST") << "the first pair is the descriptor";
  EXPECT_EQ(d->record_type_count, 2) << "counts become the smaller";
  EXPECT_EQ(d->kind_count, 4);
  ASSERT_TRUE(d->type_names);
  EXPECT_EQ(d->type_names->size(), 2u);
  EXPECT_STREQ(d->TypeName(11), "t1");
  ASSERT_NE(d->AttrTable(1), nullptr) << "a missing table is taken from the second";
  // Attribute tables are recoded from CWI to code page 1250.
  std::string expected = "a\x8f";
  // Recoded with the same function the library offers, so the expected byte is not written out
  // here.
  CwiToWin1250(expected);
  EXPECT_EQ(d->AttrTable(1)->at(0), expected);
  // A fifth part is refused.
  EXPECT_EQ(dl.OnModulePart(View(first.body)), Step::kFailed);
  // These tests have no fixture, so each that loads a descriptor clears it.
  dl.Clear();
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
}

TEST(DbdescDownload16, OtherModuleNamesMergeTheFirstPairAtOnce) {
  Pair p = MakePair("ONLY", 3, 5, true, false);
  DbdescDownload dl;
  // The kind is the last letter in lower case. Any kind but 's' is done after one pair.
  dl.Start("dbdescX");
  EXPECT_EQ(dl.module_kind(), 'x');
  EXPECT_EQ(dl.OnModulePart(View(p.body)), Step::kWaiting);
  EXPECT_EQ(dl.OnModulePart(View(p.table)), Step::kLoaded);
  ASSERT_NE(CurrentDbDescriptor(), nullptr);
  EXPECT_EQ(CurrentDbDescriptor()->name, "ONLY");
  dl.Clear();
}

TEST(DbdescDownload16, PairsThatDoNotHoldADescriptorFail) {
  Pair good = MakePair("GOOD", 3, 5, true, false);
  // Each broken pair is a copy of the good one with only the named fault put in.
  Pair outside = good;
  StoreU16(outside.table.data() + 4, 0x7FF0);  // a relocation far outside the data
  Pair no_anchor = good;
  // The anchor is the cell's offset plus 4, as 0x44 is for 0x40, so an anchor of 0 points 4 bytes
  // before the data.
  StoreU16(no_anchor.body.data() + 4 + 16, 0);
  Pair null_desc = good;
  // Zeroing the cell is not enough: its relocation entry must go as well, or relocation would
  // change the null.
  StoreU32(null_desc.body.data() + 4 + 0x40, 0);
  StoreU16(null_desc.table.data() + 4, 0x10);  // relocate some other cell
  Pair short_table = good;
  // The table really holds 5 entries in 14 bytes: the descriptor cell, the name table pointer and
  // three names.
  StoreU16(short_table.table.data() + 2, 500);  // more entries than the table holds
  struct { const char* what; std::vector<uint8_t> a, b; } cases[] = {
      {"relocation outside the data", outside.body, outside.table},
      {"anchor before the data", no_anchor.body, no_anchor.table},
      {"null descriptor", null_desc.body, null_desc.table},
      {"entry count past the table", short_table.body, short_table.table},
      {"two bodies", good.body, good.body},
  };
  for (auto& c : cases) {
    DbdescDownload dl;
    dl.Start("dbdescx");
    // The first part alone is accepted in every row; the contents are judged when the second
    // arrives.
    EXPECT_EQ(dl.OnModulePart(View(c.a)), Step::kWaiting) << c.what;
    EXPECT_EQ(dl.OnModulePart(View(c.b)), Step::kFailed) << c.what;
    EXPECT_EQ(CurrentDbDescriptor(), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace qn
