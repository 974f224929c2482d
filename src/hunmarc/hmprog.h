// The program facade of the HunMARC export: `IProg`, through which an export
// job reads records, walks key lists, runs searches and keeps hit sets on the
// library server; `IHmProg`, which adds the identity of the library that runs
// the server and the connection; `TProgImpl`, the operations over one manager
// object; `CHmProg`, the identity read from the library record.
//
// Every request goes out from the facade's manager and its answer is awaited
// on that manager's queue by the thread that owns the facade.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/include/qnclient.h"
#include "common/dref.h"
#include "hunmarc/prefetched.h"

namespace qn {

struct TManager;
struct LabHandle;
struct DbContext;

// The caller's view of a kept key list (filled by OpenKeyList, cleared by
// CloseKeyList); the pointers point into the kept answer.
struct TKeyListView {
  uint16_t count = 0;                // entry count
  const uint8_t* entries = nullptr;  // 4 bytes each
  const uint8_t* data = nullptr;     // the data behind the entries
  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
};

// The results the facade's operations give.
inline constexpr int kProgKeyNotFound = 15;
inline constexpr int kProgKeyListNotFound = 83;  // KEY_NOT_FOUND
inline constexpr int kProgStoreFailed = 306;
inline constexpr int kProgChangeFailed = 307;
inline constexpr int kProgNoMem = 201;       // errNoMem
inline constexpr int kProgBadPacket = 216;   // errBadPacket
inline constexpr size_t kProgKeyTextSize = 128;

// The operations of an export job on the server (no data; no virtual
// destructor: objects are destroyed through their implementing class).
class IProg {
 public:
  virtual int ReadRecord(LabHandle* handle, const Dref* dref) = 0;
  virtual bool ConfirmStep(int value) = 0;
  virtual void NoteValue(int value) = 0;
  virtual bool TestFlagA() = 0;
  virtual bool TestFlagB() = 0;
  virtual uint32_t* RecordCounter() = 0;
  virtual uint32_t* AuxCounter() = 0;
  // The record as text (internal code); none on failure.
  virtual std::optional<std::string> RecordText(const Dref* dref, int flags) = 0;
  virtual const uint16_t* StaticTable(int unused) = 0;
  virtual int FindKey(int index, Dref* position, const char* key) = 0;
  virtual int ChangeRecord(LabHandle* handle) = 0;
  virtual int RemoveRecord(LabHandle* handle, int16_t flag) = 0;
  virtual int StoreNewRecord(LabHandle* handle) = 0;
  virtual int NewHitSet(int option, int unused1, int unused2) = 0;
  virtual const char* FirstKey(int index, Dref* position, const char* key) = 0;
  virtual char* NextKey(int value, Dref* position, char* buffer, int value2, int value3) = 0;
  virtual int SearchByTerms(int count, const int16_t* indexes, const std::string* terms,
                            int type_count, const uint16_t* types) = 0;
  virtual int SearchByKeys(int count, const int16_t* indexes, const Dref* const* drefs,
                           int unused, const int16_t* record_type) = 0;
  virtual bool DropHitSet(int16_t number) = 0;
  virtual int CheckValue(int value) = 0;
  virtual void PrintMessage(const char* format, ...) = 0;
  virtual uint32_t TakeTime(int unused1, int unused2, int unused3) = 0;
  virtual void LogMessage(const char* format, ...) = 0;
  virtual void ReportError(int a, int b, int c) = 0;
  virtual std::string& ProgressText(std::string& out) = 0;
  virtual int OpenKeyList(LabHandle* handle, TKeyListView* view) = 0;
  virtual void CloseKeyList(TKeyListView* view) = 0;
  virtual void CloseConnection() = 0;
  virtual int KeepHitSet(int16_t number, int unused) = 0;
  virtual int HitSetSize(int16_t number) = 0;

 protected:
  IProg() = default;
  ~IProg() = default;
};

// What the HunMARC exporter adds: the library's identity and the connection.
class IHmProg : public IProg {
 public:
  virtual std::string LibraryId() = 0;
  virtual std::string LibraryId2() = 0;
  virtual CDref LibraryRef() = 0;
  virtual CDref GlobalDataRef() = 0;
  virtual TManager* GetConnection() = 0;

 protected:
  IHmProg() = default;
  ~IHmProg() = default;
};

// The operations of IProg over one manager object.
template <class Interface>
class TProgImpl;

template <>
class TProgImpl<IHmProg> : public IHmProg {
 public:
  // Over the manager; without one, a manager without a thread of its own is
  // created and owned.
  explicit TProgImpl(TManager* manager = nullptr);
  virtual ~TProgImpl();
  TProgImpl(const TProgImpl&) = delete;
  TProgImpl& operator=(const TProgImpl&) = delete;

