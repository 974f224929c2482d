// The entries of a HunMARC record's diagnostics list: a message number with
// its typed arguments, in the order the message's format consumes them. The
// list itself is held by the record's checker (hunmarc/hm_checker.h).
#pragma once

#include <string>
#include <vector>

namespace qn {

struct THunMarcMessageArg {
  int type = 0;      // 0 number, 1 character, 2 text
  int value = 0;     // the number or the character; 0 for a text
  std::string text;  // the text (type 2), else empty
};

struct THunMarcMessage {
  int id = 0;  // message number
  std::vector<THunMarcMessageArg> args;
};

}  // namespace qn
