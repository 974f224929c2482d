// The decoders YAZ's server calls, defined by the program: each calls YAZ's own
// (the next definition of its name) and bounds the request it decoded. The
// framing of a request, and the dump of one that does not decode, are bounded
// the same way.
#include "dbclient/qnz3950/request_bounds.h"

#include <dlfcn.h>
#include <yaz/comstack.h>
#include <yaz/odr.h>

#include <atomic>
#include <cstdio>

#include "dbclient/qnz3950/diag.h"

namespace qn {

namespace {

using GduDecoder = int (*)(ODR, Z_GDU**, int, const char*);
using SruDecoder = int (*)(Z_HTTP_Request*, Z_SRW_PDU**, Z_SOAP**, ODR, char**,
                           Z_SRW_diagnostic**, int*);
using SrwDecoder = int (*)(Z_HTTP_Request*, Z_SRW_PDU**, Z_SOAP**, ODR, char**);
using Dumper = int (*)(FILE*, const char*, int);
using Completer = int (*)(const char*, int);

std::atomic<bool> g_called{false};

template <class F>
F Next(const char* name) {
  // Looked up once per name; dlsym is safe from any thread.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Bound(Odr_int* value, const wchar_t* what) {
  if (!value || *value <= kMaxScanEntries) return false;
  ServerLog(2, L"%s: %lld kért tétel helyett %d, a legtöbb, amit egy Scan ad\n", what,
            static_cast<long long>(*value), kMaxScanEntries);
  *value = kMaxScanEntries;
  return true;
}

}  // namespace

bool BoundScanRequest(Z_GDU* gdu) {
  if (!gdu || gdu->which != Z_GDU_Z3950 || !gdu->u.z3950) return false;
  Z_APDU* apdu = gdu->u.z3950;
  if (apdu->which != Z_APDU_scanRequest || !apdu->u.scanRequest) return false;
  return Bound(apdu->u.scanRequest->numberOfTermsRequested, L"Scan");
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

bool BoundSrwScanRequest(Z_SRW_PDU* pdu) {
  if (!pdu || pdu->which != Z_SRW_scan_request || !pdu->u.scan_request) return false;
  return Bound(pdu->u.scan_request->maximumTerms, L"SRU scan");
}

bool RequestBoundsActive() {
  // YAZ's server calls the first definition of the dump in the process.
  if (dlsym(RTLD_DEFAULT, "odr_dumpBER") != reinterpret_cast<void*>(&odr_dumpBER) ||
      dlsym(RTLD_DEFAULT, "cs_complete_auto") != reinterpret_cast<void*>(&cs_complete_auto))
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
  static const qn::GduDecoder next = qn::Next<qn::GduDecoder>("z_GDU");
  qn::g_called.store(true, std::memory_order_relaxed);
  if (!next) return 0;
  const int ok = next(o, p, opt, name);
  if (ok && o && o->direction == ODR_DECODE && p) {
    qn::BoundScanRequest(*p);
    qn::BoundCloseRequest(*p);
  }
  return ok;
}

int yaz_sru_decode(Z_HTTP_Request* hreq, Z_SRW_PDU** srw_pdu, Z_SOAP** soap_package, ODR decode,
                   char** charset, Z_SRW_diagnostic** diagnostics, int* num_diagnostic) {
  static const qn::SruDecoder next = qn::Next<qn::SruDecoder>("yaz_sru_decode");
  if (!next) return 2;  // YAZ's "not an SRU request"
  const int result =
      next(hreq, srw_pdu, soap_package, decode, charset, diagnostics, num_diagnostic);
  if (result == 0 && srw_pdu) qn::BoundSrwScanRequest(*srw_pdu);
  return result;
}

int yaz_srw_decode(Z_HTTP_Request* hreq, Z_SRW_PDU** srw_pdu, Z_SOAP** soap_package, ODR decode,
                   char** charset) {
  static const qn::SrwDecoder next = qn::Next<qn::SrwDecoder>("yaz_srw_decode");
  if (!next) return 2;
  const int result = next(hreq, srw_pdu, soap_package, decode, charset);
  if (result == 0 && srw_pdu) qn::BoundSrwScanRequest(*srw_pdu);
  return result;
}

int cs_complete_auto(const char* buf, int len) {
  static const qn::Completer next = qn::Next<qn::Completer>("cs_complete_auto");
  if (!next) return 0;
  const int complete = next(buf, len);
  // A request is whole when its length lies within what has arrived; any other
  // answer (a Content-Length near 2^31 makes YAZ's sum wrap below zero) is
  // "not yet", so the request ends at the size limit or the idle timeout.
  return complete < 0 || complete > len ? 0 : complete;
}

int odr_dumpBER(FILE* f, const char* buf, int len) {
  static const qn::Dumper next = qn::Next<qn::Dumper>("odr_dumpBER");
  if (!next) return 0;
  if (len > qn::kMaxRequestDumpBytes) {
    if (f) {
      std::fprintf(f, "(the dump shows the first %d of the request's %d bytes)\n",
                   qn::kMaxRequestDumpBytes, len);
    }
    len = qn::kMaxRequestDumpBytes;
  }
  const int result = next(f, buf, len);
  // YAZ writes the dump without flushing it; the log gets it now, not with
  // YAZ's next line.
  if (f) std::fflush(f);
  return result;
}

}  // extern "C"
