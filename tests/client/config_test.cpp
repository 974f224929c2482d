// Configuration files: the line syntax, the accessors, the log path forms, the
// files looked for, and the start-up step's login settings.
#include "client/config.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/log.h"
#include "platform/environment.h"
#include "platform/program_path.h"
#include "qncore/codeset.h"
#include "qncore/console.h"
#include "qncore/format.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The log function is a plain function pointer with no object behind it, so the lines live in
    // static storage shared by all captures. They are cleared before the hook goes in, so each
    // capture starts empty.
    lines().clear();
    old_ = SetLogFunction(&Capture);
  }
  // Puts back the log function that was in force before, so captures must end in the reverse of
  // the order they began.
  ~LogCapture() { SetLogFunction(old_); }
  static std::vector<std::wstring>& lines() {
    static std::vector<std::wstring> l;
    return l;
  }
  static std::wstring All() {
    std::wstring all;
    for (const auto& l : lines()) all += l;
    return all;
  }

 private:
  static void Capture(uint32_t flags, const wchar_t* channel, const wchar_t* format,
                      va_list args) {
    // Formats at once, because the argument list is valid only during this call. The mask drops
    // the other flag bits, so a level 5 line on CONFIG is kept as "CONFIG/5: text".
    lines().push_back(std::wstring(channel) + L"/" + std::to_wstring(flags & kLogLevelMask) +
                      L": " + FormatWStrV(format, args));
  }
  LogFunction old_;
};

// Gives each test an empty program folder and a fresh context. Files made by Write are found by
// LoadConfigFiles because the program path is pointed into that folder.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qnz-config-" + std::to_string(getpid()));
    // Removes what an earlier process with the same id may have left, since a stray .cfg would
    // change what the tests find.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // No such program file is created; the path is there to supply the folder that is searched.
    port::SetProgramPathForTesting((dir_ / "qnz3950").string());
    context_.program_name = "qnz3950";
    context_.instance_name = "qnz3950";
  }
  void TearDown() override {
    port::SetProgramPathForTesting("");
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Reads the lines as a configuration file into the context.
  void Read(const std::string& bytes) {
    // A failed ASSERT in a helper returns from the helper alone, so the calling test goes on to
    // its own checks.
    ASSERT_TRUE(ReadConfigFile(context_.config, Write("t.cfg", bytes)));
  }
  std::string Value(const std::string& key) { return GetConfigString(key, "<none>", &context_); }

  fs::path dir_;
  CClientContext context_;
};

TEST_F(ConfigTest, KeysAreCaseBlindAndTheLastLineWins) {
  Read("LogLevel=4\nloglevel=\"2\"\nLOGLEVEL=9\n");
  EXPECT_EQ(context_.config.size(), 1u);
  EXPECT_EQ(Value("loglevel"), "9");
  EXPECT_EQ(Value("LogLevel"), "9");
  // The clamp is applied on reading and the stored text stays "9": 9 becomes 5, -4 becomes 0, and
  // an absent key gives the default 1.
  EXPECT_EQ(GetConfigIntClamped("loglevel", 1, 0, 5, &context_), 5);
  context_.config["loglevel"] = "-4";
  EXPECT_EQ(GetConfigIntClamped("loglevel", 1, 0, 5, &context_), 0);
  context_.config.erase("loglevel");
  EXPECT_EQ(GetConfigIntClamped("loglevel", 1, 0, 5, &context_), 1);
}

TEST_F(ConfigTest, LineSyntax) {
  // The first "=" splits the line, so "multi=x=y" keeps "x=y" as its value. Blanks and tabs around
  // key and value are dropped, while a line without "=" stores nothing.
  Read(
      "#comment=1\n"
      " #key=2\n"          // not a comment: the key begins with "#"
      "\tspaced \t=  a b \t\n"
      "noequals\n"
      "\n"
      "multi=x=y\n"
      "empty=\n"
      "crlf=value\r\n"
      "quoted=\"\"abc\"\"\n"
      "single=\"\n"
      "open=\"abc\n"
      "close=abc\"\n"
      "inner=\"a\"b\"\n");
  EXPECT_EQ(Value("#comment"), "<none>");
  EXPECT_EQ(Value("#key"), "2");
  EXPECT_EQ(Value("spaced"), "a b");
  EXPECT_EQ(Value("noequals"), "<none>");
  EXPECT_EQ(Value("multi"), "x=y");
  EXPECT_EQ(Value("empty"), "");
  EXPECT_EQ(Value("crlf"), "value");
  // Quotes are removed in pairs from the two ends, as long as both ends have one: two layers
  // around abc both go. A quote at one end only is kept, as in "open" and "close", and so is one
  // inside the value.
  EXPECT_EQ(Value("quoted"), "abc");
  // A value that is a single quote comes out empty, though it has no partner to pair with.
  EXPECT_EQ(Value("single"), "");
  EXPECT_EQ(Value("open"), "\"abc");
  EXPECT_EQ(Value("close"), "abc\"");
  EXPECT_EQ(Value("inner"), "a\"b");
}

