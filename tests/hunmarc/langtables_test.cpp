// The language and code tables: their shape, that every row can be found, and
// the lookups in both directions.
#include "hunmarc/langtables.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/intcode.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// The tables keep their names in internal code, so wide literals pass through this before they are
// compared with a row or given to a lookup.
std::string Int(const wchar_t* text) { return WStrToInternal(text); }

TEST(LanguageTables, RowsHaveTheirCodesAndNameLengths) {
  // Each code takes four characters, three letters and a space, so row i starts at 4 * i: row 2,
  // "ger", at 8. Every piece of the literal but the last must end in a space, or all later rows
  // shift.
  const char* codes =
      "hun eng ger fre rus ara bul chi cze dan dut iri gip ita jap alb alt arm ava aze bas bax "
      "bel ben ber bih bre bur cat che egy esk esp est fin fle geo gre heb hec hin ice ind kaz "
      "khm kir kon kor kur lap lat let lit mac mai mal mao mod mol mon nep nor old oss peo per "
      "pho pol por pun rha rom rum san ser sin sis slo slv spa sve swa swe syr tad tah tam tar "
      "tha tib tur tus ukr und urd uzb vie wel yid baq chu chv cop cro fiu fro gag grc jpn kom "
      "kus lav mas mis mul ori pli pro scc scr sel slv tuk";
  auto rows = LanguageRows();
  // A fatal check, since a longer table would make the loop read past the end of the literal.
  ASSERT_EQ(rows.size(), 123u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::string(rows[i].code), std::string(codes + 4 * i, 3)) << i;
    EXPECT_GE(rows[i].name_internal.size(), 2u) << i;
    EXPECT_LE(rows[i].name_internal.size(), 13u) << i;
  }

  // Values and name lengths of the code tables; a name whose character had no
  // internal code would come out shorter.
  struct Table {
    // Row i of a table is described by values[i] and lengths[i]. Values may recur, because several
    // names can stand for one value: in kind 0, rows 2, 19 and 20 all have value 2.
    int kind;
    std::vector<int> values;
    std::vector<size_t> lengths;
  } tables[] = {
      {0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1, 1, 1, 1, 2, 2, 3, 6, 6, 7, 10, 11,
        11, 11, 12, 14},
       {5, 6, 6, 6, 8, 7, 3, 9, 5, 2, 5, 7, 5, 6, 5, 5, 6, 6, 6, 5, 6, 2, 3, 2, 3, 3, 4, 3, 3,
        3, 5}},
      {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 9},
       {7, 6, 4, 21, 12, 3, 10, 10, 13, 13, 23, 23, 6, 9}},
      {2, {0, 1, 2, 3, 3, 4, 1, 1, 1}, {8, 9, 7, 7, 1, 5, 5, 1, 1}},
      {3, {}, {}},
      {4, {0, 1, 2, 0, 0}, {4, 3, 9, 13, 2}},
  };
  for (const auto& t : tables) {
    auto code_rows = CodeTableRows(t.kind);
    // Stops the test on a size mismatch, which would otherwise index past the end of the expected
    // vectors.
    ASSERT_EQ(code_rows.size(), t.values.size()) << t.kind;
    for (size_t i = 0; i < code_rows.size(); ++i) {
      EXPECT_EQ(code_rows[i].value, t.values[i]) << t.kind << "/" << i;
      EXPECT_EQ(code_rows[i].name_internal.size(), t.lengths[i]) << t.kind << "/" << i;
    }
  }
  // Kinds on either side of 0 to 4 give an empty span, just as kind 3 does, so callers can loop
  // over the result without checking the kind first.
  EXPECT_TRUE(CodeTableRows(5).empty());
  EXPECT_TRUE(CodeTableRows(-1).empty());
  EXPECT_EQ(DefaultCodeName().size(), 10u);
}

