// Fuzzes what YAZ's server does with a client's bytes: it frames them
// (cs_complete_auto, the program's, which never takes more than has arrived
// for a whole request; the framing of a request that comes in parts answers
// after each part as cs_complete_auto does for all that came), decodes them
// (z_GDU, with the program's string decoders and request bounds in front of
// YAZ's own) and dumps a request that does not decode into its log. A decoded
// Scan asks for no more terms than one scan answers.
#include <yaz/comstack.h>
#include <yaz/odr.h>
#include <yaz/zgdu.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbclient/qnz3950/ber_strings.h"
#include "dbclient/qnz3950/request_bounds.h"
#include "dbclient/qnz3950/request_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool decoders = qn::ConstructedStringDecodersActive() && qn::RequestBoundsActive();
  static std::FILE* const log = std::fopen("/dev/null", "w");
  if (!decoders || !log) std::abort();
  // A copy: the decoder takes a non-const buffer.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const int length = static_cast<int>(bytes.size());
  const int whole = cs_complete_auto(bytes.data(), length);
  if (whole < 0 || whole > length) std::abort();
  // The same bytes in parts of a size the input's last byte picks.
  const int step = size > 0 ? 1 + data[size - 1] % 97 : 1;
  qn::RequestFrame frame;
  for (int len = std::min(step, length); len > 0; len = std::min(len + step, length)) {
    if (frame.Whole(bytes.data(), len) != cs_complete_auto(bytes.data(), len)) std::abort();
    if (len == length) break;
  }
  ODR odr = odr_createmem(ODR_DECODE);
  odr_setbuf(odr, bytes.data(), length, 0);
  Z_GDU* gdu = nullptr;
  if (!z_GDU(odr, &gdu, 0, nullptr)) {
    odr_dumpBER(log, bytes.data(), length);
  } else if (gdu && gdu->which == Z_GDU_Z3950 && gdu->u.z3950 &&
             gdu->u.z3950->which == Z_APDU_scanRequest) {
    const Odr_int* terms = gdu->u.z3950->u.scanRequest->numberOfTermsRequested;
    if (terms && *terms > qn::kMaxScanEntries) std::abort();
  }
  odr_destroy(odr);
  return 0;
}
