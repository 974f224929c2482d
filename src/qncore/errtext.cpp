// The fixed error, exit-status and network-error texts. The tables are wide
// literals (the sources are UTF-8) and are handed out as ISO 8859-2.
#include "qncore/errtext.h"

#include <cstring>
#include <iterator>

#include "qncore/bytes.h"
#include "qncore/codeset.h"
#include "qncore/format.h"
#include "qncore/strings.h"

namespace qn {
namespace {

// Server error codes 0 to 161.
const wchar_t* const kErrorsA[] = {
    L"Nincs hiba",
    L"DOS: rossz funkció kód",
    L"DOS: nincs ilyen file",
    L"DOS: nincs ilyen path",
    L"DOS: nincs ilyen handle",
    L"DOS: tiltott elérés",
    L"DOS: rossz handle",
    L"DOS: memória hiba",
    L"DOS: nincs memória",
    L"DOS: rossz cím",
    L"DOS: rossz környezet",  // 10
    L"DOS: rossz formátum",
    L"DOS: rossz elérési mód",
    L"DOS: rossz adat",
    L"DOS: ???",
    L"DOS: rossz drive",
    L"DOS: aktuális directory",
    L"DOS: ugyanaz a meghajtó",
    L"DOS: nincs több file",
    L"DOS: védett",
    L"DOS: rossz egység",  // 20
    L"DOS: Nem üzemkész",
    L"DOS: parancs",
    L"DOS: adathiba",
    L"DOS: kérés",
    L"DOS: file pozícionálás",
    L"DOS: rossz média",
    L"DOS: szektor hiba",
    L"DOS: papír kifogyott",
    L"DOS: file írás hiba",
    L"DOS: file olvasás hiba",  // 30
    L"DOS: általános hiba",
    L"DOS: file létezik",
    L"DOS: egyéb hiba",
    L"<max qnfile errno>",
    L"Adatbázis módosítás letiltva",
    L"FR: rossz luk nyilvántartó tábla",
    L"FR: rossz luk láncolás",
    L"FR: rossz fejléc típus",
    L"FR: rossz rekord lezáró",
    L"FR: rossz rekord azonosító",  // 40
    L"FR: kicsi hely luk felvételre",
    L"FR: XREF-et nem találja",
    L"FR: XREF tábla bővítési hiba",
    L"FR: XREF törlése sikertelen",
    L"FR: XREF olvasása sikertelen",
    L"FR: XREF írása sikertelen",
    L"FR: XREF túl nagy index",
    L"FR: XREF eltérő paraméterek",
    L"FR: XREF tábla maximális",
    L"Törölt rekord",  // 50
    L"FR: rossz rekord pozíció",
    L"FR: nincs több rekord",
    L"FR: luklánc",
    L"FR: luklánc",
    L"FR: luklánc",
    L"FR: luklánc",
    L"FR: luklánc",
    L"FR: nagyobb a luk",
    L"FR: rossz előző luk lezárás",
    L"FR: XREF adat hiba",  // 60
    L"FR: XREF adat méret",
    L"FR: file vége utáni olvasás",
    L"FR: file vége",
    L"<max var rec no>",
    L"FF: rossz file sorszám",
    L"FF: túl sok file",
    L"FF: rossz file típus",
    L"<max file no errno>",
    L"LF: rossz file szám",
    L"LF: már megnyitott file",  // 70
    L"Hivatkozott rekord nem törölhető !",
    L"LF: file már lezárva",
    L"<max log errno>",
    L"RL: Nincs elég memória",
    L"RL: túl sok lock",
    L"RL: nem lock-olt rekord",
    L"RL: rossz lock kérés",
    L"RL: LOCK-olt rekord írási kísérlet",
    L"RL: rekord megváltozott",
    L"RL: rekord törlődött",  // 80
    L"RL: rossz rekord verzió",
    L"Egyéb lock hiba",
    L"Nincs találat",
    L"Ilyen kulcs már létezik",
    L"Kulcs kezelési hiba",
    L"Egyéb indexfájl hiba",
    L"AL: max. mélység ",
    L"AL: rekord olvasás",
    L"AL: rekord típus",
    L"AL: főmező",  // 90
    L"AL: üres szelet",
    L"<max alias errno>",
    L"<max fab errno>",
    L"Rossz modul törzs (file sérült)",
    L"Nincs adatbázis",
    L"Nem megfelelő adatfile-beli rekord",
    L"Nem lehet kilépni, amíg a nyomtatás folyik",
    L"Nyomtató nem mžködik",
    L"Soros vonal nem mžködik",
    L"Nincs nyomtató definíció",  // 100
    L"Nagyon sok rekord végignézése szükséges",
    L"Lebegő pontos számolási hiba",
    L"Nincs megadva modul név",
    L"Kritikus file hiba",
    L"File hiba",
    L"Saját magára nem mutathat",
    L"A rekordra hivatkoznak",
    L"Naplózási hiba",
    L"Nincs adatbázis leírás",
    L"Sérült az adatbázis",  // 110
    L"Rossz adatbázis kor",
    L"Túl sok rekord",
    L"Rossz rekord",
    L"Megtelt a diszk",
    L"Ugyanaz a file",
    L"Rossz keresőkérdés",
    L"Rossz adatfile név",
    L"Rossz index név",
    L"Rossz rekord tipus név",
    L"Rossz mezőnév",  // 120
    L"Nincsenek betöltve mezőnevek",
    L"Rossz mező sorszám",
    L"Nem definiált halmaz",
    L"Fel nem használt halmaz",
    L"Elveszik a halmaz",
    L"Túl bonyolult keresőkérdés",
    L"Paraméterek nem folytonosak",
    L"Nincs ilyen halmaz",
    L"Rossz mező tipus",
    L"Adatbázis mentés sikertelen",  // 130
    L"Rossz tranzakció elem",
    L"Rossz paraméter szám",
    L"Rossz szerver kérés",
    L"EMS, XMS hiba",
    L"Cache err 1",
    L"Cache err 2",
    L"Cache elfelejtve",
    L"Tranz fogad hiba",
    L"Tranz 2 hiba",
    L"Eltérő program verziók",  // 140
    L"DEDOVOR nem megy",
    L"Mezőérték kötelező",
    L"Érvénytelen formátum",
    L"Nem megengedett műveleti jel",
    L"A keresőkérdés verziója eltérő",
    L"Rekord módosítási hiba",
    L"Ismétlődés megadása kötelező",
    L"Az index a határokon kívülre mutat",
    L"A mező nincs kitöltve",
    L"A rekord lekérdezése sikertelen",  // 150
    L"A mező nem ismételhető",
    L"Hiba a halmaz ellenőrzése során",
    L"Hiba a halmaz ellenőrzése során [2]",
    L"Hiba a halmaz ellenőrzése során [3]",
    L"Hiba a halmaz ellenőrzése során [4]",
    L"Hiba a halmaz ellenőrzése során [5]",
    L"Hiba a halmaz ellenőrzése során [6]",
    L"Hiba a halmaz ellenőrzése során [7]",
    L"Hiba a halmaz ellenőrzése során [8]",
    L"+10",  // 160
    L"+11",
};
// The server's error code is the index into this table, so a line added or dropped in the middle
// would give every later code the wrong text. The count catches that, but not two lines swapped.
static_assert(std::size(kErrorsA) == 162);

// Server error codes 200 to 224.
const wchar_t* const kErrorsB[] = {
    L"e0",
    L"Nincs elég memória",
    L"Szerver nem működik",
    L"Szerver nem válaszol",
    L"Nincs ilyen modul",
    L"Szerver 10 perc múlva kilép",
    L"Szerver 5 perc múlva kilép",
    L"Szerver kilépett",
    L"Egyéb hiba",
    L"Memória felülírás",
    L"Nincs bejelentkezve",  // 210
    L"Túl sok felhasználó",
    L"Szerver hiba miatt kilépett",
    L"Szerver dátum / idő más",
    L"Szerver verzió különböző",
    L"Másik könyvtár szervere",
    L"Egyéb kliens hiba",
    L"Nem várt válasz",
    L"Másik szerver indult, a program most kilép",
    L"Leállítva",
    L"Dataref nincs megadva",  // 220
    L"Érvénytelen paraméter lett átadva",
    L"e1",
    L"e2",
    L"e3",
};
// Here the index is the code minus 200: code 208 takes entry 8, "Egyéb hiba". Codes 200 to 224
// need exactly 25 entries, so an unused number keeps a filler such as "e1" to hold its place.
static_assert(std::size(kErrorsB) == 25);

// Exit statuses have gaps and negative values, so each row carries its own number and is found by
// comparing, not by index.
struct ExitText {
  int32_t status;
  // Points to a wide literal that lives as long as the program; it is converted to ISO 8859-2 only
  // when a text is asked for.
  const wchar_t* text;
};

// Each status occurs once, so the order of the rows does not affect the result. The match is on
// the full signed number: -1 has a text here, but the same status cut to eight bits, 255, finds no
// row and is shown as a number.
const ExitText kExitTexts[] = {
    {0, L"Sikeres"},
    {1, L"A folyamat külső jelzésre leállt"},
    {2, L"Leállítva"},
    {3, L"Inicializációs hiba"},
    {4, L"Signal inicializációs hiba"},
    {5, L"Nem lehet kapcsolódni a szerverhez"},
    {6, L"Bejelentkezési hiba"},
    {7, L"Hiba a parancssori paraméterek feldolgozásakor"},
    {8, L"A súgó lekérdezésre került"},
    {9, L"Hiba az adatbázis leírás betöltése közben"},
    {10, L"A pid file írása sikertelen"},
    {12, L"A paraméterrekordok betöltése sikertelen"},
    {13, L"A szerverbe való bejelentkezés elutasítva"},
    {14, L"Egyéb hiba lépett fel"},
    {15, L"Hálózati hiba lépett fel"},
    {64, L"A program egy példánya már fut"},
    {-1, L"network_exception kivétel lett dobva"},
    {-2, L"runtime_exception kivétel lett dobva"},
    {-3, L"quenrel_exception kivétel lett dobva"},
    {-4, L"bad_alloc_exception kivétel lett dobva"},
    {-5, L"std_exception kivétel lett dobva"},
    {-6, L"Nem kezelt kivétel lett dobva"},
    {-7, L"Ismeretlen kivétel lett dobva"},
    {-8, L"signal_exception kivétel lett dobva"},
    {-30, L"Nem lehet kapcsolódni a szerverhez"},
    {-31, L"Egy rendszerobjektumnak nem küldhető üzenet"},
    {-32, L"Hiba egy rendszerobjektum létrehozása során"},
};

// The shared fallback of the exit-status and network texts. Only the label has an accented letter
// and goes through the conversion; the digits are the same in both encodings.
std::string ErrorCodeText(uint32_t value) {
  return WStrToLatin2(L"hibakód:") + FormatStr("%u", value);
}

}  // namespace

// The lookup has three outcomes: the first table by the code itself, the second by the code minus
// 200, or no text at all. The number is part of the result in each of them, so a reader can still
// identify a code that has no entry.
std::string GetErrorText(uint32_t code) {
  // Only the low 16 bits count, so 0x10002 is read as 2, and a -1 widened to 32 bits becomes 65535
  // and comes back as "65535".
  const uint32_t c = code & 0xFFFF;
  // After the mask the value is at most 65535, so the cast to int cannot turn it negative.
  const std::string number = FormatStr("%d", static_cast<int>(c));
  const wchar_t* text = nullptr;
  // Both upper bounds come from the table sizes, so the tests follow the tables if they grow. The
  // test for 200 has to stand before the subtraction, because c is unsigned and a smaller code
  // would wrap to a huge index. Codes 162 to 199 and those from 225 up leave the text null.
  if (c < std::size(kErrorsA))
    text = kErrorsA[c];
  else if (c >= 200 && c < 200 + std::size(kErrorsB))
    text = kErrorsB[c - 200];
  // A code between or beyond the tables, such as 170, gives just "170", without parentheses.
  if (!text) return number;
  // Code 2 gives "DOS: nincs ilyen file (2)". Only the table text needs converting, since the rest
  // is plain ASCII.
  return WStrToLatin2(text) + " (" + number + ")";
}

// The length is checked before anything is read, so a cut-off answer yields a fixed text instead
// of a read past its end.
std::string GetExecErrText(const uint8_t* payload, size_t size) {
  // The code takes the bytes at offsets 4 and 5, so six bytes is the shortest payload that holds
  // it.
  if (!payload || size < 6) return "Invalid ExecErr";
  // A 16-bit value passes the mask in GetErrorText unchanged.
  return GetErrorText(LoadU16(payload + 4));
}

// The argument is taken by value, so the edits work on a copy and the caller's string stays as it
// was.
std::string SystemMessageToLine(std::string message) {
  ReplaceAll(message, "\r", "");
  // Line feeds must become blanks before the trim, or a closing one would leave a blank at the
  // end: "a\r\n" becomes "a\n", then "a ", then "a". Blanks inside the text are not merged, so an
  // empty line in the middle leaves two.
  ReplaceAll(message, "\n", " ");
  TrimRight(message, " ");
  return message;
}

// Uses the C library's untranslated descriptions, so the result does not change with the locale
// and needs no conversion to ISO 8859-2.
std::string GetSystemErrorText(int error_number) {
  // This GNU function returns null for a number it does not know, where strerror would make up an
  // "Unknown error" text.
  const char* text = strerrordesc_np(error_number);
  // The null has to be replaced here, because a std::string must not be built from a null pointer.
  return SystemMessageToLine(text ? text : "");
}

// A plain search through the rows; the table is short and the text is converted only for the row
// that matches.
std::string GetExitCodeText(int32_t status) {
  for (const auto& e : kExitTexts)
    if (e.status == status) return WStrToLatin2(e.text);
  // The cast makes a negative status wrap: -9 is printed as "hibakód:4294967287".
  return ErrorCodeText(static_cast<uint32_t>(status));
}

// These numbers also exist in the server's table with other meanings: 130 is a failed send here
// but a failed database save in GetErrorText. The caller must therefore know where a code came
// from. Unlike there, the upper 16 bits are not cut off, so 65665 is not taken for 129.
std::string GetNetErrorText(uint32_t code) {
  switch (code) {
    case 129: return WStrToLatin2(L"Nincs elég memória a pakli foglalásához");
    case 130: return WStrToLatin2(L"A küldés sikertelen");
    case 131: return WStrToLatin2(L"Nincs elég erőforrás a kérés teljesítéséhez");
    case 132: return WStrToLatin2(L"Kliens tranzakciós hiba");
    // The full 32-bit code is printed, and no server text is tried for it.
    default: return ErrorCodeText(code);
  }
}

}  // namespace qn