// No name begins with an earlier row's name, so every row answers for itself
// (row 121 shares its code with row 78).
TEST(LanguageTables, EveryLanguageNameFindsItsCode) {
  auto rows = LanguageRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string out, language;
    EXPECT_EQ(LanguageNamesToCodes(rows[i].name_internal, out, language), 0) << i;
    EXPECT_EQ(out, ext_to_int(rows[i].code)) << i;
    EXPECT_EQ(language, rows[i].code) << i;
    // LanguageNameAt answers with the position of the name and uses 0 for "none". The two
    // characters in front move the name to position 2, where a hit can't be mistaken for a miss.
    std::string text = Int(L"x ") + rows[i].name_internal;
    EXPECT_EQ(LanguageNameAt(text, 2), 2) << i;
  }
}

TEST(LanguageTables, NamesToCodesScansEveryWord) {
  // The result is 0 only when every word names a language; one unknown word, or an empty text,
  // gives -1, yet the codes that were found are still delivered. The language comes from the first
  // word alone, so "kétnyelvű: német" yields "ger" but leaves the language empty.
  struct Case {
    const wchar_t* text;
    const char* codes;      // ASCII; compared after conversion to internal code
    const char* language;   // what an empty language becomes
    int result;
  } cases[] = {
      {L"magyar német", "hunger", "hun", 0},
      {L"magyarul, angolul", "huneng", "hun", 0},  // a name need only begin the word
      {L"kétnyelvű: német", "ger", "", -1},        // the first word names none
      {L"angol kevert orosz", "engrus", "eng", -1},
      {L"", "", "", -1},
      {L"szlovén szloven", "slvslv", "slv", 0},
  };
  for (const auto& c : cases) {
    // The "?" shows that codes are appended to what the caller's string already holds.
    std::string out = "?", language;
    EXPECT_EQ(LanguageNamesToCodes(Int(c.text), out, language), c.result);
    EXPECT_EQ(out, "?" + ext_to_int(c.codes));
    EXPECT_EQ(language, c.language);
  }
  // A language already set stays.
  std::string out, language = "lat";
  LanguageNamesToCodes(Int(L"olasz"), out, language);
  EXPECT_EQ(language, "lat");

  // "és " takes three bytes in internal code, so "angol" starts at 3. Position 2 is the space, and
  // 99 lies past the end of the text; both give 0.
  std::string text = Int(L"és angol");
  EXPECT_EQ(LanguageNameAt(text, 3), 3);
  EXPECT_EQ(LanguageNameAt(text, 2), 0);
  EXPECT_EQ(LanguageNameAt(text, 99), 0);
}

TEST(CodeTables, CodeToNameUsesTheRowNumber) {
  auto binding = CodeTableRows(kCodeTableBinding);
  // The first byte of the value is a row index, not a table value: byte 20 gives the name of row
  // 20, though that row's value is 2. Further bytes are ignored, and an empty string reads as row
  // 0. Kind 0 has rows 0 to 30, so 31 is the first index to get the default name. Bytes from 0x80
  // up get it too and must not turn into negative indexes.
  struct Case {
    std::string value;
    int kind;
    std::string name;
  } cases[] = {
      {std::string(1, 20), 0, binding[20].name_internal},  // a row of value 2
      {std::string(1, 14) + "rest", 0, binding[14].name_internal},
      {std::string(1, 30), 0, binding[30].name_internal},
      {std::string(1, 31), 0, DefaultCodeName()},
      {std::string(1, '\x80'), 0, DefaultCodeName()},
      {std::string(1, '\xFF'), 1, DefaultCodeName()},
      {std::string(1, 0), 3, DefaultCodeName()},
      {std::string(1, 0), 9, DefaultCodeName()},
      {std::string(1, 4), 4, CodeTableRows(4)[4].name_internal},
      {std::string(1, 5), 4, DefaultCodeName()},
      {std::string(), 1, CodeTableRows(1)[0].name_internal},
  };
  for (const auto& c : cases) {
    // CodeToName replaces the code with the name in the same string, so it works on a copy.
    std::string value = c.value;
    CodeToName(value, c.kind);
    EXPECT_EQ(value, c.name) << c.kind << "/" << int(static_cast<signed char>(c.value[0]));
  }
}

