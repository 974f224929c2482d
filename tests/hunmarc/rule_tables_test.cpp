// The built-in rule tables as data: which numbers each chooser serves and
// with how many rows, the authority-only tables, that every converter a row
// names is implemented, that every table number a converter answers is
// served (or is one of the numbers known to run nothing), and that the
// tables reached through converter results never lead back to themselves.
#include "hunmarc/rule_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/fld_type.h"
#include "hunmarc/converters.h"
#include "hunmarc/converters_fill.h"
#include "lab/lab_record.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

constexpr int kHighestNumber = 1300;  // above every table number

struct Dialect {
  const char* name;
  TTableChooser chooser;
  // Numbers a converter of this dialect's tables may answer although the
  // chooser serves no table for them: such a row adds nothing.
  std::set<int> unserved;
};

const Dialect kHunMarc{"HunMARC", HunMarcRuleTable, {1057}};
const Dialect kMarc21{"MARC21", Marc21RuleTable, {54, 63, 1061, 1083, 1084, 1085}};

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int n = first; n <= last; ++n) v.push_back(n);
  return v;
}

const std::vector<int> kBibliographicTypes = [] {
  std::vector<int> v = {48, 49, 57, 58, 61, 96, 97, 102, 103, 106, 107, 116, 117, 119, 120, 122, 123};
  for (int t : Range(127, 132)) v.push_back(t);
  v.push_back(135);
  v.push_back(136);
  return v;
}();

// number -> row count, as the tables are specified.
std::map<int, size_t> Expected(const std::vector<std::pair<std::vector<int>, size_t>>& groups) {
  std::map<int, size_t> m;
  for (const auto& [numbers, count] : groups)
    for (int n : numbers) m[n] = count;
  return m;
}

// Tables with the same number and rows in both dialects.
const std::vector<std::pair<std::vector<int>, size_t>> kShared = {
    {{67}, 8},   {{50}, 1},   {{55}, 8},   {{1001}, 7}, {{1051}, 7}, {{1082}, 6}, {{1081}, 7},
    {{1052}, 6}, {{1070}, 6}, {{1069}, 6}, {{1053}, 6}, {{1035}, 1}, {{1036}, 1}, {{1037}, 1},
    {{1016}, 1}, {{1017}, 1}, {{1020}, 1}, {{1021}, 1}, {{1022}, 1}, {{1023}, 1}, {{1024}, 1},
    {{1025}, 1}, {{1026}, 1}, {{1050}, 6}, {{1077}, 1}, {{1086}, 1}, {{1027}, 1}, {{1028}, 1},
    {{1054}, 4}, {{1055}, 3}, {{1039}, 3}, {{1015}, 4}, {{78}, 7},   {{79}, 7},   {{1019}, 1},
    {{1018}, 1}, {{1080}, 1}, {{1079}, 1}, {{56}, 5},   {{77}, 9},   {{1012}, 2}, {{1013}, 1},
    {{62}, 11},  {{1031}, 3}, {{172}, 2},
};

std::map<int, size_t> ExpectedHunMarc() {
  auto groups = kShared;
  groups.insert(groups.end(), {
      {kBibliographicTypes, 69},
      {{63, 69, 70, 104, 105, 111, 112, 121, 124}, 5},
      {{99}, 8},   {{1095}, 7}, {{1096}, 7},
      {{1198}, 17}, {{1199}, 20}, {{1200}, 14}, {{1201}, 21}, {{1202}, 21}, {{1203}, 15},
      {{1204}, 11}, {{1205}, 2},  {{1206}, 11},
      {{1094}, 8}, {{1002}, 7}, {{1083, 1085}, 1}, {{1084}, 1},
      {{1087}, 10}, {{1088}, 12}, {{1089}, 11}, {{1090}, 12}, {{1091, 1093}, 14}, {{1092}, 15},
      {{1008}, 10}, {{90}, 6}, {{54}, 1}, {{88}, 2}, {{1073}, 7}, {{1074}, 1},
      {{1061}, 15}, {{68}, 1}, {{66}, 1}, {{80}, 1}, {{64}, 1}, {{22}, 1},
  });
  return Expected(groups);
}

