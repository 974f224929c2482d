// The framing of a request as its bytes come: after every part it answers as
// cs_complete_auto answers for all that has come (YAZ's framing for BER, the
// program's for HTTP), and it reads each byte a bounded number of times where
// reading the whole again after every part took time that grew with the
// square of the request.
#include "dbclient/qnz3950/request_frame.h"

#include <gtest/gtest.h>
#include <yaz/comstack.h>

#include <algorithm>
#include <string>

namespace qn {
namespace {

// BER: one tag byte, a definite length (short or long form) and the content.
std::string Ber(unsigned char tag, const std::string& content) {
  std::string bytes(1, static_cast<char>(tag));
  const size_t n = content.size();
  // Below 128 the length fits in this one byte. From 128 on, the high bit has to mark a count of
  // length bytes instead, so 127 is the last short form.
  if (n < 0x80) {
    bytes += static_cast<char>(n);
  } else {
    std::string length;
    // The lowest byte is taken first and each later one goes in front, which leaves the length
    // big-endian: 300 gives 2c, then 01 before it, so 01 2c.
    for (size_t rest = n; rest > 0; rest >>= 8) length.insert(0, 1, static_cast<char>(rest & 0xff));
    // The high bit plus how many length bytes follow: 0x82 for 300, 0x83 for 70000 (01 11 70).
    bytes += static_cast<char>(0x80 | length.size());
    bytes += length;
  }
  return bytes + content;
}

// `depth` constructed elements of indefinite length, one inside the other.
std::string Nest(int depth) {
  std::string bytes;
  // Two bytes a level and no end marks, so a caller that wants the elements closed appends two
  // zero bytes for each level: Nest(600) goes with Zeros(1200).
  for (int i = 0; i < depth; ++i) bytes += "\x30\x80";
  return bytes;
}

// Built from a count because a plain literal of zero bytes would become an empty string.
std::string Zeros(size_t count) { return std::string(count, '\0'); }

// Ends with the blank line, so whatever a case appends starts at the first chunk size.
const std::string kChunkedHead =
    "POST /Default HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(RequestFrameTest, AfterEveryPartItAnswersAsTheFramingOfAllThatCame) {
  using namespace std::string_literals;
  // No expected answers are listed, since cs_complete_auto supplies them, for malformed input too.
  // The s suffix keeps zero bytes inside a literal, and a literal is split where a hex escape
  // would otherwise take in the letter after it.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a short definite length, and a request behind it",
       Ber(0x30, "\x02\x01\x05"s) + Ber(0x30, "x")},
      {"a definite length in two bytes", Ber(0xb4, std::string(300, 'a')) + "\x30\x00"s},
      {"a definite length in three bytes", Ber(0xb4, std::string(70000, 'a'))},
      {"a definite length above five million", "\x30\x83\x4c\x4b\x41"s + std::string(100, 'a')},
      {"a tag of several bytes", "\xbf\x81\x01\x03"s + "abc" + "\x30\x00"s},
      {"a tag that does not end", "\xbf\x81\x81\x81\x81\x81\x81\x81\x01\x01x"s},
      {"nested indefinite lengths",
       "\x30\x80\x04\x01" "a\x30\x80\x04\x00\x00\x00\x00\x00\x30\x00"s},
      {"an indefinite length that never ends", "\xb4\x80"s + std::string(3000, '\x05')},
      {"an indefinite length holding definite ones",
       "\xb4\x80"s + Ber(0x04, std::string(300, 'a')) + Ber(0x30, Ber(0x02, "\x01"s)) +
           "\x00\x00\x30\x00"s},
      {"indefinite lengths 600 deep", Nest(600) + Ber(0x04, "x") + Zeros(1200)},
      {"indefinite lengths 1100 deep", Nest(1100) + Zeros(2200)},
      {"an element inside declaring six million",
       "\x30\x80\x04\x83\x5b\x8d\x80"s + std::string(50, 'a')},
      {"an element inside with a length in five bytes",
       "\x30\x80\x04\x85\x00\x00\x00\x00\x01x\x00\x00"s},
      {"an element inside with a length byte of 0xff", "\x30\x80\x04\xff\x01\x02\x00\x00"s},
      {"an element inside of 2^31", "\x30\x80\x04\x84\x80\x00\x00\x00xx\x00\x00"s},
      {"a primitive element of indefinite length inside", "\x30\x80\x04\x80\x00\x00\x00\x00"s},
      {"an element inside with a long tag",
       "\x30\x80\x1f\x81\x81\x81\x81\x81\x81\x01\x00\x00\x00"s},
      {"two zero bytes first", "\x00\x00\x01\x02\x03\x04\x05\x06"s},
      {"a length of 2^31", "\x30\x84\x80\x00\x00\x00"s + "abcdefgh"},
      {"a length in five bytes", "\x30\x85\x00\x00\x00\x00\x05"s + "abcde"},
      {"a length byte of 0xff", "\x30\xff\x01\x02\x03\x04\x05\x06"s},
      {"a GET, and one behind it", "GET /x?a=b HTTP/1.1\r\nHost: h\r\n\r\nGET /y HTTP/1.1\r\n\r\n"},
      {"a POST with a Content-Length",
       "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789extra"},
      {"a Content-Length that is no number", "POST /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\nabc"},
      {"line feeds only", "POST /x HTTP/1.0\nContent-Length: 3\n\nabcGET / HTTP/1.0\n\n"},
      {"an HTTP answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokmore"},
      {"a header that never ends", "GET /" + std::string(2000, 'a')},
      {"chunks with an extension and a trailer",
       kChunkedHead + "4;name=v\r\nabcd\r\n10\r\n0123456789abcdef\r\n0\r\nX-T: 1\r\n\r\nnext"},
      {"a chunk size that is no number", kChunkedHead + "zz\r\nabc\r\n"},
      {"a chunk not followed by CR LF", kChunkedHead + "3\r\nabcX\r\n0\r\n\r\n"},
      {"a chunk size past 2^31", kChunkedHead + "fffffffff\r\n"},
      {"a chunk longer than what follows", kChunkedHead + "1000\r\n<a/>\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const int size = static_cast<int>(c.bytes.size());
    // Parts of one byte try every prefix of the request; the larger ones make a single call cross
    // several elements, header lines or chunks.
    for (const int step : {1, 3, 64, 1000}) {
      // The frame carries what it has learnt from one call to the next, so each run over the bytes
      // needs a new one.
      RequestFrame frame;
      // The length counts from the start of the request, not from the last part. The final part
      // may be short: 130 bytes in parts of 64 give 64, 128 and 130.
      for (int len = std::min(step, size);; len = std::min(len + step, size)) {
        ASSERT_EQ(cs_complete_auto(c.bytes.data(), len), frame.Whole(c.bytes.data(), len))
            << c.name << ": after " << len << " of " << size << " bytes, in parts of " << step;
        // Left only after the full length has been compared; the minimum would otherwise hold len
        // at size for ever.
        if (len == size) break;
      }
    }
  }
}

