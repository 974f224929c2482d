// A new association whose thread cannot be made. YAZ's threaded listener
// starts a thread for each accepted connection with pthread_create, does not
// look at the result and then detaches the thread id that was never set: when
// the process may have no more threads (memory for the stack, a service's or
// container's task limit), the next connection ended the process. The program
// defines pthread_create and pthread_detach: a creation that fails leaves a
// thread id that pthread_detach knows to be none, and when the failed call is
// YAZ's listener (the only call in YAZ's server library), the connection it
// was for is logged and closed, so that its client sees the server hang up and
// the connections already served go on.
// Sanitizer builds keep their runtime's own definitions of both (it tracks
// threads through them), so the program's are left out there.
#pragma once

#include <pthread.h>

#include "platform/sanitizer.h"

namespace qn {

// Whether this build has the program's definitions (not in sanitizer builds).
inline constexpr bool kListenerThreadGuardBuilt = !port::kSanitizerBuild;

// The thread id a failed pthread_create leaves; pthread_detach of it is ESRCH.
inline constexpr pthread_t kNoThread = pthread_t{};

// True when YAZ's calls of pthread_create and pthread_detach reach the
// program's (ztest_main logs when they do not).
bool ListenerThreadGuardActive();

}  // namespace qn
