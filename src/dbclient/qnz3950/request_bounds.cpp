// The decoders YAZ's server calls, defined by the program: each calls YAZ's own
// (the next definition of its name) and bounds the request it decoded. The
// framing of a request, and the dump of one that does not decode, are bounded
// the same way.
#include "dbclient/qnz3950/request_bounds.h"

#include <yaz/backend.h>
#include <yaz/comstack.h>
#include <yaz/odr.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/fetch.h"
#include "dbclient/qnz3950/query.h"
#include "dbclient/qnz3950/request_frame.h"
#include "dbclient/qnz3950/yaz_next.h"

namespace qn {

namespace {

using GduDecoder = int (*)(ODR, Z_GDU**, int, const char*);
using SruDecoder = int (*)(Z_HTTP_Request*, Z_SRW_PDU**, Z_SOAP**, ODR, char**,
                           Z_SRW_diagnostic**, int*);
using SrwDecoder = int (*)(Z_HTTP_Request*, Z_SRW_PDU**, Z_SOAP**, ODR, char**);
using Dumper = int (*)(FILE*, const char*, int);
using Completer = int (*)(const char*, int);

std::atomic<bool> g_called{false};

// The ODR error ids of HTTP requests refused here (YAZ's ids are below 100).
constexpr int kErrorChunkOutOfBounds = 210;
constexpr int kErrorTooManyParameters = 211;

// The message size negotiated by the Init of the calling thread's association
// (0 before one), and the part of it that one record asked for in a Present
// may take: an answer's records are each far larger.
thread_local Odr_int t_message_size = 0;
constexpr Odr_int kPresentSlotBytes = 64;
// So many records may always be asked for (their list takes 8 bytes each).
constexpr Odr_int kPresentMinSlots = 16;

// The "&"-separated pairs of a text; none in an empty one.
size_t PairCount(std::string_view text) {
  return text.empty() ? 0 : static_cast<size_t>(std::count(text.begin(), text.end(), '&')) + 1;
}

// A count the client asked for, bounded to `limit`; the log line (`format`:
// what asked, the count asked, the limit) says so. True when changed.
bool BoundCount(Odr_int* value, int limit, const wchar_t* format, const wchar_t* what) {
  if (!value || *value <= limit) return false;
  ServerLog(2, format, what, static_cast<long long>(*value), limit);
  *value = limit;
  return true;
}

bool BoundTermCount(Odr_int* value, const wchar_t* what) {
  return BoundCount(value, kMaxScanEntries,
                    L"%s: %lld kért tétel helyett %d, a legtöbb, amit egy Scan ad\n", what);
}

bool BoundPresentCount(Odr_int* value, const wchar_t* what) {
  return BoundCount(value, kMaxPresentRecords,
                    L"%s: %lld kért rekord helyett %d, a legtöbb, amit egy válasz hordozhat\n",
                    what);
}

}  // namespace

bool BoundScanRequest(Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950) return false;
  Z_APDU* apdu = gdu->u.z3950;
  if (apdu->which != Z_APDU_scanRequest || !apdu->u.scanRequest) return false;
  return BoundTermCount(apdu->u.scanRequest->numberOfTermsRequested, L"Scan");
}

bool BoundPresentRequest(Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950) return false;
  Z_APDU* apdu = gdu->u.z3950;
  if (apdu->which != Z_APDU_presentRequest || !apdu->u.presentRequest) return false;
  Odr_int* count = apdu->u.presentRequest->numberOfRecordsRequested;
  bool changed = BoundPresentCount(count, L"Present");
  // YAZ's server counts the answer's list of the records asked for against the
  // message size before the first record goes in; past the size, the first
  // record became diagnostic 16 although it fitted, and so did the first of
  // every Present after it. Asked for no more than the message holds, the list
  // takes a small part of it.
  const Odr_int slots = std::max<Odr_int>(kPresentMinSlots, t_message_size / kPresentSlotBytes);
  if (count && t_message_size > 0 && *count > slots) {
    ServerLog(3, L"Present: %lld kért rekord helyett %lld, ennyi fér el a %lld bájtos üzenetben\n",
              static_cast<long long>(*count), static_cast<long long>(slots),
              static_cast<long long>(t_message_size));
    *count = slots;
    changed = true;
  }
  return changed;
}

