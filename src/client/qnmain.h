// The body of the program manager's thread: registers the manager in the
// program context, runs the program's main (the Z39.50 server) inside the
// standard catch ladder, and when that is over asks the core object to end the
// run with cmDelayedBreak and the ladder's reason.
#pragma once

#include <cstdint>

namespace qn {

struct TManager;
class CClientContext;

// The program manager's thread function; its data is the program context.
void _QuenrelMain(TManager* manager);

namespace qnmain_services {
// The program's main that the body runs (ztest_main); tests may replace it.
using ProgramMain = int (*)(TManager* manager, CClientContext* context);
ProgramMain SetProgramMainForTest(ProgramMain program_main);
}  // namespace qnmain_services

}  // namespace qn
