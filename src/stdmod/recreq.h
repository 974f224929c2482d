// The payloads of the record requests and the readers of their answers: what
// goes into srReadRec, srChangeRec, srWriteRec / srWriteAuto2, srDelRec,
// srChgLocks, srKeyListEx and srFeatureOp, and what is read out of apRecStr,
// apNewRec, apKeyList and the server's feature list, each within its payload.
// The builders that send them and the waiting wrappers are in stdmod/s_read.h
// and stdmod/s_chgrec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

// Lock words.
inline constexpr uint16_t NO_LOCK = 0;
inline constexpr uint16_t READ_LOCK = 1;
inline constexpr uint16_t WRITE_LOCK = 2;
inline constexpr uint16_t NO_LOCK_REQ = 4;
inline constexpr uint16_t LOCK_PERMANENT = 1024;
inline constexpr uint16_t READ_LOCK_PERM = 1025;

// The Forma word.
inline constexpr uint16_t rfNO_NEED = 511;
inline constexpr uint16_t rfMAIN_FIELD = 510;
inline constexpr uint16_t rfDEF_STR = 509;
inline constexpr uint16_t rfDREF_STR = 508;
inline constexpr uint16_t rfDEFAULT = 0x8000;
inline constexpr uint16_t rfRECSTR_BIT = 0x800;
inline constexpr uint16_t rfVFIELD_BIT = 0xC00;
inline constexpr uint16_t rfTHONLY_BIT = 0x1000;
inline constexpr uint16_t rfKILLTH_BIT = 0x2000;
inline constexpr uint16_t rfFULLTH_BIT = 0x4000;

// The 26-byte srReadRec.
std::vector<uint8_t> MakeReadRecPayload(const Dref& dref, uint16_t forma, uint16_t lock_req);
// A request that carries a record: its header and body (30 + CurrSize bytes)
// with the code, Bits 0x40 cleared and LockReq set; Version 0 when asked. Empty
// when the record's header or body does not lie inside its buffer.
std::vector<uint8_t> MakeRecordPayload(const uint8_t* record, uint16_t code, uint16_t lock_req,
                                       bool clear_version);
// The 10-byte srDelRec and the 12-byte srChgLocks (one entry).
std::vector<uint8_t> MakeDelRecPayload(const Dref& dref, uint16_t check);
std::vector<uint8_t> MakeChgLocksPayload(const Dref& dref, uint16_t lock_req);
// The 16-byte srFeatureOp that lists the server's features.
std::vector<uint8_t> MakeFeatureQueryPayload();

// The text of an apRecStr answer (at +22); none when it does not end inside
// the payload.
std::optional<std::string> ReadRecStrText(ByteView answer);
// The stored record's reference in an apNewRec answer (at +6).
std::optional<Dref> ReadNewRecDref(ByteView answer);
// An apKeyList answer whose entry count (at +4) and 4-byte entries (from +6)
// lie inside the payload.
bool CheckKeyList(ByteView answer);

// A feature tag: four characters, the first in the most significant byte.
constexpr uint32_t FeatureTag(const char (&name)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

// One entry of the feature list (the apFeatureOp payload).
struct FeatureEntry {
  size_t offset = 0;  // of the entry, from the payload start
  uint32_t tag = 0;
  ByteView value;     // the bytes after the tag, up to the next entry (the last: the payload's end)
};

// The first entry with the tag: entries from +14, at most the count at +10,
// each moving on by its size and the walk ending at an entry of size 0. None
// for a null list, a zero tag, an absent tag, or where an entry's head or
// value would leave the payload.
std::optional<FeatureEntry> FindFeature(ByteView feature_list, uint32_t tag);

}  // namespace qn
