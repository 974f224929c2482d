// The client library's questions to the library server: hit sets from query
// texts, dropping hit sets, hit-set and index information, and the chunked key
// and record lists (apExpKeys) that a walk hands item by item to a visitor.
//
// Every operation runs on the calling thread and waits on the queue of the
// manager object it is given; the request carries that manager's network
// address, so the answer comes back to it. On a thread in throw mode failures
// raise the library's errors; elsewhere they give the neutral result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cltnet/packet.h"
#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

struct TManager;
struct _tevent_;

// A hit set as the client keeps it: number 0xFFFF is none; storing 0 stores 0xFFFF.
class TThResult {
 public:
  TThResult() = default;
  TThResult(uint16_t number, uint32_t count) { set(number, count); }
  TThResult(const TThResult&) = default;
  TThResult& operator=(const TThResult& other) {
    if (this != &other) {
      ThNum = other.ThNum;
      ThSize = other.ThSize;
    }
    return *this;
  }
  void set(uint16_t number, uint32_t count) {
    ThNum = number == 0 ? 0xFFFF : number;
    ThSize = count;
  }
  uint16_t GetThNum() const { return ThNum; }

  uint16_t ThNum = 0xFFFF;
  uint32_t ThSize = 0;
};

// The parameter block of a chunked walk.
struct TExpKeysRequest {
  uint32_t size = 44;
  uint32_t IndexFile = 0;     // an index or a hit-set number (low 16 bits sent)
  uint32_t Before = 0;        // low 16 bits sent
  uint32_t After = 0;         // low 16 bits sent
  const Dref* dref = nullptr;   // start record reference, or null
  const Dref* drefk = nullptr;  // second start reference, or null
  const char* key = nullptr;    // start key text (internal code), or null
  uint32_t FormaLista = 511;  // low 16 bits sent
  uint32_t Dupl = 0;          // low 8 bits sent
  uint32_t skip = 0;          // items passed over before the first visit
  uint32_t wanted = 0;        // items passed in all, skipped ones included; 0: all
};

// One item of an apExpKeys chunk, read within the chunk's payload.
struct ExpKeyItem {
  uint32_t count = 0;  // for a scan: the term's number of occurrences
  Dref dref{};
  Dref drefk{};
  std::string_view key;          // internal code, without its NUL; points into the chunk
  const uint8_t* raw = nullptr;  // the item in the chunk
};

// An apExpKeys chunk whose every field and item lies inside its payload.
struct ExpKeyChunk {
  uint16_t IndexFile = 0;
  uint32_t KeyNum = 0;
  uint16_t Pos = 0;    // bit value 2: this chunk reaches the end of the list
  uint16_t Index = 0;  // in a chunk asked for from an item: the walk goes on after it
  uint16_t FromPerc = 0;
  uint16_t ToPerc = 0;
  uint32_t TotKeyNum = 0;
  uint8_t Dupl = 0;
  std::vector<ExpKeyItem> items;  // Num items, in list order

  bool at_end() const { return (Pos & 2) != 0; }
};
inline constexpr size_t kExpKeysHeaderSize = 71;
inline constexpr size_t kExpKeyItemKeyOff = 16;
// The chunk, or none when a field, an item offset or an item (with its key's
// NUL) lies outside the payload.
std::optional<ExpKeyChunk> ReadExpKeys(ByteView payload);

// The visitor of a walk: called once per visited item, in list order.
using ExpKeyVisitor = std::function<void(const ExpKeyItem&)>;
// A chunk packet owned by the walk, freed by its deleter.
using ChunkPacket = std::unique_ptr<uint8_t, void (*)(uint8_t*)>;
// Asks for the chunk that the request's start values name; null when none came.
using ExpKeySource = std::function<ChunkPacket(const TExpKeysRequest&)>;

// The walk over chunks from a source: skips, visits, and asks for each further
// chunk from the last visited item. True when the list ended before the wanted
// count was reached (a chunk reaching the end, or one without a visited item),
// false when the wanted count was reached (even with the list's last item) or
// the walk failed. A missing chunk raises quenrel_exception 201 and
// a malformed chunk, or a server that answers a further request without moving
// on, quenrel_exception 216 in throw mode. At most one chunk is held at a time.
bool WalkExpKeys(const ExpKeySource& source, const ExpKeyVisitor& visitor,
                 TExpKeysRequest request);

// Every item a walk received, with its position in the list: 1 is the first
// item of a walk from the list's start; a walk that goes on after a known
// item counts on from that item's position. Items of a chunk that the walk
// does not visit are reported too.
using ExpKeyPositionObserver = std::function<void(uint32_t position, const ExpKeyItem&)>;
// A known item of the list that a walk can go on after: its position and its
// start values.
struct ExpKeyResume {
  uint32_t position = 0;
  Dref dref{};
  Dref drefk{};
  std::string key;  // internal code
};
// WalkExpKeys that reports what it received to the observer (may be empty).
// With resume, the request starts at resume's item and the walk goes on after
// it (the first chunk is read after its Index, as a further chunk is); when
// the first chunk's item at Index is not resume's item, nothing is visited,
// start_found (if given) becomes false and the result is false.
bool WalkExpKeysWithPositions(const ExpKeySource& source, const ExpKeyVisitor& visitor,
                              TExpKeysRequest request, const ExpKeyResume* resume,
                              const ExpKeyPositionObserver& observer, bool* start_found);

