// Folder functions, temporary files, the program's path and console output.
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/program_path.h"
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qn::port {
namespace {

// A fresh folder for one test, removed with everything in it afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and root_
    // takes the edited name afterwards.
    std::string pattern = TempFolder() + "/qn_platform_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The single quotes keep a path with spaces in it as one word for the shell.
    const std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, so that the result compares directly with a mode such as 0755.
    return st.st_mode & 07777;
  }
  std::string root_;
};

TEST_F(ScratchFolder, FolderPathIsMadeLevelByLevelAndAgainWithoutHarm) {
  // The expected 0755 depends on the umask, which belongs to the whole process: 022 is fixed here
  // and the old value put back at the end.
  const mode_t old_umask = umask(022);
  const std::string deep = root_ + "/a/b/c";
  EXPECT_TRUE(CreateFolderPath(deep));
  EXPECT_TRUE(IsFolder(root_ + "/a") && IsFolder(root_ + "/a/b") && IsFolder(deep));
  EXPECT_EQ(ModeOf(deep), 0755u);
  EXPECT_TRUE(CreateFolderPath(deep + "/"));  // already there; a trailing slash is fine
  EXPECT_TRUE(CreateFolderPath(root_ + "//x//y"));
  EXPECT_TRUE(IsFolder(root_ + "/x/y"));
  EXPECT_TRUE(CreateFolder(root_ + "/private", 0700));
  EXPECT_EQ(ModeOf(root_ + "/private"), 0700u);
  umask(old_umask);
}

TEST_F(ScratchFolder, FolderCreationStopsAtAFileInTheWay) {
  std::ofstream(root_ + "/file") << "x";
  // A file as a middle level gives ENOTDIR, while a file at the very place of the new folder gives
  // EEXIST below.
  EXPECT_FALSE(CreateFolderPath(root_ + "/file/sub"));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(CreateFolder(root_ + "/file"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CreateFolder(root_ + "/missing/one"));  // one level only
  EXPECT_FALSE(CreateFolderPath(""));
}

TEST_F(ScratchFolder, FileAndFolderKindsAreToldApart) {
  std::ofstream(root_ + "/file") << "x";
  // A named pipe or a terminal in a configuration file's place held the start
  // in its read, waiting for a writer, with nothing logged.
  ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool folder, file;
  } cases[] = {
      {root_, true, false},
      {root_ + "/file", false, true},
      {root_ + "/nothing", false, false},
      {root_ + "/pipe", false, false},
      {"/dev/null", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFolder(c.path), c.folder) << c.path;
    EXPECT_EQ(IsFile(c.path), c.file) << c.path;
  }
}

TEST_F(ScratchFolder, TempFileIsPrivateAndRemovedByItsOwner) {
  std::string path;
  {
    auto file = TempFile::Create(root_, "desc");
    ASSERT_TRUE(file);
    path = file->path();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(path.rfind(root_ + "/desc", 0), 0u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(file->Write("module image"));
    file->Close();
    EXPECT_FALSE(file->Write("more"));
    std::stringstream content;
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "module image");

    // Both objects are alive until the block ends, so the check after the move shows that the
    // moved-from one did not take the file with it.
    TempFile moved = std::move(*file);  // ownership moves; the file stays
    EXPECT_TRUE(IsFile(path));
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(IsFile(path));
  EXPECT_FALSE(TempFile::Create(root_ + "/missing"));
}

TEST(ProgramPath, ComesFromTheSystemUnlessATestSetsIt) {
  const std::string real = ProgramPath();
  EXPECT_TRUE(IsFile(real));
  // Tied to the name of the test binary: renaming that target breaks this check.
  EXPECT_EQ(real.substr(real.rfind('/') + 1), "platform_files_test");
  EXPECT_TRUE(IsFolder(ProgramFolder()));

  SetProgramPathForTesting("/opt/qn/bin/qnz3950");
  EXPECT_EQ(ProgramPath(), "/opt/qn/bin/qnz3950");
  EXPECT_EQ(ProgramFolder(), "/opt/qn/bin");
  // The only slash is the first character, so the folder is the root itself and not an empty text.
  SetProgramPathForTesting("/qnz3950");
  EXPECT_EQ(ProgramFolder(), "/");
  // An empty path ends the override, so later tests in this process see the real path again.
  SetProgramPathForTesting("");
  EXPECT_EQ(ProgramPath(), real);
}

TEST(Console, WriteAllDeliversEveryByteAndReportsARefusal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string big(200000, 'q');  // more than a pipe holds at once
  std::string received;
  // The reader must run alongside: with nobody emptying the pipe, WriteAll would block once it was
  // full and never return.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  EXPECT_TRUE(WriteAll(fds[1], big));
  // Closing the write end gives the reader its end of file. Joining before this would wait
  // forever, as read would go on waiting for data.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, big);
  // The descriptor is closed by now and the reader has ended, so the number is refused with EBADF.
  EXPECT_FALSE(WriteAll(fds[1], "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(fds[1], ""));  // nothing to write is no failure
}

}  // namespace
}  // namespace qn::port
