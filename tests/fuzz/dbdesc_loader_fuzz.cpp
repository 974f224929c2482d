// Fuzzes the descriptor module loader: any input is loaded as a module image
// from memory and, when it loads, every lookup of its descriptor is asked; the
// same bytes are also relocated and decoded as a 16-bit module image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/dbdesc_loader.h"

namespace {

void Exercise(const qn::DbDescriptor& d) {
  volatile size_t sink = 0;
  for (unsigned v = 0; v < 256; ++v) {
    sink = sink + d.TypeKind(v);
    if (const qn::KindDesc* k = d.KindDescOf(v))
      for (unsigned n = 0; n < 256; ++n) {
        sink = sink + k->TypeAt(n);
        if (const char* name = d.FieldName(v, n)) sink = sink + name[0];
      }
    if (const char* n = d.TypeName(v)) sink = sink + n[0];
    if (const char* n = d.KindName(v)) sink = sink + n[0];
    if (const char* n = d.IndexName(v)) sink = sink + n[0];
    if (const qn::IndexRow* r = d.Index(v)) sink = sink + r->key_type;
    if (const qn::NameTable* t = d.CodeTable(v)) sink = sink + t->size();
    if (const qn::NameTable* t = d.AttrTable(v)) sink = sink + t->size();
    sink = sink + d.LinkTarget(v, v) + d.LinkAllows(v, 16, v, 255);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qn::DbdescImage record;
  if (qn::LoadDbdescPE32Bytes(qn::ByteView(data, size), record) == qn::kDbdescOk)
    Exercise(*record.descriptor);

  // As a 16-bit part: the first 64 bytes are the offset list, the rest the image.
  if (size >= 64) {
    std::vector<uint8_t> image(data + 64, data + size);
    qn::MutableByteView view(image.data(), image.size());
    if (qn::RelocateDbdescMZ16(view, qn::ByteView(data, 64)) >= 0 && image.size() >= 18) {
      uint32_t at = qn::LoadU16(image.data() + 16);
      if (qn::DbDescriptorPtr d = qn::DecodeDbDescriptor(view.view(), at)) Exercise(*d);
    }
  }
  return 0;
}