TEST(CodeTables, NameToCodeAnswersWithTheValue) {
  // Every row of every table gives its own value.
  for (int kind : {0, 1, 2, 4}) {
    for (const TCodeRow& row : CodeTableRows(kind)) {
      // NameToCode may shorten its argument, hence the copy of the table's name.
      std::string text = row.name_internal;
      EXPECT_EQ(NameToCode(text, kind), row.value) << kind;
    }
  }
  std::string row20 = CodeTableRows(0)[20].name_internal;
  // The name must match as a whole, apart from case and an enclosing 0x40 and 0x41. Closing 0x41
  // bytes and spaces are cut from the caller's text even when nothing matches, while a leading
  // 0x40 is skipped for the comparison but stays: "\x40\x41\x41 " becomes "\x40". The cut has to
  // respect two-byte characters, whose second byte can look like either of the two.
  struct Case {
    std::string text;
    int kind;
    int value;
    std::string after;
  } cases[] = {
      {row20, 0, 2, row20},
      {"\x40" + row20 + "\x41  ", 0, 2, "\x40" + row20},
      {Int(L"(Kötött)"), 0, 2, Int(L"(Kötött")},  // capitals are one more
      {Int(L"KÖTÖTT"), 0, 2, Int(L"KÖTÖTT")},
      {Int(L"kötöt"), 0, -1, Int(L"kötöt")},
      {Int(L"kötötx"), 0, -1, Int(L"kötötx")},
      {Int(L"kötött"), 3, -1, Int(L"kötött")},
      {Int(L"kötött"), 1, -1, Int(L"kötött")},
      {Int(L"Atlasz"), 1, 1, Int(L"Atlasz")},
      {"\x40\x41\x41 ", 0, -1, "\x40"},
      {"  ", 2, -1, ""},
      {Int(L"kötött\u2122"), 0, -1, Int(L"kötött\u2122")},  // ™ ends in the byte 0x41 of its pair
      {Int(L"kötött\u00B1"), 0, -1, Int(L"kötött\u00B1")},  // ± ends in the byte 0x20 of its pair
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(NameToCode(text, c.kind), c.value) << c.kind;
    EXPECT_EQ(text, c.after);
  }
}

TEST(LanguageTables, CodeToNameGivesTheFirstRow) {
  const char* name = "x";
  // The result is the row index and the name comes back in Latin-2. "slv" stands in rows 78 and
  // 121, and the first one wins. Only three characters are compared, so "hunx" finds row 0, while
  // "hu" is too short.
  EXPECT_EQ(LanguageCodeToName("slv", &name), 78);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Latin2ToWStr(name), L"szlovén");
  EXPECT_EQ(LanguageCodeToName("hunx", &name), 0);
  EXPECT_EQ(Latin2ToWStr(name), L"magyar");
  EXPECT_EQ(LanguageCodeToName("tuk", &name), 122);
  EXPECT_EQ(LanguageCodeToName("xyz", &name), -1);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(LanguageCodeToName("hu", &name), -1);
  EXPECT_EQ(LanguageCodeToName(nullptr, &name), -1);

  // Each thread has its own buffer.
  const char* mine = nullptr;
  LanguageCodeToName("eng", &mine);
  // The join makes sure the other lookup has finished before mine is read again; with one buffer
  // for all threads, mine would then show the Russian name.
  std::thread([] {
    const char* other = nullptr;
    LanguageCodeToName("rus", &other);
  }).join();
  EXPECT_EQ(Latin2ToWStr(mine), L"angol");
}

}  // namespace
}  // namespace qn
