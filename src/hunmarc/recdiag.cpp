// The message table of the HunMARC record check, the formatter of an entry's
// text and the severity-prefixed lines of a record's diagnostics.
#include "hunmarc/recdiag.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "qncore/codeset.h"

namespace qn {

namespace {

// One message row. The severity is both the index into kSeverityPrefix and the number GetMessages
// compares with its threshold; the id is the lookup key. The conversions of the pattern consume a
// message's arguments from left to right, so rewording a pattern must keep their order and kinds.
struct TWideMessageDef {
  int severity;
  int id;
  const wchar_t* pattern;
};

// The formats as the system writes them; turned into ISO 8859-2 once.
const TWideMessageDef kMessageRows[] = {
    {1, 1, L"kötelező mező lenne (%03d hívójel)"},
    {1, 2, L"nem ismételhető mező (%03d hívójel)"},
    {0, 3, L"ismeretlen mező (%03d hívójel)"},
    {0, 4, L"ismeretlen 1. indikátor: '%c' (%03d hívójel %d. ism.)"},
    {0, 5, L"ismeretlen 2. indikátor: '%c' (%03d hívójel %d. ism.)"},
    {0, 6, L"nem ismételhető almezőazonosító: $%c (%03d hívójel %d. ism.)"},
    {0, 7, L"ismeretlen almezőazonosító: $%c (%03d hívójel %d. ism.)"},
    {0, 8, L"elavult almezőazonosító: $%c (%03d hívójel %d. ism.)"},
    {0, 9, L"rossz jel: '%c' (%03d hívójel %d. pozíció)"},
    {3, 10, L"Ansel: %d, Utf8: %d, ISO2: %d, 852: %d"},
    {3, 11, L"Kódkészlet: bizonytalan (852 == Iso2 == %d)"},
    {3, 12, L"Kódkészlet: %s (előző rekord alapján)"},
    {3, 13, L"Kódkészlet: %s (%d betű alapján)"},
    {3, 14, L"%s rekord"},
    {3, 15, L"Dokjelleg: %s %s rekord %s"},
    {2, 16, L"közös rekordnak nem lehet példánya"},
    {3, 17, L"Quenrelből származó rekord"},
    {3, 18, L"Marc típus: %s"},
    {1, 21, L"hiányzik ez a mező: %d"},
    {0, 22, L"az első előfordulás nem %stétel (%03d hívójel)"},
    {0, 23, L"kellene %stétel is (%03d hívójel)"},
    {0, 24, L"csak %stétel lehet (%03d hívójel)"},
    {1, 25, L"csak az egyik lehet: %d, %d, %d, %d"},
    {3, 27, L"Szerzőség: %s%s%s"},
    {0, 32, L"egynél több %stétel kellene (%03d hívójel)"},
    {1, 33, L"ismeretlen típusú rekord"},
    {1, 34, L"kapcsolat nélküli kötetjelzés (%03d hívójel %d. ism.)"},
    {1, 35, L"%03d mező $w és $%c nélkül (%03d hívójel %d. ism.)"},
    {0, 36, L"kapcsolatjelölő nem lehet %d (%03d hívójel %d. ism.)"},
    {1, 37, L"csak egy ismétlődése lehet (%03d hívójel)"},
    {1, 38, L"hiányzó kötetjelzés (%03d hívójel $v almező)"},
    {1, 39, L"nincs kötete (%03d hívójel $w almező)"},
    {1, 40, L"fölösleges kötetjelzés (787 hívójel $v almező)"},
    {0, 41, L"főtételnek nem lehet 1-nél nagyobb kapcsolatjelölője (%03d hívójel %d. ism.)"},
    {1, 42, L"csak az egyik lehet: %d, %d, %d"},
    {1, 43, L"csak az egyik lehet: %d, %d"},
    {0, 48, L"csak közreműködői %stétel lehet (%03d hívójel)"},
    {0, 49, L"vezetéknévben nem lehet szóköz és kötőjel (%d hívójel %d. ism.)"},
    {0, 50, L"összetett név szóköz és kötőjel nélkül (%d hívójel %d. ism.)"},
    {0, 51, L"több a rendezésből kihagyandó karakterek száma, mint %d (%d hívójel %d. ism.)"},
    {0, 52, L"a rendezésből kihagyandó karakterek száma nem %d (%d hívójel %d. ism.)"},
    {1, 53, L"második szerzőségi közlés első nélkül (%d hívójel %d. ism.)"},
    {1, 54, L"alárendelt testület fölérendelt nélkül (%d hívójel %d. ism.)"},
    {1, 55, L"egységesített cím (730 hívójel) cím nélkül (740)"},
    {1, 56, L"a kapcsolatjelölő értéke (%d) nem lehet nagyobb a 740-esek számánál (%d)"},
    {0, 57, L"igazi egy mű több szerzőtől (%03d hívójel %d. ism.)"},
    {1, 64, L"vegyes gyűjteménynél kötelező a kapcsolatjelölő (%03d hívójel %d. ism.)"},
    {1, 65, L"gyűjteménynél kötelező a kapcsolatjelölő (%03d hívójel %d. ism.)"},
    {0, 66, L"társszerzős, de nincs 100-as (%03d hívójel %d. ism.)"},
    {1, 67, L"az egységesített cím miatt kötelező a kapcsolatjelölő (%03d hívójel %d. ism.)"},
    {1, 68, L"minden mezőbe kötelező a kapcsolatjelölő (740 hívójel)"},
    {1, 69, L"feltételesen kötelező a $a almező (%03d hívójel %d. ism.)"},
    {0, 70, L"243-as mező 100-as nélkül (243 hívójel)"},
    {0, 71, L"CFG-ben: %s, rekordban: %s"},
    {1, 72, L"több kötetjelzés (%03d hívójel $v almező)"},
    {1, 73, L"rekordfej hiba, hibás a mutató térképe: '4500' helyett '%.4s'"},
    {1, 80, L"ismeretlen kódolt mező: '%s' (%03d hívójel $%c almező)"},
    {1, 81, L"ismeretlen nyelvkód: '%.*s' (%03d hívójel $%c almező)"},
    {1, 82, L"ismeretlen tárgycsoport kód: '%c' (%03d hívójel %d pozíció)"},
    {1, 83, L"rekordfej hiba, rossz rekordállapot kód: '%c'"},
    {1, 84, L"rekordfej hiba, rossz rekordtípus kód: '%c'"},
    {1, 85, L"rekordfej hiba, rossz bibliográfiai szint: '%c'"},
    {1, 86, L"rekordfej hiba, 'z ' helyett '%.4s'"},
    {1, 87, L"rekordfej hiba, hibás hosszleíró: '22' helyett '%.2s'"},
    {0, 88, L"rossz jel: '%c' (%03d hívójel %d. ism. $%c almező %d. ism.)"},
    {0, 89, L"hibás ellenőrzőszám: '%c' (%03d hívójel %d. ism. $%c almező %d. ism.) helyes: '%c'"},
    {0, 90, L"ismeretlen nyelvkód: '%.*s' (%03d hívójel %d. pozíció)"},
    {0, 96, L"hibás az ISBN hossza: %d (%03d hívójel %d. ism. $%c almező %d. ism.)"},
    {0, 97, L"rossz helyen van az 'X' (%03d hívójel %d. ism. $%c almező %d. ism.)"},
    {0, 98, L"elavult mezô (%03d hívójel)"},
    {1, 99, L"ha nincs 740, 730 sem lehet (730 hívójel)"},
    {1, 100, L"sorozat rekord, de a bibliográfiai szintje nem 's'"},
    {0, 101, L"ismeretlen könyvtárkód: '%s' (%03d hívójel %d. ism.)"},
    {1, 102, L"%03d-es mező a rekordfeji rekordkapcsolat jelzése nélkül"},
    {0, 103, L"nem sorozat rekord, nem lehet benne %03d hívójel"},
    {0, 104, L"nem tartalmaz számot (%03d hívójel %d. ism. $%c almező %d. ism.)"},
    {0, 105, L"nincs megadva a rendezésből kihagyandó karakterek száma (%03d hívójel %d. ism.)"},
    {0, 112, L"van $2 almező, pedig a 2. indikátor nem '7' (%03d hívójel %d. ism.)"},
    {0, 113, L"nincs $2 almező, pedig a 2. indikátor '7' (%03d hívójel %d. ism.)"},
    {0, 114, L"ismeretlen forrásjegyzék-kód: '%s' (%03d hívójel %d. ism.)"},
    {0, 115, L"a mező hossza %d helyett %d (%03d hívójel)"},
    {0, 153, L"alkotó foglalkozás"},
    {1, 161, L"üres mező (%03d. hívójel)"},
    {1, 162, L"hiányzó indikátor (%03d. hívójel)"},
    {1, 163, L"üres almező (%03d. hívójel)"},
    {1, 164, L"Ismeretlen a rekord állapota"},
    {1, 165, L"Ismeretlen a dokumentum jellege"},
    {1, 166, L"Ismeretlen a bibliográfiai szint"},
    {0, 167, L"nagy mező (%u byte, %3.3s hívójel)"},
    {0, 168, L"üres mező (%3.3s hívójel)"},
    {1, 176, L"dupla almezőjel (%03d. hívójel)"},
    {1, 177, L"dupla mezőjel (%03d. hívójel)"},
    {1, 178, L"Indikátorhossz: %d helyett '%c', almezőazonosító hossz: %d helyett '%c'"},
    {1, 179, L"Mezőhossz rész: %d helyett '%c', kezdőkarakter: %d helyett '%c', AlkLen: 0 helyett "
             L"'%c', fenntartott: 0 helyett '%c'"},
    {2, 180, L"sikertelen a Hunmarc állomány olvasása"},
    {2, 181, L"csonka rekord az állomány végén"},
    {0, 182, L"üres mező (%03d. hívójel)"},
    {1, 183, L"nagy mező (%03d. hívójel, %u hossz)"},
    {1, 184, L"ProcFields() hiba %d"},
    {1, 185, L"túl sok mezőismétlődés (%d hívójel)"},
    {1, 186, L"mező elcsúszás (%d)"},
    {1, 187, L"a tényleges rekordhossz (%d) eltér a névlegestől (%d)"},
    {1, 188, L"soremelés az előző rekord végén"},
    {1, 189, L"a %s csak szám lehet (%03d hívójel)"},
    {1, 190, L"a rekordhossz által kijelölt helyen nincs rekordhatárjel"},
    {1, 191, L"egyáltalán nincs rekordhatárjel"},
    {1, 192, L"soremelés a rekord végén"},
    {2, 193, L"túl nagy vagy túl kicsi rekord (%lu byte)"},
    {0, 194, L"nagy rekord (%lu byte) - MARCTOLTO kihagyná"},
    {0, 195, L"a %s nem lehet 0 (%03d hívójel)"},
    {0, 196, L"rossz tételhosszak"},
    {0, 197, L"nincs MEZOJEL a tételleírók után"},
};

// Owns the converted texts together with the rows whose patterns point into them. A copy would
// still point into the texts of its source, so the one instance in Table() is the one to use.
struct TMessageTable {
  std::vector<std::string> texts;  // the ISO 8859-2 patterns the rows point to
  std::vector<THunMarcMessageDef> rows;

