// The gateway's conversion object with its record reads served from the
// sample catalogue in memory instead of the Quenrel server, so that a
// benchmark measures the conversion and the ISO 2709 writing alone.
#pragma once

#include <cstddef>
#include <span>

#include "hunmarc/clientfill.h"
#include "qnsim/catalogue.h"

namespace convbench {

class CatalogueFiller : public qn::CClientFillHun {
 public:
  // Every read is counted in *reads.
  CatalogueFiller(qn::TManager* manager, const qnsim::Catalogue& catalogue, size_t* reads)
      : CClientFillHun(manager), catalogue_(catalogue), reads_(reads) {}

  // Releases the handle's record, then attaches the record read ahead for
  // the reference or a copy of the catalogue's record: 0, or 1 (nothing
  // attached) for a reference the catalogue lacks.
  int ReadRecord(qn::LabHandle* handle, const qn::Dref* dref) override;
  // Reads ahead as the gateway does, from the catalogue, so that the records
  // read ahead and never used can be counted (PrefetchCounts).
  void PrefetchRecords(std::span<const qn::Dref> drefs) override;

 private:
  const qnsim::Catalogue& catalogue_;
  size_t* reads_;
};

// A copy of a catalogue record in a record buffer of its own, attached to the
// handle; false when it cannot be made.
bool AttachCopy(const qnsim::SimRecord& record, qn::LabHandle* handle);

}  // namespace convbench
