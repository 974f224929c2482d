// The scan handler's body: checks, index choice and the key-list walk.
#include "dbclient/qnz3950/scan.h"

#include <yaz/matchstr.h>
#include <yaz/odr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/log.h"
#include "dbclient/qnz3950/bib1.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/service_table.h"
#include "dbclient/qnz3950/session.h"
#include "qncore/codeset.h"

namespace qn {

namespace {

constexpr int kAttributeUse = 1;
constexpr uint16_t kNoScanIndex = 0;
constexpr uint16_t kNoneScanIndex = 65535;
// Bib-1 "Too many characters in search statement".
constexpr int kDiagTooManyCharacters = 11;

std::string TrimBlanks(const char* text) {
  std::string s = text ? text : "";
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

bool DefaultScanKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index,
                     uint32_t items, const char* start_internal) {
  return ScanExpKeys(manager, visitor, index, items, nullptr, nullptr, start_internal, 1, 0, 511);
}

ServiceTable<scan_services::Services>& Table() {
  return ServiceTableOf(scan_services::Services{&DefaultScanKeys});
}

const scan_services::Services& Current() { return Table().Get(); }

}  // namespace

namespace scan_services {
bool ScanKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index, uint32_t items,
              const char* start_internal) {
  return Current().scan_keys(manager, visitor, index, items, start_internal);
}
Services SetServicesForTest(const Services& services) { return Table().Replace(services); }
}  // namespace scan_services

ScanState::ScanState(CZ3950Session* s, bend_scan_rr* r)
    : request(r), session(s), wanted(std::min<int64_t>(r->num_entries, kMaxScanEntries)) {
  request->num_entries = 0;
}

void ScanVisitor(ScanState& state, const ExpKeyItem& item) {
  ++state.ordinal;
  bend_scan_rr* request = state.request;
  if (request->num_entries >= state.wanted) return;
  std::string text = CZ3950Session::FromServerText(std::string(item.key));
  if (state.session && state.session->terms_utf8) text = Latin2ToUtf8(text);
  char* copy = odr_strdup(request->stream, text.c_str());
  if (!copy) copy = odr_strdup(request->stream, "");
  scan_entry& entry = request->entries[request->num_entries];
  entry.term = copy;
  entry.display_term = copy;
  entry.occurrences = item.count;
  entry.errcode = 0;
  entry.errstring = nullptr;
  ++request->num_entries;
}

