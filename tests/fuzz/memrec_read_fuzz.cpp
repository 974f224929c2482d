// Fuzzes reading a received record buffer into a record object: whatever the
// bytes, reading either fails with a record error or gives an object that
// prints, writes a sound record, and reads that record back without an error.
// (The written record need not hold every field that was read: the record
// layer's setters refuse fields 1 and 2, which only the server sets.)
#include <cstdlib>

#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "memrec/memrec.h"
#include "memrec/memrec_errors.h"
#include "qncore/crash.h"
#include "support/lab_fixture.h"

namespace {

using namespace qn;

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    SetCurrentDbDescriptor(test::LabTestDescriptor());
    SetCrashFlags(0);  // failed checks are logged and execution goes on
    return true;
  }();
  (void)init;
  if (size > kPacketMaxPayload) return 0;
  uint8_t* rec = NewPacket(size);
  if (!rec) return 0;
  PacketView(rec).PutBytes(0, data, size);
  LabHandle h;
  if (!lr_attach(&h, rec)) return 0;

  MemRec m;
  try {
    m.Read(h);
  } catch (const memrec_exception&) {
    return 0;
  }
  m.ToText(0);
  if (m.kind() == kNoKind || m.GetDref().null_flag()) return 0;
  LabHandle out;
  try {
    m.Write(out);
  } catch (const memrec_exception&) {
    std::abort();  // what was read can be written
  }
  Require(lr_check_all(&out) == 0);
  try {
    MemRec back(out);
    back.ToText(0);
  } catch (const memrec_exception&) {
    std::abort();  // what was written reads
  }
  return 0;
}
