// Record request payloads and the readers of their answers.
#include "stdmod/recreq.h"

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "lab/lab_record.h"

namespace qn {

// Builds request payloads as byte vectors and reads answer fields through views that give nothing
// outside the payload; nothing here sends or waits. The fixed-size requests are written field by
// field, so the order of the writer calls is the wire layout. A request that carries a record is a
// patched copy of the record's own buffer, and the caller's record stays unchanged. The readers
// answer none or false for a malformed payload and leave the reporting to their callers.
std::vector<uint8_t> MakeReadRecPayload(const Dref& dref, uint16_t forma, uint16_t lock_req) {
  ByteWriter w;
  w.U16(srReadRec);
  w.U16(0x0F0F);  // AccessCode
  w.Bytes(dref.bytes, 6);
  w.U16(lock_req);
  w.U16(forma);
  const Dref none = Dref::Make(Dref::kNoNumber, 0, 0);  // VfldDref
  w.Bytes(none.bytes, 6);
  w.Zeros(6);
  return w.Take();
}

std::vector<uint8_t> MakeRecordPayload(const uint8_t* record, uint16_t code, uint16_t lock_req,
                                       bool clear_version) {
  const ByteView rec = rec_view(record);
  const auto curr = rec.U16(kLabCurrSizeOff);
  // The empty vector is the failure signal: SendPayload sends nothing for it and gives id 0.
  if (!curr || !rec.Contains(0, kLabHeaderSize + size_t{*curr})) return {};
  std::vector<uint8_t> out(rec.data(), rec.data() + kLabHeaderSize + *curr);
  MutableByteView v(out.data(), out.size());
  v.PutU16(kLabPacketCodeOff, code);
  v.PutU16(kLabBitsOff, static_cast<uint16_t>(*v.U16(kLabBitsOff) & ~kLabBitRecStr));
  v.PutU16(kLabLockReqOff, lock_req);
  if (clear_version) v.PutU32(kLabVersionOff, 0);
  return out;
}

std::vector<uint8_t> MakeDelRecPayload(const Dref& dref, uint16_t check) {
  ByteWriter w;
  w.U16(srDelRec);
  w.Bytes(dref.bytes, 6);
  w.U16(check);
  return w.Take();
}

std::vector<uint8_t> MakeChgLocksPayload(const Dref& dref, uint16_t lock_req) {
  ByteWriter w;
  w.U16(srChgLocks);
  w.U16(1);  // ReqNum
  w.Bytes(dref.bytes, 6);
  w.U16(lock_req);
  return w.Take();
}

std::vector<uint8_t> MakeFeatureQueryPayload() {
  ByteWriter w;
  w.U16(srFeatureOp);
  w.U32(0);
  w.U16(2);  // operation: list the features
  w.Zeros(8);
  return w.Take();
}

std::optional<std::string> ReadRecStrText(ByteView answer) {
  auto text = answer.CStr(22);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<Dref> ReadNewRecDref(ByteView answer) {
  Dref d{};
  if (!answer.Copy(6, d.bytes, 6)) return std::nullopt;
  return d;
}

bool CheckKeyList(ByteView answer) {
  const auto count = answer.U16(4);
  // A count of 3 needs bytes 6 to 17, so a payload of at least 18 bytes.
  return count && answer.Contains(6, size_t{*count} * 4);
}

std::optional<FeatureEntry> FindFeature(ByteView list, uint32_t tag) {
  if (list.empty() || tag == 0) return std::nullopt;
  const auto count = list.U16(10);
  if (!count) return std::nullopt;
  size_t off = 14;
  for (unsigned i = 0; i < *count; ++i) {
    const auto size = list.U16(off);
    const auto entry_tag = list.U32(off + 4);
    if (!size || !entry_tag) return std::nullopt;
    // The size includes the 8-byte head, so a smaller one would make the value length below wrap.
    // An entry of size 12 at 14 has 4 value bytes from 22, and the next entry starts at 26.
    if (*size != 0 && (*size < 8 || !list.Contains(off, *size))) return std::nullopt;
    if (*entry_tag == tag) {
      FeatureEntry e;
      e.offset = off;
      e.tag = tag;
      e.value = *size ? ByteView(list.data() + off + 8, *size - 8u) : list.From(off + 8);
      return e;
    }
    // Without this stop the offset would stay put and the same entry would be read again until the
    // count ran out.
    if (*size == 0) break;
    off += *size;
  }
  return std::nullopt;
}

}  // namespace qn
