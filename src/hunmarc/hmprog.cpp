// The program facade of the HunMARC export over one manager object, and the
// library identity that the export writes into its records.
#include "hunmarc/hmprog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "client/context.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/thsearch.h"
#include "cltnet/external.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "platform/tick.h"
#include "prog/dbcontext.h"
#include "qncore/codeset.h"
#include "qncore/qnheap.h"
#include "stdmod/linerr.h"
#include "stdmod/recreq.h"
#include "stdmod/s_chgrec.h"
#include "stdmod/s_read.h"
#include "stdmod/sendreq.h"

namespace qn {
namespace {

constexpr unsigned kIdentityField1 = 32;   // ' '
// Leading zeros and spaces are stripped from the text of field 32 but kept in that of field 87;
// see FillFrom.
constexpr unsigned kIdentityField2 = 87;   // 'W'
// The field's value is read as the raw bytes of a Dref, so a shorter value counts as no reference.
constexpr unsigned kGlobalDataField = 18;

// The fixed values of the facade's searches.
constexpr uint16_t kSearchMaxNum = 0xFFFF;
constexpr uint16_t kSearchKeyNum = 25;
constexpr uint8_t kSearchNeedTh = 1;
constexpr uint16_t kSearchForma = 0x11FF;
constexpr uint32_t kSearchAnd = 1;
constexpr uint16_t kSearchLock = 4;

// Lets a request be addressed even without a manager, where kHeaderAddress stands in.
uint16_t Address(TManager* manager) { return manager ? manager->address : kHeaderAddress; }

// The payload of an answer event, taken over from the event (null for none).
uint8_t* TakePayload(_tevent_* e) {
  if (!e) return nullptr;
  e->cls = 0;
  // From here the packet belongs to the caller, who frees it through CPacketOwner or
  // NetFreePacket. The pointer is fetched before a4 is cleared.
  uint8_t* payload = EventPayload(e);
  e->a4 = 0;
  return payload;
}

// The text of a C-string field up to its NUL (or the value's end); none when absent.
std::optional<std::string> FieldText(const LabHandle& h, unsigned n) {
  // An absent field gives nullopt, a present but empty one an empty string, so callers can tell
  // the two apart.
  const uint8_t* p = lg_ptr(&h, n);
  if (!p) return std::nullopt;
  const unsigned len = lg_len(&h, n);
  // The length bounds the scan because the value need not contain a NUL: the five bytes 'A' 'B' 0
  // 'C' 'D' give "AB", the two bytes 'A' 'B' give "AB" as well.
  size_t end = 0;
  while (end < len && p[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(p), end);
}

// One lock guards the texts and the loaded flag of the shared identity. As a local static it is
// built on first use, so it is ready however early the first caller runs.
std::mutex& IdentityLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// --- TProgImpl<IHmProg> ---

TProgImpl<IHmProg>::TProgImpl(TManager* manager) : connection(manager) {
  ClearKeysRequest();
  if (!connection) {
    connection = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    // Only a manager created here is marked as owned; one passed in stays with the caller, and
    // CloseConnection leaves it open. A failed creation leaves the connection null and nothing to
    // close.
    ownsConnection = connection != nullptr;
  }
}

TProgImpl<IHmProg>::~TProgImpl() {
  // Both kept answers are given back before the connection is closed.
  FreeKeysChunk();
  FreeKeyList();
  TProgImpl::CloseConnection();
}

// The request holds pointers into nextDref_, nextDrefk_ and nextKey_, so resetting it also drops
// those left from an earlier walk.
void TProgImpl<IHmProg>::ClearKeysRequest() { keysRequest = TExpKeysRequest{}; }

// Ends the life of the key text that FirstKey returned, which points into this packet. With the
// pointer nulled, a second call does nothing and NextKey reports the end of the walk.
void TProgImpl<IHmProg>::FreeKeysChunk() {
  if (keysChunk) NetFreePacket(keysChunk);
  keysChunk = nullptr;
}

// A TKeyListView filled by OpenKeyList points into this packet and must not be used afterwards.
void TProgImpl<IHmProg>::FreeKeyList() {
  if (keyListAnswer) NetFreePacket(keyListAnswer);
  keyListAnswer = nullptr;
}

int TProgImpl<IHmProg>::ReadRecord(LabHandle* handle, const Dref* dref) {
  if (!handle || !dref) return 1;
  // A prefetched record saves the server request. Its packet is handed over to lr_attach, and if
  // attaching fails the result is 1 without a second try at the server.
  if (AnswerPtr record = prefetched.Take(*dref)) return lr_attach(handle, record.release()) ? 0 : 1;
  return ReadRecordInto(connection, *dref, handle, NO_LOCK_REQ) == 0 ? 0 : 1;
}

void TProgImpl<IHmProg>::PrefetchRecords(std::span<const Dref> drefs) {
  std::vector<AnswerPtr> records = ReadRecordPackets(connection, drefs, NO_LOCK_REQ);
  // Answers are matched to references by index, so this relies on ReadRecordPackets keeping the
  // order of drefs and returning no more entries than it was given.
  for (size_t i = 0; i < records.size(); ++i) prefetched.Put(drefs[i], std::move(records[i]));
}

std::optional<std::string> TProgImpl<IHmProg>::RecordText(const Dref* dref, int flags) {
  if (!dref) return std::nullopt;
  // The flags are cut to 16 bits before rfRECSTR_BIT is added, so the bit is set whatever the
  // caller passes.
  return ReadRecordText(connection, *dref, static_cast<uint16_t>(flags) | rfRECSTR_BIT);
}

const uint16_t* TProgImpl<IHmProg>::StaticTable(int) {
  static const uint16_t table[256] = {};
  return table;
}

int TProgImpl<IHmProg>::FindKey(int index, Dref* position, const char* key) {
  if (!position) return kProgKeyNotFound;
  *position = Dref{};
  CPacketOwner answer(TakePayload(
      GetExpKeysAt(connection, static_cast<uint16_t>(index), position, nullptr, key)));
  if (!answer) return kProgKeyNotFound;
  const std::optional<ExpKeyChunk> chunk = ReadExpKeys(AnswerView(answer.get()));
  if (!chunk || chunk->items.empty()) return kProgKeyNotFound;
  const ExpKeyItem& first = chunk->items.front();
  const std::string item_key(first.key);
  // The lookup answers with a list whose first key may differ from the one asked for, so only a
  // match within kProgKeyTextSize characters counts as found. A null key is compared as an empty
  // text.
  if (hu_strncmp(item_key.c_str(), key ? key : "", kProgKeyTextSize) != 0)
    return kProgKeyNotFound;
  *position = first.dref;
  return 0;
}

// Returns 0 on success. A record with a null reference is not on the server yet and goes to
// StoreNewRecord, so a failure can come back as kProgStoreFailed as well as kProgChangeFailed.
int TProgImpl<IHmProg>::ChangeRecord(LabHandle* handle) {
  if (!handle || !handle->buffer) return kProgChangeFailed;
  const std::optional<Dref> dref = lr_dref(handle);
  if (!dref) return kProgChangeFailed;
  if (dref_is_null(&*dref)) return StoreNewRecord(handle);
  // The change is only sent once the server has given up our lock.
  if (UnlockRecord(connection, *dref, WRITE_LOCK) != 1) return kProgChangeFailed;
  return WriteRecord(connection, handle->buffer, NO_LOCK) == 1 ? 0 : kProgChangeFailed;
}

// The result runs opposite to ChangeRecord and StoreNewRecord: 1 means deleted, 0 means failed or
// nothing to delete.
int TProgImpl<IHmProg>::RemoveRecord(LabHandle* handle, int16_t flag) {
  if (!handle || !handle->buffer) return 0;
  const std::optional<Dref> dref = lr_dref(handle);
  if (!dref) return 0;
  return DeleteRecord(connection, *dref, flag != 0 ? 1 : 0) == 1 ? 1 : 0;
}

int TProgImpl<IHmProg>::StoreNewRecord(LabHandle* handle) {
  if (!handle || !handle->buffer) return kProgStoreFailed;
  // The server call reports success as 1, which is turned into this class's 0.
  return NewRecord(connection, handle->buffer, NO_LOCK) == 1 ? 0 : kProgStoreFailed;
}

int TProgImpl<IHmProg>::NewHitSet(int option, int, int) {
  // The set is made from zero references; of the arguments only the option is used, cut to 16
  // bits.
  return MakeThFromDrefs(connection, 0, nullptr, static_cast<uint16_t>(option));
}

// Starts a walk that NextKey continues, dropping any earlier one. The returned text lives in
// keysChunk, so it is valid only until the next FirstKey, a NextKey that replaces or frees the
// chunk, or destruction.
const char* TProgImpl<IHmProg>::FirstKey(int index, Dref* position, const char* key) {
  FreeKeysChunk();
  chunkPos = -1;
  ClearKeysRequest();
  keysRequest.IndexFile = static_cast<uint32_t>(index);
  // Start position and key are copied into members because the request keeps pointers to them and
  // is reused by NextKey after the caller's arguments may be gone.
  if (position) nextDref_ = *position;
  nextKey_ = key ? key : "";
  keysRequest.dref = position ? &nextDref_ : nullptr;
  keysRequest.drefk = nullptr;
  keysRequest.key = key ? nextKey_.c_str() : nullptr;
  keysRequest.Before = 0;
  keysRequest.After = 0;
  keysRequest.FormaLista = 511;
  keysChunk = TakePayload(GetExpKeys(connection, keysRequest));
  if (!keysChunk) return nullptr;
  const std::optional<ExpKeyChunk> chunk = ReadExpKeys(AnswerView(keysChunk));
  if (!chunk || chunk->items.empty()) return nullptr;
  const ExpKeyItem& first = chunk->items.front();
  if (position) *position = first.dref;
  chunkPos = 0;
  return first.key.data();  // the item's key text, NUL-terminated inside the kept chunk
}

char* TProgImpl<IHmProg>::NextKey(int, Dref* position, char* buffer, int, int) {
  // At most one further chunk per call: a chunk that does not move the walk
  // on ends it rather than asking the server again and again.
  for (int fetched = 0; keysChunk; ++fetched) {
    const std::optional<ExpKeyChunk> chunk = ReadExpKeys(AnswerView(keysChunk));
    if (!chunk) break;
    const int32_t n = static_cast<int32_t>(chunk->items.size());
    // Index comes from the server, so a value below -1 is refused here; it would otherwise lead to
    // a negative item index.
    if (chunkPos >= -1 && chunkPos + 1 < n) {
      ++chunkPos;
      const ExpKeyItem& item = chunk->items[static_cast<size_t>(chunkPos)];
      if (position) *position = item.dref;
      if (!buffer) return nullptr;
      // The buffer must hold kProgKeyTextSize bytes, since all of them are cleared whatever the
      // key's length.
      std::memset(buffer, 0, kProgKeyTextSize);
      std::memcpy(buffer, item.key.data(), std::min(item.key.size(), kProgKeyTextSize));
      return buffer;
    }
    if (n == 0 || chunk->at_end() || fetched > 0) break;
    // The list goes on: the next chunk from the last item of this one.
    const ExpKeyItem& last = chunk->items.back();
    // These copies must be made before FreeKeysChunk, because the key text of the last item lies
    // in the packet about to be freed.
    nextDref_ = last.dref;
    nextDrefk_ = last.drefk;
    nextKey_.assign(last.key);
    keysRequest.dref = &nextDref_;
    keysRequest.drefk = &nextDrefk_;
    // The pointer is taken again after the assignment, which may have moved the string's storage.
    keysRequest.key = nextKey_.c_str();
    FreeKeysChunk();
    keysChunk = TakePayload(GetExpKeys(connection, keysRequest));
    if (!keysChunk) return nullptr;
    const std::optional<ExpKeyChunk> next = ReadExpKeys(AnswerView(keysChunk));
    if (!next) break;
    // The server's Index names the item after which the walk goes on.
    chunkPos = next->Index;
  }
  // Freeing the chunk makes the end lasting: further calls return null until FirstKey starts a new
  // walk.
  FreeKeysChunk();
  return nullptr;
}

int TProgImpl<IHmProg>::SearchByTerms(int count, const int16_t* indexes, const std::string* terms,
                                      int type_count, const uint16_t* types) {
  if (count <= 0 || !indexes || !terms) return 0;
  // The signed index numbers are converted to the unsigned 16-bit words the request takes.
  std::vector<uint16_t> words(indexes, indexes + count);
  return SearchTerms(connection, static_cast<size_t>(count), words.data(), terms, kSearchMaxNum,
                     kSearchKeyNum, kSearchNeedTh, kSearchForma, kSearchAnd,
                     type_count > 0 ? static_cast<size_t>(type_count) : 0, types, kSearchLock,
                     nullptr);
}

int TProgImpl<IHmProg>::SearchByKeys(int count, const int16_t* indexes, const Dref* const* drefs,
                                     int, const int16_t* record_type) {
  if (count <= 0 || !indexes || !drefs) return 0;
  // Keys beyond kKeySearchMaxKeys are left out of the search without an error.
  const size_t n = std::min(static_cast<size_t>(count), kKeySearchMaxKeys);
  std::vector<uint16_t> words(indexes, indexes + n);
  // Only the first record type is used, cut to 8 bits; a null pointer gives 0.
  const uint8_t type = record_type ? static_cast<uint8_t>(*record_type) : 0;
  return FindKeyRecs(connection, n, words.data(), drefs, kSearchMaxNum, kSearchKeyNum,
                     kSearchNeedTh, kSearchForma, kSearchAnd, type, kSearchLock, nullptr);
}

bool TProgImpl<IHmProg>::DropHitSet(int16_t number) {
  return ThKill(connection, static_cast<uint16_t>(number));
}

uint32_t TProgImpl<IHmProg>::TakeTime(int, int, int) {
  // The first call only starts the clock, since 0 means not started. Each later call adds the time
  // since the previous one and restarts the clock, so no interval is counted twice.
  if (clockStart != 0) elapsed += GetElapsedTime(clockStart);
  clockStart = GetElapsedTime(0);
  return clockStart;
}

void TProgImpl<IHmProg>::LogMessage(const char* format, ...) {
  if (!format) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

std::string& TProgImpl<IHmProg>::ProgressText(std::string& out) {
  // Lowering the base when the count has fallen below it, as after a restart of counting, keeps
  // the difference below from going negative.
  if (recordCount < rateBase) rateBase = recordCount;
  // Avoids a division by zero in the rate; the 1 stays in the member.
  if (elapsed == 0) elapsed = 1;
  const uint32_t e = elapsed;
  char text[64];
  // Time is counted in hundredths of a second: elapsed 12345 is 123 seconds, shown as 2:03, and
  // 500 records since the base give 50000 / 12345, so 4 per second.
  std::snprintf(text, sizeof text, "(%u:%02u, %3lu rek/mp) ", e / 100 / 60, e / 100 % 60,
                static_cast<unsigned long>((recordCount - rateBase) * 100u / e));
  out = text;
  return out;
}

// Only one key list is open at a time. The view borrows from keyListAnswer and stays valid until
// the next OpenKeyList, CloseKeyList or destruction.
int TProgImpl<IHmProg>::OpenKeyList(LabHandle* handle, TKeyListView* view) {
  FreeKeyList();
  if (view) *view = TKeyListView{};
  if (!handle || !handle->buffer || !view) return kProgKeyListNotFound;
  keyListAnswer = KeyListEx(connection, handle->buffer);
  if (!keyListAnswer) return kProgKeyListNotFound;
  const ByteView v = AnswerView(keyListAnswer);
  const std::optional<uint16_t> count = v.U16(4);
  // The list is checked before any pointer into it is handed out, as the view carries no packet
  // length for its user to check against.
  if (!count || !CheckKeyList(v)) {
    FreeKeyList();
    return kProgKeyListNotFound;
  }
  view->count = *count;
  view->entries = keyListAnswer + 6;
  // After a 6-byte head come 4 bytes per entry, then the data: with 3 entries the table takes
  // bytes 6 to 17 and the data starts at 18.
  view->data = keyListAnswer + 6 + 4 * size_t{*count};
  return 0;
}

void TProgImpl<IHmProg>::CloseKeyList(TKeyListView* view) {
  if (view) *view = TKeyListView{};
  // The answer is freed even when no view is passed.
  FreeKeyList();
}

void TProgImpl<IHmProg>::CloseConnection() {
  if (ownsConnection && connection) {
    CloseObject(connection);
    // Nulling the pointer keeps the destructor from closing the manager again after an explicit
    // call.
    connection = nullptr;
  }
}

int TProgImpl<IHmProg>::KeepHitSet(int16_t number, int) {
  try {
    const uint16_t id = ThLifeEx(Address(connection), static_cast<uint16_t>(number), 1);
    // An id of 0 means there is no request to wait for.
    if (id == 0) return kProgNoMem;
    CPacketOwner answer(TakePayload(WaitAnswer(connection, id, apOk)));
    return answer ? 0 : kProgNoMem;
  } catch (const std::exception&) {
    return kProgBadPacket;
  }
}

int TProgImpl<IHmProg>::HitSetSize(int16_t number) {
  try {
    CPacketOwner answer(IdxInfo(connection, static_cast<uint16_t>(number)));
    if (!answer) return -1;
    // The size is read as 32 bits at byte 6; an answer too short for it gives -1, just like a
    // missing answer or an exception.
    const std::optional<uint32_t> size = AnswerView(answer.get()).U32(6);
    return size ? static_cast<int32_t>(*size) : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

// --- CHmProg ---

CHmProg::CHmProg(TManager* manager) : TProgImpl<IHmProg>(manager) {
  DbContext* context = GetDbContext();
  // The acquire load comes before any use of the library record, so a thread that sees the flag
  // set also sees what was written before its release.
  if (!context || !context->library_loaded.load(std::memory_order_acquire) ||
      !context->library.buffer)
    return;
  if (const std::optional<Dref> own = lr_dref(&context->library)) libraryRef = CDref(*own);
  // Without field 18 the reference stays null whatever the server holds, so
  // the server is not asked for a global-data record only to free it: that
  // cost a round trip for every record converted.
  const uint8_t* global = lg_ptr(&context->library, kGlobalDataField);
  if (global && lg_len(&context->library, kGlobalDataField) >= sizeof(Dref)) {
    Dref d;
    // Copied bytewise because a field's value need not be aligned for a Dref.
    std::memcpy(&d, global, sizeof d);
    globalDataRef = CDref(d);
  }
  // The library buffer was checked above, so Update takes the texts from the context and does not
  // search the server.
  CLibraryIdentity::Instance().Update(context, connection, libraryId, libraryId2);
}

// --- CLibraryIdentity ---

CLibraryIdentity& CLibraryIdentity::Instance() {
  static CLibraryIdentity holder;
  return holder;
}

bool CLibraryIdentity::FillFrom(const LabHandle& record, std::string& text1,
                                std::string& text2) {
  text1.clear();
  text2.clear();
  if (const std::optional<std::string> v = FieldText(record, kIdentityField1)) {
    text1 = InternalToLatin2(*v);
    const size_t start = text1.find_first_not_of("0 ");
    // Strips zeros and spaces in any mix: "00 0120" becomes "120", while "000" becomes empty. The
    // second text is kept whole.
    text1.erase(0, start == std::string::npos ? text1.size() : start);
  }
  if (const std::optional<std::string> v = FieldText(record, kIdentityField2))
    text2 = InternalToLatin2(*v);
  // Absent fields count as success with empty texts, so a record found on the server is not
  // searched for again.
  return true;
}

void CLibraryIdentity::Update(DbContext* context, TManager* manager, std::string& text1_out,
                              std::string& text2_out) {
  // Held through the server search too, so concurrent callers wait for one result instead of each
  // sending a search.
  std::lock_guard<std::mutex> guard(IdentityLock());
  if (context && context->library.buffer) {
    // The context's record is read on every call and leaves loaded unset, so changes in it are
    // picked up and a later call without a context can still search the server.
    FillFrom(context->library, text1, text2);
  } else if (!loaded) {
    if (uint8_t* found =
            FindFirstRecord(manager, kIdentityIndex, "", kIdentityRecordKind, 0)) {
      LabHandle record;
      // The flag is set only after the record was attached, so a failed search is tried again on
      // the next call.
      if (lr_attach(&record, found)) loaded = FillFrom(record, text1, text2);
    }
  }
  // Callers get copies made under the lock, so a later Update or Reset cannot change them.
  text1_out = text1;
  text2_out = text2;
}

void CLibraryIdentity::Reset() {
  std::lock_guard<std::mutex> guard(IdentityLock());
  text1.clear();
  text2.clear();
  // Without this the next Update that has no library record would hand out the emptied texts
  // instead of searching the server again.
  loaded = false;
}

}  // namespace qn
