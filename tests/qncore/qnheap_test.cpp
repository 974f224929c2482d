// Elapsed time, the heap check and the folder functions.
#include "qncore/qnheap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tick.h"

namespace qn {
namespace {

// mkdtemp overwrites the X's of its template with a unique name, hence the writable array; the
// destructor removes the folder with whatever a test put in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qnheap_test_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A path that cannot be examined gives 0, which matches none of the modes the tests expect.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(QnHeap, ElapsedTimeInHundredthsAcrossAWrap) {
  port::TestTick tick(0xFFFFFF00u);
  uint32_t stamp = GetElapsedTime(0);
  EXPECT_EQ(stamp, 0xFFFFFF00u);
  // The tick becomes 1500 - 256 = 1244, below the stamp. Unsigned subtraction still yields 1500
  // ms, which is 150 hundredths.
  tick.Advance(1500);  // wraps past 2^32
  EXPECT_EQ(GetElapsedTime(stamp), 150u);
}

TEST(QnHeap, HeapCheckAnswersOneWhileSwitchedOff) {
  int x = 0;
  EXPECT_EQ(HeapCheck(nullptr), 1);
  EXPECT_EQ(HeapCheck(&x), 1);
  // SetHeapCheck returns the previous setting, 0 here and 1 below; the second call leaves the
  // check switched off for later tests.
  EXPECT_EQ(SetHeapCheck(1), 0u);
  EXPECT_EQ(HeapCheck(nullptr), 1);
  EXPECT_EQ(SetHeapCheck(0), 1u);
}

// The umask takes bits off the mode of a new folder, so it is fixed before the modes are compared.
TEST(QnHeap, CreateDirectoryPathCreatesEveryLevel) {
  ::umask(022);
  TempDir tmp;
  const std::string deep = tmp.path() + "/a/b/c";
  EXPECT_EQ(CreateDirectoryPath(deep.c_str()), 1);
  EXPECT_EQ(CheckPathKind(deep.c_str(), kPathKindFolder), 0);
  EXPECT_EQ(ModeOf(tmp.path() + "/a/b"), 0755u);
  EXPECT_EQ(CreateDirectoryPath(deep.c_str()), 1);  // again: nothing to do
  EXPECT_EQ(CreateDirectoryPath((tmp.path() + "//x//y/").c_str()), 1);
  EXPECT_EQ(CheckPathKind((tmp.path() + "/x/y").c_str(), kPathKindFolder), 0);
  EXPECT_EQ(CreateDirectoryPath((tmp.path() + "/private").c_str(), 0700), 1);
  EXPECT_EQ(ModeOf(tmp.path() + "/private"), 0700u);
}

TEST(QnHeap, CreateDirectoryPathStopsAtTheFirstFailure) {
  TempDir tmp;
  const std::string file = tmp.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_EQ(CreateDirectoryPath((file + "/sub").c_str()), 0);  // a file is in the way
  EXPECT_EQ(CreateDirectoryPath(file.c_str()), 0);
  std::string long_path = tmp.path() + "/" + std::string(kMaxPath, 'l');
  EXPECT_EQ(CreateDirectoryPath(long_path.c_str()), 0);
  std::string just_too_long = tmp.path() + "/n/" ;
  // Fills up to exactly kMaxPath characters, however long the temporary folder's name is. That
  // length is already refused, and before the first level is made, as the missing /n shows.
  just_too_long += std::string(kMaxPath - just_too_long.size(), 'n');
  ASSERT_EQ(just_too_long.size(), kMaxPath);
  EXPECT_EQ(CreateDirectoryPath(just_too_long.c_str()), 0);
  EXPECT_EQ(CheckPathKind((tmp.path() + "/n").c_str(), kPathKindFolder), 2);  // nothing created
}

// 0 means the path exists and is of the kind asked for. A missing path and one of the other kind
// both give 2, so the answer cannot tell these apart.
TEST(QnHeap, CheckPathKindTellsFoldersFromFiles) {
  TempDir tmp;
  const std::string file = tmp.path() + "/f";
  std::ofstream(file) << "x";
  EXPECT_EQ(CheckPathKind(file.c_str(), kPathKindFolder), 2);
  EXPECT_EQ(CheckPathKind(file.c_str(), 0), 0);
  EXPECT_EQ(CheckPathKind(tmp.path().c_str(), kPathKindFolder), 0);
  EXPECT_EQ(CheckPathKind(tmp.path().c_str(), 0), 2);
  EXPECT_EQ(CheckPathKind((tmp.path() + "/none").c_str(), 0), 2);
  EXPECT_EQ(CheckPathKind((tmp.path() + "/none").c_str(), kPathKindFolder), 2);
}

}  // namespace
}  // namespace qn
