// Fuzzes the query translation: the first byte chooses how the rest is read, as
// a BER-encoded Type-1 query (bit 0 clear) or as PQF text (set), and whether
// the session is an SRU one whose terms are UTF-8 (bit 1); whatever YAZ accepts
// is translated on a session that holds one result set with a hit set. A
// translated text holds no zero byte and its double quotes come in pairs. The
// nesting that the SRU bound reads off PQF text is never less than that of
// the query YAZ's parser makes of it.
#include <yaz/odr.h>
#include <yaz/pquery.h>
#include <yaz/z-core.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbclient/qnz3950/ber_strings.h"
#include "dbclient/qnz3950/bib1.h"
#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/request_bounds.h"
#include "dbclient/qnz3950/session.h"

namespace {

int Nesting(const Z_RPNStructure* node) {
  if (!node || node->which != Z_RPNStructure_complex) return 0;
  return 1 + std::max(Nesting(node->u.complex->s1), Nesting(node->u.complex->s2));
}

}  // namespace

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
    if (query && Nesting(query->RPNStructure) > qn::PqfNesting(ber.c_str(), INT_MAX - 1))
      std::abort();
  }
  if (query) {
    qn::CZ3950Session session;
    session.terms_utf8 = (data[0] & 2) != 0;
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
