// Tests of the ISO 2709 writer: exact bytes of small records, YAZ's MARC
// decoder and yaz-marcdump reading what we wrote, and the limits of the format.
#include <gtest/gtest.h>
#include <yaz/marcdisp.h>
#include <yaz/yaz-iconv.h>
#include <yaz/wrbuf.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "client/log.h"
#include "hunmarc/hunmarc_record.h"

namespace qn {
namespace {

// Tags are taken as they come, even 1000 or -1; it is the writer that refuses them.
THunMarcField& Add(THunMarcRecord& rec, int tag, std::string text,
                   std::vector<std::pair<char, std::string>> subfields = {}) {
  THunMarcField& f = THunMarcRecord::NewField(rec.FieldsOf(tag));
  f.text = std::move(text);
  for (auto& [c, t] : subfields) f.AddSubfield(c, t);
  return f;
}

// YAZ's rendering of ISO 2709 bytes in a mode (line format, MARCXML), with
// the texts read in a code set when one is named; empty when YAZ cannot decode
// the bytes.
std::string YazRender(const std::string& iso, int mode, const char* from_code = nullptr) {
  // yaz_marc_t is itself a pointer type, so the pointer is removed for unique_ptr to add it again.
  // The deleter frees the handle on every return.
  std::unique_ptr<std::remove_pointer_t<yaz_marc_t>, void (*)(yaz_marc_t)> mt(
      yaz_marc_create(), yaz_marc_destroy);
  yaz_marc_xml(mt.get(), mode);
  yaz_iconv_t cd = nullptr;
  if (from_code) {
    // The target code comes first and the source second. A code set YAZ does not know gives a null
    // handle and so an empty result.
    cd = yaz_iconv_open("utf-8", from_code);
    if (!cd) return std::string();
    yaz_marc_iconv(mt.get(), cd);
  }
  // The conversion handle stays with the caller, so this guard closes it. It is declared after mt
  // and therefore runs before mt is destroyed, when decoding is over.
  struct CloseIconv {
    yaz_iconv_t cd;
    ~CloseIconv() {
      if (cd) yaz_iconv_close(cd);
    }
  } close_cd{cd};
  WRBUF w = wrbuf_alloc();
  // The result is the number of bytes the decoder used, or a value not above zero when it failed.
  const int r = yaz_marc_decode_wrbuf(mt.get(), iso.data(), static_cast<int>(iso.size()), w);
  // The text is copied out before the buffer that holds it is destroyed.
  std::string out = r > 0 ? std::string(wrbuf_buf(w), wrbuf_len(w)) : std::string();
  wrbuf_destroy(w);
  // A record whose stated length differs from the bytes given counts as not decoded, so a
  // non-empty result also confirms the length in the leader.
  return r == static_cast<int>(iso.size()) ? out : std::string();
}

TEST(Iso2709, EmptyRecordIsLeaderAndTwoTerminators) {
  CHunMarcRecord rec;
  rec.FieldsOf(245);  // an empty occurrence list writes nothing
  // Length 26 is 24 for the leader plus the two terminators; base address 25 is the leader plus
  // the 0x1E that ends the empty directory.
  EXPECT_EQ(rec.ToIso2709(), std::string("00026nam  2200025   4500\x1E\x1D"));
}

TEST(Iso2709, ControlFieldRecordByteForByte) {
  CHunMarcRecord rec;
  Add(rec, 1, "abc");
  // The directory entry reads tag 001, length 0004 ("abc" and its 0x1E), start 00000. The base
  // address is 24 + 12 + 1 = 37 and the total 37 + 4 + 1 = 42. The literal is split after \x1E
  // because a, b and c would be read as further hex digits.
  EXPECT_EQ(rec.ToIso2709(),
            std::string("00042nam  2200037   4500"
                        "001000400000"
                        "\x1E" "abc\x1E\x1D"));
}

TEST(Iso2709, DirectoryCountsIndicatorsDelimitersAndTerminators) {
  CHunMarcRecord rec;
  // The fields are added out of tag order on purpose, since the writer has to put them in order.
  Add(rec, 245, "10", {{'a', "X"}});
  Add(rec, 1, "abc");
  Add(rec, 100, "1 ", {{'a', "Név"}});  // "Név" and "kettő" hold two-byte letters
  Add(rec, 650, " 4", {{'a', "egy"}});
  Add(rec, 650, " 4", {{'a', "kettő"}, {'x', "y"}});
  rec.SetLeaderChar(6, 'a');
  rec.SetLeaderChar(7, 's');
  rec.SetLeaderChar(18, 'i');
  rec.SetLeaderChar(19, 'r');
  const std::string iso = rec.ToIso2709();
  // Tags in ascending order, occurrences in order, each start where the last ended.
  const std::string directory =
      "001000400000"
      "100000900004"
      "245000600013"
      "650000800019"
      "650001400027";
  // The first 0x1E closes the directory, and each later one closes the field before it. Lengths
  // count bytes: 100 has 2 indicators, 0x1F, the code, 4 bytes for "Név" and 0x1E, which makes 9,
  // so 245 starts at 4 + 9 = 13. \x34 is the indicator 4.
  const std::string data = std::string("\x1E" "abc") + "\x1E" "1 \x1F" "aNév" + "\x1E" "10\x1F" "aX" +
                           "\x1E \x34\x1F" "aegy" + "\x1E \x34\x1F" "akettő\x1F" "xy" +
                           "\x1E\x1D";
  // The added 1 is the 0x1E behind the directory, which is the first byte of data, so field starts
  // count from the byte after it.
  const size_t base = 24 + directory.size() + 1;
  // The sizes are compared first, since the pieces cut out below rely on them.
  ASSERT_EQ(iso.size(), 24 + directory.size() + data.size());
  char expected_leader[25];
  // With five entries of 12 bytes the base is 85 and the length 127, so the leader reads "00127nas
  // 2200085 ir4500".
  std::snprintf(expected_leader, sizeof expected_leader, "%05zunas  22%05zu ir4500", iso.size(),
                base);
  EXPECT_EQ(iso.substr(0, 24), expected_leader);
  EXPECT_EQ(iso.substr(24, directory.size()), directory);
  EXPECT_EQ(iso.substr(24 + directory.size()), data);
  // The record's own leader keeps its zeros.
  EXPECT_EQ(std::string(rec.leader, 24), "00000nas  2200000 ir4500");
}

TEST(Iso2709, YazDecodesFieldsAndSubfieldsAsWritten) {
  CHunMarcRecord rec;
  // The literals are UTF-8 already; this only labels them and converts nothing.
  rec.SetEncoding(kHmEncUtf8);
  Add(rec, 245, "10", {{'a', "Egri csillagok"}, {'c', "Gárdonyi Géza"}});
  Add(rec, 1, "QN-000123");
  Add(rec, 8, "960101s1901    hu            000 1 hun d");
  Add(rec, 100, "1 ", {{'a', "Gárdonyi Géza"}, {'d', "1863-1922"}});
  Add(rec, 260, "  ", {{'a', "Budapest"}, {'b', "Móra"}, {'c', "2001"}});
  Add(rec, 650, " 4", {{'a', "regény"}});
  Add(rec, 650, " 4", {{'a', "történelmi regény"}});
  rec.SetLeaderChar(18, 'i');
  const std::string iso = rec.ToIso2709();

  const std::string line = YazRender(iso, YAZ_MARC_LINE);
  char leader[25];
  // Seven fields give seven directory entries of 12 bytes, so the base address is 24 + 84 + 1 =
  // 109.
  std::snprintf(leader, sizeof leader, "%05zunam  22%05d i 4500", iso.size(), 24 + 7 * 12 + 1);
  EXPECT_EQ(line, std::string(leader) + "\n"
                      "001 QN-000123\n"
                      "008 960101s1901    hu            000 1 hun d\n"
                      "100 1  $a Gárdonyi Géza $d 1863-1922\n"
                      "245 10 $a Egri csillagok $c Gárdonyi Géza\n"
                      "260    $a Budapest $b Móra $c 2001\n"
                      "650  4 $a regény\n"
                      "650  4 $a történelmi regény\n"
                      "\n");

  const std::string xml = YazRender(iso, YAZ_MARC_MARCXML);
  EXPECT_NE(xml.find("<datafield tag=\"245\" ind1=\"1\" ind2=\"0\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<subfield code=\"c\">Gárdonyi Géza</subfield>"), std::string::npos);
  EXPECT_NE(xml.find("<controlfield tag=\"001\">QN-000123</controlfield>"), std::string::npos);
}

TEST(Iso2709, TextsGoOutInTheRecordsEncoding) {
  const std::string title = "Árvíztűrő tükörfúrógép";
  const std::string name = "Gárdonyi Géza";
  // The encoding to write, the name YAZ knows it by, and the title as YAZ gives it back in UTF-8.
  struct Case {
    int encoding;
    const char* yaz_code;
    std::string title_read;
  } cases[] = {
      {kHmEncIso2, "iso-8859-2", title},
      {kHmEncUtf8, "utf-8", title},
      // ANSEL puts a mark before its letter; YAZ composes every letter but
      // those with the double acute, which it leaves as letter + U+030B.
      {kHmEncAnsel, "marc8s", "Árvíztu\xCC\x8Bro\xCC\x8B tükörfúrógép"},
  };
  for (const Case& c : cases) {
    CHunMarcRecord rec;
    // The texts must be labelled with the code they are in before ChangeEncoding can convert them;
    // setting the target code here would only change the label.
    rec.SetEncoding(kHmEncUtf8);
    Add(rec, 1, "7");
    Add(rec, 245, "10", {{'a', title}, {'c', name}});
    rec.ChangeEncoding(c.encoding);
    const std::string iso = rec.ToIso2709();
    // The UTF-8 bytes of the title must be gone from the other encodings, or a conversion that did
    // nothing could pass unseen.
    if (c.encoding != kHmEncUtf8) {
      EXPECT_EQ(iso.find(title), std::string::npos);
    }
    const std::string line = YazRender(iso, YAZ_MARC_LINE, c.yaz_code);
    // The name has no letter with a double acute, so it reads back the same in each case.
    EXPECT_NE(line.find("245 10 $a " + c.title_read + " $c " + name + "\n"), std::string::npos)
        << HunMarcEncodingName(c.encoding) << "\n" << line;
  }
}

TEST(Iso2709, YazMarcdumpVerboseReadsTheRecord) {
  CHunMarcRecord rec;
  Add(rec, 1, "42");
  Add(rec, 245, "00", {{'a', "Cím"}, {'b', "alcím"}});
  Add(rec, 700, "1 ", {{'a', "Első"}});
  Add(rec, 700, "1 ", {{'a', "Második"}});
  std::string iso = rec.ToIso2709();
  iso += iso;  // two records in one file: the first must end exactly where it says

  char path[] = "/tmp/qnz_iso2709_XXXXXX";
  // mkstemp writes the real name over the X's, so path has to be a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, iso.data(), iso.size()), static_cast<ssize_t>(iso.size()));
  close(fd);
  // Error output is merged into the captured text, so that warnings reach the check at the end.
  const std::string cmd = std::string("yaz-marcdump -v ") + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end before pclose, which waits for the program; otherwise a full
  // pipe could hold it up.
  const int status = pclose(p);
  // The file is removed before the assertions below, which may leave the test early.
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // Both records are read whole, with the directory we wrote.
  const std::string leader = iso.substr(0, 24);
  size_t records = 0;
  // Both records are the same, so the leader must turn up once for each in the output.
  for (size_t at = out.find(leader); at != std::string::npos; at = out.find(leader, at + 1))
    ++records;
  EXPECT_EQ(records, 2u) << out;
  // The base is 24 + 4 * 12 + 1 = 73. Offsets 36 and 60 are the second and fourth directory
  // entries. 245 takes 2 indicators, 6 bytes for $a, 8 for $b and 0x1E, which makes 17, and starts
  // at 3 behind "42" and its 0x1E.
  for (const char* expected :
       {"(Base address             73)", "(Directory offset 36: Tag 245, length 0017, starting 00003)",
        "(Directory offset 60: Tag 700, length 0013, starting 00030)", "001 42\n",
        "245 00 $a Cím $b alcím\n", "700 1  $a Első\n", "700 1  $a Második\n"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  // The first letter is left out so that both "Warning" and "warning" are found.
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
}

// Lines the writer logs while a test runs.
std::vector<std::wstring>* g_log_lines = nullptr;
// The log function is a plain pointer and cannot carry the fixture, so the lines go through the
// global, which is null outside these tests.
void CaptureLog(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  wchar_t buf[512];
  vswprintf(buf, 512, format, args);
  if (g_log_lines) g_log_lines->push_back(buf);
}

class Iso2709Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The target is set before the capture is installed, so no line logged in between is lost.
    g_log_lines = &lines;
    previous = SetLogFunction(CaptureLog);
  }
  void TearDown() override {
    // The earlier log function comes back before the target is cleared and lines is destroyed with
    // the fixture.
    SetLogFunction(previous);
    g_log_lines = nullptr;
  }
  std::vector<std::wstring> lines;
  LogFunction previous = nullptr;
};

TEST_F(Iso2709Limits, LongestFieldIsWrittenOneByteMoreIsRefused) {
  // 0x1E + indicators + 0x1F + code + text = 9999 bytes: the largest length.
  CHunMarcRecord rec;
  THunMarcField& f = Add(rec, 520, "  ", {{'a', std::string(9994, 'x')}});
  const std::string iso = rec.ToIso2709();
  ASSERT_FALSE(iso.empty());
  // Tag 520, length 9999, start 00000: the length has four digits in the directory, which is what
  // sets the limit.
  EXPECT_EQ(iso.substr(24, 12), "520999900000");
  EXPECT_FALSE(YazRender(iso, YAZ_MARC_LINE).empty());
  EXPECT_TRUE(lines.empty());

  // f refers to the field inside the record, so one more letter makes its length 10000. The writer
  // then returns an empty string and logs one line instead of cutting the field short.
  f.subfields[0].text += 'x';
  EXPECT_EQ(rec.ToIso2709(), "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"field 520 is 10000 bytes"), std::wstring::npos);
}

TEST_F(Iso2709Limits, LongestRecordIsWrittenOneByteMoreIsRefused) {
  // Eleven fields that fill 99999 bytes: 24 + 11 * 12 + the fields + 0x1E 0x1D.
  CHunMarcRecord rec;
  // The 2 stands for the 0x1E behind the directory and the final 0x1D. Each field then adds 12
  // directory bytes, its indicators, its text and 3 for 0x1F, the code and 0x1E.
  size_t total = 24 + 2;
  for (int i = 0; i < 11; ++i) {
    THunMarcField& f = Add(rec, 500, "  ", {{'a', std::string(9000, 'y')}});
    total += 12 + f.text.size() + 3 + f.subfields[0].text.size();
  }
  THunMarcField& last = rec.FieldsOf(500).back();
  // The eleven fields bring the total to 26 + 11 * 9017 = 99213, so 786 bytes are added here. The
  // last field then has 9791 bytes, below the limit for a single field, and only the record limit
  // is tested.
  last.subfields[0].text.append(99999 - total, 'z');
  const std::string iso = rec.ToIso2709();
  ASSERT_EQ(iso.size(), 99999u);
  EXPECT_EQ(iso.substr(0, 5), "99999");
  // 24 + 11 * 12 + 1 = 157.
  EXPECT_EQ(iso.substr(12, 5), "00157");
  EXPECT_FALSE(YazRender(iso, YAZ_MARC_LINE).empty());
  EXPECT_TRUE(lines.empty());

  last.subfields[0].text += 'z';
  EXPECT_EQ(rec.ToIso2709(), "");
  EXPECT_EQ(lines.size(), 1u);

  // Many small fields overflow the record as well, however short each is.
  CHunMarcRecord many;
  // Each field takes 12 directory bytes and 7 of data, so 8000 of them need 152000 bytes.
  for (int i = 0; i < 8000; ++i) Add(many, 700, "1 ", {{'a', "ab"}});
  EXPECT_EQ(many.ToIso2709(), "");
  // The count includes the line logged for the refusal above.
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(Iso2709Limits, TagsOutsideThreeDigitsAreRefused) {
  // One bad tag refuses the whole record, even though its 245 is valid, and each refusal logs one
  // line.
  for (int tag : {1000, -1}) {
    CHunMarcRecord rec;
    Add(rec, 245, "10", {{'a', "Cím"}});
    Add(rec, tag, "  ", {{'a', "x"}});
    EXPECT_EQ(rec.ToIso2709(), "") << tag;
  }
  EXPECT_EQ(lines.size(), 2u);
  CHunMarcRecord edge;
  Add(edge, 0, "x");
  Add(edge, 999, "  ", {{'a', "y"}});
  // The lowest and highest tags that fit. 0 is padded to 000 and has 2 bytes, the x and its 0x1E,
  // so 999 starts at 2 and has 6.
  EXPECT_EQ(edge.ToIso2709().substr(24, 24), "000000200000999000600002");
}

}  // namespace
}  // namespace qn
