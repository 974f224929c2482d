// Payloads of the hit-set and key searches and of the query requests.
#include "client/thsearch.h"

#include <cstring>

#include "client/manager.h"
#include "client/srchreq.h"
#include "cltnet/external.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/codeset.h"
#include "stdmod/linerr.h"
#include "stdmod/recreq.h"
#include "stdmod/sendreq.h"

namespace qn {
namespace {

// The block's bytes by the size in its first word; empty (and ok false) when
// the view is shorter than that.
bool BlockBytes(ByteView block, ByteView& out) {
  // Clears the result first, so a refused block leaves an empty view. An absent block is not an
  // error: an empty input returns true, and the caller tells the two cases apart by the return
  // value.
  out = ByteView();
  if (block.empty()) return true;
  const auto size = block.U16(0);
  // The size word counts itself, so anything below 2 is malformed. A view longer than its size
  // word is accepted, and the extra bytes are dropped: size 8 in a 10-byte view yields 8 bytes.
  if (!size || *size < 2 || !block.Contains(0, *size)) return false;
  out = ByteView(block.data(), *size);
  return true;
}

}  // namespace

// Bit 0x10 is masked out before the AND test, so counting alone stays an OR: 0 gives srOrFindKey,
// 1 srFindKeyRec, 0x10 srOrCountKeys and 0x11 srCountKeys.
uint16_t KeySearchCode(uint32_t mode_flags) {
  const bool other = (mode_flags & ~uint32_t{0x10}) != 0;
  if (mode_flags & 0x10) return other ? srCountKeys : srOrCountKeys;
  return other ? srFindKeyRec : srOrFindKey;
}

// Lays out a fixed 62-byte header, then all index words, then all references; the two arrays are
// not interleaved. With n = 2 the payload is 78 bytes: index words at 62 and 64, references at 66
// and 72.
std::vector<uint8_t> MakeKeySearchPayload(uint16_t code, size_t n, const uint16_t* index_words,
                                          const Dref* const* drefs, uint16_t max_num,
                                          uint16_t key_num, uint32_t need_th,
                                          uint16_t forma_list, uint8_t record_type,
                                          uint16_t lock_req) {
  if (n > kKeySearchMaxKeys || (n && (!index_words || !drefs))) return {};
  // The zero fill matters: header bytes that get no explicit value below, such as 2 to 3 and 24 to
  // 59, go out as zero.
  std::vector<uint8_t> out(62 + 8 * n, 0);
  MutableByteView v(out.data(), out.size());
  v.PutU16(0, code);
  v.PutU16(4, forma_list);
  v.PutU16(6, lock_req);
  v.PutU16(8, max_num);
  v.PutU8(10, static_cast<uint8_t>(n));
  v.PutU8(11, static_cast<uint8_t>(need_th));
  v.PutU16(12, 0xFFFF);
  // Bytes 22 to 59 are the record-type area. This payload carries a single one-byte type followed
  // by 0xFF, whereas TSearchRequest can hold up to 38 types.
  v.PutU8(22, record_type);
  v.PutU8(23, 0xFF);
  v.PutU16(60, key_num);
  for (size_t i = 0; i < n; ++i) {
    v.PutU16(62 + 2 * i, index_words[i]);
    // A null reference still occupies its slot, so reference i stays paired with index word i.
    if (drefs[i]) v.PutBytes(62 + 2 * n + 6 * i, drefs[i]->bytes, 6);
  }
  return out;
}

std::vector<uint8_t> MakeThNewPayload(size_t n, const Dref* drefs, uint16_t forma_list) {
  // The leading 6 is the three header words, and each reference takes 6 bytes, so two references
  // make 18. A count of zero is not refused: it gives a bare header with count 0.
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
  // Any non-zero flag is folded to 1 before it is narrowed; a plain cast to a byte would turn
  // 0x100 into 0.
  w.U8(flag ? 1 : 0);
  return w.Take();
}

// Measures first and writes second, because the total size leads the block. The total includes the
// two leading words and one NUL per string: "ab" and a null pointer give 4 + 3 + 1 = 8. This is
// the size that BlockBytes later reads back. A null array counts as all empty strings.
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

// Text and binary queries share one layout: three header words, the query, the parameter block,
// then the set block. A binary query keeps its embedded NULs and ignores kQueryLatin2. The blocks
// get no length field in the header, as each starts with its own size.
std::vector<uint8_t> MakeQueryPayload(std::string_view query, uint32_t flags, ByteView pars,
                                      ByteView set_lookup) {
  const bool binary = (flags & kQueryBinary) != 0;
  std::string text;
  if (!binary) {
    // The text up to its NUL, sent with the NUL.
    text.assign(query.substr(0, query.find('\0')));
    // Conversion comes before the NUL is appended and before any size check, so the limits apply
    // to the converted bytes plus the NUL. The text "abc" is sent with size 4.
    if (flags & kQueryLatin2) text = Latin2ToInternal(text);
    text.push_back('\0');
    // From here the view points into the local string, which must stay alive and unchanged until
    // the bytes are written.
    query = text;
  }
  ByteView pars_block, set_block;
  if (query.size() > 0xFFFF || !BlockBytes(pars, pars_block) ||
      !BlockBytes(set_lookup, set_block))
    return {};
  if (6 + query.size() + pars_block.size() + set_block.size() > kPacketMaxPayload) return {};
  // The narrowing also strips kQueryBinary and kQueryLatin2, which sit above bit 15 and only steer
  // this function, while QRUN_EXECUTE_LOCALLY (0x8000) survives.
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

// --- Builders ---

namespace {

constexpr uint16_t kQueryFlags = 0x1E10;  // priority 0, answer expected
constexpr size_t kFirstRecordKeyMax = 128;

// Without a manager the requests are sent with kHeaderAddress in place of a manager's own address.
uint16_t Address(TManager* manager) { return manager ? manager->address : kHeaderAddress; }

// Common path of s_findkeys and s_findkapcs, which differ only in the request code. The key limit
// is tested here as well as in MakeKeySearchPayload, because an empty payload alone would not say
// why the request was refused.
uint16_t SendKeySearch(uint16_t address, uint16_t code, size_t n, const uint16_t* index_words,
                       const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                       uint32_t need_th, uint16_t forma_list, uint8_t record_type,
                       uint16_t lock_req) {
  if (n > kKeySearchMaxKeys) {
    // Cutting the keys would widen an AND search: refuse the request instead.
    LogLinErr(1, L"Kulcsos keresés: %u kulcs túl sok (legfeljebb %u), a kérés nem ment el\n",
              static_cast<unsigned>(n), static_cast<unsigned>(kKeySearchMaxKeys));
    return 0;
  }
  return SendPayload(address,
                     MakeKeySearchPayload(code, n, index_words, drefs, max_num, key_num, need_th,
                                          forma_list, record_type, lock_req),
                     kRequestFlags, kReplyWanted);
}

}  // namespace

uint16_t s_findkeys(uint16_t address, size_t n, const uint16_t* index_words,
                    const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                    uint32_t need_th, uint16_t forma_list, uint32_t mode_flags,
                    uint8_t record_type, uint16_t lock_req) {
  return SendKeySearch(address, KeySearchCode(mode_flags), n, index_words, drefs, max_num,
                       key_num, need_th, forma_list, record_type, lock_req);
}

uint16_t s_findkapcs(uint16_t address, size_t n, const uint16_t* index_words,
                     const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                     uint32_t need_th, uint16_t forma_list, uint8_t record_type,
                     uint16_t lock_req) {
  return SendKeySearch(address, srFindKapcs, n, index_words, drefs, max_num, key_num, need_th,
                       forma_list, record_type, lock_req);
}

uint16_t SendSearchTerms(uint16_t address, size_t n, const uint16_t* index_words,
                         const std::string* texts, uint16_t max_num, uint16_t key_num,
                         uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                         size_t type_count, const uint16_t* types, uint16_t lock_req) {
  // Too many terms or record types leave here as std::length_error, unlike the key searches, which
  // log and return 0 for too many keys.
  uint8_t* packet = BuildSearchRequest(address, n, index_words, texts, max_num, key_num, need_th,
                                       forma_list, mode_flags, type_count, types, lock_req);
  // The sender address was already given to BuildSearchRequest, so the send call gets
  // kHeaderAddress instead. The packet is handed over: it is neither freed nor used after this.
  return NetSendOwnPacket(packet, kRequestFlags, kHeaderAddress, kReplyWanted);
}

uint16_t SendSearchTermsOfType(uint16_t address, size_t n, const uint16_t* index_words,
                               const std::string* texts, uint16_t max_num, uint16_t key_num,
                               uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                               uint16_t type, uint16_t lock_req) {
  // Passing the address of a by-value parameter works because the packet is built before this call
  // returns.
  return SendSearchTerms(address, n, index_words, texts, max_num, key_num, need_th, forma_list,
                         mode_flags, 1, &type, lock_req);
}

uint16_t SendThNew(uint16_t address, size_t n, const Dref* drefs, uint16_t forma_list) {
  return SendPayload(address, MakeThNewPayload(n, drefs, forma_list), kRequestFlags,
                     kReplyWanted);
}

uint16_t ThLife(uint16_t address, uint16_t number, uint32_t flag) {
  if (number == 0xFFFF) return 0;
  // Passes 0 where the searches pass kReplyWanted. ThLifeEx does the same, but with its own code
  // and flags word.
  return SendPayload(address, MakeThLifePayload(srThLife, number, flag), 0x1E00, 0);
}

uint16_t ThLifeEx(uint16_t address, uint16_t number, uint32_t flag) {
  if (number == 0xFFFF) return 0;
  return SendPayload(address, MakeThLifePayload(srThLifeEx, number, flag), 0x1E12, 0);
}

uint16_t SendQuery(uint16_t address, std::string_view query, uint32_t flags, ByteView pars,
                   ByteView set_lookup) {
  const std::vector<uint8_t> payload = MakeQueryPayload(query, flags, pars, set_lookup);
  // A valid payload holds at least the three header words, so empty can only mean refusal. That
  // covers a malformed or oversized block as well as a long query; the logged length is the
  // caller's query alone, before conversion and without the added NUL.
  if (payload.empty()) {
    LogLinErr(1, L"SendQuery: a kérdés (%u bájt) nem fér el a kérésben, nem ment el\n",
              static_cast<unsigned>(query.size()));
    return 0;
  }
  return SendPayload(address, payload, kQueryFlags, kReplyWanted);
}

uint16_t SendQueryText(uint16_t address, const char* text, uint32_t flags) {
  if (!text) return 0;
  // Clearing kQueryBinary guarantees srQCompile: a C string ends at its first NUL and could not
  // carry a binary block.
  return SendQuery(address, text, flags & ~kQueryBinary);
}

// A zero count leaves its block empty, so MakeQueryPayload adds no flag for it. A list too large
// for 16 bits returns 0 before anything is sent and without a log line. Both vectors must outlive
// the SendQuery call, which only receives views of them.
uint16_t SendQueryTextPars(uint16_t address, std::string_view query, uint32_t flags,
                           size_t par_count, const char* const* pars, size_t set_count,
                           const char* const* sets) {
  std::vector<uint8_t> par_block, set_block;
  if (par_count) {
    par_block = MakeStringListBlock(par_count, pars);
    if (par_block.empty()) return 0;
  }
  if (set_count) {
    set_block = MakeStringListBlock(set_count, sets);
    if (set_block.empty()) return 0;
  }
  return SendQuery(address, query, flags, ByteView(par_block.data(), par_block.size()),
                   ByteView(set_block.data(), set_block.size()));
}

// --- Waiting wrappers ---

uint16_t WaitThNew(TManager* manager, uint32_t* hits, uint16_t packet_id) {
  // Cleared up front so that each early return below reports zero hits.
  if (hits) *hits = 0;
  // Packet id 0 means the builder sent nothing, so there is no answer to wait for.
  if (packet_id == 0) return 0;
  CPacketOwner answer(TakeAnswer(WaitAnswer(manager, packet_id, apThNew, 0, KEY_NOT_FOUND)));
  if (!answer) return 0;
  const ByteView v = AnswerView(answer.get());
  const auto number = v.U16(2);
  const auto count = v.U32(4);
  // The number sits at byte 2 and the count at 4 to 7, so an answer shorter than 8 bytes lands
  // here. In throw mode it raises errBadPacket, otherwise it is logged and treated as no result.
  if (!number || !count) {
    quenrel_exception e(errBadPacket, apThNew, "client/thsearch", __LINE__, false);
    if (ThrowModeOn()) throw e;
    LogLinErr(1, L"%S\n", e.what());
    return 0;
  }
  // The number in the answer is dropped when the count is 0, so a non-zero return always comes
  // with at least one hit. Number 7 with count 3 returns 7 and sets *hits to 3.
  if (*count == 0) return 0;
  if (hits) *hits = *count;
  return *number;
}

uint16_t FindKeyRecs(TManager* manager, size_t n, const uint16_t* index_words,
                     const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                     uint32_t need_th, uint16_t forma_list, uint32_t mode_flags,
                     uint8_t record_type, uint16_t lock_req, uint32_t* hits) {
  // The request is sent while the arguments are evaluated, before WaitThNew starts. A refused
  // request arrives there as id 0 and ends as zero hits.
  return WaitThNew(manager, hits,
                   s_findkeys(Address(manager), n, index_words, drefs, max_num, key_num, need_th,
                              forma_list, mode_flags, record_type, lock_req));
}

uint16_t FindKeyRecsOr(TManager* manager, size_t n, const uint16_t* index_words,
                       const Dref* const* drefs, uint8_t record_type, uint16_t forma,
                       uint32_t* hits) {
  // Mode flags 0 select srOrFindKey. The values 0xFFFF, 25 and 1 equal the defaults of
  // TSearchRequest for max_num, key_num and need_th.
  return FindKeyRecs(manager, n, index_words, drefs, 0xFFFF, 25, 1, forma | rfTHONLY_BIT, 0,
                     record_type, NO_LOCK_REQ, hits);
}

uint16_t FindKeyRecsAnd(TManager* manager, size_t n, const uint16_t* index_words,
                        const Dref* const* drefs, uint8_t record_type, uint16_t forma,
                        uint32_t* hits) {
  // Differs from FindKeyRecsOr only in mode flags 1, which select srFindKeyRec.
  return FindKeyRecs(manager, n, index_words, drefs, 0xFFFF, 25, 1, forma | rfTHONLY_BIT, 1,
                     record_type, NO_LOCK_REQ, hits);
}

uint16_t FindKapcs(TManager* manager, size_t n, const uint16_t* index_words,
                   const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                   uint32_t need_th, uint16_t forma_list, uint8_t record_type,
                   uint16_t lock_req, uint32_t* hits) {
  return WaitThNew(manager, hits,
                   s_findkapcs(Address(manager), n, index_words, drefs, max_num, key_num,
                               need_th, forma_list, record_type, lock_req));
}

uint16_t SearchTerms(TManager* manager, size_t n, const uint16_t* index_words,
                     const std::string* texts, uint16_t max_num, uint16_t key_num,
                     uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                     size_t type_count, const uint16_t* types, uint16_t lock_req,
                     uint32_t* hits) {
  // If building the packet throws, WaitThNew has not run yet and *hits keeps its old value.
  return WaitThNew(manager, hits,
                   SendSearchTerms(Address(manager), n, index_words, texts, max_num, key_num,
                                   need_th, forma_list, mode_flags, type_count, types, lock_req));
}

uint16_t SearchTermsOr(TManager* manager, size_t n, const uint16_t* index_words,
                       const std::string* texts, uint16_t record_type, uint16_t forma,
                       uint32_t* hits) {
  // The single record type travels as a one-element list, in full 16-bit form; FindKeyRecsOr takes
  // it as one byte.
  return SearchTerms(manager, n, index_words, texts, 0xFFFF, 25, 1, forma | rfTHONLY_BIT, 0, 1,
                     &record_type, NO_LOCK_REQ, hits);
}

uint16_t SearchTermsAnd(TManager* manager, size_t n, const uint16_t* index_words,
                        const std::string* texts, uint16_t record_type, uint16_t forma,
                        uint32_t* hits) {
  return SearchTerms(manager, n, index_words, texts, 0xFFFF, 25, 1, forma | rfTHONLY_BIT, 1, 1,
                     &record_type, NO_LOCK_REQ, hits);
}

// Reads only the number, so unlike WaitThNew it also returns a set whose count is 0. An answer too
// short to hold the number gives 0.
uint16_t MakeThFromDrefs(TManager* manager, size_t n, const Dref* drefs, uint16_t forma_list) {
  CPacketOwner answer(
      TakeAnswer(WaitAnswer(manager, SendThNew(Address(manager), n, drefs, forma_list), apThNew)));
  if (!answer) return 0;
  return AnswerView(answer.get()).U16(2).value_or(0);
}

uint8_t* FindFirstRecord(TManager* manager, uint16_t index_word, const char* key,
                         uint16_t record_type, uint16_t lock) {
  std::string text(key ? key : "");
  // The cut applies to the raw key bytes, before the search term normalises them.
  if (text.size() > kFirstRecordKeyMax) text.resize(kFirstRecordKeyMax);
  // Asks for key_num 1 and need_th 0 with rfNO_NEED, and then waits for apRecord instead of
  // apThNew. Mode flags 1 select the AND search, which here has just one term.
  const uint16_t id = SendSearchTermsOfType(Address(manager), 1, &index_word, &text, 0xFFFF, 1, 0,
                                            rfNO_NEED, 1, record_type, lock);
  // The buffer is returned raw, not wrapped in a CPacketOwner, because ownership passes to the
  // caller.
  return TakeAnswer(WaitAnswer(manager, id, apRecord, 0, KEY_NOT_FOUND));
}

uint8_t* FindFirstRecordByDref(TManager* manager, uint16_t index_word, const Dref& dref,
                               uint16_t record_type, uint16_t lock) {
  const Dref copy = dref;
  const Dref* drefs[] = {&copy};
  // The key search has a one-byte record type, so only the low byte is sent: 0xFFFF becomes 0xFF.
  // FindFirstRecord passes all 16 bits on.
  const uint16_t id = s_findkeys(Address(manager), 1, &index_word, drefs, 0xFFFF, 1, 0, rfNO_NEED,
                                 1, static_cast<uint8_t>(record_type), lock);
  return TakeAnswer(WaitAnswer(manager, id, apRecord, 0, KEY_NOT_FOUND));
}

}  // namespace qn
