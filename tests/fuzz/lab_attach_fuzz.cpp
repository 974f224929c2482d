// Fuzzes the attachment of a received record buffer: whatever the bytes, the
// attach either refuses them or gives a record that every reader and writer
// handles without leaving the buffer, and that stays sound after edits.
#include <cstdlib>
#include <cstring>

#include "cltnet/packet.h"
#include "lab/lab_field.h"
#include "lab/lab_layout.h"
#include "qncore/crash.h"
#include "support/lab_fixture.h"

namespace {

using namespace qn;

void Require(bool ok) {
  if (!ok) std::abort();
}

void ReadEverything(const LabHandle& h) {
  ByteView body = lab_body(&h);
  const LabLayout l = *LabLayout::Read(body);
  char text[300];
  for (unsigned p = 0; p < l.n; ++p) {
    const unsigned f = *lab_field_at(body, l, p);
    const FldType t = lr_fld_type(&h, f);
    const unsigned count = lg_count(&h, f);
    const uint8_t* v = lg_ptr(&h, f);
    const unsigned len = lg_len(&h, f);
    if (v) lg_text(ByteView(v, len), t, (p & 1) ? "AB-X9" : nullptr, text, sizeof text);
    for (unsigned i = 0; i < count && i < 300; ++i) {
      unsigned elen = 0;
      lg_elemlen(&h, f, i, &elen);
    }
    lg_long(&h, f);
    lg_int(&h, f);
    lg_cstra(&h, f);
  }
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

  // A received buffer may be copied before anyone attaches it.
  rec_free(rec_copy(rec));

  LabHandle h;
  if (!lr_attach(&h, rec)) return 0;
  const size_t text_off = rec_text_off(h.buffer);
  const size_t text_size = rec_text_size(h.buffer);
  std::string text;
  if (text_size) text.assign(reinterpret_cast<const char*>(h.buffer + text_off), text_size - 1);

  ReadEverything(h);
  lr_check_all(&h);
  LabHandle copy;
  copy.buffer = rec_copy(h.buffer);
  Require(copy.buffer != nullptr);

  // Edits keep the record sound and its text after the body.
  lm_cstr(&h, test::fCStr, "\x55\x56\x57");
  lm_longr(&h, test::fLongArr, 1000, 7);
  lm_cstrr(&h, test::fStrArr, 1, "\x58");
  ld_nro(&h, test::fLongArr, 0);
  const LabLayout l = *LabLayout::Read(lab_body(&h));
  if (l.n > 0) ld_(&h, *lab_field_at(lab_body(&h), l, l.n - 1));
  Require(lr_check(&h) == 0);
  Require(rec_text_size(h.buffer) == text_size);
  if (text_size) Require(std::memcmp(h.buffer + rec_text_off(h.buffer), text.data(), text.size()) == 0);
  ReadEverything(h);
  return 0;
}