std::map<int, size_t> ExpectedMarc21() {
  auto groups = kShared;
  groups.insert(groups.end(), {
      {kBibliographicTypes, 53},
      {{53}, 8}, {{52}, 7}, {{94}, 7},
      // The main headings table 1039 asks for, answered with 53, 52 and 94.
      {{1094}, 8}, {{1095}, 7}, {{1096}, 7},
      {{1002}, 7}, {{1008}, 2}, {{90}, 1}, {{1042}, 10}, {{1044}, 6}, {{91}, 1},
      {{88}, 2}, {{1073}, 4}, {{1097}, 1}, {{1057}, 6}, {{1064}, 1},
  });
  return Expected(groups);
}

std::map<int, size_t> Served(TTableChooser chooser, bool authority) {
  std::map<int, size_t> m;
  for (int n = -1; n <= kHighestNumber; ++n)
    if (auto rows = chooser(n, authority); !rows.empty()) m[n] = rows.size();
  return m;
}

TEST(RuleTables, EachChooserServesItsTablesWithTheirRowCounts) {
  for (const auto& [dialect, expected] :
       {std::pair{&kHunMarc, ExpectedHunMarc()}, std::pair{&kMarc21, ExpectedMarc21()}}) {
    SCOPED_TRACE(dialect->name);
    const auto served = Served(dialect->chooser, true);
    for (const auto& [n, count] : expected) {
      auto it = served.find(n);
      if (it == served.end()) {
        ADD_FAILURE() << "table " << n << " is not served";
      } else {
        EXPECT_EQ(it->second, count) << "table " << n;
      }
    }
    for (const auto& [n, count] : served)
      EXPECT_TRUE(expected.count(n)) << "table " << n << " is served but not expected";
    // Same rows under different numbers are the same rows, not copies.
    EXPECT_EQ(dialect->chooser(48, false).data(), dialect->chooser(136, false).data());
  }
  EXPECT_EQ(HunMarcRuleTable(1095, false).data(), Marc21RuleTable(52, false).data());
  EXPECT_EQ(HunMarcRuleTable(1096, false).data(), Marc21RuleTable(94, false).data());
  EXPECT_EQ(HunMarcRuleTable(99, false).data(), HunMarcRuleTable(55, false).data());
  EXPECT_EQ(Marc21RuleTable(99, false).size(), 0u);
}

TEST(RuleTables, RowsAreWellFormed) {
  for (const Dialect* d : {&kHunMarc, &kMarc21}) {
    for (const auto& [n, count] : Served(d->chooser, true)) {
      for (const TFillRule& row : d->chooser(n, true)) {
        SCOPED_TRACE(std::string(d->name) + " table " + std::to_string(n) + " tag " +
                     std::to_string(row.tag));
        EXPECT_GE(row.tag, 10);
        EXPECT_LE(row.tag, 999);
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(row.code)));
        EXPECT_GE(row.field, 1);
        EXPECT_LE(row.field, 255);
        EXPECT_TRUE(std::set<int>({1, 3, 4, 5, 6}).count(row.mode));
        EXPECT_EQ(row.spare, 0u);
      }
    }
  }
  // Spot checks of rows whose converter and mode are easy to get wrong.
  const TFillRule& first = HunMarcRuleTable(1198, false)[0];
  EXPECT_EQ(first.tag, 100);
  EXPECT_EQ(first.field, 70);
  EXPECT_EQ(first.converter, &fillconv::LinkMainPerson);
  EXPECT_EQ(first.mode, kModeFirst);
  const TFillRule& noNewField = Marc21RuleTable(1008, false)[0];
  EXPECT_EQ(noNewField.tag, 245);
  EXPECT_EQ(noNewField.mode, kModeNoNewField);
  // Every part-title table gives its titles through AddedTitle.
  for (int n : {1087, 1089, 1091, 1093}) {
    bool found = false;
    for (const TFillRule& row : HunMarcRuleTable(n, false))
      found = found || (row.tag == 740 && row.code == 'a' && row.field == 48 &&
                        row.converter == &fillconv::AddedTitle);
    EXPECT_TRUE(found) << n;
  }
  const auto holdings = HunMarcRuleTable(1061, false);
  EXPECT_EQ(holdings[4].code, '2');
  EXPECT_EQ(holdings[4].converter, &fillconv::LocationCodeName);
  EXPECT_EQ(holdings[7].field, 10);
}

