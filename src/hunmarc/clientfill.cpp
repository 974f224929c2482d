// The gateway's HunMARC conversion entry and its conversion object.
#include "hunmarc/clientfill.h"

#include <exception>
#include <utility>

#include "common/dbdesc.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {

// Turns one database record into ISO 2709 texts and reduces failures to result codes.
// ConvertToHunMarc answers the first text of the list that FillHunMarcList makes. FillHunMarcList
// checks the reference, the descriptor and the type in that order, then runs a CClientFillHun that
// lives for this one call and gathers the texts in EmitRecord.
bool IS_HUNMARK(int type) {
  switch (type) {
    case 48: case 49: case 57: case 58: case 61: case 96: case 97: case 102: case 103:
    case 116: case 117: case 119: case 120: case 122: case 123: case 125:
      return true;
    default:
      return (type >= 106 && type <= 110) || (type >= 127 && type <= 136);
  }
}

CClientFillHun::CClientFillHun(TManager* manager) : CFillHun(manager) {}

int CClientFillHun::ReadRecord(LabHandle* handle, const Dref* dref) {
  if (handle) lr_free(handle);
  return CHmProg::ReadRecord(handle, dref);
}

void CClientFillHun::EmitRecord(LabHandle* record) {
  if (!record || !record->buffer) return;
  std::string text;
  // The text is local, so a failed build leaves nothing half made in records_.
  if (BuildRecord(text, record->buffer) == 0) records_.push_back(std::move(text));
}

int RunConversionEngine(CClientFillHun& filler, const Dref& ref) {
  if (!filler.RuleTables().Present()) return kHunMarcEngineMissing;
  return filler.Convert(ref);
}

int FillHunMarcList(std::vector<std::string>& list, TManager* manager, const Dref* ref,
                    int code_set, uint32_t flags, RecordTypeTest test) {
  list.clear();
  if (!ref || dref_is_null(ref)) return kHunMarcNoRecord;
  const int type = dref_type(ref);
  // The reference as text, made only for a log line that is written.
  auto name = [ref] { return DrefTextW(*ref); };
  if (!CurrentDbDescriptor()) return kHunMarcNoDescriptor;
  // A null test accepts every type. A refusal is result 0 with an empty list, so a caller has to
  // look at the list as well as the code.
  if (test && !test(type)) {
    HunmarkLog(1, L"%s: IS_HUNMARK(%d) returned false\n", name().c_str(), type);
    return 0;
  }
  int result = 0;
  try {
    CClientFillHun filler(manager);
    filler.SetOptions(code_set, flags);
    // A 301 from here equals the code for a missing descriptor, but it leaves a log line, which
    // the descriptor check above does not.
    const int d = RunConversionEngine(filler, *ref);
    if (d != 0) {
      HunmarkLog(1, L"%s: unexpected error (%u)\n", name().c_str(), static_cast<unsigned>(d));
      result = d;
    } else {
      // Texts move over when the code is 0; otherwise those already emitted die with the filler
      // and list stays empty.
      list = filler.TakeRecords();
    }
  } catch (const quenrel_exception& e) {
    HunmarkLog(1, L"%s: %s\n", name().c_str(), Latin2ToWStr(e.what()).c_str());
    result = e.code();
  } catch (const std::exception&) {
    HunmarkLog(1, L"%s: std::exception occured\n", name().c_str());
    result = kHunMarcNoDescriptor;
  }
  return result;
}

int ConvertToHunMarc(std::string& out, TManager* manager, const Dref* ref, int code_set,
                     uint32_t flags, RecordTypeTest test) {
  out.clear();
  std::vector<std::string> list;
  const int result = FillHunMarcList(list, manager, ref, code_set, flags, test);
  if (!list.empty()) out = list.front();
  return result;
}

}  // namespace qn
