// The program's pthread_create and pthread_detach: libc's own (the next
// definition of each name) does the work; a failed creation leaves kNoThread,
// and one that YAZ's listener asked for closes the connection it was for.
#include "dbclient/qnz3950/listener_threads.h"

#include <dlfcn.h>
#include <yaz/comstack.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/yaz_next.h"
#include "qncore/console.h"

#ifndef QN_SANITIZER_BUILD

namespace qn {
namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using DetachThread = int (*)(pthread_t);

// libc's definitions; dlsym looks past the program's own.
CreateThread LibcCreate() {
  static const CreateThread next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

DetachThread LibcDetach() {
  static const DetachThread next = reinterpret_cast<DetachThread>(dlsym(RTLD_NEXT, "pthread_detach"));
  return next;
}

// True when the code at `address` is YAZ's server library (libyaz_server).
bool InYazServer(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info) || !info.dli_fname) return false;
  std::string_view file = info.dli_fname;
  const size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return file.starts_with("libyaz_server.");
}

// The listener's connection whose thread could not be made: its client is
// hung up on, before it is served at all.
void CloseUnservedConnection(COMSTACK line, int error) {
  const char* address = cs_addrstr(line);
  ServerLog(1, L"Az új Z39.50 kapcsolat (%s) lezárva: nem indítható szál a kiszolgálására (%S)\n",
            address ? ConsoleToWide(address).c_str() : L"?", std::strerror(error));
  cs_close(line);
}

}  // namespace

bool ListenerThreadGuardActive() {
  return ReachedByYaz("pthread_create", &pthread_create) &&
         ReachedByYaz("pthread_detach", &pthread_detach) && LibcCreate() && LibcDetach();
}

}  // namespace qn

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  const qn::CreateThread next = qn::LibcCreate();
  const int result = next ? next(thread, attributes, start, argument) : EAGAIN;
  if (result != 0) {
    *thread = qn::kNoThread;
    // YAZ's server library makes threads in one place only: its listener, for
    // a connection it has just accepted (the argument).
    if (qn::InYazServer(__builtin_return_address(0)) &&
        qn::InYazServer(reinterpret_cast<const void*>(start)) && argument)
      qn::CloseUnservedConnection(static_cast<COMSTACK>(argument), result);
  }
  return result;
}

extern "C" int pthread_detach(pthread_t thread) noexcept {
  if (thread == qn::kNoThread) return ESRCH;
  const qn::DetachThread next = qn::LibcDetach();
  return next ? next(thread) : ESRCH;
}

#else  // QN_SANITIZER_BUILD

namespace qn {

bool ListenerThreadGuardActive() { return false; }

}  // namespace qn

#endif  // QN_SANITIZER_BUILD
