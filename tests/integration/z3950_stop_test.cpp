// Stopping the Z39.50 server with ten clients connected, one of them in the
// middle of a request: SIGTERM arrives as a console event (also after YAZ has
// installed its own SIGTERM handler), the request's wait ends, every
// association is closed and ztest_main returns after the last handler.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <yaz/log.h>
#include <yaz/zoom.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/context.h"
#include "client/log.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"
#include "dbclient/qnz3950/ztest.h"
#include "platform/console_control.h"
#include "qncore/format.h"
#include "support/zserver.h"

namespace qn {
namespace {

std::mutex g_log_lock;
std::vector<std::wstring> g_log_lines;

void CaptureLog(uint32_t, const wchar_t*, const wchar_t* format, va_list args) {
  std::wstring line = FormatWStrV(format, args);
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log_lines.push_back(line);
}

bool Logged(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  for (const std::wstring& line : g_log_lines)
    if (line.find(text) != std::wstring::npos) return true;
  return false;
}

bool LoggedWithin(const std::wstring& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Logged(text)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A request that waits "on the server" until the stop ends the session's wait.
std::mutex g_wait_lock;
std::condition_variable g_wait_cv;
bool g_wait_ended = false;
std::atomic<int> g_waiting{0};
session_services::Services g_real_services;

bool ConnectedAfterAWait() {
  std::unique_lock<std::mutex> guard(g_wait_lock);
  if (g_wait_ended) return false;
  ++g_waiting;
  g_wait_cv.wait_for(guard, std::chrono::seconds(30), [] { return g_wait_ended; });
  return false;
}

void EndWait(TManager* manager) {
  {
    std::lock_guard<std::mutex> guard(g_wait_lock);
    g_wait_ended = true;
  }
  g_wait_cv.notify_all();
  g_real_services.end_wait(manager);
}

bool Yes() { return true; }
bool No() { return false; }
int Fails() { return 1; }

int Search(ZOOM_connection c, const char* pqf) {
  ZOOM_resultset set = ZOOM_connection_search_pqf(c, pqf);
  const char* message = nullptr;
  const char* addinfo = nullptr;
  const int error = ZOOM_connection_error(c, &message, &addinfo);
  ZOOM_resultset_destroy(set);
  return error;
}

TEST(Z3950Stop, TenClientsOneInARequestEndInOrder) {
  SetLogFunction(&CaptureLog);
  SetLogLevel(5);

  port::ConsoleControl console;
  ASSERT_TRUE(console.Start(&ServerCtrlHandler));
  struct sigaction console_term{};
  sigaction(SIGTERM, nullptr, &console_term);

  // The program manager exists: console events stop the server.
  GetClientContext().program_manager.store(session_services::CreateSessionManager());
  // Ending a session's wait also releases the waiting request below.
  session_services::Services hooked{};
  g_real_services = session_services::SetServicesForTest(hooked);
  hooked = g_real_services;
  hooked.end_wait = &EndWait;
  session_services::SetServicesForTest(hooked);
  connection_services::SetServicesForTest({&ConnectedAfterAWait, &Yes, &No, &Fails});

  auto server = std::make_unique<test::InProcessZServer>();
  ASSERT_TRUE(server->started());
  // YAZ's log reaches the system's log under the mask of "yaz_loglevel" (13:
  // fatal, warnings and log lines; no debug lines), also after YAZ's own start.
  // The lines arrive through YAZ's log file, read on a thread of its own: the
  // second probe, written after the hidden one, shows that it has been read.
  yaz_log(YLOG_LOG, "probe %d", 1);
  yaz_log(YLOG_DEBUG, "hidden probe");
  yaz_log(YLOG_LOG, "probe %d", 2);
  EXPECT_TRUE(LoggedWithin(L"yaz: probe 1\n", 5000));
  EXPECT_TRUE(LoggedWithin(L"yaz: probe 2\n", 5000));
  EXPECT_FALSE(Logged(L"hidden probe"));

  std::vector<ZOOM_connection> clients;
  for (int i = 0; i < 10; ++i) {
    ZOOM_options o = ZOOM_options_create();
    ZOOM_options_set(o, "user", "/");
    ZOOM_options_set(o, "timeout", "20");
    ZOOM_connection c = ZOOM_connection_create(o);
    ZOOM_options_destroy(o);
    ZOOM_connection_connect(c, server->address().c_str(), 0);
    const char* message = nullptr;
    const char* addinfo = nullptr;
    ASSERT_EQ(0, ZOOM_connection_error(c, &message, &addinfo)) << i;
    clients.push_back(c);
  }
  EXPECT_EQ(10u, AssociationRegistry::Get().SessionCount());
  // And one connection that never sends its Init.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));

  // YAZ took SIGTERM for itself while starting; the console has it back.
  struct sigaction now{};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(console_term.sa_handler, now.sa_handler);

  int waiting_error = -1;
  std::thread request([&] { waiting_error = Search(clients.back(), "@attr 1=4 petofi"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_waiting.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, g_waiting.load());
  EXPECT_EQ(1, AssociationRegistry::Get().HandlersInFlight());

  // The system's shutdown signal.
  const auto stop_begin = std::chrono::steady_clock::now();
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(server->WaitForEnd(10000));
  const auto stop_time = std::chrono::steady_clock::now() - stop_begin;
  request.join();

  EXPECT_EQ(0, server->result());
  EXPECT_LT(stop_time, std::chrono::seconds(5));
  // The request in progress failed instead of hanging.
  EXPECT_NE(0, waiting_error);
  // Every session was closed and no handler is left.
  EXPECT_EQ(0u, AssociationRegistry::Get().SessionCount());
  EXPECT_EQ(0, AssociationRegistry::Get().HandlersInFlight());
  // The silent connection was closed by the server.
  timeval limit{5, 0};
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  EXPECT_EQ(0, recv(silent, &byte, 1, 0));
  close(silent);
  // Another client finds its association closed.
  EXPECT_NE(0, Search(clients.front(), "@attr 1=4 jokai"));

  EXPECT_TRUE(Logged(L"A kilépési folyamat elkezdődött (6)."));
  EXPECT_TRUE(Logged(L"#### ztest_main exited (0)"));
  // YAZ's session lines are outside that mask: the mask held after YAZ's start.
  EXPECT_FALSE(Logged(L"Session - OK"));

  for (ZOOM_connection c : clients) ZOOM_connection_destroy(c);
  console.Stop();
  session_services::SetServicesForTest(g_real_services);
  SetLogFunction(&LogWrite);
}

}  // namespace
}  // namespace qn
