// Decoding of BER strings sent in constructed form. BER lets a sender split an
// octet string (and every character string, which is encoded as one) or a bit
// string into segments, each an encoding of its own. The YAZ the server is built
// on (5.34) recurses without end on such a string, so one of them anywhere in a
// request, even an Init's implementation name, ended the process. The program
// defines YAZ's ber_octetstring and ber_bitstring: a primitive string and every
// encode still go to YAZ's own; a constructed one is decoded here, its segments
// joined in order.
#pragma once

#include <yaz/odr.h>

#include <string>

namespace qn {

// How many constructed levels a string may have, its own included; deeper
// nesting is refused as a protocol error, so that a request cannot make the
// decode recurse without bound.
constexpr int kMaxStringSegmentDepth = 16;

// Joins the contents of the segments in `content` (the content octets of a
// constructed string: a series of universal `tag` encodings, primitive or in
// turn constructed, of definite or indefinite length). False when they are not
// well formed.
bool JoinStringSegments(const char* content, int size, int tag, std::string* joined);

// True when the program's string decoders are the ones YAZ calls (they are part
// of every program that runs the server; ztest_main logs when they are not).
bool ConstructedStringDecodersActive();

}  // namespace qn