TEST(RuleTables, AuthorityOnlyTablesRunOnlyWithTheAuthorityFlag) {
  const std::set<int> authorityOnly = {1020, 1021, 1051, 1052, 1053};
  for (const Dialect* d : {&kHunMarc, &kMarc21}) {
    SCOPED_TRACE(d->name);
    auto on = Served(d->chooser, true);
    auto off = Served(d->chooser, false);
    for (int n : authorityOnly) {
      EXPECT_TRUE(IsAuthorityOnlyTable(n));
      EXPECT_TRUE(on.count(n)) << n;
      EXPECT_FALSE(off.count(n)) << n;
      off[n] = on[n];
    }
    EXPECT_EQ(off, on);  // the flag changes nothing else
  }
  EXPECT_FALSE(IsAuthorityOnlyTable(1001));
}

// The fillconv functions by name.
const std::map<TConverter, std::string>& ConverterNames() {
  static const std::map<TConverter, std::string> names = {
#define QN_NAME_OF(name) {&fillconv::name, #name},
      QN_FILL_CONVERTERS(QN_NAME_OF)
#undef QN_NAME_OF
  };
  return names;
}

TEST(RuleTables, EveryConverterARowNamesIsImplemented) {
  std::set<std::string> used;
  for (const Dialect* d : {&kHunMarc, &kMarc21})
    for (const auto& [n, count] : Served(d->chooser, true))
      for (const TFillRule& row : d->chooser(n, true)) {
        if (!row.converter) continue;
        auto it = ConverterNames().find(row.converter);
        ASSERT_NE(it, ConverterNames().end()) << d->name << " table " << n;
        used.insert(it->second);
      }
  // A name that the lookup does not know would make its row a silent no-op.
  for (const std::string& name : used) EXPECT_NE(FindConverter(name), nullptr) << name;
  EXPECT_GT(used.size(), 140u);
}

// A conversion whose converters can be called one by one.
class ProbeFill : public CFillHun {
 public:
  ProbeFill() : CFillHun(nullptr) {}
  int ReadRecord(LabHandle* handle, const Dref*) override {
    lr_free(handle);
    return 1;
  }
  void EmitRecord(LabHandle*) override {}
};

// Record types whose converters answer differently: a book, a dissertation,
// a host item, and the two types whose host link is followed.
constexpr uint8_t kProbeTypes[] = {'0', 'g', '>', 129, 130};

DbDescriptorPtr ProbeDescriptor() {
  std::vector<uint16_t> common(15, 0x4100);
  std::vector<uint16_t> fields(200 - 16 + 1, kFtCStr);
  test::DbDescriptorBuilder b;
  for (uint8_t t : kProbeTypes) b.RecordType(t, '5');
  b.Kind('/', 1, common).Kind('5', 16, fields);
  return b.Build();
}

