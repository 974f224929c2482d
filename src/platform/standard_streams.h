// Standard input, output and error kept open for the whole run.
#pragma once

namespace qn::port {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a program
// started with them closed). Otherwise the next file or socket the process
// opens would take the number, and what goes to standard error (the log's
// echo, for one) would be written into it: into the Quenrel server's
// connection, say. The program's main calls it before it opens anything.
void KeepStandardStreamsOpen();

}  // namespace qn::port
