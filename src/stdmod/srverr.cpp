// The library error built from a server error answer. Every field is read
// within the answer's payload; an answer too short for its error code is a bad
// packet (216 with the answer code as value).
#include <string>

#include "cltnet/pcodes.h"
#include "qncore/exception.h"

namespace qn {
namespace {

struct AnswerError {
  int code;
  int value = 0;
  std::string text = {};
  Dref dref = {};
  bool has_dref = false;
};

std::string TextAt(ByteView answer, size_t off) {
  auto text = answer.CStr(off);
  return text ? std::string(*text) : std::string();
}

AnswerError ReadAnswerError(ByteView answer) {
  const auto code = answer.U16(0);
  if (!code) return {errBadPacket};
  switch (*code) {
    case apQCompileError: {
      const auto err = answer.U16(2);
      if (!err) return {errBadPacket, *code};
      return {*err, 0, TextAt(answer, 10)};
    }
    case saError: {
      const auto err = answer.U16(4);
      if (!err) return {errBadPacket, *code};
      AnswerError e{*err, 0, TextAt(answer, 12)};
      e.has_dref = answer.Copy(6, e.dref.bytes, sizeof e.dref.bytes);
      return e;
    }
    case saNoMem:
      return {errNoMem};
    default:
      return {errOther};
  }
}

quenrel_exception FromAnswer(ByteView answer, const char* source_file, int line, bool quiet) {
  const AnswerError e = ReadAnswerError(answer);
  return quenrel_exception(e.code, e.value, e.text, e.has_dref ? &e.dref : nullptr, source_file,
                           line, quiet);
}

}  // namespace

quenrel_exception::quenrel_exception(ByteView answer, const char* source_file, int line,
                                     bool quiet)
    : quenrel_exception(FromAnswer(answer, source_file, line, quiet)) {}

}  // namespace qn
