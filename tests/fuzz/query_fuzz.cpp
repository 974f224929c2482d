// Fuzzes the query translation: the first byte chooses how the rest is read, as
// a BER-encoded Type-1 query (even) or as PQF text (odd); whatever YAZ accepts
// is translated on a session that holds one result set with a hit set. A
// translated text holds no zero byte and its double quotes come in pairs.
#include <yaz/odr.h>
#include <yaz/pquery.h>
#include <yaz/z-core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbclient/qnz3950/ber_strings.h"
#include "dbclient/qnz3950/bib1.h"
#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server decodes with the program's string decoders; so does this target.
  static const bool decoders = qn::ConstructedStringDecodersActive();
  if (!decoders) std::abort();
  if (size < 1) return 0;
  ODR odr = odr_createmem(ODR_DECODE);
  Z_RPNQuery* query = nullptr;
  // A copy of the input: the decoder takes a non-const buffer, PQF a C string.
  std::string ber(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    odr_setbuf(odr, ber.data(), static_cast<int>(ber.size()), 0);
    if (!z_RPNQuery(odr, &query, 0, nullptr)) query = nullptr;
  } else {
    YAZ_PQF_Parser parser = yaz_pqf_create();
    query = yaz_pqf_parse(parser, odr, ber.c_str());
    yaz_pqf_destroy(parser);
  }
  if (query) {
    qn::CZ3950Session session;
    qn::CreateResultSet(&session, "s1", "Default")->hit_set.set(7, 3);
    try {
      qn::TranslateRpnQuery(&session, query);
      const std::string& text = session.query;
      if (text.find('\0') != std::string::npos) std::abort();
      if (std::count(text.begin(), text.end(), '"') % 2 != 0) std::abort();
    } catch (const qn::parse_error&) {
    }
  }
  odr_destroy(odr);
  return 0;
}
