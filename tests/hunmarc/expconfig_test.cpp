// Export options: the flag word, the configuration lines with their errors,
// the field-selection blocks over a descriptor, and the option dependencies.
#include "hunmarc/expconfig.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/dbdesc_builder.h"

namespace qn {
namespace {

struct Reported {
  int code;
  std::string text;
  int line;
  bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* os) {
  *os << "{" << r.code << ", \"" << r.text << "\", " << r.line << "}";
}

// Keeps every error the parser reports.
class RecordingConfig : public CExpConfig {
 public:
  void Error(int code, const std::string& text, int line_number) override {
    errors.push_back({code, text, line_number});
  }
  int Feed(const std::string& text) {
    SetLine(text, ++number_);
    return ParseLine();
  }
  std::vector<Reported> errors;

 private:
  int number_ = 0;
};

// Record type 49 "konyv" of kind '5' (fields 48 to 51), type 53 "szemely" of
// kind '3', kind 'k' "kotta" with 40 fields from 20, and the common kind '/'.
DbDescriptorPtr SampleDescriptor() {
  std::vector<uint16_t> forty(40, 0x4100);
  std::vector<std::string> forty_names;
  for (int i = 0; i < 40; ++i) forty_names.push_back("f" + std::to_string(20 + i));
  return test::DbDescriptorBuilder()
      .RecordType(49, '5', "konyv")
      .RecordType(53, '3', "szemely")
      .Kind('/', 1, {0x0201, 0x0A06, 0x0402}, {"statusz", "tulajdonos", "letrehozo"}, "kozos")
      .Kind('3', 48, {0x4100, 0x4100}, {"nev", "szerep"}, "szemelyek")
      .Kind('5', 48, {0x4100, 0xC100, 0xC100, 0x4100}, {"cim", "cimkieg", "", "szerzo"},
            "bibliografiai")
      .Kind('k', 20, forty, forty_names, "kotta")
      .Build();
}

class ExpConfigTest : public ::testing::Test {
 protected:
  test::ScopedDbDescriptor scope_{SampleDescriptor()};
  RecordingConfig config;
};

TEST(ExpConfigFlags, ConstructionAndFlagWord) {
  CExpConfig c;
  EXPECT_EQ(c.linkedRecords, 1u);
  EXPECT_EQ(c.parentRecords, 1u);
  EXPECT_EQ(c.copies | c.ownCopies | c.mokkaExport | c.useId040 | c.useId040b | c.marc21 |
                c.rereadY | c.recordIds,
            0u);
  EXPECT_EQ(c.copyField, 0);
  EXPECT_TRUE(dref_is_null(&c.copyValue));
  EXPECT_EQ(c.configCodeSet, 3);
  EXPECT_EQ(c.typeIndex, -1);
  EXPECT_EQ(c.TypeMask(49), nullptr);

  // The gateway's word: copies, own copies, the other export scheme and both
  // 040 sources; no links, no parents, HunMARC. Each field keeps its bit.
  c.copyField = 90;
  c.SetOptionFlags(0xC23);
  EXPECT_EQ(c.copies, 0x1u);
  EXPECT_EQ(c.ownCopies, 0x2u);
  EXPECT_EQ(c.mokkaExport, 0x20u);
  EXPECT_EQ(c.useId040, 0x400u);
  EXPECT_EQ(c.useId040b, 0x800u);
  EXPECT_EQ(c.linkedRecords | c.parentRecords | c.marc21 | c.corvinaCopies | c.foreignCopies,
            0u);
  EXPECT_EQ(c.copyField, 90);  // not part of the word

  struct Case {
    uint32_t flags;
    uint32_t marc21, corvina, linked, parent, reread, ids, nonstd, special, by_field;
  } cases[] = {
      {0x0040, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0},
      {0x4000, 0x4000, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x4040, 0x4040, 0x40, 0, 0, 0, 0, 0, 0, 0},
      {0x3398, 0, 0, 0x100, 0x200, 0x2000, 0x1000, 0x80, 0x10, 0x8},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    c.SetOptionFlags(k.flags);
    EXPECT_EQ(std::tuple(c.marc21, c.corvinaCopies, c.linkedRecords, c.parentRecords, c.rereadY,
                         c.recordIds, c.nonStandard, c.specialCopies, c.copyByField),
              std::tuple(k.marc21, k.corvina, k.linked, k.parent, k.reread, k.ids, k.nonstd,
                         k.special, k.by_field))
        << std::hex << k.flags;
  }
}

TEST(ExpConfigFlags, CodeSetNames) {
  CExpConfig c;
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"utf-8", 4}, {"UTF8", 4},   {"LATIN-2", 0}, {"latin2", 2}, {"8859-2", 2},
               {"852", 3},   {"oszk2", 3},  {"mnbcd", 3},   {"Ansel", 5},  {"ala", 5},
               {"OSZK1", 5}, {"cwi", 1},    {"iso2", 2},    {"auto", 6},   {"invalid", 0},
               {"", 0},      {"ISO2 ", 0}};
  for (const auto& k : cases) EXPECT_EQ(c.FindCodeSet(k.name), k.code) << k.name;
}