// Editors on Windows save UTF-8 files with a byte order mark: it belongs to no
// key, neither when the first line holds one nor when it is a comment.
TEST_F(ConfigTest, AByteOrderMarkIsNotPartOfTheFirstLine) {
  // The keys column catches a mark left in place. In the second case the line would then begin
  // with the mark instead of "#", be stored as a key, and make two keys where one is expected.
  const struct {
    const char* bytes;
    const char* key;
    const char* value;
    size_t keys;
  } cases[] = {
      {"\xEF\xBB\xBFservertcp=10.0.0.1:4000\r\nuser=bench\r\n", "servertcp", "10.0.0.1:4000", 2},
      {"\xEF\xBB\xBF#servertcp=commented\nuser=bench\n", "#servertcp", "<none>", 1},
      {"user=bench\n\xEF\xBB\xBFlater=x\n", "\xEF\xBB\xBFlater", "x", 2},  // only the file's start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Empties the map so that the key count below covers this case alone.
    context_.config.clear();
    Read(c.bytes);
    EXPECT_EQ(Value(c.key), c.value);
    EXPECT_EQ(Value("user"), "bench");
    EXPECT_EQ(context_.config.size(), c.keys);
  }
}

// A missing file is reported by the return value, and the map is left as it was.
TEST_F(ConfigTest, MissingFileReadsNothing) {
  EXPECT_FALSE(ReadConfigFile(context_.config, (dir_ / "none.cfg").string()));
  EXPECT_TRUE(context_.config.empty());
}

// Text without digits gives 0 in decimal but the default after "0x". Hexadecimal fills 32 unsigned
// bits, so 0xFFFFFFFF reads as -1, and 0x123456789 stops at that same limit instead of wrapping to
// 0x23456789. Decimal stops at the signed limits.
TEST_F(ConfigTest, Numbers) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"", 77},                   // empty: the default
      {"12", 12},
      {"12abc", 12},
      {"abc", 0},
      {"0x", 0},                  // too short for hexadecimal: decimal 0
      {"0x1F", 31},
      {"0X10100100", 0x10100100},
      {"0xFFFFFFFF", -1},         // keeps its bits
      {"0x123456789", -1},        // saturates
      {"0xZZ", 77},               // nothing to read: the default
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    // Stores the text directly, past the file parser, so the key must already be in lower case.
    context_.config["n"] = c.text;
    EXPECT_EQ(GetConfigInt("n", 77, &context_), c.want) << c.text;
  }
  EXPECT_EQ(GetConfigInt("absent", 77, &context_), 77);
}

TEST_F(ConfigTest, SecretsNeverReachTheLog) {
  // The key lines are written at level 5, so the level is raised first; at a lower one the
  // searches for the masked lines would fail.
  SetLogLevel(6);
  LogCapture capture;
  Read("password=s3cret\nz39pass=hidden\nPassPhrase=x\nuser=bob\n");
  SetLogLevel(0);
  std::wstring all = LogCapture::All();
  EXPECT_NE(all.find(L"CONFIG/5: 'password' = '****'\n"), std::wstring::npos) << all;
  EXPECT_NE(all.find(L"'z39pass' = '****'"), std::wstring::npos) << all;
  EXPECT_NE(all.find(L"'passphrase' = '****'"), std::wstring::npos) << all;
  EXPECT_NE(all.find(L"'user' = 'bob'"), std::wstring::npos) << all;
  // Searches the joined text of all lines, so a secret in any captured line is found. Masking
  // touches the log alone: the value read back below is still "hidden".
  EXPECT_EQ(all.find(L"s3cret"), std::wstring::npos);
  EXPECT_EQ(all.find(L"hidden"), std::wstring::npos);
  EXPECT_EQ(Value("z39pass"), "hidden");
}

