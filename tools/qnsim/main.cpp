// qnsim: runs the simulated Quenrel server on a loopback port until it is
// stopped with SIGINT or SIGTERM. Prints the port it listens on.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "qnsim/sim_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
      host = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qnsim [--host 127.0.0.1] [--port N]\n");
      return 2;
    }
  }
  qnsim::SimServer server;
  if (port < 0 || port > 65535 || !server.Listen(host, static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "qnsim: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("qnsim: listening on %s:%u\n", host.c_str(), server.port());
  std::fflush(stdout);
  while (!g_stop) ::pause();
  server.Stop();
  return 0;
}