TEST_F(ExpConfigTest, OptionLines) {
  using Flag = uint32_t TExpConfigData::*;
  struct Case {
    const char* keyword;
    Flag flag;
  } cases[] = {
      {"Szabvanytalan:", &TExpConfigData::nonStandard},
      {"PeldanytIs:", &TExpConfigData::copies},
      {"SajatPld:", &TExpConfigData::ownCopies},
      {"KszrPeldany:", &TExpConfigData::foreignCopies},
      {"Specpeldany:", &TExpConfigData::specialCopies},
      {"MokkaExport:", &TExpConfigData::mokkaExport},
      {"CorvinaPeldany:", &TExpConfigData::corvinaCopies},
      {"Abazon:", &TExpConfigData::useId040},
      {"RecAzon:", &TExpConfigData::recordIds},
      {"Miszje:", &TExpConfigData::rereadY},
  };
  for (const auto& k : cases) {
    RecordingConfig c;
    std::string keyword = k.keyword;
    EXPECT_EQ(c.Feed(keyword + "nem"), 0);
    EXPECT_EQ(c.Feed(keyword + " igen"), 0);
    EXPECT_EQ(c.*k.flag, 0u) << keyword;  // only a value that begins with the yes letter
    EXPECT_EQ(c.Feed(keyword + "Igen"), 0);
    EXPECT_EQ(c.*k.flag, 1u) << keyword;
    EXPECT_EQ(c.Feed(keyword + "n"), 0);
    EXPECT_EQ(c.*k.flag, 1u) << keyword;  // a no leaves the flag as it was
    EXPECT_TRUE(c.errors.empty()) << keyword;
  }

  EXPECT_EQ(config.Feed("Hivatkozott:n"), 0);
  EXPECT_EQ(config.linkedRecords + config.parentRecords, 0u);
  EXPECT_EQ(config.Feed("Hivatkozott:Igen"), 0);
  EXPECT_EQ(config.linkedRecords + config.parentRecords, 2u);
  EXPECT_EQ(config.Feed("Hivatkozott:x"), -1);
  EXPECT_EQ(config.Feed("Hivatkozott:"), -1);
  EXPECT_EQ(config.linkedRecords, 1u);

  EXPECT_EQ(config.Feed("Cel:a HunMARC export"), 1);
  EXPECT_EQ(config.Feed("Megjegyzes:"), 2);

  EXPECT_EQ(config.Feed("Kodkeszlet:Utf-8"), 0);
  EXPECT_EQ(config.configCodeSet, 4);
  EXPECT_EQ(config.Feed("Kodkeszlet:Latin-2"), -1);
  EXPECT_EQ(config.Feed("Kodkeszlet:invalid"), -1);
  EXPECT_EQ(config.configCodeSet, 4);

  EXPECT_EQ(config.Feed("MarcTipus:21"), 0);
  EXPECT_EQ(config.marc21, 1u);
  EXPECT_EQ(config.Feed("MarcTipus: 21"), 0);  // the value starts with the blank
  EXPECT_EQ(config.marc21, 0u);

  // Keywords match with case: this is a field list, and no block is open.
  EXPECT_EQ(config.Feed("hivatkozott:n"), -1);
  EXPECT_EQ(config.linkedRecords, 1u);

  std::vector<Reported> expected = {{317, "x", 3},        {317, "", 4},
                                    {318, "Latin-2", 8},  {318, "invalid", 9},
                                    {314, "hivatkozott:n", 12}};
  EXPECT_EQ(config.errors, expected);
  EXPECT_EQ(config.lastError, 314);
}