// "logpath" names a folder, to which the log's file name is added, and "logfile" names the file
// itself. Asking for the path also creates the missing folders, which the is_directory checks rely
// on.
TEST_F(ConfigTest, LogPathForms) {
  EXPECT_EQ(GetLogFilePath(&context_), "stderr");  // "logpath" defaults to stderr
  context_.config["logfile"] = "stderr";
  EXPECT_EQ(GetLogFilePath(&context_), "stderr");
  context_.config.clear();
  context_.config["logpath"] = "stderr";
  EXPECT_EQ(GetLogFilePath(&context_), "stderr");

  std::string logs = (dir_ / "logs").string();
  for (std::string form : {logs + "/a", logs + "/a/", logs + "/a\\"}) {
    context_.config["logpath"] = form;
    EXPECT_EQ(GetLogFilePath(&context_), logs + "/a/qnz3950_log.txt") << form;
    EXPECT_TRUE(fs::is_directory(logs + "/a")) << form;
  }

  port::SetEnv("QNZ_TEST_LOGROOT", dir_.string());
  context_.config["logpath"] = "$QNZ_TEST_LOGROOT/env/%QNZ_TEST_SUB%";
  // Set after the configuration value on purpose or not, it still takes effect: variables are
  // expanded when the path is asked for, in both the $NAME and the %NAME% form.
  port::SetEnv("QNZ_TEST_SUB", "deep");
  EXPECT_EQ(GetLogFilePath(&context_), (dir_ / "env/deep/qnz3950_log.txt").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "env/deep"));

  // A relative path lies under the application-data folder, expanded as well.
  std::string old_xdg = port::GetEnv("XDG_DATA_HOME").value_or("");
  port::SetEnv("XDG_DATA_HOME", (dir_ / "appdata").string());
  context_.config["logpath"] = "rel/%QNZ_TEST_SUB%";
  EXPECT_EQ(GetLogFilePath(&context_), (dir_ / "appdata/rel/deep/qnz3950_log.txt").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "appdata/rel/deep"));
  // An XDG_DATA_HOME that was set but empty is treated like an unset one here.
  if (old_xdg.empty())
    port::UnsetEnv("XDG_DATA_HOME");
  else
    port::SetEnv("XDG_DATA_HOME", old_xdg);

  // "logpath" still holds the relative form from above, so this also shows that "logfile" takes
  // precedence over it.
  context_.config["logfile"] = (dir_ / "f/own.log").string();
  EXPECT_EQ(GetLogFilePath(&context_), (dir_ / "f/own.log").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "f"));
  port::UnsetEnv("QNZ_TEST_LOGROOT");
  port::UnsetEnv("QNZ_TEST_SUB");
}

TEST_F(ConfigTest, FilesInTheProgramFolder) {
  LogCapture capture;
  EXPECT_FALSE(LoadConfigFiles(&context_));
  // Log lines are wide strings, so the path is converted from the console's character set before
  // it is compared.
  std::wstring cfg = ConsoleToWide((dir_ / "qnz3950.cfg").string());
  // The search logs one line at level 3 for the file it tried, with the result in brackets, then
  // one at level 1 when there is no configuration to use.
  EXPECT_EQ(LogCapture::lines().at(0), L"CONFIG/3: cfg: " + cfg + L" [nincs]\n");
  EXPECT_EQ(LogCapture::lines().at(1), L"CONFIG/1: cfg nem található (qnz3950)\n");

  Write("qnz3950.cfg", "user=u\n");
  LogCapture::lines().clear();
  EXPECT_TRUE(LoadConfigFiles(&context_));
  EXPECT_EQ(LogCapture::lines().at(0), L"CONFIG/3: cfg: " + cfg + L" [betöltve]\n");
  EXPECT_EQ(context_.network_config_name, "network");  // no network.cfg

  Write("network.cfg", "network=tcp\n");
  EXPECT_TRUE(LoadConfigFiles(&context_));
  // A network file that exists turns the bare name into its full path; without one the name stays
  // "network".
  EXPECT_EQ(context_.network_config_name, (dir_ / "network.cfg").string());
  EXPECT_EQ(context_.config.count("network"), 0u);  // read by the network settings, not here
}

