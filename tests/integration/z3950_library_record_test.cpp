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
#include "support/zoom_association.h"

namespace qn {
namespace {

constexpr int kWait = test::kGatewayWait;  // the longest any step may take, in ms


using LibraryRecordTest = test::GatewayTest;

TEST_F(LibraryRecordTest, ALibraryRecordNotFoundFailsTheCheckAndIsLoadedNextTime) {
  // The server finds no library record (the first-record lookup), once.
  qnsim::Session::Fault not_found;
  not_found.kind = qnsim::Session::Fault::kError;
  not_found.error = 83;
  session().ScriptFault(0x0301, not_found);
  session().ScriptFault(0x0305, not_found);

  test::ZoomAssociation client(port());
  int error = 0;
  std::string addinfo;
  EXPECT_EQ(-1, client.Search(nullptr, "@attr 1=1003 N\xE1" "das", &error, &addinfo));
  EXPECT_EQ(14, error);
  EXPECT_EQ("Quenrel server unreachable", addinfo);
  EXPECT_TRUE(child().WaitForOutput("Könyvtár rekord betöltése sikertelen", kWait))
      << Output();
  const std::string output = Output();
  EXPECT_NE(std::string::npos, output.find("Elso lib rekord hiba")) << output;
  EXPECT_EQ(std::string::npos, output.find("Nincs elég memória")) << output;

  session().ClearFaults();
  // Served: the count is the catalogue's, whatever it holds.
  EXPECT_GT(client.Search(nullptr, "@attr 1=1003 N\xE1" "das", &error, &addinfo), 0) << addinfo;
  EXPECT_EQ(0, error);
}

}  // namespace
}  // namespace qn
