// The constant field-definition tables of the HunMARC export (HunMARC,
// MARC21 and authority), the indicator rule tables of the record classes and
// the non-filing article list. The definition tables are written as groups
// of tags that share their columns and expanded once, in tag order, on first
// use; they are read-only afterwards.
#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>

#include "hunmarc/placement.h"

namespace qn {
namespace {

constexpr const char* kDigits = "0123456789";

// One group yields one row for each of its tags. The columns `first`, `second` and `codes` go into
// the row as they stand; being string literals, they outlive the tables. `repeatable` and `marks`
// are sets of characters taken from `codes`, and DefTable turns each into a string of '0' and '1'
// parallel to `codes`. A character in either set that is not in `codes` has no effect.
struct DefGroup {
  std::initializer_list<uint16_t> tags;
  uint16_t flags;
  const char* first;
  const char* second;
  const char* codes;
  const char* repeatable;  // the codes that may repeat
  const char* marks;       // the codes whose mark is '1'
};

// HunMARC rows.
const DefGroup kHunMarc[] = {
    {{1, 5, 8}, 0x02, "", "", "", "", ""},
    {{7}, 0x01, "", "", "", "", ""},
    {{20}, 0x04, " ", " ", "acdhijz", "djz", ""},
    {{22}, 0x01, " ", " ", "acdhijyz", "djyz", ""},
    {{28}, 0x04, "01234", " ", "ab", "", ""},
    {{34}, 0x04, "013", " 01", "abcdefghjkmnpst", "bchst", ""},
    {{35}, 0x04, " ", " ", "acdij", "d", ""},
    {{36, 310}, 0x01, " ", " ", "ab", "", ""},
    {{40}, 0x02, " ", " ", "abcde", "d", ""},
    {{41}, 0x01, "01", " ", "abdefgh", "", ""},
    {{44, 254, 263, 301}, 0x01, " ", " ", "a", "", ""},
    {{72}, 0x04, " ", "1", "a", "", ""},
    {{80}, 0x04, " ", " ", "acdo8", "", "8"},
    {{84}, 0x04, " ", " ", "ab2", "", ""},
    {{90}, 0x0C, " ", " ", "", "", ""},
    {{92}, 0x0C, " ", " ", "ab", "", ""},
    {{100}, 0x01, "0123", "0", "abcdgjm80", "", "8"},
    {{110}, 0x01, "12", "0", "abcdgn80", "bcdn", "8"},
    {{111}, 0x01, "2", "0", "abcdn80", "bcd", "8"},
    {{130}, 0x01, kDigits, "0", "abcdfgijlmnpqrstu8", "bnpt", "8"},
    {{131}, 0x10, kDigits, "0", "abcdfgijlmnpqrstu8", "bnpt", "8"},
    {{210}, 0x04, "01", " ", "ac", "", ""},
    {{222}, 0x04, "01", kDigits, "ac", "", ""},
    {{240}, 0x01, "01", kDigits, "abcdfgijlmnpqrstu8", "bnpt", "8"},
    {{241}, 0x10, "01", kDigits, "abcdfgijlmnpqrstu8", "bnpt", "8"},
    {{243}, 0x01, "01", "0", "abcdfgijlmrs8", "", "8"},
    {{245}, 0x01, "01", kDigits, "aAbBceEhHiIlLnNpPuUzZ", "AbBeELnNpPuU", "iIlL"},
    {{250}, 0x01, " ", " ", "abcd", "d", ""},
    {{255}, 0x04, " ", " ", "abcdefg", "", ""},
    {{256}, 0x01, " ", " ", "abc", "bc", ""},
    {{260}, 0x01, " 01", " 01", "abcefg", "abef", ""},
    {{300}, 0x04, " ", " ", "abcehik", "", ""},
    {{321, 513}, 0x04, " ", " ", "ab", "", ""},
    {{357}, 0x01, " ", " ", "abcg", "bcg", ""},
    {{362}, 0x04, "01", " ", "a", "", ""},
    {{440}, 0x04, " ", kDigits, "anpvxz", "np", ""},
    {{450}, 0x04, " ", " ", "abcdeovxyzw", "vxyz", ""},
    {{490}, 0x04, "01", " ", "avx", "", ""},
    {{500, 501, 502, 503, 504, 506, 511, 515, 516, 525, 535, 538, 546, 550, 567, 580, 581,
      588, 590, 591, 592, 593, 594, 596, 597, 598, 599, 750},
     0x04, " ", " ", "a", "", ""},
    {{505}, 0x04, " ", " ", "agrtu", "grt", "grt"},
    {{510}, 0x04, "01234", " ", "abcx3", "", ""},
    {{518, 585, 586}, 0x04, " ", " ", "a3", "", ""},
    {{520, 545}, 0x04, " ", " ", "abu", "", ""},
    {{530}, 0x04, " ", " ", "au", "", ""},
    {{533}, 0x04, " ", " ", "abcdefmn37", "bcfmn", ""},
    {{534}, 0x04, " ", " ", "abcefklmnptxz", "fknxz", ""},
    {{536}, 0x04, " ", " ", "abcd", "bcd", ""},
    {{540}, 0x04, " ", " ", "abcd3", "", ""},
    {{541}, 0x04, " ", " ", "abcdefhno3", "no", ""},
    {{544}, 0x04, " ", " ", "abcde", "abcde", ""},
    {{555}, 0x04, " ", " ", "abcdu3", "", ""},
    {{561}, 0x04, " ", " ", "ab3", "", ""},
    {{562, 565}, 0x04, " ", " ", "abcde", "bcde", ""},
    {{583}, 0x04, " ", " ", "abcdefhijklnouxz3", "bcdefhijklnoxz", ""},
    {{584}, 0x04, " ", " ", "ab3", "ab", ""},
    {{600}, 0x04, "0123", "4", "abcdgjmt10", "c", ""},
    {{610}, 0x04, "12", "4", "abcdgnt10", "bcdn", ""},
    {{611}, 0x04, "2", "4", "abcdnt10", "bcd", ""},
    {{630}, 0x04, kDigits, "4", "abcdfgijlmnpqrstu", "bnpt", ""},
    {{650}, 0x04, " 012", "0247", "abcdevxyz235", "vxyz", ""},
    {{651}, 0x04, " ", "4", "abc80", "bc", "8"},
    {{653, 654}, 0x04, " 012", " ", "a0", "a", ""},
    {{655}, 0x04, " ", "47", "avxyz25", "vxyz", ""},
    {{667}, 0x04, " ", " ", "ac", "", ""},
    {{670, 678, 753}, 0x04, " ", " ", "abc", "", ""},
    {{680}, 0x04, " ", " ", "ai", "", ""},
    {{700}, 0x04, "0123", "012", "abcdgjmx480", "", ""},
    {{710}, 0x04, "12", "0123", "abcdgnx480", "bcdn", ""},
    {{711}, 0x04, "2", "0123", "abcdnx480", "bcd", ""},
    {{730}, 0x04, kDigits, "012", "abcdfgijlmnpqrstu8", "bnpt", ""},
    {{731}, 0x14, kDigits, "012", "abcdfgijlmnpqrstu8", "bnpt", ""},
    {{740}, 0x04, kDigits, "012", "abceilnpuz8", "belnpu", "il"},
    {{741, 744, 745}, 0x04, kDigits, "12", "abnpuz8", "bnpu", ""},
    {{742}, 0x04, kDigits, "12", "abmnpuz8", "bnpu", ""},
    {{743}, 0x04, kDigits, "1", "abnpuz", "bnpu", ""},
    {{746, 747, 748, 749}, 0x04, kDigits, "1", "abnpz", "bnp", ""},
    {{760, 762}, 0x04, "01", " ", "abcdghimnostwx", "gno", ""},
    {{761}, 0x04, "01", " ", "abcdghimnostvwxz", "gnoz", ""},
    {{765, 767, 770, 772, 774, 775}, 0x04, "01", " ", "abcdghikmnostwxz", "gknoz", ""},
    {{773}, 0x04, "01", " ", "abdghikmnopstwxz", "gknoz", ""},
    {{780}, 0x04, "01", "01234567", "abcdghikmnostwxz", "gknoz", ""},
    {{785}, 0x04, "01", "012345678", "abcdghikmnostwxz", "gknoz", ""},
    {{787}, 0x04, "01", " ", "abdghikmnostvwxz", "gknoz", ""},
    {{788}, 0x04, "01", " ", "abcdghikmnostwxz", "gnoz", ""},
    {{841}, 0x01, " ", " ", "abc", "", ""},
    {{850}, 0x04, " ", " ", "a", "a", ""},
    {{852}, 0x04, " ", " ", "abcedfghijklmnpqstxz3124", "bcefgisxz", ""},
    {{856}, 0x04, " 012347", " 012", "abcdfghijklmnopqrstuvwxyz23", "abcdfgimstvwxyz", "g"},
    {{870, 871, 872}, 0x04, " ", " ", "", "", ""},
    {{876}, 0x04, " ", " ", "abcdehjlprtxz38", "", ""},
    {{910, 930}, 0x14, " ", " ", "a", "", ""},
};

// MARC21: the HunMARC rows without these tags, with these rows replaced and
// 949 added.
constexpr uint16_t kMarc21Absent[] = {131, 241, 654, 731, 788};
// Each entry replaces the whole HunMARC row of its tag, so all columns must be given, even those
// that stay the same. Only the tags named here are touched: the HunMARC group of 765, 767, 770,
// 772, 774 and 775 shares its columns, but 774 alone gets new ones, and the other five keep the
// HunMARC row.
const DefGroup kMarc21Changes[] = {
    {{20}, 0x04, " ", " ", "acz68", "z8", ""},
    {{22}, 0x01, " ", " ", "almyz268", "lmyz268", ""},
    {{28}, 0x04, "012345", "0123", "ab68", "68", ""},
    {{35}, 0x04, " ", " ", "az68", "z68", ""},
    {{41}, 0x01, "01", " ", "abdefghj268", "h8", ""},
    {{80}, 0x04, " ", " ", "abx268", "x8", ""},
    {{84}, 0x04, " ", " ", "ab268", "8", ""},
    {{100}, 0x01, "0123", " ", "abcdefgjklnpqtu0468", "cejknp048", ""},
    {{110}, 0x01, "012", " ", "abcdefgklnptu0468", "beknptu08", ""},
    {{111}, 0x01, "012", " ", "acdefgjklnpqtu0468", "ejknp048", ""},
    {{130}, 0x01, kDigits, " ", "adfghklmnoprst068", "dkmnopr08", ""},
    {{222}, 0x01, " ", kDigits, "ab68", "68", ""},
    {{240}, 0x01, "01", kDigits, "adfghklmnoprs068", "dkmnp08", ""},
    {{243}, 0x01, "01", kDigits, "adfghklmnoprs68", "dkmnopr8", ""},
    {{245}, 0x01, "01", kDigits, "abcfghknps68", "knps68", ""},
    {{250}, 0x01, " ", " ", "ab68", "8", ""},
    {{255}, 0x01, " ", " ", "abcdefg68", "g68", ""},
    {{300}, 0x04, " ", " ", "abcefg368", "acfg8", ""},
    {{440}, 0x08, " ", kDigits, "anpvxz", "np", ""},
    {{490}, 0x04, "01", " ", "alvx368", "av8", ""},
    {{600}, 0x04, "0123", "4", "abcdefgjhklmnopqrstuvxyz023468", "cejklmnoprstuvxyz0248", ""},
    {{610}, 0x04, "012", "4", "abcdefghjklmnopstuvxyz023468", "bdejkmnopvxyz0248", ""},
    {{611}, 0x04, "2", "4", "acdefghjklmnpqrstuvxyz023468", "ejkmnrvxyz0248", ""},
    {{630}, 0x04, kDigits, "4", "adefghklmnoprstvxyz023468", "dekmnoprvxyz0248", ""},
    {{650}, 0x04, " 012", "01234567", "abcdevxyz023468", "evxyz0248", ""},
    {{651}, 0x04, " ", "4", "aexyz023468", "exyz0248", ""},
    {{653}, 0x04, " 012", " ", "a", "a", ""},
    {{700}, 0x04, "0123", "012", "abcdgjmx48", "", ""},
    {{710}, 0x04, "12", "0123", "abcdgnx48", "bcdn", ""},
    {{711}, 0x04, "2", "0123", "abcdnx48", "bcd", ""},
    {{773}, 0x04, "01", " ", "abdghikmnopqrstuwxyz678", "gknorz6", ""},
    {{774}, 0x04, "01", " ", "abcdghikmnorstuwxyz0123678", "gknorz01236", ""},
    {{852}, 0x04, " ", " ", "abcefghijklmnpqstxz3", "bcefgisxz", ""},
    {{856}, 0x04, " 012347", " 0128", "abcdfhijklmnopqrstuvwxyz2368", "acdfhimrstuvwxyz8", ""},
    {{910, 930}, 0x04, " ", " ", "a", "", ""},
    {{949}, 0x04, " ", " ", "abcdefghijklmnopqrstuvwyz", "", ""},
};

// Authority rows; no subfield repeats, no marks.
const DefGroup kAuthority[] = {
    {{1, 5, 8}, 0x02, "", "", "", "", ""},
    {{7}, 0x01, "", "", "", "", ""},
    {{100}, 0x01, "0123", " ", "abcdgjmt14vxyz", "", ""},
    {{110}, 0x01, "12", " ", "abcdgnt14vxyz", "", ""},
    {{111}, 0x01, "2", " ", "abcdnt14vxyz", "", ""},
    {{130}, 0x01, " ", kDigits, "abcdfghijlmnpqrstuvxyz", "", ""},
    {{150}, 0x01, " ", " ", "abcdevxyz", "", ""},
    {{151}, 0x01, " ", " ", "abcvxyz", "", ""},
    {{400, 500}, 0x04, "0123", " ", "abcdgjmt1vxyzow", "", ""},
    {{410}, 0x04, "12", " ", "abcdgnt1vxyzow", "", ""},
    {{411, 511}, 0x04, "2", " ", "abcdnt1vxyzow", "", ""},
    {{430, 530}, 0x04, " ", kDigits, "abcdfghijlmnpqrstuvxyzow", "", ""},
    {{450, 550}, 0x04, " ", " ", "abcdevxyzow", "", ""},
    {{451, 551}, 0x04, " ", " ", "abcvxyzow", "", ""},
    {{510}, 0x04, "012", " ", "abcdgnt1vxyzow", "", ""},
};

// Owns the generated per-code strings; deque keeps their addresses.
class DefTable {
 public:
  // A tag has at most one row: an existing row is erased before the new one is appended, so the
  // group added last wins. That is how the MARC21 changes override the HunMARC rows. The order of
  // the rows and the tag index are wrong after this until Sort runs.
  void Add(const DefGroup& g) {
    for (uint16_t tag : g.tags) {
      std::erase_if(rows_, [tag](const TMarcFieldDef& r) { return r.defTag == tag; });
      rows_.push_back({tag, g.flags, g.first, g.second, g.codes, PerCode(g.codes, g.repeatable),
                       PerCode(g.codes, g.marks)});
    }
  }
  // Removing a tag that has no row does nothing. Like Add, it shifts rows, so Sort must follow.
  void Remove(uint16_t tag) {
    std::erase_if(rows_, [tag](const TMarcFieldDef& r) { return r.defTag == tag; });
  }
  // Sorts the rows by tag and indexes the first row of each tag.
  void Sort() {
    // Sort must run after the last Add or Remove and before the first FirstRow. Until then the
    // index holds zeros, which would name row 0 for every tag.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const TMarcFieldDef& a, const TMarcFieldDef& b) { return a.defTag < b.defTag; });
    firstRow_.fill(-1);
    // Walking from the last row to the first means that the lowest row number of a tag is written
    // last and stays. The decrement inside the condition makes the loop end after row 0 and run
    // not at all for an empty table.
    for (size_t i = rows_.size(); i-- > 0;)
      if (rows_[i].defTag < firstRow_.size()) firstRow_[rows_[i].defTag] = static_cast<int16_t>(i);
  }
  // The span points into the vector, so it holds only while no row is added or removed. The tables
  // are constant once built, which makes it valid for callers.
  std::span<const TMarcFieldDef> Rows() const { return rows_; }
  // The result is an index into Rows() of the same table. A tag without a row, a negative tag and
  // a tag above 999 all give -1.
  int FirstRow(int tag) const {
    return tag >= 0 && static_cast<size_t>(tag) < firstRow_.size() ? firstRow_[tag] : -1;
  }

