// Data-file paths by kind and the search for the program's folders.
#include "common/datapath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/program_path.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// The kind supplies the extension and, for kDataTnf, a ment/ subfolder before the name. A
// separator is added only where the folder does not already end in one, so "/" gives "/ment/x.tnf"
// and not "//ment/x.tnf". A kind that is refused gives an empty string, not a path without an
// extension.
TEST(DataPath, BuildDataPath) {
  struct {
    const char* name;
    uint16_t kind;
    const char* folder;
    const char* path;
  } cases[] = {
      {"dbdesc", kDataDxm, "/prog/dxm", "/prog/dxm/dbdesc.dxm"},
      {"dbdesc.dxm", kDataDxm, "/prog/dxm", "/prog/dxm/dbdesc.dxm"},  // no second extension
      {"dbdesc.DXM", kDataDxm, "/prog/dxm", "/prog/dxm/dbdesc.DXM.dxm"},  // compared with case
      {".dxm", kDataDxm, "/prog/dxm", "/prog/dxm/.dxm.dxm"},  // not longer than the extension
      {"dbdesc", kDataDxm | kDataPathNoExt, "/prog/dxm", "/prog/dxm/dbdesc"},
      {"dbdesc", kDataDxm, "C:\\prog\\dxm\\", "C:\\prog\\dxm\\dbdesc.dxm"},  // "\" ends a folder too
      {"x", kDataTnf, "/", "/ment/x.tnf"},
      {"x", kDataTnf, "C:\\", "C:\\ment/x.tnf"},
      {"x", kDataTnf, "C:", "C:ment/x.tnf"},  // after the drive prefix, as if it were not there
      {"x", kDataTnf, "", "ment/x.tnf"},
      {"books", kDataDbf, "", "books.dbf"},
      {"dbdesc", kDataDxm, "", "dbdesc.dxm"},
      {"log", kDataTp, "/d", "/d/log.t$p"},
      {"x", 14, "/d", ""},      // no such kind
      {"x", 0x210, "/d", ""},   // a bit that must be 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildDataPath(c.name, c.kind, c.folder), c.path)
        << c.name << " kind " << c.kind << " in '" << c.folder << "'";

  // Uncut, this path would have 3 + 300 + 4 = 307 characters ("/d/", the name, ".dxm"); the result
  // must come out at exactly kMaxDataPath.
  std::string long_name(300, 'a');
  EXPECT_EQ(BuildDataPath(long_name, kDataDxm, "/d").size(), kMaxDataPath);
  // Either separator in the name makes it a finished path: the folder is ignored and no extension
  // is added, as "sub\\x" shows. Only a bare name goes the way of BuildDataPath.
  EXPECT_EQ(ResolveDataPath("sub/x.dxm", kDataDxm, "/d"), "sub/x.dxm");
  EXPECT_EQ(ResolveDataPath("sub\\x", kDataDxm, "/d"), "sub\\x");
  EXPECT_EQ(ResolveDataPath("x", kDataDxm, "/d"), "/d/x.dxm");
}

// An empty part must leave no trailing separator behind.
TEST(DataPath, AppendPath) {
  std::string b;
  AppendPath(b, "a");
  EXPECT_EQ(b, "a");
  AppendPath(b, "");
  EXPECT_EQ(b, "a");
  AppendPath(b, "b");
  EXPECT_EQ(b, "a/b");
  b = "a/";
  AppendPath(b, "c");
  EXPECT_EQ(b, "a/c");
}

class ProgramFoldersTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string and
    // root_ is taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "folders_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Make(const std::string& rel) {
    fs::create_directories(root_ + "/" + rel);
    return root_ + "/" + rel;
  }
  std::string root_;
};

TEST_F(ProgramFoldersTest, RootDropsAnExeFolderAndFindsTheDataFolders) {
  Make("app/qnm");
  Make("app/exe");
  Make("app/EXE.200");
  Make("app/bin/dxm");
  Make("top/dxm");
  Make("top/printer");
  const std::string top = root_ + "/top";

  // The program file is never created: only the folder part of its path counts, while the data
  // folders must exist on disk.
  ProgramFolders f = FindProgramFolders(root_ + "/app/exe/prog", top);
  EXPECT_EQ(f.program_path, root_ + "/app/exe");
  EXPECT_EQ(f.data_folder, root_ + "/app");      // the root, without "exe", has qnm
  EXPECT_EQ(f.module_folder, top);               // the root has no dxm
  EXPECT_EQ(f.printer_folder, top);

  EXPECT_EQ(FindProgramFolders(root_ + "/app/EXE.200/prog", top).data_folder, root_ + "/app");
  // "bin" is not an exe folder, so it is the root itself and app/qnm one level up is not
  // considered.
  ProgramFolders bin = FindProgramFolders(root_ + "/app/bin/prog", top);
  EXPECT_EQ(bin.data_folder, "");                // app/bin/qnm does not exist, nor top/qnm
  EXPECT_EQ(bin.module_folder, root_ + "/app/bin");

  // A preset folder is tried first.
  Make("preset/qnm");
  EXPECT_EQ(FindProgramFolders(root_ + "/app/exe/prog", top, root_ + "/preset").data_folder,
            root_ + "/preset");
}

TEST_F(ProgramFoldersTest, CellsAreFilledOnceFromTheRunningProgram) {
  // The cells belong to the process, so these checks hold only while nothing has called
  // InitProgramFolders earlier in the same run.
  EXPECT_EQ(DataFolder(), "");
  EXPECT_EQ(ModuleFolder(), "");
  EXPECT_EQ(PrinterFolder(), "");
  EXPECT_EQ(ProgramFolderPath(), "");

  Make("app/qnm");
  Make("app/dxm");
  Make("app/exe");
  port::SetProgramPathForTesting(root_ + "/app/exe/qnz3950");
  InitProgramFolders();
  port::SetProgramPathForTesting(root_ + "/elsewhere/qnz3950");
  InitProgramFolders();  // later calls change nothing
  port::SetProgramPathForTesting("");
  EXPECT_EQ(ProgramFolderPath(), root_ + "/app/exe");
  EXPECT_EQ(DataFolder(), root_ + "/app");
  EXPECT_EQ(ModuleFolder(), root_ + "/app");
  EXPECT_EQ(PrinterFolder(), "");
}

}  // namespace
}  // namespace qn
