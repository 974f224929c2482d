// The sample descriptor module (tests/fixtures/dbdesc/qnsample.dxm), compiled
// into the simulator by the build (embed_file.cmake), so that it serves the
// module without reading a file at run time.
#pragma once

#include <cstddef>

namespace qnsim {

extern const unsigned char kSampleModule[];
extern const size_t kSampleModuleSize;

}  // namespace qnsim