// Every number a converter of the dialect's tables answers, by the table
// that names it, over the states that decide a converter's answer: the
// authority flag, the copy options and the type of the record.
std::map<int, std::set<int>> ConverterResults(const Dialect& d) {
  test::ScopedDbDescriptor descriptor(ProbeDescriptor());
  std::map<int, std::set<int>> results;
  ProbeFill fill;
  std::vector<char> value(kFillValueBufSize);
  for (uint8_t type : kProbeTypes) {
    LabHandle record;
    EXPECT_EQ(lr_new_empty(&record, type), 1);
    for (uint32_t flags : {0x0u, 0x1u, 0x11u, 0x21u, 0x41u, 0x61u, 0xC23u}) {
      for (bool authority : {false, true}) {
        fill.SetOptions(2, flags | (d.chooser == Marc21RuleTable ? kExpMarc21 : 0));
        for (const auto& [n, count] : Served(d.chooser, authority)) {
          for (const TFillRule& row : d.chooser(n, authority)) {
            if (!row.converter) continue;
            fill.authority = authority;
            fill.currentRecord = &record;
            fill.wantedType = 255;
            std::memcpy(value.data(), "\x01\x00\x00\x00\x00\x30", 7);
            const int r = row.converter(fill, value.data());
            fill.placement.ResetPending();
            lr_free(&fill.keptRecord);
            fill.keepSubRecord = fill.wrapNext = false;
            if (r != 0 && r != 255) results[n].insert(r);
          }
        }
      }
    }
  }
  return results;
}

// The results of one dialect's converters, checked: every number served or
// named as running nothing, and no cycle through the served tables.
std::map<int, std::set<int>> CheckedResults(const Dialect& d) {
  const auto served = Served(d.chooser, true);
  const auto results = ConverterResults(d);
  std::set<int> reached;
  for (const auto& [from, numbers] : results)
    for (int n : numbers) {
      reached.insert(n);
      EXPECT_TRUE(served.count(n) || d.unserved.count(n))
          << "table " << from << " answers " << n << ", which nothing serves";
    }
  // Every number named as unserved is really answered somewhere and really
  // not served.
  for (int n : d.unserved) {
    EXPECT_TRUE(reached.count(n)) << n;
    EXPECT_FALSE(served.count(n)) << n;
  }
  std::map<int, int> state;  // 1 on the path, 2 done
  std::vector<int> path;
  std::function<void(int)> visit = [&](int t) {
    state[t] = 1;
    path.push_back(t);
    if (auto it = results.find(t); it != results.end())
      for (int next : it->second) {
        if (!served.count(next)) continue;
        if (state[next] == 1) {
          std::string cycle;
          for (int p : path) cycle += std::to_string(p) + " -> ";
          ADD_FAILURE() << "cycle: " << cycle << next;
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    path.pop_back();
    state[t] = 2;
  };
  for (const auto& [t, count] : served)
    if (state[t] == 0) visit(t);
  return results;
}

// Each (table, result) pair is among the results.
void ExpectReached(const std::map<int, std::set<int>>& results,
                   std::initializer_list<std::pair<int, int>> reached) {
  for (const auto& [table, result] : reached)
    EXPECT_TRUE(results.at(table).count(result)) << table << " -> " << result;
}

TEST(RuleTables, ConverterResultsAreServedAndNeverLeadBack) {
  {
    SCOPED_TRACE("HunMARC");
    const auto results = CheckedResults(kHunMarc);
    // The probe reached the answers that depend on state: the host item of a
    // type-129 record, the copies of the options, the see-from tracings.
    ExpectReached(results, {{48, 62}, {48, 63}, {48, 1061}, {1094, 1051}, {1199, 1035}, {1035, 1002}});
    // Meeting subjects give their place and see-from tracings like the other
    // meeting tables.
    EXPECT_EQ(results.at(1069), (std::set<int>{1023, 1053}));
    EXPECT_EQ(results.at(1070), (std::set<int>{1026}));
  }
  {
    SCOPED_TRACE("MARC21");
    ExpectReached(CheckedResults(kMarc21), {{48, 1057}, {1039, 1094}, {1044, 1008}, {1044, 91}});
  }
}

}  // namespace
}  // namespace qn