// --- Request payloads ---

// srThKill with the numbers; empty for no number or more than a packet holds.
std::vector<uint8_t> MakeThKillPayload(const uint16_t* numbers, size_t count);
// The 4-byte srThGetInfo / srIdxInfo.
std::vector<uint8_t> MakeInfoPayload(uint16_t code, uint16_t number);
// The longest start key (without its NUL) that an srGetExpKeys carries: its
// 23 bytes of fields and the key's NUL take the rest of a packet's payload.
inline constexpr size_t kExpKeysMaxKeyBytes = kPacketMaxPayload - 24;
// srGetExpKeys from the block's fields (Before and After as given); empty for
// a key longer than kExpKeysMaxKeyBytes.
std::vector<uint8_t> MakeGetExpKeysPayload(uint16_t index_file, int16_t before, int16_t after,
                                           const Dref* dref, const Dref* drefk, const char* key,
                                           uint16_t forma_lista, uint8_t dupl);
std::vector<uint8_t> MakeGetExpPercPayload(uint16_t index_file, int16_t before, int16_t after,
                                           int16_t percent, uint16_t forma_lista, uint8_t dupl);

// --- Questions ---

// The hit set of a query text (the server's internal code): (0xFFFF, 0) for
// no hit (saError 83) and, outside throw mode, for every failure.
TThResult& Send_Question(TThResult& result, TManager* manager, const char* text_internal);
// As Send_Question; `sent` runs once the query has been handed to the network
// driver, before the wait for the answer, so that work the request does not
// need is done while the server answers. A send that throws skips it.
TThResult& Send_Question(TThResult& result, TManager* manager, const char* text_internal,
                         const std::function<void()>& sent);
// The apQCode answer to a compiled query text (the caller frees it), or null.
uint8_t* Send_Request(TManager* manager, const char* text_internal, uint32_t flags);
// The explained form of a binary query (srQRun with QRUN_EXPLAIN); empty on failure.
std::string& Man_ExplainQuestion(std::string& result, TManager* manager, std::string_view query,
                                 size_t par_count, const char* const* pars, size_t set_count,
                                 const char* const* sets);
// As Send_Question for a text, or (text null) a binary query; a profile list,
// when given, is emptied and receives the times of every apQProfile answer.
TThResult& Man_Question(TThResult& result, TManager* manager, const char* text_internal,
                        std::string_view binary_query, size_t par_count, const char* const* pars,
                        size_t set_count, const char* const* sets,
                        std::vector<uint32_t>* profile);

// Drops a hit set (no answer awaited); false when nothing was sent (0xFFFF).
bool ThKill(TManager* manager, uint16_t number);
uint16_t ThKillList(uint16_t address, const uint16_t* numbers, size_t count);
// The apThInfo / apIdxInfo answer payload (the caller frees it), or null.
uint8_t* ThGetInfo(TManager* manager, uint16_t number);
uint8_t* IdxInfo(TManager* manager, uint16_t index_file);

// One chunk of a list: the answer event (its payload, the fourth argument, is
// the caller's to free), or null.
_tevent_* GetExpKeysAt(TManager* manager, uint16_t index_file, const Dref* dref,
                       const Dref* drefk, const char* key);
_tevent_* GetExpKeys(TManager* manager, const TExpKeysRequest& request);
uint16_t SendGetExpKeys(uint16_t address, uint16_t index_file, int16_t before, int16_t after,
                        const Dref* dref, const Dref* drefk, const char* key,
                        uint16_t forma_lista, uint8_t dupl);
uint16_t SendGetExpKeysNoDupl(uint16_t address, uint16_t index_file, int16_t before,
                              int16_t after, const Dref* dref, const Dref* drefk,
                              const char* key, uint16_t forma_lista);
uint16_t SendGetExpPerc(uint16_t address, uint16_t index_file, int16_t before, int16_t after,
                        int16_t percent, uint16_t forma_lista, uint8_t dupl);

// The walk over the list on the manager's queue (see WalkExpKeys).
bool ForEachExpKey(TManager* manager, const ExpKeyVisitor& visitor, TExpKeysRequest request);
// The fetch and the scan walks: skip and wanted as in TExpKeysRequest.
bool FetchExpRecords(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index_file,
                     uint32_t wanted, const Dref* dref, const Dref* drefk, const char* key,
                     uint8_t dupl, uint32_t skip, uint16_t forma_lista);
// The fetch walk (Dupl 1, no skip, FormaLista 511) with the positions of what
// it received; without resume it asks the server exactly what FetchExpRecords
// asks, with resume its chunks are of kResumeChunkItems items (the known one
// and 32 after it). See WalkExpKeysWithPositions.
inline constexpr uint32_t kResumeChunkItems = 33;
bool FetchExpRecordsWithPositions(TManager* manager, const ExpKeyVisitor& visitor,
                                  uint16_t index_file, uint32_t wanted,
                                  const ExpKeyResume* resume,
                                  const ExpKeyPositionObserver& observer, bool* start_found);
bool ScanExpKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index_file,
                 uint32_t wanted, const Dref* dref, const Dref* drefk, const char* key,
                 uint8_t dupl, uint32_t skip, uint16_t forma_lista);

}  // namespace qn
