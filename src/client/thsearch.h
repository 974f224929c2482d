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

struct TManager;

// --- Builders: send from the address; the packet id, 0 when nothing was sent ---

// A key search; more than 30 keys are refused (logged, nothing sent).
uint16_t s_findkeys(uint16_t address, size_t n, const uint16_t* index_words,
                    const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                    uint32_t need_th, uint16_t forma_list, uint32_t mode_flags,
                    uint8_t record_type, uint16_t lock_req);
uint16_t s_findkapcs(uint16_t address, size_t n, const uint16_t* index_words,
                     const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                     uint32_t need_th, uint16_t forma_list, uint8_t record_type,
                     uint16_t lock_req);
// The index search built by BuildSearchRequest (client/srchreq.h).
uint16_t SendSearchTerms(uint16_t address, size_t n, const uint16_t* index_words,
                         const std::string* texts, uint16_t max_num, uint16_t key_num,
                         uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                         size_t type_count, const uint16_t* types, uint16_t lock_req);
uint16_t SendSearchTermsOfType(uint16_t address, size_t n, const uint16_t* index_words,
                               const std::string* texts, uint16_t max_num, uint16_t key_num,
                               uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                               uint16_t type, uint16_t lock_req);
uint16_t SendThNew(uint16_t address, size_t n, const Dref* drefs, uint16_t forma_list);
// Hit-set lifetimes; number 0xFFFF sends nothing.
uint16_t ThLife(uint16_t address, uint16_t number, uint32_t flag);
uint16_t ThLifeEx(uint16_t address, uint16_t number, uint32_t flag);
// srQCompile or srQRun (see MakeQueryPayload); a query that does not fit its
// size is refused (logged, nothing sent).
uint16_t SendQuery(uint16_t address, std::string_view query, uint32_t flags, ByteView pars = {},
                   ByteView set_lookup = {});
uint16_t SendQueryText(uint16_t address, const char* text, uint32_t flags);
uint16_t SendQueryTextPars(uint16_t address, std::string_view query, uint32_t flags,
                           size_t par_count, const char* const* pars, size_t set_count,
                           const char* const* sets);

// --- Waiting wrappers (the manager's address; its queue) ---

// The hit-set number of the apThNew answer to the packet, 0 for none, no hit
// (saError 83) or a hit count of 0; *hits (may be null) gets the count.
uint16_t WaitThNew(TManager* manager, uint32_t* hits, uint16_t packet_id);
uint16_t FindKeyRecs(TManager* manager, size_t n, const uint16_t* index_words,
                     const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                     uint32_t need_th, uint16_t forma_list, uint32_t mode_flags,
                     uint8_t record_type, uint16_t lock_req, uint32_t* hits);
uint16_t FindKeyRecsOr(TManager* manager, size_t n, const uint16_t* index_words,
                       const Dref* const* drefs, uint8_t record_type, uint16_t forma,
                       uint32_t* hits);
uint16_t FindKeyRecsAnd(TManager* manager, size_t n, const uint16_t* index_words,
                        const Dref* const* drefs, uint8_t record_type, uint16_t forma,
                        uint32_t* hits);
uint16_t FindKapcs(TManager* manager, size_t n, const uint16_t* index_words,
                   const Dref* const* drefs, uint16_t max_num, uint16_t key_num,
                   uint32_t need_th, uint16_t forma_list, uint8_t record_type,
                   uint16_t lock_req, uint32_t* hits);
uint16_t SearchTerms(TManager* manager, size_t n, const uint16_t* index_words,
                     const std::string* texts, uint16_t max_num, uint16_t key_num,
                     uint8_t need_th, uint16_t forma_list, uint32_t mode_flags,
                     size_t type_count, const uint16_t* types, uint16_t lock_req,
                     uint32_t* hits);
uint16_t SearchTermsOr(TManager* manager, size_t n, const uint16_t* index_words,
                       const std::string* texts, uint16_t record_type, uint16_t forma,
                       uint32_t* hits);
uint16_t SearchTermsAnd(TManager* manager, size_t n, const uint16_t* index_words,
                        const std::string* texts, uint16_t record_type, uint16_t forma,
                        uint32_t* hits);
// The hit-set number of the apThNew answer, whatever its count; 0 on failure.
uint16_t MakeThFromDrefs(TManager* manager, size_t n, const Dref* drefs, uint16_t forma_list);
// The first record found (a record buffer the caller frees with rec_free), or
// null: no hit (saError 83) quietly, any other failure through the line-error
// handler. The key is cut at 128 bytes.
uint8_t* FindFirstRecord(TManager* manager, uint16_t index_word, const char* key,
                         uint16_t record_type, uint16_t lock);
uint8_t* FindFirstRecordByDref(TManager* manager, uint16_t index_word, const Dref& dref,
                               uint16_t record_type, uint16_t lock);

}  // namespace qn