TEST_F(ExpConfigTest, CopySelectionByField) {
  struct Case {
    const char* line;
    uint32_t by_field;
    int32_t field;
    const char* value;  // text of copyValue, "" for the initial null value
  } cases[] = {
      {"DefPeldany: i 90,e17", 1, 90, "e17"},
      {"DefPeldany:I90, b1.2", 1, 90, "b1.2"},
      {"DefPeldany:i", 0, 0, ""},  // the yes letter without a field
      {"DefPeldany:i 90", 0, 0, ""},
      {"DefPeldany:i 90,zzz", 0, 0, ""},
      {"DefPeldany:n 90,e17", 0, 0, ""},
      {"DefPeldany 90,e17", 0, 0, ""},
  };
  for (const auto& k : cases) {
    RecordingConfig c;
    c.Feed(k.line);
    EXPECT_EQ(c.copyByField, k.by_field) << k.line;
    EXPECT_EQ(c.copyField, k.field) << k.line;
    if (*k.value) {
      EXPECT_EQ(DrefText(c.copyValue), k.value) << k.line;
    } else {
      EXPECT_TRUE(dref_is_null(&c.copyValue)) << k.line;
    }
  }
}

TEST_F(ExpConfigTest, FieldSelectionBlocks) {
  config.Feed("&d KONYV");  // type names compare without regard to case
  EXPECT_EQ(config.typeIndex, 49);
  EXPECT_EQ(config.kindIndex, -1);
  EXPECT_EQ(config.firstField, 48);
  EXPECT_EQ(config.fieldCount, 4);
  EXPECT_EQ(config.FieldNameIndex("szerzo"), 51);
  EXPECT_EQ(config.FieldNameIndex("letrehozo"), 3);  // from the common kind
  EXPECT_EQ(config.FieldNameIndex("nev"), -1);

  EXPECT_EQ(config.Feed("cim\t-szerzo  statusz"), 0);
  const TFieldMask* mask = config.TypeMask(49);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ((*mask)[48], 1);
  EXPECT_EQ((*mask)[51], -1);
  EXPECT_EQ((*mask)[1], 1);
  EXPECT_EQ((*mask)[49], 0);
  EXPECT_EQ(config.lineCount, 3);

  // An unknown word or group ends the line: what came before it stays.
  EXPECT_EQ(config.Feed("cimkieg nincsilyen tulajdonos"), -1);
  EXPECT_EQ(config.Feed("-/RENDSZER /egyeb letrehozo"), -1);
  EXPECT_EQ((*mask)[49], 1);
  EXPECT_EQ((*mask)[2], -1);  // the system fields were marked before the error
  EXPECT_EQ((*mask)[15], -1);
  EXPECT_EQ((*mask)[3], -1);
  EXPECT_EQ((*mask)[16], 0);
  EXPECT_EQ(config.lineCount, 16);

  // A kind block of 40 fields: "-/MIND" excludes all of them.
  config.Feed("&r kotta");
  EXPECT_EQ(config.typeIndex, -1);
  EXPECT_EQ(config.kindIndex, 'k');
  EXPECT_EQ(config.Feed("-/mind"), 0);
  const TFieldMask* kmask = config.KindMask('k');
  ASSERT_NE(kmask, nullptr);
  for (int n = 0; n < 300; ++n)
    EXPECT_EQ((*kmask)[n], n >= 20 && n < 60 ? -1 : 0) << n;
  EXPECT_EQ(config.lineCount, 40);

  // Naming the type again starts its mask afresh.
  config.Feed("&d konyv");
  mask = config.TypeMask(49);
  EXPECT_EQ((*mask)[48], 0);
  config.Feed("szerzo");
  EXPECT_EQ((*mask)[51], 1);

  // An unknown name opens no block: the next list has none to go to.
  config.Feed("&d ismeretlen");
  EXPECT_EQ(config.typeIndex, -1);
  EXPECT_EQ(config.kindIndex, -1);
  EXPECT_EQ(config.Feed("cim"), -1);

  std::vector<Reported> expected = {{320, "nincsilyen", 3}, {320, "/egyeb", 4}, {314, "cim", 10}};
  EXPECT_EQ(config.errors, expected);
}

