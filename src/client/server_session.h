// The number of the server session in effect. The server's hit sets belong to
// the session (connection) in which they were made, and their numbers start
// again with every new session; whoever keeps a hit-set number keeps this
// number beside it, so that a number of an earlier session is never sent to
// the server again.
#pragma once

#include <cstdint>

namespace qn {

// The current server session; 0 before the first connection.
uint32_t CurrentServerSession();
// A new connection to the server begins a new session (the core object calls
// this when the server comes up).
void BeginServerSession();

}  // namespace qn