// A file that is there but cannot be read ends the step as a missing one does,
// rather than leaving every setting at its default. Reading is made to fail
// by the open-file limit (permissions do not stop root).
TEST_F(ConfigTest, AFileThatCannotBeReadEndsTheStep) {
  Write("qnz3950.cfg", "z39listen=127.0.0.1:2100\nz39user=u\n");
  std::wstring cfg = ConsoleToWide((dir_ / "qnz3950.cfg").string());
  LogCapture capture;
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // dup returns the lowest free descriptor, and the limit is one above the highest number allowed.
  // If dup gives 5, a limit of 5 permits 0 to 4, all taken, so the next open fails while open
  // files keep working.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  // Lowers the soft limit and keeps the hard one, so the process may raise it again without
  // privileges.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);  // no descriptor left to open
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  const bool loaded = LoadConfigFiles(&context_);
  // The limit is restored before the results are checked, because failing earlier would leave
  // TearDown unable to open the folder it has to delete.
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_FALSE(loaded);
  ASSERT_GE(LogCapture::lines().size(), 2u);
  EXPECT_EQ(LogCapture::lines().at(0), L"CONFIG/3: cfg: " + cfg + L" [nem olvasható]\n");
  EXPECT_EQ(LogCapture::lines().at(1),
            L"CONFIG/1: cfg nem olvasható (" + cfg + L"): Too many open files (24)\n");
}

TEST_F(ConfigTest, ConfigurationNameSelectsOtherFiles) {
  // Both program files exist with different users, so the value read below shows which one was
  // chosen.
  Write("qnz3950.cfg", "user=plain\n");
  Write("qnz3950.test.cfg", "user=test\n");
  Write("network.test.cfg", "network=tcp\n");
  context_.program_name = "qnz3950.test";  // as the command line's [test] leaves it
  context_.network_config_name = "network.test";
  EXPECT_TRUE(LoadConfigFiles(&context_));
  EXPECT_EQ(Value("user"), "test");
  EXPECT_EQ(context_.network_config_name, (dir_ / "network.test.cfg").string());
  EXPECT_EQ(context_.instance_name, "qnz3950");
}

TEST_F(ConfigTest, LoginNameAndPassword) {
  Write("qnz3950.cfg", "logpath=stderr\n");
  EXPECT_TRUE(LoadConfigAndLog(&context_));
  // An absent "user" key gives the default name, while a key with an empty value, as in the second
  // half, gives an empty name. Both settings are kept in the internal character set, hence the
  // conversions.
  EXPECT_EQ(context_.login_user, WStrToInternal(L"dbclient"));
  EXPECT_EQ(context_.password, "");

  context_.config.clear();
  Write("qnz3950.cfg", "user=\npassword=titok\n");
  EXPECT_TRUE(LoadConfigAndLog(&context_));
  EXPECT_EQ(context_.login_user, "");
  EXPECT_EQ(context_.password, WStrToInternal(L"titok"));
}

TEST_F(ConfigTest, LogLevelFromTheOptionOrTheKey) {
  const char* argv[] = {"/opt/qn/qnz3950", "[test]", "--loglevel", "6"};
  // These arguments feed the "Program:" log line. They do not set options: the level below comes
  // from the file's 9, cut to 5, although "--loglevel 6" stands here.
  SetProcessArguments(4, argv);
  Write("qnz3950.cfg", "loglevel=9\nlogpath=stderr\n");
  {
    LogCapture capture;
    EXPECT_TRUE(LoadConfigAndLog(&context_));
    EXPECT_EQ(GetLogLevel(), 5);  // clamped to 0..5
    EXPECT_NE(LogCapture::All().find(L"QNCLIENT/0: Program: '/opt/qn/qnz3950 [test] --loglevel 6'\n"),
              std::wstring::npos)
        << LogCapture::All();
  }
  // The option is not held to the key's upper limit of 5, so 6 is kept.
  context_.options["loglevel"] = "6";  // the command-line option wins
  EXPECT_TRUE(LoadConfigAndLog(&context_));
  EXPECT_EQ(GetLogLevel(), 6);
  // argv is local to this test, so it is withdrawn before it goes out of scope.
  SetProcessArguments(0, nullptr);
}

TEST_F(ConfigTest, NoConfigurationFileEndsTheStep) {
  // The folder is empty here, so the failure to find a file is passed on as false.
  EXPECT_FALSE(LoadConfigAndLog(&context_));
}

}  // namespace
}  // namespace qn