  // A record read ahead by PrefetchRecords is handed out (once) without a
  // request; any other is read from the server.
  int ReadRecord(LabHandle* handle, const Dref* dref) override;
  // Reads the records together (one batch of requests) for the reads that
  // are about to want them; a record the batch could not give is read by
  // its own ReadRecord later, which reports as it always does. Never throws.
  virtual void PrefetchRecords(std::span<const Dref> drefs);
  bool IsPrefetched(const Dref& dref) const { return prefetched.Contains(dref); }
  // Frees the records still held for those references: the part of the work
  // that read them ahead has ended without wanting them. How many were freed.
  size_t DropPrefetched(std::span<const Dref> drefs) { return prefetched.Drop(drefs); }
  const CPrefetchedRecords::Counts& PrefetchCounts() const { return prefetched.counts(); }
  bool ConfirmStep(int) override { return true; }
  void NoteValue(int) override {}
  bool TestFlagA() override { return false; }
  bool TestFlagB() override { return false; }
  uint32_t* RecordCounter() override { return &recordCount; }
  uint32_t* AuxCounter() override { return &auxCount; }
  std::optional<std::string> RecordText(const Dref* dref, int flags) override;
  const uint16_t* StaticTable(int unused) override;
  int FindKey(int index, Dref* position, const char* key) override;
  int ChangeRecord(LabHandle* handle) override;
  int RemoveRecord(LabHandle* handle, int16_t flag) override;
  int StoreNewRecord(LabHandle* handle) override;
  int NewHitSet(int option, int unused1, int unused2) override;
  const char* FirstKey(int index, Dref* position, const char* key) override;
  char* NextKey(int value, Dref* position, char* buffer, int value2, int value3) override;
  int SearchByTerms(int count, const int16_t* indexes, const std::string* terms,
                    int type_count, const uint16_t* types) override;
  int SearchByKeys(int count, const int16_t* indexes, const Dref* const* drefs, int unused,
                   const int16_t* record_type) override;
  bool DropHitSet(int16_t number) override;
  int CheckValue(int) override { return 1; }
  void PrintMessage(const char*, ...) override {}
  uint32_t TakeTime(int unused1, int unused2, int unused3) override;
  void LogMessage(const char* format, ...) override;
  void ReportError(int, int, int) override {}
  std::string& ProgressText(std::string& out) override;
  int OpenKeyList(LabHandle* handle, TKeyListView* view) override;
  void CloseKeyList(TKeyListView* view) override;
  void CloseConnection() override;
  int KeepHitSet(int16_t number, int unused) override;
  int HitSetSize(int16_t number) override;

  bool owns_connection() const { return ownsConnection; }

 protected:
  TManager* connection = nullptr;
  bool ownsConnection = false;
  uint32_t recordCount = 0;
  uint32_t rateBase = 0;
  uint32_t clockStart = 0;
  uint32_t elapsed = 1;
  uint32_t auxCount = 0;
  int32_t chunkPos = -1;
  TExpKeysRequest keysRequest{};
  uint8_t* keysChunk = nullptr;      // the kept apExpKeys answer payload
  uint8_t* keyListAnswer = nullptr;  // the kept apKeyList answer payload
  CPrefetchedRecords prefetched;     // records read ahead, until a read takes them

 private:
  void FreeKeysChunk();
  void FreeKeyList();
  // Clears the walk's request block and makes its pointers name nothing.
  void ClearKeysRequest();
  // The last item's fields of the kept chunk, the start of its next chunk.
  Dref nextDref_{};
  Dref nextDrefk_{};
  std::string nextKey_;
};

// The facade with the library's identity, taken from the calling thread's
// database context when it is constructed.
class CHmProg : public TProgImpl<IHmProg> {
 public:
  explicit CHmProg(TManager* manager = nullptr);
  ~CHmProg() override = default;

  std::string LibraryId() override { return libraryId; }
  std::string LibraryId2() override { return libraryId2; }
  CDref LibraryRef() override { return libraryRef; }
  CDref GlobalDataRef() override { return globalDataRef; }
  TManager* GetConnection() override { return connection; }

 protected:
  std::string libraryId;
  std::string libraryId2;
  CDref libraryRef;
  CDref globalDataRef;
};

// The library-identity holder: one for the process, filled under its own lock.
class CLibraryIdentity {
 public:
  static CLibraryIdentity& Instance();

  // Brings the texts up to date for the context (from its library record when
  // it holds one, else once per process from the server through the manager)
  // and copies them out.
  void Update(DbContext* context, TManager* manager, std::string& text1_out,
              std::string& text2_out);
  // Forgets what was loaded (the next update asks the server again).
  void Reset();

  // Fills the texts from a library record: field 32 without its leading
  // zeros and blanks, field 87 as it stands, both as ISO 8859-2. True.
  static bool FillFrom(const LabHandle& record, std::string& text1, std::string& text2);

 private:
  CLibraryIdentity() = default;
  std::string text1;
  std::string text2;
  bool loaded = false;
};

// The index and record kind of the library-record lookups.
inline constexpr uint16_t kIdentityIndex = 0x802F;
inline constexpr uint16_t kIdentityRecordKind = 40;

}  // namespace qn
