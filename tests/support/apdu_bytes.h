// The bytes of a Z39.50 message as a client's YAZ encoder writes them, for
// tests that send or decode raw messages.
#pragma once

#include <yaz/odr.h>
#include <yaz/proto.h>

#include <string>

namespace qn::test {

// `apdu` encoded on `odr` (an encoding stream, which holds the message's
// memory); empty when it cannot be encoded. The stream is reset after, so that
// it can encode the next message.
inline std::string EncodedApdu(ODR odr, Z_APDU* apdu) {
  std::string bytes;
  if (apdu && z_APDU(odr, &apdu, 0, nullptr)) {
    int length = 0;
    const char* buffer = odr_getbuf(odr, &length, nullptr);
    bytes.assign(buffer, static_cast<size_t>(length));
  }
  odr_reset(odr);
  return bytes;
}

}  // namespace qn::test
