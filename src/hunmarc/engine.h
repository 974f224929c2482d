// The HunMARC conversion engine: `CFillHun` turns one Quenrel record into one
// HunMARC (or MARC21) record by running rule tables over it. Each rule row
// names a Quenrel field, the MARC tag and subfield it feeds, an optional
// converter that shapes the value (or, on reference and sub-record fields,
// chooses the table that runs on the linked record), and an occurrence mode.
//
// This header is what the rule tables and the converters build on: the row
// type `TFillRule`, the converter signature `TConverter`, the table chooser
// signature, and the working state of one conversion that a converter reads
// and changes (the public members of `CFillHun`).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/dref.h"
#include "hunmarc/expconfig.h"
#include "hunmarc/hmprog.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/placement.h"
#include "lab/lab_record.h"

namespace qn {

class CFillHun;

// A converter: called on the conversion with the value of the current
// occurrence in `value` (NUL-terminated internal-code text in a buffer of
// kFillValueBufSize bytes, which it may rewrite or clear; the raw 6-byte
// reference on reference rows). The result is the table number on reference
// and sub-record rows (255 none) and is ignored on value rows.
using TConverter = uint16_t (*)(CFillHun& fill, char* value);

// Occurrence modes of a rule row.
inline constexpr uint8_t kModeEvery = 1;       // every occurrence
inline constexpr uint8_t kModeFirst = 3;       // occurrence 0 only
inline constexpr uint8_t kModeAllButFirst = 4; // occurrences 1 and later
inline constexpr uint8_t kModeNewField = 5;    // every occurrence, each in a new field
inline constexpr uint8_t kModeNoNewField = 6;  // as 1, but never opens a field

// One row of a rule table.
struct TFillRule {
  int16_t tag;                     // MARC tag; 999 places nothing (follow and mark)
  char code;                       // subfield code
  int16_t field;                   // Quenrel field number
  TConverter converter = nullptr;  // none: the value is placed as it is
  uint8_t mode = kModeEvery;
  uint32_t spare = 0;
};

// A table chooser: the rows of table `number`, empty when the chooser does
// not serve it (the `authority` flag of the conversion is handed in, since
// some tables run only for authority-like records).
using TTableChooser = std::span<const TFillRule> (*)(int number, bool authority);

// The two choosers (HunMARC, MARC21) the engine runs tables through; tests
// hand in choosers of their own.
struct TRuleTables {
  TTableChooser hunMarc = nullptr;
  TTableChooser marc21 = nullptr;
  bool Present() const { return hunMarc && marc21; }
};

// The choosers a new conversion starts with: the built-in rule tables
// (hunmarc/rule_tables.h).
TRuleTables DefaultRuleTables();

inline constexpr size_t kFillValueBufSize = 7500;
inline constexpr size_t kFillScratchSize = 10000;
inline constexpr size_t kText008Size = 40;

// Results of Fill and BuildRecord beside 0.
inline constexpr int kFillNoMemory = 301;
inline constexpr int kFillNothing = 325;
inline constexpr int kFillNoLeader = 326;

// One conversion: the export options, the facade over the caller's manager,
// and the working state of the record being built. Lives for one request on
// one thread.
class CFillHun : public CExpConfig, public CHmProg {
 public:
  explicit CFillHun(TManager* manager);
  ~CFillHun() override;
  CFillHun(const CFillHun&) = delete;
  CFillHun& operator=(const CFillHun&) = delete;

  // Output code set and option flag word; also sets the 040 texts.
  void SetOptions(int code_set, uint32_t flags);

  // Converts the record with that reference and every record the options
  // pull in, emitting each; always 0.
  int Convert(const Dref& ref);

  // Builds one output record from a Quenrel record buffer (never changed)
  // and writes its ISO 2709 text into out: 0, 301, 325 or 326; out stays
  // empty unless 0.
  int BuildRecord(std::string& out, const uint8_t* record_buffer);

  // The body conversion of one record (the handle holds a working copy).
  int Fill(LabHandle* handle);

  // Runs one table over a record; the number of subfields placed, nested
  // runs included.
  int RunTable(const LabHandle* r, const TFillRule* rows, size_t count, bool reset_marker);
  int RunTable(const LabHandle* r, std::span<const TFillRule> rows, bool reset_marker) {
    return RunTable(r, rows.data(), rows.size(), reset_marker);
  }

  // Runs table `number` through the HunMARC or MARC21 chooser; 0 and
  // nothing run for a number the chooser does not serve. The HunMARC run
  // resets the 999 marker for numbers 1198 and above.
  int RunHunMarcTables(const LabHandle* r, int number);
  int RunMarc21Tables(const LabHandle* r, int number);

  // Whether the table number a reference row's converter returned is
  // followed.
  virtual bool AcceptSubRecord(int number);

  // What happens with each record Convert reaches: typically BuildRecord
  // and keep the text.
  virtual void EmitRecord(LabHandle* record) = 0;

  // True when a C-string field equals the text or a string-array field has
  // an element equal to it.
  static bool HasFieldText(const LabHandle* record, unsigned field, std::string_view text);

  void SetRuleTables(TRuleTables tables) { ruleTables_ = tables; }
  const TRuleTables& RuleTables() const { return ruleTables_; }

  // Placement services for the converters.
  CFieldPlacement& Placement() { return placement; }
  void AddField(int tag, char code, const char* indicators, std::string_view text) {
    placement.AddField(tag, code, indicators, text);
  }
  void AddControlField(int tag, std::string_view text) { placement.AddControlField(tag, text); }
  void AppendSubfield(int tag, char code, std::string_view text) {
    placement.AppendSubfield(tag, code, text);
  }

