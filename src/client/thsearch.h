// Hit-set and key searches: the payloads of the key searches (srFindKeyRec,
// srOrFindKey, srCountKeys, srOrCountKeys, srFindKapcs), of srThNew, srThLife
// and srThLifeEx, and of the query requests srQCompile and srQRun with their
// string-list blocks. A payload that its fields cannot hold is refused (an
// empty result) rather than cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

// QFlags of the query requests.
inline constexpr uint32_t QRUN_COMPILE = 0;
inline constexpr uint32_t QRUN_EXECUTE = 1;
inline constexpr uint32_t QRUN_EXPLAIN = 2;
inline constexpr uint32_t QRUN_HAS_PARS = 0x100;
inline constexpr uint32_t QRUN_HAS_SET_LOOKUP = 0x200;
inline constexpr uint32_t QRUN_PROFILE = 0x2000;
inline constexpr uint32_t QRUN_NO_OPTIMIZE = 0x4000;
inline constexpr uint32_t QRUN_EXECUTE_LOCALLY = 0x8000;
// Bits of SendQuery's flags beyond QFlags.
inline constexpr uint32_t kQueryBinary = 0x80000000;   // a compiled query block: srQRun
inline constexpr uint32_t kQueryLatin2 = 0x40000000;   // the text is ISO 8859-2: convert it

// The most keys one key search carries.
inline constexpr size_t kKeySearchMaxKeys = 30;

// The key search's code by mode flags: bit 0x10 counts, any other bit an AND.
uint16_t KeySearchCode(uint32_t mode_flags);
// The 62 + 8n bytes of a key search (code given); empty when n is above 30.
// A null reference pointer sends six zero bytes.
std::vector<uint8_t> MakeKeySearchPayload(uint16_t code, size_t n, const uint16_t* index_words,
                                          const Dref* const* drefs, uint16_t max_num,
                                          uint16_t key_num, uint32_t need_th,
                                          uint16_t forma_list, uint8_t record_type,
                                          uint16_t lock_req);
// srThNew with the references; empty when they do not fit a packet.
std::vector<uint8_t> MakeThNewPayload(size_t n, const Dref* drefs, uint16_t forma_list);
// srThLife / srThLifeEx: ThLife 1 when the flag is non-zero.
std::vector<uint8_t> MakeThLifePayload(uint16_t code, uint16_t number, uint32_t flag);
// A string-list block (parameters, set names): u16 total size, u16 count, the
// strings with their NULs (a null pointer counts as empty); empty when the
// total does not fit 16 bits.
std::vector<uint8_t> MakeStringListBlock(size_t count, const char* const* strings);
// srQCompile (a NUL-terminated query text) or, with kQueryBinary, srQRun (a
// binary block of query.size() bytes), then the blocks that are given (each
// copied whole by the size in its first word). QFlags are the flags' low 16
// bits plus 0x100 / 0x200 for the blocks. With kQueryLatin2 (and no
// kQueryBinary) the text is converted from ISO 8859-2 into the internal code
// first. Empty when the query does not fit its 16-bit size, a block is
// shorter than its size word says, or the whole does not fit a packet.
std::vector<uint8_t> MakeQueryPayload(std::string_view query, uint32_t flags, ByteView pars,
                                      ByteView set_lookup);

}  // namespace qn
