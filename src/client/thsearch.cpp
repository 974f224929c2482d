// Payloads of the hit-set and key searches and of the query requests.
#include "client/thsearch.h"

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// The block's bytes by the size in its first word; empty (and ok false) when
// the view is shorter than that.
bool BlockBytes(ByteView block, ByteView& out) {
  out = ByteView();
  if (block.empty()) return true;
  const auto size = block.U16(0);
  if (!size || *size < 2 || !block.Contains(0, *size)) return false;
  out = ByteView(block.data(), *size);
  return true;
}

}  // namespace

uint16_t KeySearchCode(uint32_t mode_flags) {
  const bool other = (mode_flags & ~uint32_t{0x10}) != 0;
  if (mode_flags & 0x10) return other ? srCountKeys : srOrCountKeys;
  return other ? srFindKeyRec : srOrFindKey;
}

std::vector<uint8_t> MakeKeySearchPayload(uint16_t code, size_t n, const uint16_t* index_words,
                                          const Dref* const* drefs, uint16_t max_num,
                                          uint16_t key_num, uint32_t need_th,
                                          uint16_t forma_list, uint8_t record_type,
                                          uint16_t lock_req) {
  if (n > kKeySearchMaxKeys || (n && (!index_words || !drefs))) return {};
  std::vector<uint8_t> out(62 + 8 * n, 0);
  MutableByteView v(out.data(), out.size());
  v.PutU16(0, code);
  v.PutU16(4, forma_list);
  v.PutU16(6, lock_req);
  v.PutU16(8, max_num);
  v.PutU8(10, static_cast<uint8_t>(n));
  v.PutU8(11, static_cast<uint8_t>(need_th));
  v.PutU16(12, 0xFFFF);
  v.PutU8(22, record_type);
  v.PutU8(23, 0xFF);
  v.PutU16(60, key_num);
  for (size_t i = 0; i < n; ++i) {
    v.PutU16(62 + 2 * i, index_words[i]);
    if (drefs[i]) v.PutBytes(62 + 2 * n + 6 * i, drefs[i]->bytes, 6);
  }
  return out;
}

std::vector<uint8_t> MakeThNewPayload(size_t n, const Dref* drefs, uint16_t forma_list) {
  if (6 + 6 * n > kPacketMaxPayload || (n && !drefs)) return {};
  ByteWriter w;
  w.U16(srThNew);
  w.U16(forma_list);
  w.U16(static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) w.Bytes(drefs[i].bytes, 6);
  return w.Take();
}

std::vector<uint8_t> MakeThLifePayload(uint16_t code, uint16_t number, uint32_t flag) {
  ByteWriter w;
  w.U16(code);
  w.U16(number);
  w.U8(flag ? 1 : 0);
  return w.Take();
}

std::vector<uint8_t> MakeStringListBlock(size_t count, const char* const* strings) {
  size_t total = 4;
  for (size_t i = 0; i < count; ++i)
    total += (strings && strings[i] ? std::string_view(strings[i]).size() : 0) + 1;
  if (total > 0xFFFF || count > 0xFFFF) return {};
  ByteWriter w;
  w.U16(static_cast<uint16_t>(total));
  w.U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) w.CStr(strings && strings[i] ? strings[i] : "");
  return w.Take();
}

std::vector<uint8_t> MakeQueryPayload(std::string_view query, uint32_t flags, ByteView pars,
                                      ByteView set_lookup) {
  const bool binary = (flags & kQueryBinary) != 0;
  std::string text;
  if (!binary) {
    // The text up to its NUL, sent with the NUL.
    text.assign(query.substr(0, query.find('\0')));
    if (flags & kQueryLatin2) text = Latin2ToInternal(text);
    text.push_back('\0');
    query = text;
  }
  ByteView pars_block, set_block;
  if (query.size() > 0xFFFF || !BlockBytes(pars, pars_block) ||
      !BlockBytes(set_lookup, set_block))
    return {};
  if (6 + query.size() + pars_block.size() + set_block.size() > kPacketMaxPayload) return {};
  uint16_t qflags = static_cast<uint16_t>(flags);
  if (!pars_block.empty()) qflags |= QRUN_HAS_PARS;
  if (!set_block.empty()) qflags |= QRUN_HAS_SET_LOOKUP;
  ByteWriter w;
  w.U16(binary ? srQRun : srQCompile);
  w.U16(qflags);
  w.U16(static_cast<uint16_t>(query.size()));
  w.Bytes(query.data(), query.size());
  w.Bytes(pars_block.data(), pars_block.size());
  w.Bytes(set_block.data(), set_block.size());
  return w.Take();
}

}  // namespace qn