  // ---- Working state of one conversion (read and changed by converters) ----
  TPlacementContext context;          // what placement reads; owned here
  int32_t& codeSet = context.codeSet;  // output code set 2 to 6
  char language[4] = {0, 0, 0, 0};    // 008/35-37 left by a converter; "" none
  char* outBuf = nullptr;             // kFillValueBufSize: a converted value
  char* valueBuf = nullptr;           // kFillValueBufSize: the current value
  char* text008 = nullptr;            // the 008 text under construction (40 chars)
  char* const indOverride = context.indOverride;  // first, second, cleared third
  char* scratch = nullptr;            // kFillScratchSize: text carried between rows
  bool wrapNext = false;              // next text value enclosed in 0x42 ... 0x43
  bool keepSubRecord = false;         // keep a copy of the next followed sub-record
  bool& authority = context.authority;  // class 13: authority field definitions
  int32_t recordClass = 0;            // class of the record (MARC21 path)
  int16_t wantedType = 255;           // type a followed reference must have; 255 any, -2 none
  const LabHandle*& currentRecord = context.currentRecord;  // the record whose rows run
  LabHandle keptRecord;               // a kept copy of a sub-record
  CHunMarcRecord record;              // the output record
  std::string source040;              // internal-code LibraryId
  std::string source040b;             // internal-code LibraryId2
  CFieldPlacement placement{context};

 protected:
  // Clears the per-conversion state (buffers, flags, pending slots).
  void ResetState();

 private:
  // The record class (sets authority; reports whether the record links).
  int ClassOf(const LabHandle* r, bool& links);
  int FillHunMarc(LabHandle* r, bool& links);
  // apply: 007 and the language code are written after a non-empty body.
  int FillMarc21(LabHandle* r, bool& links, bool& apply);
  // The linked-record walk and the parent step of Convert.
  void WalkLinked(const LabHandle* r);
  bool ReadParent(const LabHandle* c, LabHandle* parent);
  // True the first time Convert reaches a record (by its own reference),
  // false when it was already emitted: records that name each other are
  // emitted once.
  bool FirstVisit(const LabHandle* r);
  // Whether a record is on the path of the running tables (the record being
  // built, and each record reference following went through to get here).
  bool OnFollowPath(const Dref& ref) const;
  // Runs table `number` on a record read by reference following, with the
  // record on the path while it runs.
  int RunLinked(const LabHandle* linked, const Dref& ref, int number);
  // The six bytes of a record reference as one number.
  static uint64_t RecordKey(const Dref& ref);
  // Reads ahead, in one batch, the records the reference rows of a table
  // may follow from the record and from the sub-records its rows run tables
  // on (each reference once; none on the follow path or already read ahead),
  // when there are two or more (the first 32 of a longer list). The references
  // read ahead, which the caller hands to DropPrefetched when its run ends.
  std::vector<Dref> PrefetchLinked(const LabHandle* r, const TFillRule* rows, size_t count,
                                   const std::bitset<256>& present);
  // As PrefetchLinked over the record with the rows of several tables
  // (numbers below 0 are passed over), for the tables of one record that
  // run one after another.
  std::vector<Dref> PrefetchTables(const LabHandle* r, std::initializer_list<int> numbers);
  // The references for PrefetchLinked: those of the reference rows, and
  // those of the sub-records the sub-record rows run a table on.
  void CollectLinked(const LabHandle* r, const TFillRule* rows, size_t count,
                     const std::bitset<256>& present, std::vector<Dref>& refs, int depth);
  // Reads ahead the references a linked-record walk follows, likewise.
  std::vector<Dref> PrefetchRefs(std::vector<Dref> refs);
  // Adds a reference to a read-ahead list unless it is listed already; false
  // once the list holds as many as one batch reads, so that a record with a
  // great many links is not searched further for references never read ahead.
  static bool ListOnce(std::vector<Dref>& refs, const Dref& ref);
  // The chooser of the dialect being built.
  TTableChooser Chooser() const { return marc21 ? ruleTables_.marc21 : ruleTables_.hunMarc; }
  // What one run read ahead: freed, as far as no read took it, when the run
  // ends (by its end or an exception).
  class TReadAhead {
   public:
    TReadAhead(CFillHun& fill, std::vector<Dref> refs);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

   private:
    CFillHun& fill_;
    std::vector<Dref> refs_;
  };
  // Sets linksReadAhead_ for as long as it lives: true after a run read ahead
  // for the record whose tables run (the table runs over that record and its
  // sub-records then read nothing ahead again), false for a record of its own.
  class TLinksReadAhead {
   public:
    TLinksReadAhead(CFillHun& fill, bool value) : fill_(fill), before_(fill.linksReadAhead_) {
      fill.linksReadAhead_ = value;
    }
    ~TLinksReadAhead() { fill_.linksReadAhead_ = before_; }
    TLinksReadAhead(const TLinksReadAhead&) = delete;
    TLinksReadAhead& operator=(const TLinksReadAhead&) = delete;

   private:
    CFillHun& fill_;
    bool before_;
  };

  TRuleTables ruleTables_;
  int walkDepth_ = 0;
  int tableDepth_ = 0;                 // nested RunTable calls
  std::vector<uint64_t> followPath_;   // records the running tables came through
  // The links of the record whose tables run, and of its sub-records, were read ahead.
  bool linksReadAhead_ = false;
  std::unordered_set<uint64_t> visited_;  // records Convert has emitted
  std::string text008_;
  // The buffers of one Fill, not cleared beyond their first bytes.
  std::unique_ptr<char[]> bufValue_;
  std::unique_ptr<char[]> bufOut_;
  std::unique_ptr<char[]> bufScratch_;
};

}  // namespace qn
