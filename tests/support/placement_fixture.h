// A test fixture for field placement: a descriptor made current for the
// test, a source record handle, the output record and the options the
// placement context names, and the placement over that context.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "hunmarc/expconfig.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/placement.h"
#include "lab/lab_record.h"
#include "support/dbdesc_builder.h"

namespace qn::test {

class PlacementFixture : public ::testing::Test {
 protected:
  explicit PlacementFixture(DbDescriptorPtr descriptor) : descriptor_(std::move(descriptor)) {
    ctx.record = &out;
    ctx.options = &options;
  }

  ScopedDbDescriptor descriptor_;
  LabHandle src;
  CHunMarcRecord out;
  TExpConfigData options;
  TPlacementContext ctx;
  CFieldPlacement place{ctx};
};

}  // namespace qn::test