TEST_F(ExpConfigTest, EmptyBlockIsReported) {
  config.Feed("&d szemely");
  config.Feed("&d konyv");  // the first block had no field list
  EXPECT_EQ(config.errors, (std::vector<Reported>{{311, "", 1}}));
  // The new block is open all the same, so its list does not land in the first.
  EXPECT_EQ(config.typeIndex, 49);
  config.Feed("cim");
  EXPECT_EQ((*config.TypeMask(49))[48], 1);
  EXPECT_EQ((*config.TypeMask(53))[48], 0);

  EXPECT_TRUE(config.CheckEnd());
  config.Feed("&r szemelyek");
  EXPECT_TRUE(config.CheckEnd() == false);
  EXPECT_EQ(config.errors.size(), 2u);

  // Without a descriptor nothing can be named.
  test::ScopedDbDescriptor none(nullptr);
  RecordingConfig bare;
  bare.Feed("&d konyv");
  EXPECT_EQ(bare.typeIndex, -1);
  EXPECT_EQ(bare.Feed("cim"), -1);
  EXPECT_EQ(bare.errors, (std::vector<Reported>{{314, "cim", 2}}));
}

TEST(ExpConfigDefaults, Precedence) {
  // Fields: linked parent nonstd copies own foreign byfield special mokka corvina
  //         id040 id040b ids marc21, then copyField.
  struct Case {
    const char* name;
    uint32_t flags;
    const char* expected;
    int32_t field;
  } cases[] = {
      {"reread wins", 0x7FFF, "00001111110000", 0},
      {"mokka", 0x5FFF, "11011000100100", 0},
      {"marc21", 0x4FDF, "00011000010001", 0},
      {"copies", 0x0F01, "11110001001000", 7},
      {"own copies", 0x0012, "11111001000000", 7},
      {"by field", 0x000B, "00011010000000", 7},
      {"nothing", 0x0C90, "00100001001100", 7},
  };
  for (const auto& k : cases) {
    CExpConfig c;
    c.SetOptionFlags(k.flags);
    c.copyField = 7;
    c.ApplyDefaults();
    uint32_t values[] = {c.linkedRecords, c.parentRecords, c.nonStandard,  c.copies,
                         c.ownCopies,     c.foreignCopies, c.copyByField,  c.specialCopies,
                         c.mokkaExport,   c.corvinaCopies, c.useId040,     c.useId040b,
                         c.recordIds,     c.marc21};
    std::string got;
    for (uint32_t v : values) got += v ? '1' : '0';
    EXPECT_EQ(got, k.expected) << k.name;
    EXPECT_EQ(c.copyField, k.field) << k.name;
  }
}

}  // namespace
}  // namespace qn
