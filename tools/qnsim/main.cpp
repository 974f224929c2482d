// qnsim: runs the simulated Quenrel server on a loopback port until it is
// stopped with SIGINT or SIGTERM: the session, the sample descriptor module
// and the sample catalogue. Prints the port it listens on. SIGUSR1 prints the
// request counters on standard error (benchmarks read the key-list count).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "qnsim/catalogue.h"
#include "qnsim/session.h"
#include "qnsim/sim_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_report = 0;
void OnSignal(int) { g_stop = 1; }
void OnReport(int) { g_report = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: qnsim [--host 127.0.0.1] [--port N] [--no-vers | --vers-x] [--gzip]\n"
               "             [--chunk BYTES] [--refuse-login NAME]... [--big-set N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  qnsim::Session::Options options;
  long big_set = 0;
  for (int i = 1; i < argc; ++i) {
    bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--port") && has_value) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--host") && has_value) {
      host = argv[++i];
    } else if (!std::strcmp(argv[i], "--no-vers")) {
      options.vers = qnsim::Session::Vers::kNone;
    } else if (!std::strcmp(argv[i], "--vers-x")) {
      options.vers = qnsim::Session::Vers::kExtended;
    } else if (!std::strcmp(argv[i], "--gzip")) {
      options.gzip_feature = true;
    } else if (!std::strcmp(argv[i], "--chunk") && has_value) {
      long n = std::atol(argv[++i]);
      if (n < 1 || n > 64000) return Usage();
      options.chunk_size = static_cast<size_t>(n);
    } else if (!std::strcmp(argv[i], "--big-set") && has_value) {
      big_set = std::atol(argv[++i]);
      if (big_set < 1 || big_set > 1000000) return Usage();
    } else if (!std::strcmp(argv[i], "--refuse-login") && has_value) {
      options.refused_users.insert(argv[++i]);
    } else {
      return Usage();
    }
  }
  auto catalogue = qnsim::Catalogue::Sample();
  if (!catalogue) {
    std::fprintf(stderr, "qnsim: the sample catalogue cannot be built\n");
    return 1;
  }
  if (big_set > 0) {
    options.big_set = qnsim::BigSet::Make(*catalogue, static_cast<size_t>(big_set));
    if (!options.big_set) {
      std::fprintf(stderr, "qnsim: the big set cannot be built\n");
      return 1;
    }
  }
  // Nothing keeps the traffic or the query texts: a benchmark's long run
  // would only grow them.
  options.keep_query_texts = false;
  qnsim::SimServer::Options server_options;
  server_options.record_traffic = false;
  qnsim::SimServer server(server_options);
  qnsim::Session session(server, catalogue, options);
  if (port < 0 || port > 65535 || !server.Listen(host, static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "qnsim: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGUSR1, OnReport);
  std::printf("qnsim: listening on %s:%u (%zu records)\n", host.c_str(), server.port(),
              catalogue->record_count());
  std::fflush(stdout);
  while (!g_stop) {
    ::usleep(20000);  // a short sleep, not pause(): a signal between the checks is not lost
    if (g_report) {
      g_report = 0;
      const qnsim::Session::Stats stats = session.stats();
      std::fprintf(stderr, "qnsim: key-list requests %d, record reads %d, queries %d, requests %d\n",
                   stats.expkeys_requests, stats.record_reads, stats.queries, stats.requests);
      std::fflush(stderr);
    }
  }
  server.Stop();
  return 0;
}
