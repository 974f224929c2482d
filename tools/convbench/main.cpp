// convbench: how many records per second one core converts into HunMARC and
// writes as ISO 2709. It runs the gateway's conversion (the filler, its
// options and flag word, the rule tables, the ISO 2709 writer) over every
// bibliographic record of the simulated server's sample catalogue, in turn,
// for a number of seconds, with the records read from memory instead of the
// server. Prints one line, "convbench: N records/s"; details go to stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_filler.h"
#include "client/context.h"
#include "client/manager.h"
#include "client/objects.h"
#include "common/dbdesc.h"
#include "lab/lab_record.h"
#include "prog/dbcontext.h"
#include "prog/lib2proc.h"
#include "qnsim/catalogue.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: convbench [--seconds N] [--charset 2|4|5]\n"
                       "  --charset: 2 ISO-8859-2 (default), 4 UTF-8, 5 ANSEL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int code_set = 2;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--seconds") && has_value) {
      seconds = std::atof(argv[++i]);
      if (!(seconds > 0 && seconds <= 3600)) return Usage();
    } else if (!std::strcmp(argv[i], "--charset") && has_value) {
      code_set = std::atoi(argv[++i]);
      if (code_set != 2 && code_set != 4 && code_set != 5) return Usage();
    } else {
      return Usage();
    }
  }

  std::shared_ptr<const qnsim::Catalogue> catalogue = qnsim::Catalogue::Sample();
  if (!catalogue) {
    std::fprintf(stderr, "convbench: the sample catalogue cannot be built\n");
    return 1;
  }
  qn::SetCurrentDbDescriptor(std::make_shared<qn::DbDescriptor>(catalogue->descriptor()));
  qn::InitObjects(nullptr, nullptr, 0, 0);

  // The library record in the default context, as the gateway's loader
  // leaves it before the first fetch.
  qn::DbContext* context = qn::DefaultDbContext();
  qn::SetDefaultDbContext(context);
  const qnsim::DrefList libraries = catalogue->OfType(qnsim::kTypeLibrary);
  if (!context || libraries.empty() ||
      !convbench::AttachCopy(*catalogue->Find(libraries.front()), &context->library)) {
    std::fprintf(stderr, "convbench: no library record\n");
    return 1;
  }
  context->library_loaded.store(true, std::memory_order_release);

  std::vector<qn::Dref> records;
  for (int type = 0; type < 256; ++type)
    if (qn::IS_HUNMARK(type))
      for (const qn::Dref& d : catalogue->OfType(static_cast<uint8_t>(type))) records.push_back(d);
  if (records.empty()) {
    std::fprintf(stderr, "convbench: the catalogue has no bibliographic record\n");
    return 1;
  }

  qn::TManager* manager = qn::CreateManager(0, qn::kManagerNoThread, nullptr, nullptr);
  if (!manager) {
    std::fprintf(stderr, "convbench: no manager object\n");
    return 1;
  }

  // One conversion as the gateway runs it for a fetch: a filler of its own,
  // the session's code set and the gateway's flag word.
  size_t bytes = 0;
  size_t empty = 0;
  size_t reads = 0;
  size_t read_ahead = 0;  // records read ahead of the reads that follow links
  size_t unused = 0;      // of which no read took
  auto convert = [&](const qn::Dref& d) {
    convbench::CatalogueFiller filler(manager, *catalogue, &reads);
    filler.SetOptions(code_set, qn::kGatewayConvertFlags);
    const int result = qn::RunConversionEngine(filler, d);
    read_ahead += filler.PrefetchCounts().kept;
    unused += filler.PrefetchCounts().kept - filler.PrefetchCounts().taken;
    if (result != 0 || filler.records().empty() || filler.records().front().empty()) {
      ++empty;
      return;
    }
    bytes += filler.records().front().size();
  };

  // A first round outside the clock: every record once, so that a record
  // that converts into nothing is reported.
  for (const qn::Dref& d : records) convert(d);
  const size_t unconverted = empty;
  const size_t sample_reads = reads, sample_ahead = read_ahead, sample_unused = unused;
  read_ahead = 0;
  unused = 0;
  bytes = 0;
  empty = 0;
  reads = 0;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  size_t converted = 0;
  Clock::time_point now = start;
  while (now < end) {
    for (const qn::Dref& d : records) convert(d);
    converted += records.size();
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  const double rate = static_cast<double>(converted) / elapsed;

  std::fprintf(stderr,
               "convbench: %zu records of the sample (%zu give no record), code set %d; "
               "%zu conversions in %.2f s, %.0f bytes and %.1f record reads per record\n",
               records.size(), unconverted, code_set, converted, elapsed,
               converted > empty ? static_cast<double>(bytes) / (converted - empty) : 0.0,
               converted ? static_cast<double>(reads) / converted : 0.0);
  std::fprintf(stderr,
               "convbench: first round over the sample: %zu record reads, %zu of them read ahead "
               "in batches; %zu read ahead and never used (%.1f%% of the reads); "
               "in the timed rounds %.2f%% of the reads\n",
               sample_reads, sample_ahead - sample_unused, sample_unused,
               sample_reads ? 100.0 * static_cast<double>(sample_unused) / sample_reads : 0.0,
               reads ? 100.0 * static_cast<double>(unused) / reads : 0.0);
  std::printf("convbench: %.0f records/s\n", rate);
  qn::CloseObject(manager);
  return unconverted == records.size() ? 1 : 0;
}
