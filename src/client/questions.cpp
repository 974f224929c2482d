// The client library's questions: query texts and compiled queries, hit sets
// dropped and described, index information and the chunked list walk on a
// manager's queue.
#include <algorithm>

#include "client/evcodes.h"
#include "client/include/qnclient.h"
#include "client/log.h"
#include "client/manager.h"
#include "client/thsearch.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/pcodes.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "stdmod/linerr.h"
#include "stdmod/sendreq.h"

namespace qn {
namespace {

// Sends queries and index requests to the server for a manager and waits on that manager's queue
// for the answers. A send yields a 16-bit request id, with 0 meaning that nothing went out, and
// the id picks the right answer from the queue. Query answers are decoded here, while information
// and list requests go through WaitAnswer and TakeAnswer. Failures pass through Fail, which throws
// or logs according to the throw mode, so callers must also cope with an empty result. The list
// walks fetch their chunks through a source built on GetExpKeys.
QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")

constexpr const char* kSource = "client/qnclient";

// Without a manager the request goes out under kHeaderAddress.
uint16_t Address(TManager* manager) { return manager ? manager->address : kHeaderAddress; }

// Handed to ChunkPacket with each chunk, so that the walk can give the packet back to the network
// part that allocated it.
void FreeChunk(uint8_t* payload) { NetFreePacket(payload); }

// Raises the error in throw mode; otherwise only logs it.
template <class E>
void Fail(const E& error) {
  // Outside throw mode this returns normally, so code after a call to Fail must leave by itself
  // and not go on with the bad answer.
  if (ThrowModeOn()) throw error;
  LogQnClient(1, L"%S\n", error.what());
}

void NotSent(int line) {
  Fail(network_exception(kNetErrSendFailed, nullptr, false, kSource, line, false));
}

// An answer or time-out of another request than the awaited one: dropped.
bool DropIfStale(_tevent_* e, uint16_t id) {
  // Only answers, refusals and time-outs carry a request id to compare. Any other command passes
  // through to the caller, which reports it as unwanted.
  const bool answer = e->command == cmServiced || e->command == cmRefused;
  if (!answer && e->command != cmTimeOut) return false;
  // A time-out carries its id in a2, an answer or refusal in a3. While 0x0102 is awaited, a
  // time-out with a2 = 0x0101 is dropped and one with a2 = 0x0102 is kept.
  const uint16_t got = static_cast<uint16_t>(e->command == cmTimeOut ? e->a2 : e->a3);
  if (got == id) return false;
  LogQnClient(5, L"Késve érkezett válasz eldobva: cmd:%u id:0x%04x (várt id:0x%04x)\n",
              e->command, got, id);
  // The dropped event reaches no caller that could take its payload, so it is freed here.
  FreeEventPayload(e);
  return true;
}

// The next event of the request, stale answers dropped; null (after the log
// line and, in throw mode, quenrel_exception 217 with value 18) when none came.
_tevent_* NextOwnEvent(TManager* manager, uint16_t id, const wchar_t* who) {
  for (;;) {
    _tevent_* e = WaitEventEx(manager, -1);
    if (!IsWaitEvent(e)) {
      LogQnClient(1, L"%sWaitEvent() failed: %d\n", who, -1);
      Fail(quenrel_exception(errUnwanted, cmAbort, kSource, __LINE__, false));
      return nullptr;
    }
    if (!DropIfStale(e, id)) return e;
  }
}

// The error of an answer that is neither the wanted one nor work in progress.
void AnswerError(const _tevent_* e, const uint8_t* payload) {
  const uint16_t code = static_cast<uint16_t>(e->a1);
  // These two codes bring the server's own error in the packet, which the exception is built from.
  // Any other code is a protocol error and is reported as errBadPacket with the code itself.
  if (code == saError || code == apQCompileError) {
    Fail(quenrel_exception(AnswerView(payload), kSource, __LINE__, false));
  } else {
    Fail(quenrel_exception(errBadPacket, code, kSource, __LINE__, false));
  }
}

// Waits for the hit set of a sent query.
void RunQuestion(TThResult& result, TManager* manager, uint16_t id,
                 std::vector<uint32_t>* profile) {
  // Set before anything can fail, so every early return leaves number 0xFFFF and count 0. ThKill
  // refuses that number, so such a result can be passed to it without a request going out.
  result.set(0xFFFF, 0);
  if (id == 0) {
    NotSent(__LINE__);
    return;
  }
  // One query may bring several packets: work reports and profiles keep the loop going, and a new
  // hit set or an error ends it.
  for (;;) {
    _tevent_* e = NextOwnEvent(manager, id, L"Man_Question/");
    if (!e) return;
    // The owner is local to one round, so the packet is released on continue, on return and when
    // Fail throws.
    CPacketOwner answer(TakeEventPayload(e));
    if (e->command != cmServiced) {
      Fail(quenrel_exception(errUnwanted, e->command, kSource, __LINE__, false));
      return;
    }
    const uint16_t code = static_cast<uint16_t>(e->a1);
    const ByteView v = AnswerView(answer.get());
    if (code == apWorkSt) continue;
    if (code == apQProfile) {
      // A profile that the caller did not ask for is skipped without being checked.
      if (!profile) continue;
      const auto count = v.U16(4);
      // The 16-bit count at offset 4 is followed by 32-bit values from offset 6. A count of 3
      // needs 12 bytes, offsets 6 to 17. Checking the whole array here is what allows the loop
      // below to dereference each U32 without a test. Values of further profile packets are
      // appended.
      if (!count || !v.Contains(6, size_t{*count} * 4)) {
        Fail(quenrel_exception(errBadPacket, code, kSource, __LINE__, false));
        return;
      }
      for (size_t i = 0; i < *count; ++i) profile->push_back(*v.U32(6 + 4 * i));
      continue;
    }
    e->cls = 0;
    if (code == apThNew) {
      // The set's number lies at offset 2 and its hit count at offset 4; a packet too short for
      // either is refused before the result changes.
      const auto number = v.U16(2);
      const auto count = v.U32(4);
      if (!number || !count) {
        Fail(quenrel_exception(errBadPacket, code, kSource, __LINE__, false));
        return;
      }
      result.set(*number, *count);
      return;
    }
    // A query without hits arrives as a server error but is no failure: it returns quietly with
    // the 0xFFFF, 0 result set at the start. Other error codes go to AnswerError.
    if (code == saError && v.U16(4) == uint16_t{KEY_NOT_FOUND}) return;  // no hit
    AnswerError(e, answer.get());
    return;
  }
}

}  // namespace

TThResult& Send_Question(TThResult& result, TManager* manager, const char* text_internal) {
  return Send_Question(result, manager, text_internal, [] {});
}

TThResult& Send_Question(TThResult& result, TManager* manager, const char* text_internal,
                         const std::function<void()>& sent) {
  const char* text = text_internal ? text_internal : "";
  // The query text is converted only for a line that is written.
  if (LogWriterEnabled(4))
    LogQnClient(4, L"Send_Question: '%s'\n", LogSafeText(InternalToWStr(text)).c_str());
  const uint16_t id = SendQueryText(Address(manager), text, QRUN_EXECUTE);
  // Called between sending and waiting, so the caller can act while the server works. It runs even
  // when the id is 0, before RunQuestion reports the failed send.
  if (sent) sent();
  RunQuestion(result, manager, id, nullptr);
  return result;
}

// Runs a query given either as text or in binary form, with parameters and earlier sets. A
// non-null text_internal wins and binary_query is then ignored, even when the text is empty; only
// a null text selects the binary form and its flag.
TThResult& Man_Question(TThResult& result, TManager* manager, const char* text_internal,
                        std::string_view binary_query, size_t par_count, const char* const* pars,
                        size_t set_count, const char* const* sets,
                        std::vector<uint32_t>* profile) {
  uint32_t flags = QRUN_EXECUTE;
  if (profile) {
    // Cleared before sending because RunQuestion only appends; values left from an earlier query
    // would otherwise mix with the new ones.
    profile->clear();
    flags |= QRUN_PROFILE;
  }
  std::string_view query = binary_query;
  if (text_internal) {
    query = text_internal;
  } else {
    flags |= kQueryBinary;
  }
  const uint16_t id =
      SendQueryTextPars(Address(manager), query, flags, par_count, pars, set_count, sets);
  RunQuestion(result, manager, id, profile);
  return result;
}

// Compiles a query without running it and returns the code packet, which the caller then owns.
// Null means a failure, and in throw mode most failures throw instead.
uint8_t* Send_Request(TManager* manager, const char* text_internal, uint32_t flags) {
  // Only bits 8 to 15 of the caller's flags are kept, and the run mode is always compile: 0x1234
  // contributes 0x1200.
  const uint16_t id = SendQueryText(Address(manager), text_internal ? text_internal : "",
                                    (flags & 0xFF00) | QRUN_COMPILE);
  if (id == 0) {
    NotSent(__LINE__);
    return nullptr;
  }
  _tevent_* e = NextOwnEvent(manager, id, L"");
  if (!e) return nullptr;
  CPacketOwner payload(TakeEventPayload(e));
  // A refusal gives null without a log line or an exception from here, unlike the other failures
  // in this method.
  if (e->command == cmRefused) return nullptr;
  if (e->command != cmServiced) {
    Fail(quenrel_exception(errUnwanted, e->command, kSource, __LINE__, false));
    return nullptr;
  }
  e->cls = 0;
  // Release takes the packet out of its owner, which would otherwise free it on return.
  if (static_cast<uint16_t>(e->a1) == apQCode) return payload.Release();
  AnswerError(e, payload.get());
  return nullptr;
}

// Asks the server to explain a query, always sent in binary form. The result is cleared first, so
// outside throw mode any failure leaves it empty.
std::string& Man_ExplainQuestion(std::string& result, TManager* manager, std::string_view query,
                                 size_t par_count, const char* const* pars, size_t set_count,
                                 const char* const* sets) {
  result.clear();
  const uint16_t id = SendQueryTextPars(Address(manager), query, kQueryBinary | QRUN_EXPLAIN,
                                        par_count, pars, set_count, sets);
  if (id == 0) {
    NotSent(__LINE__);
    return result;
  }
  _tevent_* e = NextOwnEvent(manager, id, L"Man_ExplainQuestion/");
  if (!e) return result;
  CPacketOwner payload(TakeEventPayload(e));
  if (e->command != cmServiced) {
    Fail(quenrel_exception(errUnwanted, e->command, kSource, __LINE__, false));
    return result;
  }
  e->cls = 0;
  if (static_cast<uint16_t>(e->a1) == apQCode) {
    // The explanation starts at offset 6 of the packet. It is copied into the result because the
    // packet goes away with its owner on return.
    const auto text = AnswerView(payload.get()).CStr(6);
    if (text) {
      result.assign(*text);
    } else {
      Fail(quenrel_exception(errBadPacket, apQCode, kSource, __LINE__, false));
    }
    return result;
  }
  AnswerError(e, payload.get());
  return result;
}

bool ThKill(TManager* manager, uint16_t number) {
  // 0xFFFF marks a result without a hit set, so there is nothing to drop and nothing is sent.
  if (number == 0xFFFF) return false;
  return ThKillList(Address(manager), &number, 1) != 0;
}

uint16_t ThKillList(uint16_t address, const uint16_t* numbers, size_t count) {
  // No answer is asked for, so a non-zero return tells only that the request was sent, not that
  // the server dropped the sets.
  return SendPayload(address, MakeThKillPayload(numbers, count), kNoAnswerFlags, 0);
}

namespace {

// Shared round trip of the two information requests: one code and one number go out, and the
// packet of the wanted kind comes back. The caller owns that packet and must free it if it rejects
// it.
uint8_t* InfoRequest(TManager* manager, uint16_t code, uint16_t number, uint16_t wanted) {
  return TakeAnswer(WaitAnswer(manager,
                               SendPayload(Address(manager), MakeInfoPayload(code, number),
                                           kRequestFlags, kReplyWanted),
                               wanted));
}

}  // namespace

uint8_t* ThGetInfo(TManager* manager, uint16_t number) {
  uint8_t* answer = InfoRequest(manager, srThGetInfo, number, apThInfo);
  const ByteView v = AnswerView(answer);
  const auto count = v.U16(4);
  // The 16-bit count at offset 4 must be matched by that many 16-bit entries from offset 6: a
  // count of 5 needs 10 bytes, offsets 6 to 15. Checking it here lets callers rely on the count.
  if (answer && (!count || !v.Contains(6, size_t{*count} * 2))) {
    // Freed before Fail, since a throw would leave this raw pointer without an owner.
    NetFreePacket(answer);
    Fail(quenrel_exception(errBadPacket, apThInfo, kSource, __LINE__, false));
    return nullptr;
  }
  return answer;
}

uint8_t* IdxInfo(TManager* manager, uint16_t index_file) {
  uint8_t* answer = InfoRequest(manager, srIdxInfo, index_file, apIdxInfo);
  // The packet is passed on only when a string can be read at offset 10, so callers need not
  // repeat that check.
  if (answer && !AnswerView(answer).CStr(10)) {
    NetFreePacket(answer);
    Fail(quenrel_exception(errBadPacket, apIdxInfo, kSource, __LINE__, false));
    return nullptr;
  }
  return answer;
}

uint16_t SendGetExpKeys(uint16_t address, uint16_t index_file, int16_t before, int16_t after,
                        const Dref* dref, const Dref* drefk, const char* key,
                        uint16_t forma_lista, uint8_t dupl) {
  const std::vector<uint8_t> payload =
      MakeGetExpKeysPayload(index_file, before, after, dref, drefk, key, forma_lista, dupl);
  // An empty payload means that the start key did not fit into the request. The returned 0 is the
  // same mark as for a request that was not sent.
  if (payload.empty()) {
    LogLinErr(1, L"SendGetExpKeys: a kezdő kulcs (%u bájt) nem fér el a kérésben, nem ment el\n",
              static_cast<unsigned>(key ? std::string_view(key).size() : 0));
    return 0;
  }
  return SendPayload(address, payload, kRequestFlags, kReplyWanted);
}

uint16_t SendGetExpKeysNoDupl(uint16_t address, uint16_t index_file, int16_t before,
                              int16_t after, const Dref* dref, const Dref* drefk,
                              const char* key, uint16_t forma_lista) {
  return SendGetExpKeys(address, index_file, before, after, dref, drefk, key, forma_lista, 0);
}

// Starts the list at a percentage instead of a key or reference; otherwise it is sent like
// SendGetExpKeys, and the caller waits for the answer by the returned id.
uint16_t SendGetExpPerc(uint16_t address, uint16_t index_file, int16_t before, int16_t after,
                        int16_t percent, uint16_t forma_lista, uint8_t dupl) {
  return SendPayload(address,
                     MakeGetExpPercPayload(index_file, before, after, percent, forma_lista, dupl),
                     kRequestFlags, kReplyWanted);
}

_tevent_* GetExpKeys(TManager* manager, const TExpKeysRequest& request) {
  uint32_t before = request.Before, after = request.After;
  // A request for no items at all is taken as one for the default chunk of 32 following items.
  // Before = 5 with After = 0 is left alone, since one side is given.
  if (before == 0 && after == 0) after = 32;
  const uint16_t id = SendGetExpKeys(
      Address(manager), static_cast<uint16_t>(request.IndexFile), static_cast<int16_t>(before),
      static_cast<int16_t>(after), request.dref, request.drefk, request.key,
      static_cast<uint16_t>(request.FormaLista), static_cast<uint8_t>(request.Dupl));
  return WaitAnswer(manager, id, apExpKeys);
}

_tevent_* GetExpKeysAt(TManager* manager, uint16_t index_file, const Dref* dref,
                       const Dref* drefk, const char* key) {
  TExpKeysRequest r;
  r.IndexFile = index_file;
  r.Before = 0;
  r.After = 32;
  r.dref = dref;
  r.drefk = drefk;
  r.key = key;
  r.FormaLista = 511;
  return GetExpKeys(manager, r);
}

namespace {

// The chunks of a walk, each asked of the server on the manager's line.
ExpKeySource ServerChunks(TManager* manager) {
  // The closure keeps only the manager's pointer, so the manager must outlive the walk. Each call
  // does a full round trip and passes the packet on together with the function that frees it.
  return [manager](const TExpKeysRequest& r) {
    return ChunkPacket(TakeAnswer(GetExpKeys(manager, r)), &FreeChunk);
  };
}

}  // namespace

bool ForEachExpKey(TManager* manager, const ExpKeyVisitor& visitor, TExpKeysRequest request) {
  return WalkExpKeys(ServerChunks(manager), visitor, request);
}

namespace {

TExpKeysRequest WalkRequest(uint16_t index_file, uint32_t wanted, const Dref* dref,
                            const Dref* drefk, const char* key, uint8_t dupl, uint32_t skip,
                            uint16_t forma_lista) {
  TExpKeysRequest r;
  r.IndexFile = index_file;
  r.Before = 0;
  // With both counts 0, GetExpKeys asks for its default of 32 items unless the walk fills them in.
  // The total is a separate matter and goes in wanted.
  r.After = 0;
  r.dref = dref;
  r.drefk = drefk;
  r.key = key;
  r.FormaLista = forma_lista;
  r.Dupl = dupl;
  r.skip = skip;
  r.wanted = wanted;
  return r;
}

}  // namespace

bool FetchExpRecords(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index_file,
                     uint32_t wanted, const Dref* dref, const Dref* drefk, const char* key,
                     uint8_t dupl, uint32_t skip, uint16_t forma_lista) {
  return ForEachExpKey(manager, visitor,
                       WalkRequest(index_file, wanted, dref, drefk, key, dupl, skip, forma_lista));
}

bool FetchExpRecordsWithPositions(TManager* manager, const ExpKeyVisitor& visitor,
                                  uint16_t index_file, uint32_t wanted,
                                  const ExpKeyResume* resume,
                                  const ExpKeyPositionObserver& observer, bool* start_found) {
  // Starts with no key or reference, since the position to go on from is passed separately in
  // resume. Without one, the chunk size stays at the default.
  TExpKeysRequest request = WalkRequest(index_file, wanted, nullptr, nullptr, nullptr, 1, 0, 511);
  // A chunk asked for from a known item holds that item again: 33 items bring
  // 32 new ones.
  if (resume) request.After = kResumeChunkItems;
  return WalkExpKeysWithPositions(ServerChunks(manager), visitor, request, resume, observer,
                                  start_found);
}

bool ScanExpKeys(TManager* manager, const ExpKeyVisitor& visitor, uint16_t index_file,
                 uint32_t wanted, const Dref* dref, const Dref* drefk, const char* key,
                 uint8_t dupl, uint32_t skip, uint16_t forma_lista) {
  // Builds the same request as FetchExpRecords, so a change to WalkRequest or ForEachExpKey
  // affects both.
  return ForEachExpKey(manager, visitor,
                       WalkRequest(index_file, wanted, dref, drefk, key, dupl, skip, forma_lista));
}

}  // namespace qn
