// The command line: options, values and their validators, the configuration
// name, free words, list files and the locale option, with the messages.
#include "client/cmdline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "qncore/console.h"
#include "qncore/exception.h"

namespace qn {
namespace {

// The program's own option array of this system: one empty entry.
const OptionEntry kProgramOptions[] = {{nullptr, nullptr}};

// Holds what one Parse call left behind. ParseCommandLine fills options in place, so entries
// stored before an early stop can still be checked; code and quiet carry meaning when threw is
// set.
struct Outcome {
  bool help = false;
  bool threw = false;
  int code = 0;
  bool quiet = false;
  std::string message;  // what went to standard error
  ConfigMap options;
};

Outcome Parse(std::vector<std::string> args) {
  ParseLocaleName("hu_HU.UTF-8");  // messages reach standard error as UTF-8
  // Element 0 of argv is the program's own path, so the first argument of a test lands at index 1.
  // The insert must come before the pointers are gathered, since argv borrows the strings'
  // buffers.
  args.insert(args.begin(), "/opt/qn/qnz3950");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Outcome out;
  // gtest allows one stderr capture at a time. The normal return and a caught runtime_exception
  // both reach GetCapturedStderr, which ends the capture.
  testing::internal::CaptureStderr();
  try {
    out.help = ParseCommandLine(out.options, argv.data(), static_cast<int>(argv.size()),
                                kProgramOptions, 1);
  } catch (const runtime_exception& e) {
    out.threw = true;
    out.code = e.code();
    out.quiet = e.is_quiet();
  }
  out.message = testing::internal::GetCapturedStderr();
  return out;
}

// Builds the whole expected message. The option is shown with two hyphens however it was typed,
// and an empty value still leaves the space after the name: '--loglevel '.
std::string InvalidValue(const std::string& option, const std::string& value,
                         const std::string& why) {
  return "\nHIBA: Érvénytelen paraméter: '--" + option + " " + value + "' (" + why + ")\n\n";
}

TEST(CommandLine, OptionsWithOneOrTwoHyphens) {
  for (const char* spelling : {"-LogLevel", "--loglevel", "--LOGLEVEL"}) {
    Outcome o = Parse({spelling, "3"});
    ASSERT_FALSE(o.threw) << spelling;
    EXPECT_EQ(o.options.at("loglevel"), "3") << spelling;
    // The free-word entry exists even when no free word was given, so at("") does not throw after
    // a completed parse.
    EXPECT_EQ(o.options.at(""), "") << spelling;
  }
  // A flag takes no value: "-nopid" after "--stderr" is parsed as an option of its own, not
  // swallowed as the value.
  Outcome flags = Parse({"--stderr", "-nopid", "--teszt2"});
  EXPECT_EQ(flags.options.at("stderr"), "");
  EXPECT_EQ(flags.options.count("nopid"), 1u);
  EXPECT_EQ(flags.options.count("teszt2"), 1u);
}

// A missing value counts as empty and fails the lower bound, not the number check, while "-3" is
// no number because of its hyphen. For "--", the prefix is one hyphen and the name is the other,
// so the message's own "--" in front makes it '---'.
TEST(CommandLine, RefusedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--loglevel", "7"}, InvalidValue("loglevel", "7", "Az argumentum értéke nagyobb  mint 6")},
      {{"--loglevel", "x"}, InvalidValue("loglevel", "x", "Az argumentum nem szám")},
      {{"--loglevel", "-3"}, InvalidValue("loglevel", "-3", "Az argumentum nem szám")},
      {{"--loglevel"}, InvalidValue("loglevel", "", "Az argumentum értéke kisebb mint 1")},
      {{"--loglevel", "0"}, InvalidValue("loglevel", "0", "Az argumentum értéke kisebb mint 1")},
      // A digit string too long for 32 bits is a large number, not a wrapped one.
      {{"--loglevel", "4294967297"},
       InvalidValue("loglevel", "4294967297", "Az argumentum értéke nagyobb  mint 6")},
      {{"--config"}, InvalidValue("config", "", "Az argumentum nem lehet üres")},
      {{"--charset", " \" "}, InvalidValue("charset", "", "Az argumentum nem lehet üres")},
      {{"--bogus", "1"}, "\nHIBA: Érvénytelen kapcsoló: '--bogus'\n\n"},
      {{"--"}, "\nHIBA: Érvénytelen kapcsoló: '---'\n\n"},
  };
  for (const auto& c : cases) {
    Outcome o = Parse(c.args);
    EXPECT_TRUE(o.threw) << c.args[0];
    EXPECT_EQ(o.code, 22) << c.args[0];
    EXPECT_TRUE(o.quiet) << c.args[0];
    // Compares everything written to standard error, so an extra line or a changed space, such as
    // the doubled one in "nagyobb  mint", fails the case.
    EXPECT_EQ(o.message, c.message) << c.args[0];
  }
}

// Runs the same bad value twice in one process: a validator that kept state from the first parse
// would let the second through.
TEST(CommandLine, EveryParseChecksValuesAgain) {
  for (int i = 0; i < 2; ++i) {
    Outcome o = Parse({"--loglevel", "7"});
    EXPECT_TRUE(o.threw) << i;
  }
}

TEST(CommandLine, ValueIsTheNextArgumentTrimmed) {
  Outcome o = Parse({"--config", " \"test\" ", "--locale", "-x.UTF-8"});
  ASSERT_FALSE(o.threw);
  // Blanks outside the quotes and the quotes themselves are both removed, so the five-part text of
  // blank, quote, word, quote, blank comes out as the bare word.
  EXPECT_EQ(o.options.at("config"), "test");
  EXPECT_EQ(o.options.at("locale"), "-x.UTF-8");  // consumed although it begins with a hyphen
}

// Brackets select a configuration only as the first argument, and that argument then drops out of
// the free words. Further on, "[test]" is an ordinary word and joins the others.
TEST(CommandLine, ConfigurationNameInBrackets) {
  Outcome first = Parse({"[test]", "a"});
  EXPECT_EQ(first.options.at("config"), "test");
  EXPECT_EQ(first.options.at(""), "a");
  Outcome later = Parse({"a", "[test]"});
  EXPECT_EQ(later.options.count("config"), 0u);
  EXPECT_EQ(later.options.at(""), "a [test]");
}

TEST(CommandLine, HelpStopsTheParseWhereItStands) {
  Outcome o = Parse({"--loglevel", "3", "-HELP", "--bogus"});
  EXPECT_TRUE(o.help);
  EXPECT_FALSE(o.threw);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.options.at("loglevel"), "3");
  // The free-word entry is missing here, unlike after a full parse, and the unknown "--bogus"
  // behind the help option raises no error because it is not reached.
  EXPECT_EQ(o.options.count(""), 0u);
}