  TMessageTable() {
    texts.reserve(std::size(kMessageRows));
    rows.reserve(std::size(kMessageRows));
    // Every text is converted before a row takes its c_str(), and the vector does not grow
    // afterwards. Regrowth would move the strings, and a short string may hold its characters
    // inside the object itself, which would leave the row's pointer dangling.
    for (const TWideMessageDef& w : kMessageRows) texts.push_back(WStrToLatin2(w.pattern));
    for (size_t i = 0; i < texts.size(); ++i)
      rows.push_back({kMessageRows[i].severity, kMessageRows[i].id, texts[i].c_str()});
  }
};

// The table is built on the first call and lives until the program ends, so the rows and patterns
// handed out by the lookup functions stay valid. C++ guarantees that concurrent first calls build
// it once.
const TMessageTable& Table() {
  static const TMessageTable table;
  return table;
}

// Indexed by severity, so the order is fixed. Severities 0 and 3 both read as Info, 1 and 2 as
// Hiba. The trailing blank separates the prefix from the message number.
const char* const kSeverityPrefix[] = {"#HM0-Info ", "#HM1-Hiba ", "#HM2-Hiba ", "#HM3-Info "};

// "Nincs meg a hibaszöveg!" in ISO 8859-2.
const char kNoText[] = "Nincs meg a hibasz\366veg!";

// Type 2 marks a text argument. It counts as 0 where a number is wanted, so %03d given a text
// prints 000.
int NumberOf(const THunMarcMessageArg& a) { return a.type == 2 ? 0 : a.value; }

// Appends one conversion formatted by the C library; spec holds flags, width
// and precision (already resolved to digits) and the conversion letter.
template <typename T>
void AppendFormatted(std::string& out, const std::string& spec, T value) {
  char small[128];
  // snprintf returns the full length even when it had to cut the output, and that length picks the
  // path: 127 characters still fit beside their NUL, 128 need the second pass.
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  // A negative result is a formatting error and 0 an empty text; neither adds anything.
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    // The length is passed explicitly, so a NUL produced by %c with the value 0 is kept here;
    // FormatMessagePattern removes it.
    out.append(small, static_cast<size_t>(n));
    return;
  }
  // One byte more than the text, for the NUL that snprintf writes; the resize below cuts it off
  // again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  big.resize(static_cast<size_t>(n));
  out += big;
}

}  // namespace

