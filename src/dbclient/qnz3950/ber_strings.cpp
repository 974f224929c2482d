// YAZ's octet- and bit-string decoders, defined by the program: each hands a
// primitive string, and every encode, to YAZ's own (the next definition of its
// name) and decodes a constructed string itself.
#include "dbclient/qnz3950/ber_strings.h"

#include <cstring>

#include "dbclient/qnz3950/yaz_next.h"

namespace qn {

namespace {

using OctetDecoder = int (*)(ODR, Odr_oct*, int);
using BitDecoder = int (*)(ODR, Odr_bitmask*, int);

// ODR error ids of the program's own (YAZ numbers its ids below 100).
constexpr int kErrorNoDecoder = 201;
constexpr int kErrorBadSegments = 202;
constexpr int kErrorBitsTooLong = 203;

OctetDecoder YazOctetDecoder() {
  static const OctetDecoder next = YazNext<OctetDecoder>("ber_octetstring");
  return next;
}

BitDecoder YazBitDecoder() {
  static const BitDecoder next = YazNext<BitDecoder>("ber_bitstring");
  return next;
}

// A primitive string, or an encode, as YAZ's own decoder `next` does it.
template <class Value>
int CallYaz(int (*next)(ODR, Value*, int), ODR o, Value* p, int cons) {
  if (!next) {
    odr_seterror(o, OOTHER, kErrorNoDecoder);
    return 0;
  }
  return next(o, p, cons);
}

// Walks the segments from content[*pos] up to `end` (definite length) or up to
// the end-of-contents octets (indefinite), appending the content of each
// primitive one; a bit string segment's first octet, its count of unused bits,
// is left out, as YAZ leaves it out of a primitive bit string.
bool Walk(const char* content, int* pos, int end, bool indefinite, int tag, int depth,
          std::string* joined) {
  for (;;) {
    if (indefinite) {
      if (end - *pos >= 2 && content[*pos] == 0 && content[*pos + 1] == 0) {
        *pos += 2;
        return true;
      }
    } else if (*pos == end) {
      return true;
    }
    if (*pos >= end) return false;
    int zclass = 0, segment_tag = 0, cons = 0;
    int used = ber_dectag(content + *pos, &zclass, &segment_tag, &cons, end - *pos);
    if (used <= 0 || zclass != ODR_UNIVERSAL || segment_tag != tag) return false;
    *pos += used;
    int length = 0;
    used = ber_declen(content + *pos, &length, end - *pos);
    if (used <= 0) return false;
    *pos += used;
    if (length > end - *pos) return false;
    if (cons) {
      if (depth + 1 >= kMaxStringSegmentDepth) return false;
      if (length < 0) {
        if (!Walk(content, pos, end, true, tag, depth + 1, joined)) return false;
      } else {
        if (!Walk(content, pos, *pos + length, false, tag, depth + 1, joined)) return false;
      }
    } else {
      if (length < 0) return false;
      const int skip = tag == ODR_BITSTRING && length > 0 ? 1 : 0;
      joined->append(content + *pos + skip, static_cast<size_t>(length - skip));
      *pos += length;
    }
  }
}

// The joined segments of the constructed string whose length octets come
// next. YAZ's primitive decode reads its content octets as one piece (and
// refuses an indefinite length); the segments are joined from them.
bool ReadSegments(ODR o, int tag, std::string* joined) {
  Odr_oct raw{nullptr, 0};
  if (!CallYaz(YazOctetDecoder(), o, &raw, 0)) return false;
  if (!JoinStringSegments(raw.buf, raw.len, tag, joined)) {
    odr_seterror(o, OPROTO, kErrorBadSegments);
    return false;
  }
  return true;
}

}  // namespace

bool JoinStringSegments(const char* content, int size, int tag, std::string* joined) {
  joined->clear();
  int pos = 0;
  return size >= 0 && Walk(content, &pos, size, false, tag, 0, joined);
}

bool ConstructedStringDecodersActive() {
  // YAZ's calls go to the first definition in the process: it must be this one.
  if (!ReachedByYaz("ber_octetstring", &ber_octetstring) ||
      !ReachedByYaz("ber_bitstring", &ber_bitstring))
    return false;
  // "a" in one segment, decoded through YAZ's octet-string decoder.
  char encoded[] = {0x24, 0x03, 0x04, 0x01, 'a'};
  ODR odr = odr_createmem(ODR_DECODE);
  odr_setbuf(odr, encoded, sizeof encoded, 0);
  Odr_oct* value = nullptr;
  const bool active = odr_octetstring(odr, &value, 0, nullptr) && value && value->len == 1 &&
                      value->buf[0] == 'a';
  odr_destroy(odr);
  return active;
}

}  // namespace qn

extern "C" {

int ber_octetstring(ODR o, Odr_oct* p, int cons) {
  if (!cons || o->direction != ODR_DECODE) return qn::CallYaz(qn::YazOctetDecoder(), o, p, cons);
  std::string joined;
  if (!qn::ReadSegments(o, ODR_OCTETSTRING, &joined)) return 0;
  // odr_strdupn ends the copy with a zero byte, which the string decoders need.
  p->buf = odr_strdupn(o, joined.data(), joined.size());
  p->len = static_cast<int>(joined.size());
  return 1;
}

int ber_bitstring(ODR o, Odr_bitmask* p, int cons) {
  if (!cons || o->direction != ODR_DECODE) return qn::CallYaz(qn::YazBitDecoder(), o, p, cons);
  std::string joined;
  if (!qn::ReadSegments(o, ODR_BITSTRING, &joined)) return 0;
  // The bits go after those already held, as YAZ puts a primitive string's.
  if (static_cast<size_t>(p->top + 1) + joined.size() > ODR_BITMASK_SIZE) {
    odr_seterror(o, OOTHER, qn::kErrorBitsTooLong);
    return 0;
  }
  std::memcpy(p->bits + (p->top + 1), joined.data(), joined.size());
  p->top += static_cast<int>(joined.size());
  return 1;
}

}  // extern "C"