bool BoundInitRequest(Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950) return false;
  Z_APDU* apdu = gdu->u.z3950;
  if (apdu->which != Z_APDU_initRequest || !apdu->u.initRequest) return false;
  bool changed = false;
  // YAZ keeps the smaller of the client's size and the server's own, and reads
  // a size of 0 or below as no limit at all: such a size (no size Z39.50
  // allows) is taken as one above the server's, so that the server's holds.
  auto raise = [&](Odr_int* value, const wchar_t* what) {
    if (!value || *value >= 1) return;
    ServerLog(2, L"Init: %s %lld helyett a kiszolgáló saját határa\n", what,
              static_cast<long long>(*value));
    *value = INT_MAX;
    changed = true;
  };
  raise(apdu->u.initRequest->preferredMessageSize, L"preferredMessageSize");
  raise(apdu->u.initRequest->maximumRecordSize, L"maximumRecordSize");
  // The association's message size, as YAZ's server makes it: the smaller of
  // the client's and the server's own.
  const statserv_options_block* control = statserv_getcontrol();
  const Odr_int own = control && control->maxrecordsize > 0 ? control->maxrecordsize : INT_MAX;
  const Odr_int* asked = apdu->u.initRequest->preferredMessageSize;
  t_message_size = asked ? std::min(*asked, own) : own;
  return changed;
}

bool BoundCloseRequest(Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950) return false;
  Z_APDU* apdu = gdu->u.z3950;
  if (apdu->which != Z_APDU_close || !apdu->u.close) return false;
  Odr_int* reason = apdu->u.close->closeReason;
  if (!reason || (*reason >= Z_Close_finished && *reason <= Z_Close_unspecified)) return false;
  ServerLog(2, L"Close: ismeretlen ok (%lld) helyett %d (unspecified)\n",
            static_cast<long long>(*reason), Z_Close_unspecified);
  *reason = Z_Close_unspecified;
  return true;
}

