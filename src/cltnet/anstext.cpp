// Texts in the server's answers: the in-place code-page fix-up and the
// conversion to wide text.
#include "cltnet/anstext.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// Converts the text at off from CWI to code page 1250, up to its NUL or the
// payload's end. Returns the offset just past the text's NUL, or the payload's
// size when the text has none (or off lies outside).
size_t ConvertText(MutableByteView payload, size_t off) {
  if (off >= payload.size()) return payload.size();
  uint8_t* start = payload.data() + off;
  const size_t room = payload.size() - off;
  const void* nul = std::memchr(start, 0, room);
  const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : room;
  std::string text(reinterpret_cast<const char*>(start), length);
  CwiToWin1250(text);  // byte for byte: the length stays
  std::memcpy(start, text.data(), length);
  return nul ? off + length + 1 : payload.size();
}

void ConvertThInfo(MutableByteView payload) {
  const auto count = payload.U16(4);
  if (!count) return;
  const size_t table = 6;
  const size_t texts = table + 2 * static_cast<size_t>(*count);
  for (size_t i = 0; i < *count; ++i) {
    const auto offset = payload.U16(table + 2 * i);
    if (!offset) return;  // the table runs past the payload
    ConvertText(payload, texts + *offset + 6);
  }
}

}  // namespace

void FixAnswerCodePage(MutableByteView payload) {
  const auto code = payload.U16(0);
  if (!code) return;
  switch (*code) {
    case apThInfo:
      ConvertThInfo(payload);
      break;
    case apSrvInfo: {
      size_t off = 46;
      for (int i = 0; i < 3 && off < payload.size(); ++i) off = ConvertText(payload, off);
      break;
    }
    case apChatUsers:
      ConvertText(payload, 2);
      break;
    case apQCompileError:
    case apIdxInfo:
      ConvertText(payload, 10);
      break;
    case apExpKeys:
      ConvertText(payload, 4);
      break;
    case saError:
      ConvertText(payload, 12);
      break;
    case saNoMem:
      payload.PutU16(0, saError);
      payload.PutU8(12, 0);
      payload.PutU16(4, 201);
      break;
    default:
      break;
  }
}

void FixAnswerCodePage(uint8_t* payload) {
  if (!payload) return;
  const size_t size = std::min<size_t>(PacketPayloadSize(payload), PacketCapacity(payload));
  FixAnswerCodePage(MutableByteView(payload, size));
}

std::wstring StringToWide(const char* text_cp1250, ptrdiff_t length) {
  if (!text_cp1250) return std::wstring();
  size_t n = 0;
  if (length < 0) {
    n = std::strlen(text_cp1250);
  } else {
    const void* nul = std::memchr(text_cp1250, 0, static_cast<size_t>(length));
    n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text_cp1250)
            : static_cast<size_t>(length);
  }
  return Cp1250ToWide(std::string_view(text_cp1250, n));
}

}  // namespace qn
