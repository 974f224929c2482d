// The simulated server's own list of the packet codes, error numbers and
// payload offsets it reads and writes, taken from the wire layouts of the
// protocol (not from the client's tables), with small payload helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qnsim/wire.h"

namespace qnsim {

// Requests.
enum : uint16_t {
  kSrThKill = 0x0002,
  kSrReadMod = 0x0101,
  kSrDelProg = 0x0103,
  kSrLogIn = 0x0104,
  kSrLogOut = 0x0105,
  kSrProgExist = 0x0107,
  kSrQCompile = 0x0116,
  kSrQRun = 0x0117,
  kSrFeatureOp = 0x011B,
  kSrReadRec = 0x0202,
  kSrFindKeyRec = 0x0301,
  kSrOrFindKey = 0x0305,
  kSrIdxInfo = 0x0306,
  kSrGetExpKeys = 0x030E,
  kSrCountKeys = 0x0313,
  kSrOrCountKeys = 0x0314,
};

// Answers.
enum : uint16_t {
  kApThNew = 0x8002,
  kApWinModule = 0x8110,
  kApQCode = 0x8111,
  kApFeatureOp = 0x8113,
  kApQCompileError = 0x8116,
  kApRecord = 0x8200,
  kApOk = 0x8202,
  kApRecStr = 0x8203,
  kApWorkSt = 0x8304,
  kApIdxInfo = 0x8305,
  kApExpKeys = 0x8307,
  kSaError = 0x8FF0,
};

// Error numbers the simulator answers with.
enum : uint16_t {
  kErrInvRecNum = 50,       // INV_REC_NUM: no record of that reference
  kErrInvFileNo = 65,       // INV_FILE_NO: no index or hit set of that number
  kErrKeyNotFound = 83,     // KEY_NOT_FOUND: a search without hits
  kErrNoUser = 95,          // errNoUser: the login is refused
  kErrDbDescLoad = 109,     // errDbDescLoad
  kErrSyntax = 116,         // errSyntax: the query text cannot be read
  kErrIfName = 118,         // errIfName: the query names an unknown index
  kErrInvSerReq = 133,      // errInvSerReq: a request the simulator does not serve
  kErrDownTime10 = 205,
  kErrDownTime5 = 206,
  kErrServerDown = 207,
  kErrBadModuleName = 204,  // errBadModuleName: no module of that name
  kErrNewServer = 210,
  kErrMaxUser = 211,
  kErrBadPacket = 216,      // errBadPacket: a request shorter than its layout
  kErrOtherServerStarted = 218,
};

// Feature tags: four characters, the first in the most significant byte.
inline constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// A zero-filled payload of size bytes (2 at least) that begins with the code;
// the sender raises what is shorter than 16 bytes to 16.
inline Bytes NewPayload(uint16_t code, size_t size) {
  Bytes p(size < 2 ? 2 : size, 0);
  p[0] = static_cast<uint8_t>(code);
  p[1] = static_cast<uint8_t>(code >> 8);
  return p;
}
inline void Put16At(Bytes& b, size_t off, uint16_t v) { Set16(b, off, v); }
inline void Put32At(Bytes& b, size_t off, uint32_t v) {
  Set16(b, off, static_cast<uint16_t>(v));
  Set16(b, off + 2, static_cast<uint16_t>(v >> 16));
}
// Reads within the payload: 0 when the field lies beyond its end.
inline uint16_t Read16(const Bytes& b, size_t off) {
  return off + 2 <= b.size() ? Get16(b.data() + off) : 0;
}
inline uint32_t Read32(const Bytes& b, size_t off) {
  return off + 4 <= b.size() ? Get32(b.data() + off) : 0;
}
// The NUL-terminated text at off, ending at the payload's end at the latest.
inline std::string ReadText(const Bytes& b, size_t off, size_t max = 65000) {
  std::string out;
  for (size_t i = off; i < b.size() && out.size() < max && b[i] != 0; ++i) out.push_back(char(b[i]));
  return out;
}
// Appends a text and its NUL.
inline void PutText(Bytes& b, std::string_view text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

}  // namespace qnsim