// Words are joined by single spaces, and options between them leave no gap. The quoted pair joins
// to a text with a quote at each end and a blank after the first; those are stripped, giving "a
// b".
TEST(CommandLine, FreeWordsFormOneArgument) {
  EXPECT_EQ(Parse({"a", "b", "c"}).options.at(""), "a b c");
  EXPECT_EQ(Parse({"a", "--stderr", "b"}).options.at(""), "a b");
  EXPECT_EQ(Parse({"-", "x"}).options.at(""), "- x");  // a lone hyphen is a word
  EXPECT_EQ(Parse({"\" a", "b\""}).options.at(""), "a b");
  EXPECT_EQ(Parse({"a", "--stderr"}).options.at(""), "a");
}

// A hyphen counts as prefix only while something follows it. So "--" yields 1, with the second
// hyphen left as the name, and "-" yields 0, which makes it a free word.
TEST(CommandLine, OptionPrefixLength) {
  EXPECT_EQ(OptionPrefixLength("--x"), 2);
  EXPECT_EQ(OptionPrefixLength("--"), 1);
  EXPECT_EQ(OptionPrefixLength("-x"), 1);
  EXPECT_EQ(OptionPrefixLength("-"), 0);
  EXPECT_EQ(OptionPrefixLength("x-"), 0);
}

class ListFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() / ("qnz-cmdline-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps "\r\n" and the ISO 8859-2 bytes as given. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ListFileTest, ListFileReplacesTheRequiredArgument) {
  std::string path = Write("list.txt", "first\r\nsecond");
  Outcome o = Parse({"@" + path});
  ASSERT_FALSE(o.threw) << o.message;
  // Line ends are made uniform: the carriage return is dropped and the unterminated last line
  // gains a newline. The same text is stored as the free-word argument and under "@".
  EXPECT_EQ(o.options.at(""), "first\nsecond\n");
  EXPECT_EQ(o.options.at("@"), "first\nsecond\n");
}

