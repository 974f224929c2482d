// A failed load of the library record at the first request, end to end: the
// program (as a child process) against the simulated Quenrel server that
// finds no library record once, asked by a real Z39.50 client (ZOOM). The
// request is answered as a failed connection check (14 "Quenrel server
// unreachable"), the log says why in the loader's and the check's words, and
// the next request loads the record and is served.
#include <gtest/gtest.h>
#include <yaz/zoom.h>

#include <string>

#include "qnsim/session.h"
#include "support/gateway_fixture.h"

namespace qn {
namespace {

constexpr int kWait = test::kGatewayWait;  // the longest any step may take, in ms

// The hit count of a PQF search, or -1 with the error and its additional information.
long long Search(ZOOM_connection connection, const char* pqf, int* error, std::string* addinfo) {
  ZOOM_resultset set = ZOOM_connection_search_pqf(connection, pqf);
  const char* message = nullptr;
  const char* info = nullptr;
  *error = ZOOM_connection_error(connection, &message, &info);
  *addinfo = info ? info : "";
  const long long hits = *error ? -1 : static_cast<long long>(ZOOM_resultset_size(set));
  ZOOM_resultset_destroy(set);
  return hits;
}

using LibraryRecordTest = test::GatewayTest;

TEST_F(LibraryRecordTest, ALibraryRecordNotFoundFailsTheCheckAndIsLoadedNextTime) {
  // The server finds no library record (the first-record lookup), once.
  qnsim::Session::Fault not_found;
  not_found.kind = qnsim::Session::Fault::kError;
  not_found.error = 83;
  session().ScriptFault(0x0301, not_found);
  session().ScriptFault(0x0305, not_found);

  ZOOM_options o = ZOOM_options_create();
  ZOOM_options_set(o, "timeout", "20");
  ZOOM_options_set(o, "databaseName", "Default");
  ZOOM_connection connection = ZOOM_connection_create(o);
  ZOOM_options_destroy(o);
  ZOOM_connection_connect(connection, "127.0.0.1", port());
  int error = 0;
  std::string addinfo;
  EXPECT_EQ(-1, Search(connection, "@attr 1=1003 N\xE1" "das", &error, &addinfo));
  EXPECT_EQ(14, error);
  EXPECT_EQ("Quenrel server unreachable", addinfo);
  EXPECT_TRUE(child().WaitForOutput("Könyvtár rekord betöltése sikertelen", kWait))
      << Output();
  const std::string output = Output();
  EXPECT_NE(std::string::npos, output.find("Elso lib rekord hiba")) << output;
  EXPECT_EQ(std::string::npos, output.find("Nincs elég memória")) << output;

  session().ClearFaults();
  // Served: the count is the catalogue's, whatever it holds.
  EXPECT_GT(Search(connection, "@attr 1=1003 N\xE1" "das", &error, &addinfo), 0) << addinfo;
  EXPECT_EQ(0, error);
  ZOOM_connection_destroy(connection);
}

}  // namespace
}  // namespace qn