 private:
  // Gives one character for each code, in the order of the codes. For tag 35 the codes "acdij"
  // with the set "d" give "00100"; for tag 80 the codes "acdo8" with the set "8" give "00001". An
  // empty set gives zeros of full length, not an empty string, so the result can be indexed by the
  // position of a code.
  const char* PerCode(std::string_view codes, std::string_view set) {
    std::string s;
    for (char c : codes) s += set.find(c) != std::string_view::npos ? '1' : '0';
    // The rows keep this raw pointer. Short strings can store their characters inside the string
    // object, so a container that moves its elements when it grows, such as a vector, would leave
    // earlier rows pointing at freed memory.
    return texts_.emplace_back(std::move(s)).c_str();
  }
  // The rows point into texts_, so a copied DefTable would still refer to the strings of the table
  // it was copied from. Strings of replaced or removed rows stay in texts_ until the table goes.
  std::vector<TMarcFieldDef> rows_;
  std::deque<std::string> texts_;
  std::array<int16_t, 1000> firstRow_{};  // by tag; -1 none
};

struct AllTables {
  DefTable hunmarc, marc21, authority;
  // The order matters. MARC21 starts as a full copy of the HunMARC groups, then loses the absent
  // tags, then takes the changed rows, and the sorting comes last. A tag listed both as absent and
  // as changed would therefore end up present.
  AllTables() {
    for (const auto& g : kHunMarc) {
      hunmarc.Add(g);
      marc21.Add(g);
    }
    for (uint16_t tag : kMarc21Absent) marc21.Remove(tag);
    for (const auto& g : kMarc21Changes) marc21.Add(g);
    for (const auto& g : kAuthority) authority.Add(g);
    hunmarc.Sort();
    marc21.Sort();
    authority.Sort();
  }
};

const AllTables& Tables() {
  // A local static is built on the first call, once even when several threads arrive together.
  // That first call builds all three tables, whichever one was asked for.
  static const AllTables tables;
  return tables;
}

// Indicator rules: (tag, field, kind, position, indicator, link level); 'c'
// in the indicator place marks a class-dependent row.
constexpr TIndicatorRule R(int32_t tag, int32_t field, char kind, char position, char indicator,
                           char link) {
  // The values are given by position, so their order must follow the members of TIndicatorRule. A
  // row written with 'c' gets the class flag 1 and the indicator '0'; other rows get the flag 0
  // and their own indicator. `field` is a number: a character such as '0' arrives as its code, 48,
  // while 110 and 144 are plain numbers.
  return {tag, field, kind, 0, static_cast<char>(indicator == 'c' ? 1 : 0), position,
          indicator == 'c' ? '0' : indicator, link, {0, 0}};
}

// These rows are shared, so a change reaches several tables. kA1 and kA2 stand in every table but
// C, kA3 and kA4 in A, B and F, and kA5 to kA7 in A and B only.
constexpr TIndicatorRule kA1 = R(100, '0', '?', 2, '0', 0), kA2 = R(110, '0', '9', 2, '0', 0),
                         kA3 = R(700, '0', '?', 2, '0', 0), kA4 = R(710, '0', '9', 2, '0', 0),
                         kA5 = R(245, '0', '5', 1, 'c', 0), kA6 = R(245, '0', ']', 1, 'c', 0),
                         kA7 = R(741, '0', ']', 2, 'c', 0);
// kD5 to kD7 and kD10 to kD13 are shared by tables D, E and F; kD8 and kD9 by D and E only. kD6
// and kD7 hold the same values as kA6 and kA7, whereas kD5 differs from kA5 in its kind, 'R'
// instead of '5'.
constexpr TIndicatorRule kD5 = R(245, '0', 'R', 1, 'c', 0), kD6 = R(245, '0', ']', 1, 'c', 0),
                         kD7 = R(741, '0', ']', 2, 'c', 0), kD8 = R(240, '4', 'R', 1, '1', 0),
                         kD9 = R(241, '8', 'R', 1, '1', 0), kD10 = R(740, '0', 'R', 2, '1', 2),
                         kD11 = R(741, '0', ']', 2, '1', 2), kD12 = R(730, '4', 'R', 2, '1', 2),
                         kD13 = R(731, '8', 'R', 2, '1', 2);

constexpr TIndicatorRule kTableA[] = {kA1, kA2, kA3, kA4, kA5, kA6, kA7,
                                      R(240, 110, '5', 1, '1', 0), R(241, 144, '5', 1, '1', 0)};
// The nine rows of table A in the same order, followed by four rows for link level 1. A change to
// the last two rows of table A has to be repeated here, as they are written out in both.
constexpr TIndicatorRule kTableB[] = {
    kA1, kA2, kA3, kA4, kA5, kA6, kA7, R(240, 110, '5', 1, '1', 0), R(241, 144, '5', 1, '1', 0),
    R(740, '0', 'R', 2, '2', 1), R(741, '0', ']', 2, '2', 1), R(730, '4', 'R', 2, '2', 1),
    R(731, '8', 'R', 2, '2', 1)};
// No row here depends on the class, and there is none for tags 100 and 110. Tag 741 appears twice
// with the same kind: indicator '0' at link level 0 and '2' at link level 1.
constexpr TIndicatorRule kTableC[] = {
    R(700, '0', '?', 2, '2', 1), R(710, '0', '9', 2, '0', 1), R(245, '0', '5', 1, '0', 0),
    R(245, '0', ']', 1, '0', 0), R(741, '0', ']', 2, '0', 0), R(130, 110, '5', 2, '0', 0),
    R(131, 144, '5', 2, '0', 0), R(740, '0', 'R', 2, '2', 1), R(741, '0', ']', 2, '2', 1),
    R(730, '4', 'R', 2, '2', 1), R(731, '8', 'R', 2, '2', 1)};
constexpr TIndicatorRule kTableD[] = {
    kA1, kA2, R(700, '0', '?', 2, '0', 2), R(710, '0', '9', 2, '0', 2), kD5, kD6, kD7,
    kD8, kD9, kD10, kD11, kD12, kD13};
// Differs from table D in one value: the indicator of the 700 row is '1' here and '0' there.
constexpr TIndicatorRule kTableE[] = {
    kA1, kA2, R(700, '0', '?', 2, '1', 2), R(710, '0', '9', 2, '0', 2), kD5, kD6, kD7,
    kD8, kD9, kD10, kD11, kD12, kD13};
// Takes the 700 and 710 rows at link level 0, where D and E have them at level 2, and has rows for
// 130 and 131 in place of those for 240 and 241.
constexpr TIndicatorRule kTableF[] = {
    kA1, kA2, kA3, kA4, kD5, kD6, kD7, R(130, '4', 'R', 2, '0', 0), R(131, '8', 'R', 2, '0', 0),
    kD10, kD11, kD12, kD13};
// Adding or dropping a row must be matched by a new number here, so a row lost by accident stops
// the build.
static_assert(std::size(kTableA) == 9 && std::size(kTableB) == 13 && std::size(kTableC) == 11 &&
              std::size(kTableD) == 13 && std::size(kTableE) == 13 && std::size(kTableF) == 13);

// The closing blank makes an entry match a whole word: "a " fits "a haz" but not "alma". It also
// means that no entry is the beginning of another, so at most one can fit a text and their order
// is free; they are not sorted, so a binary search would fail. The size of an entry includes the
// blank, 4 for "the ", as MARC counts non-filing characters. Accented letters are single Latin
// bytes. A hex escape followed by a digit or a letter from a to f would need a split literal.
constexpr std::string_view kArticles[] = {
    "a ",    "az ",   "egy ", "ez ",   "ezt ",  "\xE9s ", "ha ",  "al ",   "an ",  "and ",
    "as ",   "cele ", "d ",   "das ",  "de ",   "der ",   "des ", "die ",  "don ", "dr ",
    "eine ", "einen ", "el ", "es ",   "et ",   "for ",   "f\xFCr ", "hogy ", "ii ", "iii ",
    "in ",   "is ",   "itt ", "iv ",   "je ",   "ki ",    "la ",  "le ",   "na ",  "of ",
    "on ",   "os ",   "po ",  "sz ",   "te ",   "the ",   "to ",  "und ",  "with "};
static_assert(std::size(kArticles) == 49);

}  // namespace

// The three spans refer to static tables and stay valid until the program ends, so callers may
// keep them.
std::span<const TMarcFieldDef> HunMarcFieldDefs() { return Tables().hunmarc.Rows(); }
std::span<const TMarcFieldDef> Marc21FieldDefs() { return Tables().marc21.Rows(); }
std::span<const TMarcFieldDef> AuthorityFieldDefs() { return Tables().authority.Rows(); }

// The row number belongs to the span of the same table; a row of one table means nothing in
// another. Any value other than the two named falls back to HunMARC.
int FirstFieldDefRow(TFieldDefTable table, int tag) {
  switch (table) {
    case TFieldDefTable::kMarc21: return Tables().marc21.FirstRow(tag);
    case TFieldDefTable::kAuthority: return Tables().authority.FirstRow(tag);
    default: return Tables().hunmarc.FirstRow(tag);
  }
}

// Classes not listed, such as 6 and 10, get an empty span, so a loop over the rules simply does
// nothing for them.
std::span<const TIndicatorRule> IndicatorRulesOfClass(int recordClass) {
  switch (recordClass) {
    case 1: case 2: case 3: return kTableA;
    case 4: case 7: return kTableB;
    case 5: return kTableC;
    case 8: return kTableD;
    case 9: return kTableE;
    case 11: return kTableF;
    default: return {};
  }
}

std::span<const std::string_view> NonFilingArticles() { return kArticles; }

}  // namespace qn
