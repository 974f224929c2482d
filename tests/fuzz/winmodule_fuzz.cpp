// Fuzzes the descriptor download's answer readers: the input is a sequence of
// answer payloads, each with a 16-bit length in front, handed to a download in
// order (apWinModule chunks and 16-bit module parts). Every answer is read
// within its payload; the module written never exceeds what was announced and
// received.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/dbdesc_download.h"
#include "common/dbdesc.h"
#include "qncore/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::DbdescDownload download;
  download.Start((size & 1) ? "dbdescs" : "dbdescx");
  qn::ByteView in(data, size);
  size_t at = 0;
  for (int answers = 0; answers < 64 && in.Contains(at, 2); ++answers) {
    size_t length = qn::LoadU16(data + at);
    at += 2;
    if (!in.Contains(at, length)) length = size - at;
    // A copy of exactly the payload, so that the sanitizer sees every read past it.
    std::vector<uint8_t> payload(data + at, data + at + length);
    at += length;
    qn::ByteView view(payload.data(), payload.size());
    uint16_t code = payload.size() >= 2 ? qn::LoadU16(payload.data()) : 0;
    qn::DbdescDownload::Step step = code == qn::kApWinModule
                                        ? download.OnWinModule(view)
                                        : download.OnModulePart(view);
    if (step == qn::DbdescDownload::Step::kFailed) break;
    if (step == qn::DbdescDownload::Step::kLoaded && !qn::CurrentDbDescriptor()) std::abort();
    if (download.part_count() > qn::kMaxModuleParts) std::abort();
  }
  download.Clear();
  return 0;
}
