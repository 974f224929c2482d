// The framing of a client's request as its bytes come (see the header).
#include "dbclient/qnz3950/request_frame.h"

#include <strings.h>
#include <yaz/comstack.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qn {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offset of the first line feed in buf[from, len), or -1.
int LineFeed(const char* buf, int from, int len) {
  if (from >= len) return -1;
  const void* found = std::memchr(buf + from, '\n', static_cast<size_t>(len - from));
  return found ? static_cast<int>(static_cast<const char*>(found) - buf) : -1;
}

// The deepest nesting of indefinite lengths that the frame reads itself; YAZ's
// framing refuses what nests deeper than some thousand levels, and reads
// beyond this.
constexpr int kMaxWalkedDepth = 500;

}  // namespace

bool LooksLikeHttp(const char* buf, int len) {
  if (!buf || len <= 5) return false;
  for (int k = 0; k < 3; ++k)
    if (buf[k] < 0x20 || buf[k] >= 0x7f) return false;
  return true;
}

bool SameHttpWord(std::string_view text, const char* word) {
  return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

int HttpMessageLength(const char* buf, int len) {
  RequestFrame frame;
  return frame.HttpWhole(buf, len);
}

int RequestFrame::Whole(const char* buf, int len) {
  if (!buf || len <= 0) return 0;
  if (len < until_) return 0;
  if (line_from_ >= 0) {
    const int from = std::min(line_from_, len);
    looked_at_ += len - from;
    if (LineFeed(buf, from, len) < 0) {
      line_from_ = len;
      return 0;
    }
    line_from_ = -1;
  }
  if (kind_ == Kind::kUnknown && len > 5)
    kind_ = LooksLikeHttp(buf, len) ? Kind::kHttp : Kind::kBer;
  if (kind_ == Kind::kHttp) return HttpWhole(buf, len);
  if (kind_ == Kind::kBer) return BerWhole(buf, len);
  // Five bytes or fewer: too few to tell HTTP from BER, and few to read.
  looked_at_ += len;
  return cs_complete_auto(buf, len);
}

int RequestFrame::HttpWhole(const char* buf, int len) {
  if (body_ < 0) {
    // An empty line ends the headers. The search goes on where it stopped:
    // the two bytes before that may begin an end whose last byte is new.
    const int from = std::max(0, header_scanned_ - 2);
    int i = from;
    for (; i + 1 < len; ++i) {
      if (buf[i] != '\n') continue;
      if (buf[i + 1] == '\n') {
        body_ = i + 2;
        break;
      }
      if (buf[i + 1] == '\r' && i + 2 < len && buf[i + 2] == '\n') {
        body_ = i + 3;
        break;
      }
    }
    looked_at_ += i - from;
    if (body_ < 0) {
      header_scanned_ = len;
      return 0;
    }
    // The headers, read once: the body's framing.
    looked_at_ += body_;
    bool chunked = false;
    body_kind_ = Body::kLength;
    content_length_ = 0;
    int line = 0;
    while (line < body_ && buf[line] != '\n') ++line;
    for (++line; line < body_ && body_kind_ != Body::kMalformed;) {
      int end = line;
      while (end < body_ && buf[end] != '\n') ++end;
      const std::string_view text(buf + line, static_cast<size_t>(end - line));
      line = end + 1;
      const size_t colon = text.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view header = Trimmed(text.substr(0, colon));
      const std::string_view value = Trimmed(text.substr(colon + 1));
      if (SameHttpWord(header, "Transfer-Encoding") && SameHttpWord(value, "chunked"))
        chunked = true;
      if (SameHttpWord(header, "Content-Length")) {
        content_length_ = 0;
        if (value.empty()) body_kind_ = Body::kMalformed;
        for (const char c : value) {
          if (c < '0' || c > '9') {
            body_kind_ = Body::kMalformed;
            break;
          }
          if (content_length_ <= INT_MAX) content_length_ = content_length_ * 10 + (c - '0');
        }
      }
    }
    if (chunked && body_kind_ != Body::kMalformed) body_kind_ = Body::kChunked;
    chunk_next_ = body_;
  }
  switch (body_kind_) {
    case Body::kMalformed:
      return len;
    case Body::kChunked:
      return ChunksWhole(buf, len);
    case Body::kLength:
      break;
  }
  const long long whole = body_ + content_length_;
  if (whole <= len) return static_cast<int>(whole);
  until_ = whole > INT_MAX ? INT_MAX : static_cast<int>(whole);
  return 0;
}

int RequestFrame::ChunksWhole(const char* buf, int len) {
  int i = chunk_next_;
  while (!trailer_) {
    // A chunk starts at i; every one before it has come whole.
    chunk_next_ = i;
    long long size = 0;
    int digits = 0;
    for (; i < len && HexDigit(buf[i]) >= 0; ++i, ++digits) {
      size = size * 16 + HexDigit(buf[i]);
      if (size > INT_MAX) return len;
    }
    looked_at_ += digits;
    if (i >= len) return 0;
    if (digits == 0) return len;
    // A chunk extension, then CR LF.
    const int feed = LineFeed(buf, i, len);
    looked_at_ += (feed < 0 ? len : feed) - i;
    if (feed < 0) {
      line_from_ = len;
      return 0;
    }
    i = feed + 1;
    if (size == 0) {
      trailer_ = true;
      chunk_next_ = i;
      break;
    }
    if (size > len - i) {
      until_ = static_cast<int>(std::min<long long>(i + size, INT_MAX));
      return 0;
    }
    i += static_cast<int>(size);
    if (i < len && buf[i] == '\r') ++i;
    if (i >= len) return 0;
    if (buf[i] != '\n') return len;
    ++i;
  }
  // Trailer lines up to an empty one; a line starts at chunk_next_.
  for (i = chunk_next_;; chunk_next_ = i) {
    const int feed = LineFeed(buf, i, len);
    looked_at_ += (feed < 0 ? len : feed) - i;
    if (feed < 0) {
      line_from_ = len;
      return 0;
    }
    const bool empty = feed == i || (feed == i + 1 && buf[i] == '\r');
    i = feed + 1;
    if (empty) return i;
  }
}

int RequestFrame::BerWhole(const char* buf, int len) {
  if (!ber_unread_) {
    const int end = WalkBer(buf, len);
    if (end == 0) return 0;
    if (end < 0) ber_unread_ = true;
  }
  // YAZ's framing has the last word: on a structure this does not read, or
  // once the structure says the message has come.
  looked_at_ += len;
  const int whole = cs_complete_auto(buf, len);
  if (whole == 0) ber_unread_ = true;
  return whole;
}

int RequestFrame::WalkBer(const char* buf, int len) {
  const auto* b = reinterpret_cast<const unsigned char*>(buf);
  for (;;) {
    if (ber_depth_ == 0 && ber_pos_ > 0) return ber_pos_;
    const int start = ber_pos_;
    if (start + 2 > len) return 0;
    if (b[start] == 0 && b[start + 1] == 0) {
      // The end of the innermost indefinite length (at the top, an error).
      if (ber_depth_ == 0) return -1;
      ber_pos_ += 2;
      if (--ber_depth_ == 0) return ber_pos_;
      continue;
    }
    // An element's tag, then its length.
    const bool constructed = (b[start] & 0x20) != 0;
    int i = start + 1;
    if ((b[start] & 0x1f) == 0x1f) {
      while (i < len && (b[i] & 0x80)) ++i;
      ++i;
      if (i - start > 5) return -1;
    }
    if (i >= len) return 0;
    const unsigned first = b[i++];
    looked_at_ += i - start;
    if (first == 0x80) {
      if (!constructed || ber_depth_ >= kMaxWalkedDepth) return -1;
      ++ber_depth_;
      ber_pos_ = i;
      continue;
    }
    long long length = first;
    if (first > 0x80) {
      const int bytes = static_cast<int>(first & 0x7f);
      if (bytes > 4) return -1;
      if (i + bytes > len) return 0;
      length = 0;
      for (int k = 0; k < bytes; ++k) length = length * 256 + b[i++];
      looked_at_ += bytes;
    }
    // The element is passed over whole, its content unread.
    const long long end = i + length;
    if (end > INT_MAX) return -1;
    ber_pos_ = static_cast<int>(end);
    if (end > len) {
      until_ = ber_pos_;
      return 0;
    }
  }
}

}  // namespace qn
