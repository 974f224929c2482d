// Request payloads for the simulated server's tests (see qnsim_requests.h).
#include "support/qnsim_requests.h"

#include <algorithm>
#include <cstring>

#include "common/intcode.h"
#include "qnsim/protocol.h"
#include "support/qnsim_client.h"

namespace qnsim_test {

using qnsim::Bytes;

Bytes QueryRequest(const std::string& text_utf8, uint16_t flags) {
  std::string text;
  qn::utf8_to_int(text_utf8, text);
  Bytes b = Payload(qnsim::kSrQCompile, 6);
  Put16(b, 2, flags);
  // The length counts the zero byte pushed below the text as well: "abc" is sent as 4. It is taken
  // from the converted text, whose byte count can differ from that of the UTF-8 input.
  Put16(b, 4, static_cast<uint16_t>(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

Bytes ExpKeysRequest(uint16_t file, const uint8_t* dref, const uint8_t* drefk,
                     const std::string& key, uint8_t dupl) {
  Bytes b = Payload(qnsim::kSrGetExpKeys, 23);
  Put16(b, 2, file);
  Put16(b, 6, 32);
  b[8] = dupl;
  Put16(b, 9, 511);
  // The two references fill bytes 11 to 16 and 17 to 22, the end of the 23-byte fixed part, so the
  // key appended next starts at byte 23.
  if (dref) std::memcpy(&b[11], dref, 6);
  if (drefk) std::memcpy(&b[17], drefk, 6);
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  return b;
}

Bytes ReadRequest(const qn::Dref& d, uint16_t forma) {
  Bytes b = Payload(qnsim::kSrReadRec, 26);
  Put16(b, 2, 0x0F0F);
  std::memcpy(&b[4], d.bytes, 6);
  Put16(b, 12, forma);
  return b;
}

Bytes LoginRequest(const std::string& name_utf8) {
  Bytes b = Payload(qnsim::kSrLogIn, 39);
  std::string internal;
  qn::utf8_to_int(name_utf8, internal);
  // A longer name is cut to 29 bytes, which keeps the copy within bytes 8 to 36 of the 39.
  std::memcpy(&b[8], internal.data(), std::min<size_t>(internal.size(), 29));
  return b;
}

}  // namespace qnsim_test
