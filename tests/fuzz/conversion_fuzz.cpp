// Fuzzes the HunMARC conversion of a record the server sends: a record of the
// sample catalogue, changed at the places the input names, goes through the
// gateway's conversion (filler, flag word, rule tables, ISO 2709 writer), its
// linked records read from the catalogue as they stand. Whatever the record
// holds, the conversion ends, and each record it emits is ISO 2709 that YAZ
// decodes, with the length its leader gives. The first input of a run also
// converts every sample record as it stands, in each of the three code sets.
//
// Input: byte 0 picks the record (modulo their number) and the code set (the
// quotient, modulo the three code sets); the rest are patches of
// three bytes, a 16-bit little-endian offset into the record's buffer and a
// value that the byte there is XORed with (an offset past the end is taken
// modulo the size). A first byte of 0xFF takes the rest as the whole buffer.
#include <yaz/marcdisp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/manager.h"
#include "client/objects.h"
#include "cltnet/packet.h"
#include "common/dbdesc.h"
#include "hunmarc/clientfill.h"
#include "lab/lab_record.h"
#include "prog/dbcontext.h"
#include "prog/lib2proc.h"
#include "qncore/crash.h"
#include "qnsim/catalogue.h"

namespace {

using namespace qn;

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Attach(const std::vector<uint8_t>& bytes, LabHandle* handle) {
  AnswerPtr packet(NewPacket(bytes.size()));
  if (!packet) return false;
  PacketView(packet.get()).PutBytes(0, bytes.data(), bytes.size());
  return lr_attach(handle, packet.release()) != 0;  // a refused buffer is freed
}

// The gateway's conversion object, its first read served from the changed
// buffer and every later one from the catalogue.
class FuzzFiller : public CClientFillHun {
 public:
  FuzzFiller(TManager* manager, const qnsim::Catalogue& catalogue, std::vector<uint8_t> first)
      : CClientFillHun(manager), catalogue_(catalogue), first_(std::move(first)) {}

  int ReadRecord(LabHandle* handle, const Dref* dref) override {
    if (!handle || !dref) return 1;
    lr_free(handle);
    if (!first_read_) {
      first_read_ = true;
      return Attach(first_, handle) ? 0 : 1;
    }
    if (AnswerPtr ahead = prefetched.Take(*dref)) return lr_attach(handle, ahead.release()) ? 0 : 1;
    const qnsim::SimRecord* record = catalogue_.Find(*dref);
    return record && Attach(record->buffer, handle) ? 0 : 1;
  }
  void PrefetchRecords(std::span<const Dref>) override {}  // every read goes to ReadRecord

 private:
  const qnsim::Catalogue& catalogue_;
  std::vector<uint8_t> first_;
  bool first_read_ = false;
};

struct Setup {
  std::shared_ptr<const qnsim::Catalogue> catalogue;
  std::vector<Dref> records;  // the bibliographic ones
  TManager* manager = nullptr;
};

const Setup& TheSetup() {
  static const Setup setup = [] {
    Setup s;
    SetCrashFlags(0);  // failed checks are logged and execution goes on
    s.catalogue = qnsim::Catalogue::Sample();
    Require(s.catalogue != nullptr);
    SetCurrentDbDescriptor(std::make_shared<DbDescriptor>(s.catalogue->descriptor()));
    InitObjects(nullptr, nullptr, 0, 0);
    DbContext* context = DefaultDbContext();
    SetDefaultDbContext(context);
    const qnsim::DrefList libraries = s.catalogue->OfType(qnsim::kTypeLibrary);
    Require(context && !libraries.empty());
    Require(Attach(s.catalogue->Find(libraries.front())->buffer, &context->library));
    context->library_loaded.store(true, std::memory_order_release);
    for (int type = 0; type < 256; ++type)
      if (IS_HUNMARK(type))
        for (const Dref& d : s.catalogue->OfType(static_cast<uint8_t>(type)))
          s.records.push_back(d);
    Require(!s.records.empty());
    s.manager = CreateManager(0, kManagerNoThread, nullptr, nullptr);
    Require(s.manager != nullptr);
    return s;
  }();
  return setup;
}

int Digits(const std::string& text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    Require(text[i] >= '0' && text[i] <= '9');
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An emitted record: ISO 2709 whose leader gives its length, within five
// digits, whose directory names fields that each end at their one field
// terminator, with no record terminator before the last byte, and that YAZ
// reads as a whole.
void CheckIso2709(const std::string& record) {
  Require(record.size() >= 25 && record.size() <= 99999);
  Require(Digits(record, 0, 5) == static_cast<int>(record.size()));
  Require(record.back() == '\x1D');
  Require(record.find('\x1D') == record.size() - 1);
  const size_t base = static_cast<size_t>(Digits(record, 12, 5));
  Require(base >= 25 && base <= record.size() - 1 && record[base - 1] == '\x1E');
  Require((base - 25) % 12 == 0);
  for (size_t entry = 24; entry < base - 1; entry += 12) {
    const size_t length = static_cast<size_t>(Digits(record, entry + 3, 4));
    const size_t start = base + static_cast<size_t>(Digits(record, entry + 7, 5));
    Require(length >= 1 && start + length <= record.size() - 1);
    Require(record.find('\x1E', start) == start + length - 1);
  }
  yaz_marc_t mt = yaz_marc_create();
  Require(mt != nullptr);
  yaz_marc_xml(mt, YAZ_MARC_MARCXML);
  const char* text = nullptr;
  size_t length = 0;
  const int read =
      yaz_marc_decode_buf(mt, record.data(), static_cast<int>(record.size()), &text, &length);
  yaz_marc_destroy(mt);
  Require(read == static_cast<int>(record.size()));
}

constexpr int kCodeSets[] = {2, 4, 5};

// Converts the record with the buffer in place of its own and checks what comes out.
void ConvertAndCheck(const Setup& setup, const Dref& dref, int code_set,
                     std::vector<uint8_t> buffer) {
  FuzzFiller filler(setup.manager, *setup.catalogue, std::move(buffer));
  filler.SetOptions(code_set, kGatewayConvertFlags);
  RunConversionEngine(filler, dref);
  for (const std::string& record : filler.records())
    if (!record.empty()) CheckIso2709(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& setup = TheSetup();
  // Once per run, every sample record as it stands, in each code set.
  static const bool whole_sample = [&setup] {
    for (int code_set : kCodeSets)
      for (const Dref& d : setup.records)
        ConvertAndCheck(setup, d, code_set, setup.catalogue->Find(d)->buffer);
    return true;
  }();
  (void)whole_sample;
  if (size == 0 || size > kPacketMaxPayload) return 0;
  const size_t count = setup.records.size();
  const Dref dref = setup.records[data[0] % count];
  const int code_set = kCodeSets[data[0] / count % 3];
  std::vector<uint8_t> buffer;
  if (data[0] == 0xFF) {
    buffer.assign(data + 1, data + size);
  } else {
    buffer = setup.catalogue->Find(dref)->buffer;
    for (size_t i = 1; i + 3 <= size && !buffer.empty(); i += 3) {
      const size_t offset = (data[i] | data[i + 1] << 8) % buffer.size();
      buffer[offset] ^= data[i + 2];
    }
  }
  ConvertAndCheck(setup, dref, code_set, std::move(buffer));
  return 0;
}