TEST(RequestFrameTest, EachByteIsReadABoundedNumberOfTimes) {
  std::string chunks = kChunkedHead;
  // Each chunk is six bytes, the same as the step of its case below, so a call brings about one
  // more chunk.
  for (int i = 0; i < 20000; ++i) chunks += "1\r\na\r\n";
  chunks += "0\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
    size_t step;
  } cases[] = {
      {"an HTTP header of 1 MiB", "GET /" + std::string(1 << 20, 'a'), 100},
      {"20 000 chunks", chunks, 6},
      {"a chunk extension of 1 MiB", kChunkedHead + "1;" + std::string(1 << 20, 'e'), 100},
      {"a trailer line of 1 MiB", kChunkedHead + "0\r\n" + std::string(1 << 20, 't'), 100},
      {"a body of 1 MiB", "POST /x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" +
                              std::string(1 << 20, 'b'), 100},
      {"a BER message of 1 MiB", Ber(0xb4, std::string(1 << 20, 'a')), 4096},
      {"100 000 elements in an indefinite length", Nest(1) + [] {
         std::string elements;
         for (int i = 0; i < 100000; ++i) elements += Ber(0x04, "ab");
         return elements;
       }() + Zeros(2), 100},
      {"indefinite lengths 400 deep",
       Nest(400) + Ber(0x04, std::string(100000, 'c')) + Zeros(800), 50},
  };
  for (const auto& c : cases) {
    RequestFrame frame;
    // The first length is not cut to the size, so a case must hold at least one step of bytes, and
    // its step must not be zero.
    for (size_t len = c.step;; len = std::min(len + c.step, c.bytes.size())) {
      // The answer is dropped here because the test above compares answers; this one looks only at
      // the work done.
      frame.Whole(c.bytes.data(), static_cast<int>(len));
      if (len == c.bytes.size()) break;
    }
    // Three looks a byte leave room for some rereading but not for a restart at each part: the 1
    // MiB header in parts of 100 may cost about 3.1 million, where restarting would cost about 5.5
    // billion.
    EXPECT_LE(frame.looked_at(), 3 * static_cast<long long>(c.bytes.size())) << c.name;
  }
}

}  // namespace
}  // namespace qn