const std::vector<THunMarcMessageDef>& HunMarcMessageTable() { return Table().rows; }

// The ids have gaps (18 is followed by 21), so an id is not a row index and the rows are searched.
// An id without a row, such as 19, gives null, which callers must check.
const THunMarcMessageDef* FindMessageDef(int id) {
  const std::vector<THunMarcMessageDef>& rows = Table().rows;
  auto it = std::find_if(rows.begin(), rows.end(),
                         [id](const THunMarcMessageDef& d) { return d.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

// Copies plain text and rebuilds each conversion as a spec of its own, which AppendFormatted runs
// with a single argument. The argument is fitted to the conversion letter here, so a message with
// too few or wrongly typed arguments never reaches snprintf with a mismatched type. "(%03d
// hívójel)" with 20 gives "(020 hívójel)".
std::string FormatMessagePattern(const char* pattern, const std::vector<THunMarcMessageArg>& args) {
  static const THunMarcMessageArg kZero{};
  size_t next = 0;
  // Hands out the arguments in order and, once they run out, the default one. It returns a
  // reference, so kZero has to outlive the call and is static.
  auto take = [&]() -> const THunMarcMessageArg& {
    return next < args.size() ? args[next++] : (++next, kZero);
  };
  std::string out;
  if (pattern == nullptr) return out;
  const char* p = pattern;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // Remembers the percent sign, so that a conversion that cannot be formatted can be copied back
    // unchanged.
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string spec = "%";
    while (*p && std::string_view("-+ #0").find(*p) != std::string_view::npos) spec += *p++;
    if (*p == '*') {
      // The width argument is written into the spec as digits. A value of -5 yields "%-5", which C
      // reads as left-aligned in width 5, the same meaning a negative star width has.
      spec += std::to_string(NumberOf(take()));
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        // A minus sign cannot follow the point, so a negative precision becomes 0. For '%.*s' with
        // 3 and "engl" the spec grows to "%.3", and the text argument taken next prints as "eng".
        spec += std::to_string(std::max(0, NumberOf(take())));
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    }
    // Every number of an entry is an int: length modifiers change nothing.
    while (*p && std::string_view("hlLqjzt").find(*p) != std::string_view::npos) ++p;
    const char conv = *p;
    // The pattern ended inside a conversion. Its tail is copied as it stands and the loop stops,
    // since another step would pass the terminating NUL.
    if (conv == 0) {
      out.append(start);
      break;
    }
    // Moves past the conversion letter before the switch, so the default branch copies the letter
    // too.
    ++p;
    switch (conv) {
      case 'd':
      case 'i':
        AppendFormatted(out, spec + conv, NumberOf(take()));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        // The cast matches the type these letters expect. "%lu" arrives here as %u because its
        // length modifier was skipped. A negative number wraps to a large one.
        AppendFormatted(out, spec + conv, static_cast<unsigned>(NumberOf(take())));
        break;
      case 'c': {
        // Keeps the low byte, so a character stored as a negative char, such as -10, becomes 246
        // again.
        const auto c = static_cast<unsigned char>(NumberOf(take()));
        std::string piece;
        AppendFormatted(piece, spec + 'c', static_cast<int>(c));
        // A character value of 0 would put a NUL into the line and end it early for C string
        // readers. It is dropped, while padding from a width stays.
        piece.erase(std::remove(piece.begin(), piece.end(), '\0'), piece.end());
        out += piece;
        break;
      }
      case 's': {
        const THunMarcMessageArg& a = take();
        // A number given to %s prints as empty text; it must not be passed on as a pointer.
        AppendFormatted(out, spec + 's', a.type == 2 ? a.text.c_str() : "");
        break;
      }
      default:  // a conversion no message uses: kept as written
        // The letter itself takes no argument, so the next conversion gets the one it would have
        // had, unless a star before the letter used one up.
        out.append(start, p);
        break;
    }
  }
  return out;
}

int MessageCount(const CHunMarcChecker& checker) {
  return static_cast<int>(checker.messages.size());
}

int MessageId(const CHunMarcChecker& checker, int index) {
  // Returns 0 for an index out of range; no row of the table has that id.
  if (index < 0 || index >= MessageCount(checker)) return 0;
  return checker.messages[static_cast<size_t>(index)].id;
}

std::string FormatMessage(const CHunMarcChecker& checker, int index) {
  // An index out of range and, below, an id without a row both give an empty string. GetMessages
  // writes kNoText for the latter.
  if (index < 0 || index >= MessageCount(checker)) return {};
  const THunMarcMessage& m = checker.messages[static_cast<size_t>(index)];
  const THunMarcMessageDef* def = FindMessageDef(m.id);
  if (def == nullptr) return {};
  std::vector<THunMarcMessageArg> args = m.args;
  // The longest patterns, such as 89 and 179, take six arguments. The padding goes into a copy, so
  // the checker's entry keeps its own list.
  if (args.size() < 6) args.resize(6);
  return FormatMessagePattern(def->pattern, args);
}

// Appends to lines without clearing them, in the order the checker recorded the messages. The
// threshold is purely numeric: 1 drops the Info lines of severity 0 but keeps those of severity 3.
void GetMessages(const CHunMarcChecker& checker, std::vector<std::string>& lines, int minSeverity) {
  for (int i = 0; i < MessageCount(checker); ++i) {
    const int id = checker.messages[static_cast<size_t>(i)].id;
    const THunMarcMessageDef* def = FindMessageDef(id);
    // An id without a row counts as severity 0, so it is reported only when minSeverity is 0 or
    // lower.
    const int severity = def ? def->severity : 0;
    if (severity < minSeverity) continue;
    char number[16];
    // The id is printed in hexadecimal with at least two digits, unlike the decimal ids in the
    // table: 12 becomes "0C " and 197 becomes "C5 ".
    std::snprintf(number, sizeof number, "%02X ", static_cast<unsigned>(id));
    // The range test keeps the index within the four prefixes. With id 1 and the argument 245 the
    // finished line is "#HM1-Hiba 01 kötelező mező lenne (245 hívójel)", in ISO 8859-2.
    std::string line = severity >= 0 && severity <= 3 ? kSeverityPrefix[severity] : "";
    line += number;
    line += def ? FormatMessage(checker, i) : std::string(kNoText);
    lines.push_back(std::move(line));
  }
}

}  // namespace qn