int DoScan(CZ3950Session* session, bend_scan_rr* request) {
  request->errcode = 0;
  request->errstring = nullptr;
  request->status = BEND_SCAN_SUCCESS;
  if (!CheckConnection(session, request)) return 0;
  if (request->step_size && *request->step_size != 0) {
    *request->step_size = 0;
    SetDiagnostic(request, 205, nullptr);
    return 0;
  }
  if (request->num_bases != 1) {
    LogDatabaseRefused(L"Scan", request->num_bases, "");
    SetDiagnostic(request, 23, nullptr);
    return 0;
  }
  const std::string database = TrimBlanks(request->basenames ? request->basenames[0] : nullptr);
  if (yaz_matchstr(database.c_str(), session->database.c_str()) != 0) {
    LogDatabaseRefused(L"Scan", 1, database);
    SetDiagnostic(request, 109, database.c_str());
    return 0;
  }

  std::string start;
  uint16_t index = kNoneScanIndex;
  bool index_chosen = false;
  // A start term that cannot be read gets diagnostic 14, as the catch ladder
  // gives it; its own line says why at level 2, where the ladder wrote an
  // unknown exception at level 1 and on the console.
  try {
    if (const Z_AttributesPlusTerm* term = request->term) {
      const Z_Term* start_term = term->term;
      const Z_AttributeList* attributes = term->attributes;
      const int count = attributes ? attributes->num_attributes : 0;
      for (int i = 0; i < count; ++i) {
        const Z_AttributeElement* element = attributes->attributes[i];
        if (!element || !element->attributeType || *element->attributeType != kAttributeUse)
          continue;
        const int64_t value = GetAttributeValue(element);
        const Bib1UseEntry& row = FindBib1Use(static_cast<uint16_t>(value & 0xFFFF));
        if (row.scan_index == kNoScanIndex || row.scan_index == kNoneScanIndex) {
          SetDiagnostic(request, 1024, ("Attribute:" + std::to_string(value)).c_str());
          return 0;
        }
        if (index_chosen) {
          SetDiagnostic(request, 234, nullptr);
          return 0;
        }
        index = row.scan_index;
        index_chosen = true;
      }
      // The start term is read after the attributes, so that an index not
      // offered is the answer. Without a Use attribute it goes as the client
      // sent it: a character string as a general term's text, a number in
      // decimal.
      if (index_chosen) {
        QueryTerm query_term;
        FormatTerm(query_term, session, start_term);
        start = query_term.term;
      } else if (start_term) {
        if (start_term->which == Z_Term_general && start_term->u.general) {
          const Odr_oct* general = start_term->u.general;
          const char* bytes = reinterpret_cast<const char*>(general->buf);
          const size_t length = static_cast<size_t>(general->len > 0 ? general->len : 0);
          start = ClientLatin2(session, std::string_view(bytes, strnlen(bytes, length)));
        } else if (start_term->which == Z_Term_characterString && start_term->u.characterString) {
          start = ClientLatin2(session, start_term->u.characterString);
        } else if (start_term->which == Z_Term_numeric && start_term->u.numeric) {
          start = std::to_string(static_cast<long long>(*start_term->u.numeric));
        }
      }
    }
  } catch (const parse_error& error) {
    BackendLog(2, L"Scan: a kezdő kifejezés nem olvasható (%d%s%s)\n", error.code(),
               error.text().empty() ? L"" : L": ",
               LogSafeText(Latin2ToWStr(error.text())).c_str());
    SetDiagnostic(request, 14, kFatalProcessingError);
    return 0;
  }
  if (start.empty()) start = "0";
  if (!index_chosen) index = kDefaultScanIndex;

  const std::string start_internal = CZ3950Session::ToServerText(start);
  // A start term without a Use attribute goes to the server as it came, so it
  // can be longer than one key-list request carries: it is refused by name
  // here rather than failing as a packet that cannot be allocated.
  if (start_internal.size() > kExpKeysMaxKeyBytes) {
    BackendLog(1, L"Scan: a kezdő kifejezés %u bájt (a szerver kódjában), egy kulcslista-kérés "
                  L"legfeljebb %u bájtot visz; a Scan nem ment el\n",
               static_cast<unsigned>(start_internal.size()),
               static_cast<unsigned>(kExpKeysMaxKeyBytes));
    SetDiagnostic(request, kDiagTooManyCharacters, std::to_string(kExpKeysMaxKeyBytes).c_str());
    return 0;
  }
  EnsureManager(session);
  ScanState state(session, request);
  // The list starts at the start term, whatever position was preferred.
  request->term_position = 1;
  // Nothing to give: the server's list is not walked (a count of 0 would walk all of it).
  if (state.wanted <= 0) return 0;
  if (!request->entries)
    request->entries = static_cast<scan_entry*>(
        odr_malloc(request->stream, sizeof(scan_entry) * static_cast<size_t>(state.wanted)));
  // The entries wanted and one item more, which tells whether the list goes on.
  const uint32_t items = static_cast<uint32_t>(state.wanted) + 1;
  const bool ended = scan_services::ScanKeys(
      session->manager, [&state](const ExpKeyItem& item) { ScanVisitor(state, item); }, index,
      items, start_internal.c_str());
  if (!ended) request->status = BEND_SCAN_PARTIAL;
  return 0;
}

}  // namespace qn