TEST_F(ListFileTest, ListFileInItsOwnCharacterSet) {
  ParseLocaleName("hu_HU.UTF-8");
  std::string path = Write("latin2.txt", "\xF5r\xFClt\n");  // "őrült" in ISO 8859-2
  Outcome o = Parse({"@" + path + ";iso-8859-2"});
  ASSERT_FALSE(o.threw) << o.message;
  // The text is converted to the console's character set, which Parse sets to UTF-8: the single
  // byte F5 becomes the two bytes C5 91.
  EXPECT_EQ(o.options.at(""), "őrült\n");
  EXPECT_EQ(o.options.at("@"), "őrült\n");

  // An empty character-set piece means no conversion.
  Outcome plain = Parse({"@" + path + ";"});
  EXPECT_EQ(plain.options.at(""), "\xF5r\xFClt\n");

  // With a character set given, an empty file is refused as not convertible. The message names
  // iso-8859-2 alone, so the piece after the second semicolon is no part of the set's name.
  std::string empty = Write("empty.txt", "");
  Outcome none = Parse({"@" + empty + ";iso-8859-2;ignored"});
  EXPECT_TRUE(none.threw);
  EXPECT_EQ(none.code, 22);
  EXPECT_EQ(none.message, "\nHIBA: A listafájl nem konvertálható 'iso-8859-2' karakterkészlettel\n\n");
}

TEST_F(ListFileTest, UnreadableListFile) {
  std::string path = (dir_ / "missing.txt").string();
  Outcome o = Parse({"@" + path});
  EXPECT_TRUE(o.threw);
  EXPECT_EQ(o.code, ENOENT);
  EXPECT_TRUE(o.quiet);
  // rfind with position 0 tests for a prefix; the exception's details after the bracket are left
  // open.
  EXPECT_EQ(o.message.rfind("\nHIBA: A listafájl nem betölthető (runtime_exception [", 0), 0u)
      << o.message;
  // Called directly with false, the reader answers a missing file with an empty string instead of
  // an exception.
  EXPECT_EQ(ReadListFile(path, false), "");
}

// Restores LANG when the test ends, also after a failed ASSERT. The optional keeps an unset
// variable apart from an empty one, so an unset LANG is unset again.
class LangGuard {
 public:
  LangGuard() : old_(port::GetEnv("LANG")) {}
  ~LangGuard() {
    if (old_)
      port::SetEnv("LANG", *old_);
    else
      port::UnsetEnv("LANG");
  }

 private:
  std::optional<std::string> old_;
};

// The language part of LANG is kept and its character set replaced: hu_HU.UTF-8 with 1250 gives
// hu_HU.1250, stored under "locale" and written back to LANG. A value with its own language, as in
// the second parse, is taken whole.
TEST(CommandLine, CharsetTakesTheLanguageOfLang) {
  LangGuard guard;
  port::SetEnv("LANG", "hu_HU.UTF-8");
  Outcome o = Parse({"--charset", "1250"});
  ASSERT_FALSE(o.threw);
  EXPECT_EQ(o.options.at("locale"), "hu_HU.1250");
  EXPECT_EQ(port::GetEnv("LANG").value_or(""), "hu_HU.1250");

  Outcome dotted = Parse({"--locale", "en_US.ISO-8859-2"});
  EXPECT_EQ(dotted.options.at("locale"), "en_US.ISO-8859-2");
  EXPECT_EQ(port::GetEnv("LANG").value_or(""), "en_US.ISO-8859-2");

  port::UnsetEnv("LANG");
  // SetLocaleOption takes a named string because it may rewrite it in place. With LANG unset there
  // is no language to put in front, so "utf8" stays as it is.
  std::string bare = "utf8";
  SetLocaleOption(bare);
  EXPECT_EQ(bare, "utf8");
  EXPECT_EQ(port::GetEnv("LANG").value_or(""), "utf8");
}

// Lookups ignore the case of the name. Numbers are read up to the first non-digit, "4x" giving 4;
// an empty or absent option gives 0, and a value beyond 32 bits stops at 2147483647.
TEST(CommandLine, Accessors) {
  CClientContext c;
  c.options["loglevel"] = "4x";
  c.options["stderr"] = "";
  EXPECT_TRUE(HasOption("LogLevel", c));
  EXPECT_TRUE(HasOption("stderr", c));
  EXPECT_FALSE(HasOption("config", c));
  EXPECT_EQ(GetOptionString("LOGLEVEL", c), "4x");
  EXPECT_EQ(GetOptionString("config", c), "");
  EXPECT_EQ(GetOptionInt("loglevel", c), 4);
  EXPECT_EQ(GetOptionInt("stderr", c), 0);
  EXPECT_EQ(GetOptionInt("config", c), 0);
  c.options["big"] = "99999999999";
  EXPECT_EQ(GetOptionInt("big", c), 2147483647);
}

}  // namespace
}  // namespace qn
