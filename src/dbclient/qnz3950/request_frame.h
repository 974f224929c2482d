// Where a client's request ends in the bytes that have come of it so far.
// YAZ's server asks cs_complete_auto each time more of a request arrives, and
// the answer was read off the whole of what had come each time: a request
// sent in many small parts was read over and over, the time growing with the
// square of its size (an HTTP header of 1 MB in parts of 100 bytes took some 3 s
// of processor time, and a client could go on to the size limit). A
// RequestFrame gives the same answers for a request that grows and reads
// each byte a bounded number of times: the HTTP framing (the program's own)
// goes on where its last look stopped, and the elements of a BER message are
// read on from the last one whole, an element of definite length passed over
// unread; YAZ's framing has the last word once the structure says the message
// has come (and reads each time a structure this does not read).
#pragma once

#include <string_view>

namespace qn {

// YAZ reads a message of more than 5 bytes whose first three are printable as
// HTTP (as many as its framing checks), anything else as BER.
bool LooksLikeHttp(const char* buf, int len);

// An HTTP header's name or value compared with `word` as HTTP compares them
// (case aside).
bool SameHttpWord(std::string_view text, const char* word);

// Where the HTTP message at the start of `buf` (`len` bytes so far) ends: its
// length once it has arrived whole, 0 while more must come (also for a length
// past 2^31, which never arrives within the size limit), `len` when its framing
// is malformed (it is then read as it stands and refused as bad HTTP). The
// headers end at the first empty line; the body is Content-Length bytes, or
// chunks up to the last one and its trailer, or nothing.
int HttpMessageLength(const char* buf, int len);

// The framing of one request as its bytes come.
class RequestFrame {
 public:
  // What cs_complete_auto answers for the `len` bytes at `buf`: the length of
  // the whole request at their start, or 0 while more must come. The bytes of
  // each call begin with those of the call before; Reset() before the next
  // request.
  int Whole(const char* buf, int len);
  void Reset() { *this = RequestFrame(); }

  // The bytes read so far, by this frame and by YAZ's framing for it.
  long long looked_at() const { return looked_at_; }

 private:
  friend int HttpMessageLength(const char* buf, int len);

  enum class Kind { kUnknown, kHttp, kBer };
  enum class Body { kMalformed, kLength, kChunked };

  int HttpWhole(const char* buf, int len);
  int ChunksWhole(const char* buf, int len);
  int BerWhole(const char* buf, int len);
  int WalkBer(const char* buf, int len);

  Kind kind_ = Kind::kUnknown;
  int until_ = 0;       // no end before this many bytes have come
  int line_from_ = -1;  // no end before a line feed at or after this offset
  long long looked_at_ = 0;
  // BER: where the next element (or the end of an indefinite length) starts,
  // how many indefinite lengths are open there, and whether the structure is
  // one left to YAZ's framing.
  int ber_pos_ = 0;
  int ber_depth_ = 0;
  bool ber_unread_ = false;
  // HTTP: how far the search for the end of the headers has gone, where the
  // body starts, how it is framed, and where the next chunk (or trailer line)
  // starts, the ones before it being whole.
  int header_scanned_ = 0;
  int body_ = -1;
  Body body_kind_ = Body::kMalformed;
  long long content_length_ = 0;
  int chunk_next_ = 0;
  bool trailer_ = false;
};

}  // namespace qn