namespace {

// The text up to its first zero byte, as YAZ keeps a header's name or value.
std::string_view AsCString(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

size_t HttpParameterCount(const Z_HTTP_Request* request) {
  if (!request) return 0;
  // A posted form's parameters are its body's; any other request's, its
  // address's.
  const char* type = z_HTTP_header_lookup(request->headers, "Content-Type");
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (request->method && std::strcmp(request->method, "POST") == 0 && type &&
      request->content_buf && request->content_len > 0 &&
      strncasecmp(type, kForm.data(), kForm.size()) == 0) {
    return PairCount(std::string_view(request->content_buf,
                                      static_cast<size_t>(request->content_len)));
  }
  if (!request->path) return 0;
  const std::string_view path = request->path;
  const size_t query = path.find('?');
  return query == std::string_view::npos ? 0 : PairCount(path.substr(query + 1));
}

bool HttpChunksInBounds(const char* buf, int size) {
  if (!LooksLikeHttp(buf, size)) return true;
  int i = 0;
  if (size > 10 && std::memcmp(buf, "HTTP/", 5) == 0) {
    // A response: YAZ goes on only when its first line ends at the first line feed.
    while (i < size && buf[i] != '\n') ++i;
  } else {
    // A request: YAZ's method runs to the first space (line feeds and all, at
    // most 31 bytes), the rest of the request line to the next CR or LF.
    for (; buf[i] != ' '; ++i)
      if (i >= size - 5 || i > 30) return true;  // YAZ refuses the request
    for (++i; i < size && buf[i] != '\r' && buf[i] != '\n'; ++i) {
    }
    if (i < size - 1 && buf[i] == '\r') ++i;
  }
  if (i >= size - 1 || buf[i] != '\n') return true;
  // The header lines, read as YAZ reads them.
  bool chunked = false;
  while (i < size - 1 && buf[i] == '\n') {
    ++i;
    if (buf[i] == '\r' && i < size - 1 && buf[i + 1] == '\n') {
      ++i;
      break;
    }
    if (buf[i] == '\n') break;
    int start = i;
    while (i < size && buf[i] != ':') ++i;
    if (i == size) return true;  // YAZ refuses the request
    const std::string_view header(buf + start, static_cast<size_t>(i - start));
    ++i;
    while (i < size - 1 && buf[i] == ' ') ++i;
    start = i;
    while (i < size - 1 && buf[i] != '\r' && buf[i] != '\n') ++i;
    const std::string_view value(buf + start, static_cast<size_t>(i - start));
    if (SameHttpWord(AsCString(header), "Transfer-Encoding") &&
        SameHttpWord(AsCString(value), "chunked"))
      chunked = true;
    if (i < size - 1 && buf[i] == '\r') ++i;
  }
  if (!chunked || buf[i] != '\n') return true;
  ++i;
  // The chunks: YAZ takes any letter for a hex digit, skips to the next CR LF,
  // and checks a chunk's length only against the whole message.
  const long long room = size - i;  // what YAZ allocates for the joined chunks
  long long joined = 0;
  for (;;) {
    long long length = 0;
    for (; i < size - 2; ++i) {
      const char c = buf[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'Z') {
        digit = c - ('A' - 10);
      } else if (c >= 'a' && c <= 'z') {
        digit = c - ('a' - 10);
      } else {
        break;
      }
      length = length * 16 + digit;
      if (length > size) return false;  // longer than the message (or past YAZ's int)
    }
    for (;;) {
      if (i + 1 >= size) return false;  // YAZ would read past the message
      if (buf[i] == '\r' || buf[i + 1] == '\n') break;
      if (i >= size - 2) return true;  // YAZ refuses the request
      ++i;
    }
    i += 2;
    if (length == 0) return true;
    if (joined + length > room || i + length > size) return false;
    i += static_cast<int>(length) + 2;
    joined += length;
  }
}

bool BoundSrwScanRequest(Z_SRW_PDU* pdu) {
  if (!pdu || pdu->which != Z_SRW_scan_request || !pdu->u.scan_request) return false;
  return BoundTermCount(pdu->u.scan_request->maximumTerms, L"SRU scan");
}

namespace {

// The tokens of a PQF query as YAZ's parser reads them (pquery.c): only a
// blank parts tokens; a token that begins with a double quote or a brace runs
// to the closing one; a backslash takes the next character into the token. An
// unquoted token that begins with "@" is a keyword when it is one character
// longer than the keyword and the keyword's characters but the last follow
// the "@" (YAZ compares no more: "@anx" is "@and"), and "@" before a digit is
// "@attr" on its own, the rest of the word being the attribute.
enum class PqfToken { kEnd, kOperator, kProximity, kAttribute, kAttributeSet, kTermType, kSet, kTerm };

class PqfTokens {
 public:
  explicit PqfTokens(std::string_view pqf) : pqf_(pqf) {}

  PqfToken Next() {
    while (pos_ < pqf_.size() && pqf_[pos_] == ' ') ++pos_;
    if (pos_ >= pqf_.size() || pqf_[pos_] == '\0') return PqfToken::kEnd;
    char close = ' ';
    if (pqf_[pos_] == '"' || pqf_[pos_] == '{') close = pqf_[pos_++] == '"' ? '"' : '}';
    const size_t begin = pos_;
    if (close == ' ' && pqf_[pos_] == '@' && pos_ + 1 < pqf_.size() && pqf_[pos_ + 1] >= '0' &&
        pqf_[pos_ + 1] <= '9') {
      ++pos_;
      return PqfToken::kAttribute;
    }
    while (pos_ < pqf_.size() && pqf_[pos_] != '\0' && pqf_[pos_] != close) {
      if (pqf_[pos_] == '\\' && pos_ + 1 < pqf_.size() && pqf_[pos_ + 1] != '\0') ++pos_;
      ++pos_;
    }
    const std::string_view token = pqf_.substr(begin, pos_ - begin);
    last_ = token;
    if (pos_ < pqf_.size() && pqf_[pos_] != '\0') ++pos_;  // the closing character
    if (close != ' ' || token.empty() || token[0] != '@') return PqfToken::kTerm;
    const auto is = [token](std::string_view keyword) {
      return token.size() == keyword.size() + 1 &&
             token.substr(1, keyword.size() - 1) == keyword.substr(0, keyword.size() - 1);
    };
    if (is("and") || is("or") || is("not")) return PqfToken::kOperator;
    if (is("attr")) return PqfToken::kAttribute;
    if (is("set")) return PqfToken::kSet;
    if (is("attrset")) return PqfToken::kAttributeSet;
    if (is("prox")) return PqfToken::kProximity;
    if (is("term")) return PqfToken::kTermType;
    return PqfToken::kTerm;
  }

  // The next token whatever it is (an operator's or a keyword's argument);
  // whether it holds an equals sign.
  bool SkipArgument() {
    last_ = {};
    Next();
    return last_.find('=') != std::string_view::npos;
  }

 private:
  std::string_view pqf_;
  size_t pos_ = 0;
  std::string_view last_;  // the text of the last token read (not of "@" before a digit)
};

}  // namespace

int PqfNesting(std::string_view pqf, int limit) {
  // Operators whose operands are still to come, with how many each awaits.
  // YAZ's parser goes one call deeper for each; an attribute or a term type
  // before an operand is a call it makes in its tail, which takes no stack.
  std::vector<int> open;
  size_t deepest = 0;
  PqfTokens tokens(pqf);
  for (PqfToken token = tokens.Next(); token != PqfToken::kEnd; token = tokens.Next()) {
    switch (token) {
      case PqfToken::kAttribute:
        // An attribute set may stand before the type=value.
        if (!tokens.SkipArgument()) tokens.SkipArgument();
        continue;
      case PqfToken::kAttributeSet:
      case PqfToken::kTermType:
        tokens.SkipArgument();
        continue;
      case PqfToken::kProximity:
        for (int i = 0; i < 6; ++i) tokens.SkipArgument();
        [[fallthrough]];
      case PqfToken::kOperator:
        open.push_back(2);
        if (static_cast<int>(open.size()) > limit) return limit + 1;
        deepest = std::max(deepest, open.size());
        continue;
      case PqfToken::kSet:
        tokens.SkipArgument();
        break;
      default:
        break;
    }
    // An operand: it fills a place of the innermost open operator, and an
    // operator whose places are filled is an operand of the one around it.
    while (!open.empty() && --open.back() == 0) open.pop_back();
  }
  return static_cast<int>(deepest);
}

bool BoundSrwSearchRequest(Z_SRW_PDU* pdu) {
  if (!pdu || pdu->which != Z_SRW_searchRetrieve_request || !pdu->u.request) return false;
  Z_SRW_searchRetrieveRequest* request = pdu->u.request;
  bool changed = BoundPresentCount(request->maximumRecords, L"SRU searchRetrieve");
  // YAZ's PQF parser recurses once for each level of nesting, and an HTTP
  // request holds some hundred thousand levels: a query nested deeper than a
  // Search may be is not given to it. YAZ answers a query it cannot parse with
  // no diagnostic at all, so the request is given a query type of its own
  // instead, which YAZ refuses with SRU diagnostic 11 (unsupported query type)
  // and echoes to the client.
  if (request->queryType && request->query && std::strcmp(request->queryType, "pqf") == 0 &&
      PqfNesting(request->query, kMaxQueryNesting) > kMaxQueryNesting) {
    static char refused[] = "pqf nested deeper than 1000 levels";
    static_assert(kMaxQueryNesting == 1000, "the query type names the bound");
    ServerLog(2, L"SRU searchRetrieve: a kérdés %d szintnél mélyebben ágyazott, elutasítva\n",
              kMaxQueryNesting);
    request->queryType = refused;
    changed = true;
  }
  return changed;
}

namespace {

// The stylesheet field of a decoded request; null without a request.
template <typename Request>
char** StylesheetOf(Request* request) {
  return request ? &request->stylesheet : nullptr;
}

}  // namespace

bool EscapeSrwStylesheet(Z_SRW_PDU* pdu, ODR odr) {
  if (!pdu || !odr) return false;
  char** stylesheet = nullptr;
  switch (pdu->which) {
    case Z_SRW_searchRetrieve_request: stylesheet = StylesheetOf(pdu->u.request); break;
    case Z_SRW_explain_request: stylesheet = StylesheetOf(pdu->u.explain_request); break;
    case Z_SRW_scan_request: stylesheet = StylesheetOf(pdu->u.scan_request); break;
    case Z_SRW_update_request: stylesheet = StylesheetOf(pdu->u.update_request); break;
    default: break;
  }
  if (!stylesheet || !*stylesheet || !std::strpbrk(*stylesheet, "\"<>")) return false;
  std::string escaped;
  for (const char* c = *stylesheet; *c; ++c) {
    if (*c == '"') {
      escaped += "%22";
    } else if (*c == '<') {
      escaped += "%3C";
    } else if (*c == '>') {
      escaped += "%3E";
    } else {
      escaped += *c;
    }
  }
  ServerLog(2, L"SRU: a stylesheet címében idézőjel vagy csúcsos zárójel állt, kódolva\n");
  *stylesheet = odr_strdup(odr, escaped.c_str());
  return true;
}

namespace {

// What both SRU decoders do with a request they decoded.
void TakeDecodedSrwRequest(Z_SRW_PDU* pdu, ODR odr) {
  NoteSruRequest();
  BoundSrwScanRequest(pdu);
  BoundSrwSearchRequest(pdu);
  EscapeSrwStylesheet(pdu, odr);
}

}  // namespace

bool RequestBoundsActive() {
  // YAZ's server calls the first definition of the dump in the process.
  if (!ReachedByYaz("odr_dumpBER", &odr_dumpBER) ||
      !ReachedByYaz("cs_complete_auto", &cs_complete_auto))
    return false;
  // A decode through the program's z_GDU marks it; one probe decode makes sure.
  if (!g_called.load()) {
    ODR odr = odr_createmem(ODR_DECODE);
    char empty[1] = {0};
    odr_setbuf(odr, empty, 0, 0);
    Z_GDU* gdu = nullptr;
    z_GDU(odr, &gdu, 1, nullptr);
    odr_destroy(odr);
  }
  return g_called.load();
}

}  // namespace qn

extern "C" {

int z_GDU(ODR o, Z_GDU** p, int opt, const char* name) {
  static const qn::GduDecoder next = qn::YazNext<qn::GduDecoder>("z_GDU");
  qn::g_called.store(true, std::memory_order_relaxed);
  if (!next) return 0;
  if (o && o->direction == ODR_DECODE) {
    int length = 0;
    int size = 0;
    const char* buffer = odr_getbuf(o, &length, &size);
    if (!qn::HttpChunksInBounds(buffer, size)) {
      qn::ServerLog(2, L"HTTP: a darabolt (chunked) kérés egy darabja túlnyúlik a kérésen\n");
      odr_seterror(o, OHTTP, qn::kErrorChunkOutOfBounds);
      return 0;
    }
  }
  if (o && o->direction == ODR_ENCODE && p) qn::MendNextPosition(*p);
  const int ok = next(o, p, opt, name);
  if (ok && o && o->direction == ODR_DECODE && p && *p && (*p)->which == Z_GDU_HTTP_Request) {
    const size_t parameters = qn::HttpParameterCount((*p)->u.HTTP_Request);
    if (parameters > static_cast<size_t>(qn::kMaxSruParameters)) {
      qn::ServerLog(2, L"HTTP: a kérés %lu paramétert visz, legfeljebb %d-et vehet: elutasítva\n",
                    static_cast<unsigned long>(parameters), qn::kMaxSruParameters);
      odr_seterror(o, OHTTP, qn::kErrorTooManyParameters);
      return 0;
    }
  }
  if (ok && o && o->direction == ODR_DECODE && p) {
    qn::NoteRequestComing();
    if (*p && (*p)->which == Z_GDU_Z3950) qn::NoteZ3950Request();
    qn::BoundInitRequest(*p);
    qn::BoundScanRequest(*p);
    qn::BoundPresentRequest(*p);
    qn::BoundCloseRequest(*p);
  }
  // YAZ's server encodes each answer once, on its association's thread.
  if (ok && o && o->direction == ODR_ENCODE && p && *p) {
    qn::NoteAnswerMade(*p);
    qn::LogServerClose(*p);
  }
  return ok;
}

int yaz_sru_decode(Z_HTTP_Request* hreq, Z_SRW_PDU** srw_pdu, Z_SOAP** soap_package, ODR decode,
                   char** charset, Z_SRW_diagnostic** diagnostics, int* num_diagnostic) {
  static const qn::SruDecoder next = qn::YazNext<qn::SruDecoder>("yaz_sru_decode");
  if (!next) return 2;  // YAZ's "not an SRU request"
  const int result =
      next(hreq, srw_pdu, soap_package, decode, charset, diagnostics, num_diagnostic);
  if (result == 0 && srw_pdu) qn::TakeDecodedSrwRequest(*srw_pdu, decode);
  return result;
}

int yaz_srw_decode(Z_HTTP_Request* hreq, Z_SRW_PDU** srw_pdu, Z_SOAP** soap_package, ODR decode,
                   char** charset) {
  static const qn::SrwDecoder next = qn::YazNext<qn::SrwDecoder>("yaz_srw_decode");
  if (!next) return 2;
  const int result = next(hreq, srw_pdu, soap_package, decode, charset);
  if (result == 0 && srw_pdu) qn::TakeDecodedSrwRequest(*srw_pdu, decode);
  return result;
}

int cs_complete_auto(const char* buf, int len) {
  static const qn::Completer next = qn::YazNext<qn::Completer>("cs_complete_auto");
  if (!next) return 0;
  if (qn::LooksLikeHttp(buf, len)) return qn::HttpMessageLength(buf, len);
  const int complete = next(buf, len);
  return complete < 0 || complete > len ? 0 : complete;
}

int odr_dumpBER(FILE* f, const char* buf, int len) {
  static const qn::Dumper next = qn::YazNext<qn::Dumper>("odr_dumpBER");
  if (!next) return 0;
  if (len > qn::kMaxRequestDumpBytes) {
    if (f) {
      std::fprintf(f, "(the dump shows the first %d of the request's %d bytes)\n",
                   qn::kMaxRequestDumpBytes, len);
    }
    len = qn::kMaxRequestDumpBytes;
  }
  if (!f) return next(f, buf, len);
  // The dump is made in memory, and the log takes its first lines only.
  char* text = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (!memory) {
    const int result = next(f, buf, len);
    std::fflush(f);
    return result;
  }
  const int result = next(memory, buf, len);
  std::fclose(memory);
  const std::unique_ptr<char, void (*)(void*)> owned(text, &std::free);
  const std::string_view dump(text ? text : "", text ? size : 0);
  size_t kept = 0;
  int lines = 0;
  while (kept < dump.size() && lines < qn::kMaxRequestDumpLines) {
    const size_t end = dump.find('\n', kept);
    kept = end == std::string_view::npos ? dump.size() : end + 1;
    ++lines;
  }
  std::fwrite(dump.data(), 1, kept, f);
  if (kept < dump.size()) {
    const std::string_view rest = dump.substr(kept);
    const auto left_out = std::count(rest.begin(), rest.end(), '\n');
    std::fprintf(f, "(the dump's further %lld lines are left out)\n",
                 static_cast<long long>(std::max<std::ptrdiff_t>(left_out, 1)));
  }
  // YAZ writes the dump without flushing it; the log gets it now, not with
  // YAZ's next line.
  std::fflush(f);
  return result;
}

}  // extern "C"
