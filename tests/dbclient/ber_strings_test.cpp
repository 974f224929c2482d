// The string decoders the program defines in front of YAZ's: strings sent in
// segments (BER's constructed form) decode to their joined contents, anywhere a
// request holds them, and malformed or too deeply nested segments are refused.
#include "dbclient/qnz3950/ber_strings.h"

#include <gtest/gtest.h>
#include <yaz/odr.h>
#include <yaz/proto.h>

#include <string>

namespace qn {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// A decoding stream over a copy of `bytes` (YAZ's decoders take a non-const buffer).
class Decoder {
 public:
  explicit Decoder(std::string bytes) : bytes_(std::move(bytes)), odr_(odr_createmem(ODR_DECODE)) {
    odr_setbuf(odr_, bytes_.data(), static_cast<int>(bytes_.size()), 0);
  }
  ~Decoder() { odr_destroy(odr_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ODR odr() const { return odr_; }

 private:
  std::string bytes_;
  ODR odr_;
};

TEST(ConstructedStrings, TheProgramsDecodersAreTheOnesYazCalls) {
  EXPECT_TRUE(ConstructedStringDecodersActive());
}

TEST(ConstructedStrings, CharacterAndOctetStringsDecodeToTheirJoinedSegments) {
  const struct {
    const char* what;
    std::string encoded;
    bool ok;
    std::string value;
  } cases[] = {
      {"primitive", Bytes({0x04, 0x02, 'a', 'b'}), true, "ab"},
      {"no segments", Bytes({0x24, 0x00}), true, ""},
      {"one segment", Bytes({0x24, 0x03, 0x04, 0x01, 'a'}), true, "a"},
      {"two segments", Bytes({0x24, 0x07, 0x04, 0x01, 'a', 0x04, 0x02, 'b', 'c'}), true, "abc"},
      {"nested segments", Bytes({0x24, 0x08, 0x24, 0x03, 0x04, 0x01, 'a', 0x04, 0x01, 'b'}), true,
       "ab"},
      {"indefinite inner", Bytes({0x24, 0x07, 0x24, 0x80, 0x04, 0x01, 'a', 0x00, 0x00}), true, "a"},
      {"indefinite outer", Bytes({0x24, 0x80, 0x04, 0x01, 'a', 0x00, 0x00}), false, ""},
      {"segment longer than the string", Bytes({0x24, 0x03, 0x04, 0x05, 'a'}), false, ""},
      {"segment of another type", Bytes({0x24, 0x03, 0x02, 0x01, 0x01}), false, ""},
      {"inner end marker missing", Bytes({0x24, 0x05, 0x24, 0x80, 0x04, 0x01, 'a'}), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Decoder decoder(c.encoded);
      Odr_oct* value = nullptr;
      const int ok = odr_octetstring(decoder.odr(), &value, 0, nullptr);
      ASSERT_EQ(ok != 0, c.ok);
      if (ok) {
        EXPECT_EQ(std::string(value->buf, value->len), c.value);
      }
    }
    {
      // The same string read as a C string: YAZ ends it with a zero byte.
      Decoder decoder(c.encoded);
      char* value = nullptr;
      const int ok = odr_cstring(decoder.odr(), &value, 0, nullptr);
      ASSERT_EQ(ok != 0, c.ok);
      if (ok) {
        EXPECT_STREQ(value, c.value.c_str());
      }
    }
  }
}

TEST(ConstructedStrings, SegmentsNestedDeeperThanTheLimitAreRefused) {
  for (const int depth : {kMaxStringSegmentDepth, kMaxStringSegmentDepth + 1, 100000}) {
    SCOPED_TRACE(depth);
    // `depth` levels of indefinite-length segments inside one definite string.
    std::string inner;
    for (int i = 1; i < depth; ++i) inner += Bytes({0x24, 0x80});
    inner += Bytes({0x04, 0x01, 'x'});
    for (int i = 1; i < depth; ++i) inner += Bytes({0x00, 0x00});
    std::string encoded = Bytes({0x24, 0x84});
    for (int shift = 24; shift >= 0; shift -= 8)
      encoded.push_back(static_cast<char>((inner.size() >> shift) & 0xff));
    encoded += inner;
    Decoder decoder(encoded);
    Odr_oct* value = nullptr;
    const int ok = odr_octetstring(decoder.odr(), &value, 0, nullptr);
    EXPECT_EQ(ok != 0, depth <= kMaxStringSegmentDepth);
    if (ok) {
      EXPECT_EQ(std::string(value->buf, value->len), "x");
    }
  }
}

TEST(ConstructedStrings, BitStringSegmentsJoinTheirBits) {
  // Options bits 0-7 set in one segment, bits 8-9 in a second.
  Decoder decoder(Bytes({0x23, 0x08, 0x03, 0x02, 0x00, 0xff, 0x03, 0x02, 0x06, 0xc0}));
  Odr_bitmask* mask = nullptr;
  ASSERT_TRUE(odr_bitstring(decoder.odr(), &mask, 0, nullptr));
  for (int bit = 0; bit < 10; ++bit) EXPECT_TRUE(ODR_MASK_GET(mask, bit)) << bit;
  EXPECT_FALSE(ODR_MASK_GET(mask, 10));

  // Three segments of 128 bytes: more bits than a YAZ bit mask holds.
  std::string segments;
  for (int i = 0; i < 3; ++i)
    segments += Bytes({0x03, 0x81, 0x81, 0x00}) + std::string(128, '\xff');
  const int size = static_cast<int>(segments.size());
  Decoder long_decoder(Bytes({0x23, 0x82, size >> 8, size & 0xff}) + segments);
  EXPECT_FALSE(odr_bitstring(long_decoder.odr(), &mask, 0, nullptr));
}

// An Init whose implementation name is sent in segments, as a client's encoder
// may send any string of any request.
TEST(ConstructedStrings, AnInitWithASegmentedStringDecodes) {
  std::string body = Bytes({0x83, 0x02, 0x05, 0xe0, 0x84, 0x03, 0x00, 0xe0, 0x00, 0x85, 0x02,
                            0x10, 0x00, 0x86, 0x02, 0x10, 0x00});
  body += Bytes({0xbf, 0x6f, 0x08, 0x04, 0x02, 'q', 'n', 0x04, 0x02, 'z', '!'});
  std::string pdu = Bytes({0xb4, static_cast<int>(body.size())}) + body;
  Decoder decoder(pdu);
  Z_GDU* gdu = nullptr;
  ASSERT_TRUE(z_GDU(decoder.odr(), &gdu, 0, nullptr));
  ASSERT_EQ(gdu->which, Z_GDU_Z3950);
  ASSERT_EQ(gdu->u.z3950->which, Z_APDU_initRequest);
  ASSERT_NE(gdu->u.z3950->u.initRequest->implementationName, nullptr);
  EXPECT_STREQ(gdu->u.z3950->u.initRequest->implementationName, "qnz!");
}

}  // namespace
}  // namespace qn
