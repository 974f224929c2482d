// The door through which the Z39.50 gateway gets a HunMARC record:
// `ConvertToHunMarc` reads a Quenrel record through the session's manager and
// answers its ISO 2709 text; `CClientFillHun` is the conversion object that
// keeps every finished record; `IS_HUNMARK` is the record-type test the
// gateway hands in to refuse records that are not bibliographic.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/log.h"
#include "common/dref.h"
#include "hunmarc/engine.h"
#include "hunmarc/hmprog.h"

namespace qn {

struct TManager;
struct LabHandle;

// The "HUNMARK" log channel.
QN_LOG_WRITER(HunmarkLog, kLogChannelClient, L"HUNMARK")

// Results of the entry beside 0 and the codes of the conversion.
inline constexpr int kHunMarcNoRecord = 208;      // errOther: no record reference
inline constexpr int kHunMarcNoDescriptor = 301;  // no descriptor, or a standard exception
// No rule tables are part of this build: no record can be converted.
inline constexpr int kHunMarcEngineMissing = 301;

// The flag word the gateway passes.
inline constexpr uint32_t kGatewayConvertFlags = 0xC23;

using RecordTypeTest = bool (*)(int type);

// True for the bibliographic record types the gateway converts.
bool IS_HUNMARK(int type);

// The conversion object of one request: the engine over the caller's
// manager, the options of the request and the ISO 2709 text of each record
// emitted.
class CClientFillHun : public CFillHun {
 public:
  explicit CClientFillHun(TManager* manager);
  ~CClientFillHun() override = default;

  // Releases whatever the handle holds, then reads the record into it, so a
  // handle can be reused record after record: 0, or 1 with nothing attached.
  int ReadRecord(LabHandle* handle, const Dref* dref) override;

  // Builds the record and keeps its text when the build code is 0; other
  // codes drop it silently.
  void EmitRecord(LabHandle* record) override;

  const std::vector<std::string>& records() const { return records_; }
  // Hands the records over, leaving the filler without them.
  std::vector<std::string> TakeRecords() { return std::move(records_); }

 private:
  std::vector<std::string> records_;
};

// The one call into the conversion engine: converts the record named by ref
// with the filler's options, reading through the filler and handing every
// record reached to its EmitRecord. Without rule tables it answers
// kHunMarcEngineMissing and emits nothing.
int RunConversionEngine(CClientFillHun& filler, const Dref& ref);

// Every emitted record's ISO 2709 text (see ConvertToHunMarc for the results).
int FillHunMarcList(std::vector<std::string>& list, TManager* manager, const Dref* ref,
                    int code_set, uint32_t flags, RecordTypeTest test);

// The first emitted record's ISO 2709 text in out (empty when none): 0 (also
// when the test refuses the record's type or nothing could be made), 208 for
// no record reference, 301 when no database descriptor is loaded or a standard
// exception escaped, the code of a quenrel_exception that escaped, or the code
// of a conversion that could not run.
int ConvertToHunMarc(std::string& out, TManager* manager, const Dref* ref, int code_set,
                     uint32_t flags, RecordTypeTest test);

}  // namespace qn
